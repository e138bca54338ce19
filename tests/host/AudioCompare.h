#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <limits>
#include <random>

namespace kestrimon::test
{
/** White noise in ±amplitude from a seeded generator, independent per channel, so a swap or
    a copy of one channel into the other shows up. */
inline juce::AudioBuffer<float> makeNoise (int channels, int samples, float amplitude, unsigned seed)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-amplitude, amplitude);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, uniform (generator));

    return buffer;
}

/** Number of NaN or infinite samples in the buffer. */
inline int countNonFinite (const juce::AudioBuffer<float>& buffer)
{
    int count = 0;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                ++count;

    return count;
}

/** Energy of (output − input delayed by `delay` samples) relative to the energy of the
    delayed input, in dB, over output samples [skip, end), channels 0 and 1, summed in
    double. −inf for an exact match; +inf when the reference is silent there. */
inline double delayedResidualDb (const juce::AudioBuffer<float>& input,
                                 const juce::AudioBuffer<float>& output,
                                 int delay, int skip)
{
    double residual = 0.0, reference = 0.0;

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int n = skip; n < output.getNumSamples(); ++n)
        {
            const auto source = n - delay;
            const double x = source >= 0 && source < input.getNumSamples() ? input.getSample (ch, source) : 0.0;
            const double e = (double) output.getSample (ch, n) - x;
            residual += e * e;
            reference += x * x;
        }
    }

    if (reference <= 0.0)
        return std::numeric_limits<double>::infinity();

    if (residual <= 0.0)
        return -std::numeric_limits<double>::infinity();

    return 10.0 * std::log10 (residual / reference);
}
} // namespace kestrimon::test
