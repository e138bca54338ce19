#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace kestrimon::test
{
/** Seeded uniform white noise in [-amplitude, amplitude]. */
inline std::vector<float> whiteNoise (std::size_t length, float amplitude, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-amplitude, amplitude);
    std::vector<float> samples (length);
    for (auto& s : samples)
        s = distribution (generator);
    return samples;
}

/** Amplitude of the component at frequency hz, by a plain single-bin DFT in double over the
    given samples (exact for a sinusoid spanning a whole number of periods). */
inline double toneAmplitude (const float* samples, std::size_t length, double hz, double rate)
{
    const double pi = 3.14159265358979323846;
    double re = 0.0, im = 0.0;
    for (std::size_t n = 0; n < length; ++n)
    {
        const double phase = 2.0 * pi * hz * (double) n / rate;
        re += samples[n] * std::cos (phase);
        im -= samples[n] * std::sin (phase);
    }
    return 2.0 * std::sqrt (re * re + im * im) / (double) length;
}

/** Root mean square in double. */
inline double rms (const float* samples, std::size_t length)
{
    double sum = 0.0;
    for (std::size_t n = 0; n < length; ++n)
        sum += (double) samples[n] * samples[n];
    return length > 0 ? std::sqrt (sum / (double) length) : 0.0;
}

inline double toDecibels (double ratio)
{
    return 20.0 * std::log10 (ratio);
}
} // namespace kestrimon::test
