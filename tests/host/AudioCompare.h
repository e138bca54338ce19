#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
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

/** Noise confined to the band a plug-in's oversampled paths pass unchanged: 48 sines of
    random frequency in 40 Hz .. min (0.35 x rate, 16 kHz) and random phase, independent per
    channel, scaled so the peak stays at most `amplitude`. White noise would also probe the
    half-band filters' transition band just under Nyquist, which no resampling path keeps. */
inline juce::AudioBuffer<float> makeBandLimitedNoise (int channels, int samples, double sampleRate, float amplitude, unsigned seed)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    std::mt19937 generator (seed);
    const double top = std::min (0.35 * sampleRate, 16000.0);
    std::uniform_real_distribution<double> frequency (40.0, top), phase (0.0, 6.283185307179586);
    constexpr int partials = 48;

    for (int ch = 0; ch < channels; ++ch)
    {
        double f[partials], p[partials];
        for (int k = 0; k < partials; ++k)
        {
            f[k] = 6.283185307179586 * frequency (generator) / sampleRate;
            p[k] = phase (generator);
        }
        for (int i = 0; i < samples; ++i)
        {
            double x = 0.0;
            for (int k = 0; k < partials; ++k)
                x += std::sin (f[k] * i + p[k]);
            buffer.setSample (ch, i, (float) (x * amplitude / partials));
        }
    }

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
