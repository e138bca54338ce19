/*
 * Tests for the impulse correction stage: the transform round trip, the correction filter's
 * magnitude and phase, and the corrected impulse's length, accuracy, passthrough, channel copying,
 * cancellation and degenerate inputs. The helpers build the test inputs and the expected values.
 * They make decaying noise impulses and flat spectra with a raised band, take a double-precision
 * DTFT magnitude at any frequency, and rebuild a filter's time kernel by inverse DFT.
 * renderCorrectedImpulse is checked against a direct convolution with that kernel, and against the
 * input's own spectrum at chosen frequencies. Each test builds its own data from fixed seeds, so
 * the tests share no state.
 */
#include "builder/ImpulseCorrection.h"

#include "builder/ImpulseAnalysis.h"
#include "engine/ReferenceDsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
// Shared threshold for every test; a peak of 3.0 gives a target gain of 1.5 / 3.0 = 0.5, and a
// peak of 6.0 gives 0.25.
constexpr double threshold = 1.5;

juce::AudioBuffer<float> makeNoiseImpulse (int channels, int length, double rate, double decaySeconds, unsigned seed)
{
    juce::AudioBuffer<float> impulse (channels, length);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    // Per-sample decay factor: raised to the power rate * decaySeconds it gives exp
    // (-6.90775527898), so that is the envelope's level after decaySeconds.
    const double a = std::exp (-6.90775527898 / (rate * decaySeconds));

    for (int ch = 0; ch < channels; ++ch)
    {
        // The envelope restarts at 1 for each channel, but the random generator keeps running, so
        // channels hold different noise.
        double envelope = 1.0;
        for (int n = 0; n < length; ++n)
        {
            impulse.setSample (ch, n, static_cast<float> (envelope * noise (rng)));
            envelope *= a;
        }
    }
    return impulse;
}

/** A flat spectrum of `bins` bins at `floor`, with `peak` on bins centre - halfWidth .. centre + halfWidth. */
std::vector<float> spectrumWithPeak (int bins, float floor, int centre, int halfWidth, float peak)
{
    std::vector<float> s ((size_t) bins, floor);
    // The range is clamped to [0, bins - 1], so peaks on bin 0 or the last bin stay in bounds;
    // halfWidth 0 raises a single bin.
    for (int k = std::max (0, centre - halfWidth); k <= std::min (bins - 1, centre + halfWidth); ++k)
        s[(size_t) k] = peak;
    return s;
}

/** |DTFT| of channel `ch` at `hz`, in double. */
double magnitudeAt (const juce::AudioBuffer<float>& b, int ch, double hz, double rate)
{
    std::complex<double> sum = 0.0;
    for (int n = 0; n < b.getNumSamples(); ++n)
        sum += static_cast<double> (b.getSample (ch, n)) * std::polar (1.0, -6.283185307179586 * hz * n / rate);
    return std::abs (sum);
}

/** The filter's kernel in double: inverse DFT of the Hermitian spectrum H. */
std::vector<double> referenceKernel (const std::vector<std::complex<float>>& H)
{
    // A Hermitian half spectrum of size L/2 + 1 gives a kernel of L samples; for example, 4097
    // bins give 8192.
    const size_t L = 2 * (H.size() - 1);
    std::vector<std::complex<double>> x (L);
    for (size_t k = 0; k < L; ++k)
        x[k] = std::conj (k <= L / 2 ? std::complex<double> (H[k]) : std::conj (std::complex<double> (H[L - k])));
    kestrimon::test::referenceDft (x); // conj (DFT (conj X)) = inverse DFT * L
    std::vector<double> kernel (L);
    for (size_t n = 0; n < L; ++n)
        kernel[n] = std::conj (x[n]).real() / static_cast<double> (L);
    return kernel;
}

// Smallest power of two at or above 2N, and at least 2: N = 100 gives 256, N = 1 gives 2, N =
// 16385 gives 65536.
int wholeSize (int N)
{
    int F = 2;
    while (F < 2 * N)
        F *= 2;
    return F;
}
} // namespace

TEST (ImpulseCorrectionTest, InverseTransformScaledUndoesTheForwardTransform)
{
    for (const int order : { 3, 10, 16 })
    {
        const int n = 1 << order;
        // The buffer is two floats longer than the n samples that are filled and compared.
        TransformBuffer buffer ((size_t) n + 2);
        std::vector<float> original ((size_t) n);
        for (int i = 0; i < n; ++i)
            buffer[(size_t) i] = original[(size_t) i] = std::sin (0.37f * (float) i) + 0.5f * std::cos (0.011f * (float) i);

        auto& entry = getTransformForOrder (order);
        forwardTransform (entry, buffer.data());
        // After the forward and scaled inverse transforms, the samples must match the input to
        // float precision at sizes 8, 1024 and 65536.
        inverseTransformScaled (entry, buffer.data());

        for (int i = 0; i < n; ++i)
            ASSERT_NEAR (buffer[(size_t) i], original[(size_t) i], 2e-6f) << order << " " << i; // float round trip
    }
}

TEST (ImpulseCorrectionTest, FilterPullsPeaksToTheThresholdAndNeverGains)
{
    // K is the analysis size, so the spectrum has K/2 + 1 bins; F is the size passed to the filter
    // design.
    struct Case { const char* name; double rate; int K; int F; int centre; int halfWidth; float peak; };
    const Case cases[] = {
        { "one bin at 3.0, window 8.25 bins", 8000.0, 8192, 65536, 1000, 0, 3.0f },
        { "one bin at 3.0, window 1.5 bins", 8000.0, 8192, 16384, 1000, 0, 3.0f },
        { "one bin at 3.0 at 48 kHz", 48000.0, 1 << 15, 1 << 17, 5000, 0, 3.0f },
        { "a plateau at 6.0", 44100.0, 1 << 14, 1 << 16, 3000, 40, 6.0f },
        { "a peak on bin 0", 8000.0, 4096, 8192, 0, 0, 3.0f },
        { "a peak on the last bin", 8000.0, 4096, 8192, 2048, 0, 3.0f },
    };

    for (const auto& c : cases)
    {
        // Number of bins for analysis size K; for example, K = 8192 gives 4097.
        const int d = c.K / 2 + 1;
        const auto S = spectrumWithPeak (d, 1.0f, c.centre, c.halfWidth, c.peak);
        const auto H = designCorrectionFilter (S, c.rate, c.F, threshold);
        ASSERT_EQ ((int) H.size(), d) << c.name;

        // Smoothing lifts the bottom of the notch a little; it must stay within 6 % of the target.
        const double target = threshold / c.peak;
        const double atPeak = std::abs (std::complex<double> (H[(size_t) c.centre]));
        EXPECT_GE (atPeak, target * (1.0 - 1e-6)) << c.name;
        EXPECT_LE (atPeak, target * 1.06) << c.name;

        // 300 Hz away the filter is flat (float rounding of e^0 and cos / sin only).
        const int far = c.centre + (c.centre < d / 2 ? 1 : -1) * (int) std::ceil (300.0 * c.K / c.rate);
        EXPECT_NEAR (std::abs (std::complex<double> (H[(size_t) far])), 1.0, 1e-5) << c.name;

        // Magnitude min (e^a, 1) times a unit phasor: at most one float rounding above 1.
        for (const auto& h : H)
            ASSERT_LE (std::abs (std::complex<double> (h)), 1.0 + 2.5e-7) << c.name;
    }
}

TEST (ImpulseCorrectionTest, FilterOfARandomSpectrumIsMinimumPhaseAndAttenuatesOnly)
{
    // A fixed seed makes the run repeatable; levels from 0 to 4 fall on both sides of the 1.5
    // threshold.
    std::mt19937 rng (4);
    std::uniform_real_distribution<float> level (0.0f, 4.0f);
    std::vector<float> S (4097);
    for (auto& s : S)
        s = level (rng);

    // 4097 bins stand for K = 8192, designed with F = 65536.
    const auto H = designCorrectionFilter (S, 8000.0, 65536, threshold);
    for (const auto& h : H)
        ASSERT_LE (std::abs (std::complex<double> (h)), 1.0 + 2.5e-7);

    // Minimum phase: the kernel's energy sits at its start, almost none in the second half
    // (only cepstral aliasing of the finite transform can put any there).
    const auto kernel = referenceKernel (H);
    double total = 0.0, late = 0.0;
    for (size_t n = 0; n < kernel.size(); ++n)
    {
        total += kernel[n] * kernel[n];
        if (n >= kernel.size() / 2)
            late += kernel[n] * kernel[n];
    }
    // Less than 1e-4 of the kernel's energy may lie in its second half.
    EXPECT_LT (late, 1e-4 * total);
}

TEST (ImpulseCorrectionTest, CorrectedLengthIsTheImpulsePlus160MillisecondsCappedAtF)
{
    // Expected lengths add 160 ms to the input: 88200 + 7056 = 95256 at 44.1 kHz, and 20000 + 1280
    // = 21280 at 8 kHz. Short impulses are capped at wholeSize: 100 samples give 256, and 1 sample
    // gives 2.
    struct Case { const char* name; int length; double rate; int analysisSize; int expected; };
    const Case cases[] = {
        { "2 s at 44.1 kHz, whole (K = F = 2^18)", 88200, 44100.0, 1 << 18, 95256 },
        { "2.5 s at 8 kHz, overlap-add", 20000, 8000.0, 8192, 21280 },
        { "100 samples, whole, capped at F = 256", 100, 8000.0, 256, 256 },
        { "100 samples, overlap-add, capped at F = 256", 100, 8000.0, 128, 256 },
        { "one sample", 1, 8000.0, 2, 2 },
    };

    for (const auto& c : cases)
    {
        const auto h = makeNoiseImpulse (2, c.length, c.rate, 0.5, 9u);
        // The analysis size is given by the spectrum's bin count, with a five-bin peak at 3.0 one
        // eighth of the way up.
        const auto S = spectrumWithPeak (c.analysisSize / 2 + 1, 1.0f, c.analysisSize / 8, 2, 3.0f);
        // An empty predicate means nothing asks to cancel.
        const auto out = renderCorrectedImpulse (h, c.rate, S, threshold, {});

        EXPECT_EQ (out.getNumSamples(), c.expected) << c.name;
        EXPECT_LE (out.getNumSamples(), wholeSize (c.length)) << c.name;
        EXPECT_EQ (out.getNumChannels(), 2) << c.name;
    }
}

TEST (ImpulseCorrectionTest, OverlapAddMatchesDirectConvolutionWithTheKernel)
{
    struct Case { const char* name; int length; int K; bool broad; };
    const Case cases[] = {
        { "narrow peaks, several blocks", 20000, 8192, false },
        { "narrow peaks, one block", 3000, 4096, false },
        { "narrow peaks, block boundary + 1", 16385, 4096, false },
        { "broad peak, short kernel, small last block", 16484, 4096, true },
    };
    constexpr double rate = 8000.0;

    for (const auto& c : cases)
    {
        const int d = c.K / 2 + 1;
        std::vector<float> S ((size_t) d);
        for (int k = 0; k < d; ++k)
        {
            // x runs from 0 to 1 across the bins. The broad spectrum rises from 1.6 at the edges
            // to 3.0 in the middle, above the threshold everywhere. The narrow one raises bins 13,
            // 110, 207 and onward to 4.0.
            const double x = (double) k / (d - 1);
            S[(size_t) k] = c.broad ? static_cast<float> (1.6 + 1.4 * std::sin (3.14159 * x) * std::sin (3.14159 * x))
                                    : (k % 97 == 13 ? 4.0f : 1.0f);
        }

        const auto h = makeNoiseImpulse (1, c.length, rate, 1.0, 17u);
        const int F = wholeSize (c.length);
        // The analysis size must be below the whole-impulse size F for the overlap-add path to be
        // used; for example, 20000 samples give F = 65536, far above K = 8192.
        ASSERT_LT (c.K, F) << c.name << ": this test is about the overlap-add path";

        const auto out = renderCorrectedImpulse (h, rate, S, threshold, {});
        // The reference kernel comes from the same spectrum designed at F, for direct convolution
        // below.
        const auto kernel = referenceKernel (designCorrectionFilter (S, rate, F, threshold));
        // At 8 kHz the 160 ms extension is 1280 samples, capped at F.
        const int outLength = std::min (F, c.length + 1280);
        ASSERT_EQ (out.getNumSamples(), outLength) << c.name;

        // The trimmed kernel drops a tail whose magnitudes sum to at most 1e-5, so with |x| <= 1
        // each output may differ by 1e-5, plus float rounding of the block transforms.
        double worst = 0.0;
        for (int n = 0; n < outLength; ++n)
        {
            double y = 0.0;
            // k is limited so that n - k stays inside the impulse and k stays inside the kernel.
            const int first = std::max (0, n - (c.length - 1));
            for (int k = first; k <= std::min (n, (int) kernel.size() - 1); ++k)
                y += kernel[(size_t) k] * h.getSample (0, n - k);
            worst = std::max (worst, std::abs (y - out.getSample (0, n)));
        }
        EXPECT_LT (worst, 3e-5) << c.name;
    }
}

TEST (ImpulseCorrectionTest, CorrectionAttenuatesThePeakFrequencyOnBothPaths)
{
    struct Case { const char* name; int length; double rate; int K; };
    const Case cases[] = {
        { "whole", 16000, 8000.0, 32768 },
        { "overlap-add", 16000, 8000.0, 4096 },
    };

    for (const auto& c : cases)
    {
        const int d = c.K / 2 + 1;
        const int centre = d / 3;
        // The test tone sits exactly on the peak bin; for the whole case, centre = 5461 gives 5461
        // * 8000 / 32768 ≈ 1333.25 Hz.
        const double hz = centre * c.rate / c.K;
        const auto S = spectrumWithPeak (d, 1.0f, centre, 0, 3.0f);

        // A tone that dies out well inside the impulse, so truncation does not blur the bin.
        juce::AudioBuffer<float> h (1, c.length);
        for (int n = 0; n < c.length; ++n)
            h.setSample (0, n, static_cast<float> (std::exp (-n / 1000.0) * std::sin (6.283185307179586 * hz * n / c.rate)));

        const auto out = renderCorrectedImpulse (h, c.rate, S, threshold, {});
        const double ratio = magnitudeAt (out, 0, hz, c.rate) / magnitudeAt (h, 0, hz, c.rate);
        // The tone spreads over a few bins around the notch, so the ratio is near, not at, 0.5.
        EXPECT_NEAR (ratio, 0.5, 0.05) << c.name;

        const double farHz = hz + 500.0;
        // 500 Hz from the notch the spectrum is flat, so the output must keep the input's level
        // there within 1 %.
        const double farRatio = magnitudeAt (out, 0, farHz, c.rate) / magnitudeAt (h, 0, farHz, c.rate);
        EXPECT_NEAR (farRatio, 1.0, 0.01) << c.name;
    }
}

TEST (ImpulseCorrectionTest, SpectrumBelowThresholdLeavesTheImpulseUnchanged)
{
    for (const int K : { 1 << 15, 4096 }) // whole and overlap-add
    {
        const auto h = makeNoiseImpulse (2, 16000, 8000.0, 0.8, 2u);
        const std::vector<float> S ((size_t) K / 2 + 1, 1.5f); // exactly at the threshold: q = 0
        const auto out = renderCorrectedImpulse (h, 8000.0, S, threshold, {});

        // wholeSize (16000) is 32768, so the 1280-sample extension is not capped here.
        ASSERT_EQ (out.getNumSamples(), 16000 + 1280);
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < out.getNumSamples(); ++n)
                ASSERT_NEAR (out.getSample (ch, n), n < 16000 ? h.getSample (ch, n) : 0.0f, 2e-6f) << K << " " << n;
    }
}

TEST (ImpulseCorrectionTest, IdenticalChannelsAreCorrectedOnceAndCopied)
{
    for (const int K : { 1 << 15, 4096 }) // whole and overlap-add
    {
        const auto mono = makeNoiseImpulse (1, 16000, 8000.0, 0.8, 6u);
        juce::AudioBuffer<float> pair (2, 16000);
        pair.copyFrom (0, 0, mono, 0, 0, 16000);
        pair.copyFrom (1, 0, mono, 0, 0, 16000);
        // The peak has seven bins at 2.5, a fifth of the way up the spectrum.
        const auto S = spectrumWithPeak (K / 2 + 1, 1.0f, K / 5, 3, 2.5f);

        const auto fromMono = renderCorrectedImpulse (mono, 8000.0, S, threshold, {});
        const auto fromPair = renderCorrectedImpulse (pair, 8000.0, S, threshold, {});

        ASSERT_EQ (fromPair.getNumChannels(), 2);
        ASSERT_EQ (fromPair.getNumSamples(), fromMono.getNumSamples());
        for (int n = 0; n < fromPair.getNumSamples(); ++n)
        {
            // Exact equality: the second channel must be a copy of the first, not a second
            // computation.
            ASSERT_EQ (fromPair.getSample (1, n), fromPair.getSample (0, n)) << K << " " << n;
            ASSERT_EQ (fromPair.getSample (0, n), fromMono.getSample (0, n)) << K << " " << n;
        }
    }
}

TEST (ImpulseCorrectionTest, CancelReturnsAnEmptyImpulseWithoutFurtherWork)
{
    // 20,000 samples at 8 kHz with K = 4096: overlap-add over several blocks per channel.
    const auto h = makeNoiseImpulse (2, 20000, 8000.0, 1.0, 12u);
    const auto S = spectrumWithPeak (2049, 1.0f, 700, 1, 3.0f);

    // A full run with a predicate that never fires counts how many times it is polled.
    int uncancelledCalls = 0;
    const auto full = renderCorrectedImpulse (h, 8000.0, S, threshold, [&uncancelledCalls] { ++uncancelledCalls; return false; });
    ASSERT_GT (full.getNumSamples(), 0);
    ASSERT_GT (uncancelledCalls, 4) << "before, after the design, and once per block";

    // Cancelling at each poll in turn must give an empty result and stop polling at once.
    for (int firesAt = 1; firesAt <= uncancelledCalls; ++firesAt)
    {
        int calls = 0;
        const auto out = renderCorrectedImpulse (h, 8000.0, S, threshold, [&calls, firesAt] { return ++calls >= firesAt; });
        EXPECT_EQ (out.getNumSamples(), 0) << firesAt;
        EXPECT_EQ (calls, firesAt) << "no polling after the predicate fired";
    }
}

TEST (ImpulseCorrectionTest, DegenerateInputsGiveEmptyResults)
{
    const auto h = makeNoiseImpulse (2, 1000, 8000.0, 0.1, 1u);
    const std::vector<float> good (1025, 3.0f);

    // Zero samples, zero rate, an empty spectrum, and 1000 bins (analysis size 1998) each give an
    // empty impulse. A single-bin spectrum gives an empty filter.
    EXPECT_EQ (renderCorrectedImpulse (juce::AudioBuffer<float> (2, 0), 8000.0, good, threshold, {}).getNumSamples(), 0);
    EXPECT_EQ (renderCorrectedImpulse (h, 0.0, good, threshold, {}).getNumSamples(), 0);
    EXPECT_EQ (renderCorrectedImpulse (h, 8000.0, {}, threshold, {}).getNumSamples(), 0);
    EXPECT_EQ (renderCorrectedImpulse (h, 8000.0, std::vector<float> (1000, 3.0f), threshold, {}).getNumSamples(), 0)
        << "999 * 2 is no power of two";
    EXPECT_TRUE (designCorrectionFilter ({ 3.0f }, 8000.0, 1024, threshold).empty());
}
