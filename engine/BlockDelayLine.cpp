#include "engine/BlockDelayLine.h"

#include <algorithm>
#include <cmath>

void BlockDelayLine::prepare (int maxDelaySamples, int maxBlockSamples)
{
    maxDelay = std::max (0, maxDelaySamples);
    size = 1;
    while (size < maxDelay + 2 + std::max (0, maxBlockSamples))
        size *= 2;
    for (auto& h : history)
        h.assign ((size_t) (2 * size), 0.0f);
    setDelay (delay);
    reset();
}

void BlockDelayLine::reset() noexcept
{
    for (auto& h : history)
        std::fill (h.begin(), h.end(), 0.0f);
    writePosition = 0;
}

void BlockDelayLine::setDelay (float newDelay) noexcept
{
    delay = std::clamp (newDelay, 0.0f, (float) maxDelay);
    delayWhole = (int) std::floor (delay);
    delayFraction = delay - (float) delayWhole;
}

void BlockDelayLine::process (const float* const* in, float* const* out, int n) noexcept
{
    const int mask = size - 1;
    // Where the runs of x[t - d] and of the second tap start; each stays inside the doubled
    // ring. The framework's ring holds maxDelay + 1 samples, so at the maximum delay its
    // second tap wraps onto the sample just pushed: x[t] instead of x[t - d - 1] (it only
    // shows when that sample is not finite, the tap's weight being 0).
    const int newest = (writePosition - delayWhole) & mask;
    const int second = delayWhole == maxDelay ? writePosition : ((writePosition - delayWhole - 1) & mask);
    for (int ch = 0; ch < 2; ++ch)
    {
        float* h = history[ch].data();
        const float* x = in != nullptr ? in[ch] : nullptr;
        const int first = std::min (n, size - writePosition);
        const int spanAt[2] = { writePosition, 0 };
        const int spanFrom[2] = { 0, first };
        const int spanLength[2] = { first, n - first };
        for (int span = 0; span < 2; ++span)
        {
            float* cell = h + spanAt[span];
            float* mirror = cell + size;
            if (x == nullptr)
            {
                std::fill_n (cell, spanLength[span], 0.0f);
                std::fill_n (mirror, spanLength[span], 0.0f);
            }
            else
            {
                std::copy_n (x + spanFrom[span], spanLength[span], cell);
                std::copy_n (x + spanFrom[span], spanLength[span], mirror);
            }
        }

        const float* newer = h + newest;
        const float* older = h + second;
        float* y = out[ch];
        const float f = delayFraction;
        for (int i = 0; i < n; ++i)
            y[i] = newer[i] + f * (older[i] - newer[i]);
    }
    writePosition = (writePosition + n) & mask;
}
