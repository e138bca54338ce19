#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace kestrimon::test
{
/** Decaying noise (60 dB over `decaySeconds`), plus, when toneHz > 0, a decaying tone of
    amplitude `toneLevel` that gives the spectrum a resonant peak. Seeded; channels differ. */
inline juce::AudioBuffer<float> makeDecayingImpulse (int channels, int length, double rate, double decaySeconds,
                                                     unsigned seed, double toneHz = 0.0, double toneLevel = 0.5)
{
    juce::AudioBuffer<float> impulse (channels, length);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const double a = std::exp (-6.90775527898 / (rate * decaySeconds));

    for (int ch = 0; ch < channels; ++ch)
    {
        double envelope = 1.0;
        for (int n = 0; n < length; ++n)
        {
            const double tone = toneHz > 0.0 ? toneLevel * std::sin (6.283185307179586 * toneHz * n / rate + ch) : 0.0;
            impulse.setSample (ch, n, static_cast<float> (envelope * (0.5 * noise (rng) + tone)));
            envelope *= a;
        }
    }
    return impulse;
}

/** The largest spectrum magnitude of the impulse decayed with decay time T (weights
    exp (-ln 1000 n / (rate T)) computed in double), times M, over all channels, sampled on a grid
    `oversampling` times finer than the whole-length transform (at least 2N points). It is the
    framework's FFT, independent of the code under test; a sampled peak never exceeds the true
    peak, so it is a lower estimate that a valid bound must not fall below. */
inline double referencePeakAtDecay (const juce::AudioBuffer<float>& impulse, double rate, double T, double M,
                                    int oversampling = 4)
{
    const int N = impulse.getNumSamples();
    int order = 1;
    while ((1 << order) < 2 * N)
        ++order;
    while ((1 << order) < 2 * N * oversampling)
        ++order;

    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> buffer ((size_t) (2 * size));
    const double a = std::exp (-6.90775527898 / (rate * T));
    double peak = 0.0;

    for (int ch = 0; ch < impulse.getNumChannels(); ++ch)
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        double w = 1.0;
        for (int n = 0; n < N; ++n)
        {
            buffer[(size_t) n] = static_cast<float> (w * impulse.getSample (ch, n));
            w *= a;
        }

        fft.performFrequencyOnlyForwardTransform (buffer.data(), true);
        for (int k = 0; k <= size / 2; ++k)
            peak = std::max (peak, static_cast<double> (buffer[(size_t) k]));
    }

    return peak * M;
}
} // namespace kestrimon::test
