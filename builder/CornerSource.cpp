#include "builder/CornerSource.h"

#include <algorithm>
#include <cmath>

void CornerSource::computeOverview() noexcept
{
    const auto& source = getAudio();
    const int numSamples = source.getNumSamples();
    const int numChannels = source.getNumChannels();

    duration = sampleRate > 0.0 ? (double) numSamples / sampleRate : 0.0;

    // 64-bit products: the segment bounds equal the 32-bit ones for every length a loader can
    // produce (2.3 M samples) and stay correct for longer audio embedded in a state.
    const auto n = (int64_t) numSamples;
    float loudest = 0.0f;

    for (int s = 0; s < overviewSize; ++s)
    {
        const auto begin = (int) ((int64_t) s * n / overviewSize);
        const auto end = (int) ((int64_t) (s + 1) * n / overviewSize);
        float peak = 0.0f;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* data = source.getReadPointer (ch);
            for (int i = begin; i < end; ++i)
                peak = std::max (peak, std::abs (data[i]));
        }

        overview[(size_t) s] = peak;
        loudest = std::max (loudest, peak);
    }

    const float divisor = std::max (1.0e-5f, loudest);
    for (auto& value : overview)
        value /= divisor;
}
