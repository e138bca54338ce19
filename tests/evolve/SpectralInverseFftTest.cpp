/*
 * Compares SpectralInverseFft's shared instance with a juce::dsp::FFT of the same order on the
 * real-only inverse transform. The outputs must match byte for byte, for noise at three levels and
 * for DC, Nyquist and single-bin spectra.
 */
#include "evolve/SpectralInverseFft.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

// The shared transform must give the framework's inverse bit for bit: the spectral voices'
// output may not change by replacing one with the other.
TEST (SpectralInverseFft, MatchesTheFrameworkBitForBit)
{
    constexpr int size = SpectralInverseFft::size;
    juce::dsp::FFT reference (SpectralInverseFft::order);
    const auto& shared = SpectralInverseFft::get();

    struct Case { const char* name; int seed; float scale; int onlyBin; };
    for (const auto c : { Case { "noise", 1, 1.0f, -1 }, Case { "quiet noise", 2, 1e-6f, -1 },
                          Case { "loud noise", 3, 3e4f, -1 }, Case { "DC", 0, 1.0f, 0 },
                          Case { "Nyquist", 0, 1.0f, size / 2 }, Case { "one bin", 0, 1.0f, 77 } })
    {
        // Real and imaginary parts are interleaved at 2k and 2k + 1 for bin k. Only bins 0..size/2
        // are written; every other slot stays zero.
        std::vector<float> expected ((size_t) (2 * size)), actual;
        std::mt19937 rng ((unsigned) c.seed);
        std::normal_distribution<float> d (0.0f, c.scale);
        for (int k = 0; k <= size / 2; ++k)
            if (c.onlyBin < 0 || k == c.onlyBin)
            {
                // Single-bin cases set that bin to 0.75 − 0.5i and draw no random numbers, so
                // their seed is unused.
                expected[(size_t) (2 * k)] = c.onlyBin < 0 ? d (rng) : 0.75f;
                expected[(size_t) (2 * k + 1)] = c.onlyBin < 0 ? d (rng) : -0.5f;
            }
        actual = expected;
        reference.performRealOnlyInverseTransform (expected.data());
        shared.performRealOnlyInverse (actual.data());
        // memcmp compares raw bits, so a signed zero or a differing NaN counts as a mismatch.
        EXPECT_EQ (std::memcmp (expected.data(), actual.data(), expected.size() * sizeof (float)), 0) << c.name;
    }
}
