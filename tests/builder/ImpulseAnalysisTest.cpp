/*
 * Tests analyseImpulse, which measures an impulse at 17 decay times given by analysisDecayTime. It
 * returns a peak spectrum, its bin width, and upper and lower PeakBoundRecords holding per-point
 * peaks P, per-interval growths D and rate terms R; computePeakGainBound turns a record into one
 * gain. With no tail resolution one whole-length transform of at least twice the length is used. A
 * positive resolution may fold into shorter transforms, leaving the lower record below the upper.
 * References are built in double from direct DFT and DTFT sums. Further tests cover branch choice,
 * duplicate channels, empty input, silence and cancellation.
 */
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
using Gains = std::array<float, analysisPointCount>;

Gains unitGains()
{
    Gains g;
    g.fill (1.0f);
    return g;
}

/** Decaying noise (60 dB over `decaySeconds`) plus a decaying tone between transform bins. */
juce::AudioBuffer<float> makeImpulse (int channels, int length, double rate, double decaySeconds, unsigned seed,
                                      double toneHz = 0.0)
{
    juce::AudioBuffer<float> impulse (channels, length);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    // 6.90775527898 is ln 1000, so after rate × decaySeconds samples the envelope has fallen by a
    // factor of 1000, which is 60 dB.
    const double a = std::exp (-6.90775527898 / (rate * decaySeconds));

    for (int ch = 0; ch < channels; ++ch)
    {
        double envelope = 1.0;
        for (int n = 0; n < length; ++n)
        {
            // Adding ch shifts each channel's tone phase by ch radians. The noise differs between
            // channels too, because the generator keeps running from one channel to the next.
            const double tone = toneHz > 0.0 ? std::sin (6.283185307179586 * toneHz * n / rate + ch) : 0.0;
            // Equal halves of noise and tone share one envelope, so each sample's magnitude is at
            // most the envelope.
            impulse.setSample (ch, n, static_cast<float> (envelope * (0.5 * noise (rng) + 0.5 * tone)));
            envelope *= a;
        }
    }
    return impulse;
}

// Exact float equality of all three arrays, for cases where the code must give identical records.
bool recordsEqual (const PeakBoundRecord& a, const PeakBoundRecord& b)
{
    return a.P == b.P && a.D == b.D && a.R == b.R;
}

// The result analyseImpulse gives when there is nothing to analyse or it was cancelled: an empty
// spectrum, default records and zero bin width.
bool isAllZero (const ImpulseAnalysis& a)
{
    const PeakBoundRecord zero;
    return a.peakSpectrum.empty() && recordsEqual (a.upper, zero) && recordsEqual (a.lower, zero) && a.binWidth == 0.0;
}

/** Plain whole-length reference in double: per point the decayed impulse's DFT of F points. */
struct ReferenceAnalysis
{
    // Per-point P, per-interval D and R, the per-bin spectrum, and the largest per-point L1 norm,
    // which the test uses to scale its tolerances.
    std::vector<double> P, D, R, spectrum;
    double largestL1 = 0.0;
};

ReferenceAnalysis referenceWholeAnalysis (const juce::AudioBuffer<float>& h, double sr, double pr, const Gains& G, double rho)
{
    const int N = h.getNumSamples();
    // F is the smallest power of two, at least 2, that reaches 2N. N = 1 gives 2, N = 37 gives 128
    // and N = 300 gives 1024.
    int F = 2;
    while (F < 2 * N)
        F *= 2;
    // M scales every magnitude. For example, going from 8000 Hz to 48000 Hz gives M = 12.
    const double M = 2.0 * pr / sr;

    ReferenceAnalysis ref;
    ref.P.assign (17, 0.0);
    ref.D.assign (16, 0.0);
    ref.R.assign (16, 0.0);
    ref.spectrum.assign ((size_t) F / 2 + 1, 0.0);

    for (int ch = 0; ch < h.getNumChannels(); ++ch)
    {
        std::vector<double> l1 (17), m1 (17);
        for (int j = 0; j < 17; ++j)
        {
            const double T = analysisDecayTime (j);
            std::vector<std::complex<double>> x ((size_t) F);
            for (int n = 0; n < N; ++n)
            {
                // w applies a 60 dB decay over the point's time T. Entries from N to F − 1 stay
                // zero, which pads the transform.
                const double w = std::exp (-6.90775527898 * n / (sr * T));
                x[(size_t) n] = w * h.getSample (ch, n);
                // l1 is the L1 norm of the weighted impulse. m1 also weights each term by its time
                // n / sr, which makes it a first moment.
                l1[(size_t) j] += std::abs (h.getSample (ch, n)) * w;
                m1[(size_t) j] += (n / sr) * std::abs (h.getSample (ch, n)) * w;
            }
            kestrimon::test::referenceDft (x);
            for (int k = 0; k <= F / 2; ++k)
            {
                const double mag = std::abs (x[(size_t) k]);
                // For each point, P is the largest scaled magnitude over bins 0..F/2 and over all
                // channels.
                ref.P[(size_t) j] = std::max (ref.P[(size_t) j], mag * M);
                // For each bin, the spectrum keeps the largest value over all points and channels,
                // after each point's gain G[j] and rho are applied.
                ref.spectrum[(size_t) k] = std::max (ref.spectrum[(size_t) k], mag * M * G[(size_t) j] * rho);
            }
            ref.largestL1 = std::max (ref.largestL1, l1[(size_t) j]);
        }
        for (int m = 0; m < 16; ++m)
        {
            // D[m] is the rise in L1 norm from point m to the longer decay of point m + 1, scaled
            // by M and maximised over channels.
            ref.D[(size_t) m] = std::max (ref.D[(size_t) m], (l1[(size_t) m + 1] - l1[(size_t) m]) * M);
            // ln 1000 / T is a point's decay rate. The difference is positive because T grows with
            // the index.
            const double rate = 6.90775527898 / analysisDecayTime (m) - 6.90775527898 / analysisDecayTime (m + 1);
            ref.R[(size_t) m] = std::max (ref.R[(size_t) m], rate * m1[(size_t) m + 1] * M);
        }
    }
    return ref;
}
} // namespace

TEST (ImpulseAnalysisTest, DecayTimesFollowTheGrid)
{
    // The times rise geometrically from 0.15 s to 3 s over nine points (ratio about 1.454), then
    // from 3 s to 12 s over eight (ratio about 1.189).
    const double expected[] = { 0.15, 0.2181, 0.3172, 0.4613, 0.6708, 0.9755, 1.4186, 2.063, 3.0,
                                3.5676, 4.2426, 5.0454, 6.0, 7.1352, 8.4853, 10.0908, 12.0 };
    for (int j = 0; j < analysisPointCount; ++j)
        EXPECT_NEAR (analysisDecayTime (j), expected[j], 1e-4) << j; // the table is rounded to 4 decimals
}

TEST (ImpulseAnalysisTest, EffectiveChannelCountCollapsesOnlyBitwiseEqualPairs)
{
    struct Case { const char* name; int channels; int differAt; float left, right; int expected; };
    // Only a bitwise-equal pair collapses to one channel. A difference in the last sample, or 0
    // against −0, keeps two channels, and three identical channels stay three.
    const Case cases[] = {
        { "mono", 1, -1, 0.0f, 0.0f, 1 },
        { "identical pair", 2, -1, 0.0f, 0.0f, 1 },
        { "pair differing in the last sample", 2, 99, 0.25f, 0.5f, 2 },
        { "zero against negative zero", 2, 3, 0.0f, -0.0f, 2 },
        { "three identical channels", 3, -1, 0.0f, 0.0f, 3 },
    };

    for (const auto& c : cases)
    {
        // Every channel holds the ramp 0.01 n, so channels are equal unless a case writes
        // different values at differAt.
        juce::AudioBuffer<float> b (c.channels, 100);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int n = 0; n < 100; ++n)
                b.setSample (ch, n, 0.01f * (float) n);
        if (c.differAt >= 0)
        {
            b.setSample (0, c.differAt, c.left);
            b.setSample (1, c.differAt, c.right);
        }
        EXPECT_EQ (effectiveChannelCount (b), c.expected) << c.name;
    }
}

TEST (ImpulseAnalysisTest, WholeBranchMatchesAPlainDftReference)
{
    struct Case { int channels; int length; double sourceRate; double processingRate; double rho; };
    const Case cases[] = {
        { 1, 1, 8000.0, 48000.0, 1.0 },       // one sample: F = 2
        { 2, 37, 8000.0, 48000.0, 1.3 },      // odd length, distinct channels
        { 2, 300, 44100.0, 48000.0, 2.0 },    // F = 1024 (planned transform)
        { 1, 700, 96000.0, 44100.0, 1.0 },    // source faster than processing
    };

    Gains G;
    // (j × 7) mod 11 scatters the gains over 0.5..1.5. For example, j = 1 gives 1.2 and j = 2
    // gives 0.8, since 14 mod 11 is 3.
    for (int j = 0; j < analysisPointCount; ++j)
        G[(size_t) j] = 0.5f + 0.1f * (float) ((j * 7) % 11); // uneven, so that different points win bins

    for (const auto& c : cases)
    {
        // The decay runs just past the impulse's length, and a 1234.5 Hz tone is added. Seed 11
        // fixes the noise for every case.
        const auto h = makeImpulse (c.channels, c.length, c.sourceRate, 0.01 + c.length / c.sourceRate, 11u, 1234.5);
        const auto a = analyseImpulse (h, c.sourceRate, c.processingRate, G, c.rho, 0.0, {});
        const auto ref = referenceWholeAnalysis (h, c.sourceRate, c.processingRate, G, c.rho);

        ASSERT_EQ (a.peakSpectrum.size(), ref.spectrum.size()) << c.length;
        // The bin width is sourceRate / F, written as rate over twice the last bin index. For 300
        // samples at 44100 Hz, F = 1024 and the width is about 43.07 Hz.
        EXPECT_DOUBLE_EQ (a.binWidth, c.sourceRate / (2.0 * (double) (ref.spectrum.size() - 1)));
        EXPECT_TRUE (recordsEqual (a.upper, a.lower)) << "whole-length records agree";

        // Float transforms: a few ulps of the largest L1 norm (every |X_k| is at most L1) per stage.
        const double M = 2.0 * c.processingRate / c.sourceRate;
        const double scale = ref.largestL1 * M * 3.0; // 3: largest G * rho of the table
        for (int j = 0; j < 17; ++j)
            EXPECT_NEAR (a.upper.P[(size_t) j], ref.P[(size_t) j], 2e-6 * scale) << "P " << j;
        for (size_t k = 0; k < ref.spectrum.size(); ++k)
            EXPECT_NEAR (a.peakSpectrum[k], ref.spectrum[k], 2e-6 * scale) << "bin " << k;
        // The norms are double sums of the same terms; only the final float rounding differs.
        for (int m = 0; m < 16; ++m)
        {
            EXPECT_NEAR (a.upper.D[(size_t) m], ref.D[(size_t) m], 1e-6 * (ref.D[(size_t) m] + 1e-12)) << "D " << m;
            EXPECT_NEAR (a.upper.R[(size_t) m], ref.R[(size_t) m], 1e-6 * (ref.R[(size_t) m] + 1e-12)) << "R " << m;
        }
    }
}

TEST (ImpulseAnalysisTest, FoldedSpectrumIsTheInterpolatedMaximumOfDecayedSpectrumSamples)
{
    // 10 s at 200 Hz with 0.4 Hz resolution: K = 512, the points use transforms of 128, 256 and
    // 512 samples. Reference: the decayed impulse's DTFT evaluated directly at the multiples of
    // sourceRate / F_j (no folding), then the per-order maxima spread linearly onto the K grid.
    constexpr double rate = 200.0, processing = 48000.0, rho = 1.25;
    const auto h = makeImpulse (2, 2000, rate, 4.0, 31u, 37.3);
    Gains G;
    for (int j = 0; j < analysisPointCount; ++j)
        G[(size_t) j] = 2.0f - 0.06f * (float) j;

    // At 200 Hz a tail of 0.4 asks for 200 / 0.4 = 500 points, which rounds up to K = 512. The
    // whole branch would need 4096 points for 2000 samples.
    const auto a = analyseImpulse (h, rate, processing, G, rho, 0.4, {});
    constexpr int K = 512;
    ASSERT_EQ (a.peakSpectrum.size(), (size_t) K / 2 + 1);

    const double M = 2.0 * processing / rate;
    std::vector<std::vector<double>> acc (10);
    std::vector<double> samplePeak (17, 0.0), l1 (17, 0.0);

    for (int ch = 0; ch < 2; ++ch)
        for (int j = 0; j < 17; ++j)
        {
            int Fj = 2;
            // Fj is the smallest power of two, starting at 2, that reaches rate × T / 0.27, capped
            // at K. For T = 0.15 s: 30 / 0.27 = 111.1, ceiled to 112, which gives 128.
            while (Fj < std::ceil (rate * analysisDecayTime (j) / 0.27))
                Fj *= 2;
            Fj = std::min (Fj, K);
            // order is log2 Fj, so points that share a transform size share one accumulator row.
            int order = 0;
            while ((1 << order) < Fj)
                ++order;
            acc[(size_t) order].resize ((size_t) Fj / 2 + 1, 0.0);

            std::vector<double> decayed ((size_t) h.getNumSamples());
            double channelL1 = 0.0;
            for (int n = 0; n < h.getNumSamples(); ++n)
            {
                const double w = std::exp (-6.90775527898 * n / (rate * analysisDecayTime (j)));
                decayed[(size_t) n] = w * h.getSample (ch, n);
                channelL1 += std::abs (decayed[(size_t) n]);
            }
            l1[(size_t) j] = std::max (l1[(size_t) j], channelL1);

            for (int k = 0; k <= Fj / 2; ++k)
            {
                std::complex<double> sum = 0.0;
                for (int n = 0; n < h.getNumSamples(); ++n)
                    sum += decayed[(size_t) n] * std::polar (1.0, -6.283185307179586 * ((k * n) % Fj) / Fj);
                const double g = G[(size_t) j] * M * rho;
                // Stores squared magnitudes with the gain applied, so the square root taken later
                // is magnitude × G × M × rho.
                acc[(size_t) order][(size_t) k] = std::max (acc[(size_t) order][(size_t) k], std::norm (sum) * g * g);
                // samplePeak keeps the unscaled largest |sum| for each point across channels, for
                // the lower-record check below.
                samplePeak[(size_t) j] = std::max (samplePeak[(size_t) j], std::abs (sum));
            }
        }

    std::vector<double> expected ((size_t) K / 2 + 1, 0.0);
    double largest = 0.0;
    for (int order = 1; order <= 9; ++order)
    {
        const auto& o = acc[(size_t) order];
        if (o.empty())
            continue;
        // step maps a row onto the 512-point grid. Order 7 (128 points) has step 4: bin b lands on
        // 4b, and the next three entries step linearly toward bin b + 1.
        const int step = 1 << (9 - order);
        for (size_t b = 0; b + 1 < o.size(); ++b)
            for (int i = 0; i < step; ++i)
            {
                auto& e = expected[b * (size_t) step + (size_t) i];
                e = std::max (e, std::sqrt (o[b]) + (std::sqrt (o[b + 1]) - std::sqrt (o[b])) * i / step);
            }
        // Each row's last bin goes to the last grid bin, which the loop above stops one short of.
        expected.back() = std::max (expected.back(), std::sqrt (o.back()));
        largest = std::max (largest, *std::max_element (expected.begin(), expected.end()));
    }

    // Folded float transforms of at most 512 points against double sums: 1e-5 of the largest value.
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR (a.peakSpectrum[k], expected[k], 1e-5 * largest) << "bin " << k;

    // The lower record is the largest sample less the rounding allowance of 2^-16 L1.
    for (int j = 0; j < 17; ++j)
        EXPECT_NEAR (a.lower.P[(size_t) j], std::max (samplePeak[(size_t) j] - l1[(size_t) j] / 65536.0, 0.0) * M,
                     1e-5 * l1[(size_t) j] * M) << "P " << j;
}

// The whole order comes from the power of two reaching twice the length: 4 s at 48 kHz is 192000
// samples, so 384000 gives 2^19. A tail gives the power of two reaching rate / tail, for example
// 48000 / 0.4 = 120000, which gives 2^17. Folding happens only when the tail order is below the
// whole order. The bin count is F/2 + 1.
TEST (ImpulseAnalysisTest, LengthAndTailResolutionChooseTheBranch)
{
    struct Case { const char* name; double seconds; double rate; double tail; int binsExpected; bool folded; };
    const Case cases[] = {
        { "4 s, whole (F = 2^19)", 4.0, 48000.0, 0.0, (1 << 18) + 1, false },
        { "10 s at 0.4 Hz folds to 2^17", 10.0, 48000.0, 0.4, (1 << 16) + 1, true },
        { "5 s at 0.1 Hz: both orders 19, whole", 5.0, 48000.0, 0.1, (1 << 18) + 1, false },
        { "6 s at 0.1 Hz: whole order 20, folds to 2^19", 6.0, 48000.0, 0.1, (1 << 18) + 1, true },
    };

    for (const auto& c : cases)
    {
        const int length = static_cast<int> (c.seconds * c.rate);
        const auto h = makeImpulse (1, length, c.rate, 2.0, 5u);
        const auto a = analyseImpulse (h, c.rate, c.rate, unitGains(), 1.0, c.tail, {});

        EXPECT_EQ ((int) a.peakSpectrum.size(), c.binsExpected) << c.name;
        EXPECT_DOUBLE_EQ (a.binWidth, c.rate / (2.0 * (c.binsExpected - 1))) << c.name;

        if (c.folded)
        {
            // Folding leaves room between bins: the upper bound lies strictly above the lower.
            for (int j = 0; j < analysisPointCount; ++j)
                EXPECT_GT (a.upper.P[(size_t) j], a.lower.P[(size_t) j]) << c.name << " P " << j;
            EXPECT_EQ (a.upper.D, a.lower.D) << c.name;
            EXPECT_EQ (a.upper.R, a.lower.R) << c.name;
        }
        else
        {
            EXPECT_TRUE (recordsEqual (a.upper, a.lower)) << c.name;
        }
    }
}

TEST (ImpulseAnalysisTest, FoldedBoundsBracketTheWholeLengthPeaks)
{
    // 10 s at 8 kHz: whole order 18; 0.1 Hz folds to 2^17, 0.4 Hz to 2^15 (more folding,
    // looser bounds). Every folded grid is a subset of the whole grid.
    constexpr double rate = 8000.0;
    const auto h = makeImpulse (2, 80000, rate, 6.0, 21u, 1000.37);
    Gains G;
    for (int j = 0; j < analysisPointCount; ++j)
        G[(size_t) j] = 1.0f + 0.05f * (float) j;

    // A tail of 0 picks the whole branch. 80000 samples need 2^18 points, hence 2^17 + 1 bins.
    const auto whole = analyseImpulse (h, rate, 48000.0, G, 1.5, 0.0, {});
    ASSERT_EQ (whole.peakSpectrum.size(), (size_t) (1 << 17) + 1);

    for (const double tail : { 0.1, 0.4 })
    {
        const auto folded = analyseImpulse (h, rate, 48000.0, G, 1.5, tail, {});
        ASSERT_FALSE (folded.peakSpectrum.empty());

        for (int j = 0; j < analysisPointCount; ++j)
        {
            const float exact = whole.upper.P[(size_t) j];
            // The sampled whole-length peak can only sit below the true peak, which the upper
            // bound covers; the lower bound is a folded sample less its rounding allowance.
            // 1e-6 relative: the whole-length transform's own float rounding.
            EXPECT_LE (folded.lower.P[(size_t) j], exact * (1.0f + 1e-6f)) << tail << " P " << j;
            EXPECT_GE (folded.upper.P[(size_t) j], exact * (1.0f - 1e-6f)) << tail << " P " << j;
        }
        // The interval terms do not depend on the transform size.
        for (int m = 0; m < 16; ++m)
        {
            EXPECT_FLOAT_EQ (folded.upper.D[(size_t) m], whole.upper.D[(size_t) m]) << m;
            EXPECT_FLOAT_EQ (folded.upper.R[(size_t) m], whole.upper.R[(size_t) m]) << m;
        }

        // Folded bins are exact samples of spectra that the whole-length grid also samples,
        // and interpolation between them never exceeds its ends.
        const float maxWhole = *std::max_element (whole.peakSpectrum.begin(), whole.peakSpectrum.end());
        const float maxFolded = *std::max_element (folded.peakSpectrum.begin(), folded.peakSpectrum.end());
        EXPECT_LE (maxFolded, maxWhole * (1.0f + 1e-5f)) << "folded samples are samples of the same spectra";
        EXPECT_GT (maxFolded, 0.5f * maxWhole) << "the tone's peak shows at the coarser resolution";
    }
}

// When both channels are bitwise identical, the stereo analysis must equal the mono analysis of
// the left channel exactly, in both the whole and folded branches.
TEST (ImpulseAnalysisTest, IdenticalChannelsGiveTheLeftChannelsAnalysis)
{
    constexpr double rate = 8000.0;
    const auto left = makeImpulse (1, 80000, rate, 3.0, 3u, 440.0);
    juce::AudioBuffer<float> pair (2, left.getNumSamples());
    pair.copyFrom (0, 0, left, 0, 0, left.getNumSamples());
    pair.copyFrom (1, 0, left, 0, 0, left.getNumSamples());

    for (const double tail : { 0.0, 0.4 }) // whole and folded branch
    {
        const auto mono = analyseImpulse (left, rate, 48000.0, unitGains(), 1.0, tail, {});
        const auto stereo = analyseImpulse (pair, rate, 48000.0, unitGains(), 1.0, tail, {});
        EXPECT_EQ (stereo.peakSpectrum, mono.peakSpectrum) << tail;
        EXPECT_TRUE (recordsEqual (stereo.upper, mono.upper)) << tail;
        EXPECT_TRUE (recordsEqual (stereo.lower, mono.lower)) << tail;
        EXPECT_EQ (stereo.binWidth, mono.binWidth);
    }
}

TEST (ImpulseAnalysisTest, NothingToAnalyseGivesAnAllZeroResult)
{
    struct Case { const char* name; int length; double sourceRate; double processingRate; };
    // A zero length and zero, negative or NaN rates each return the all-zero result instead of a
    // spectrum.
    const Case cases[] = {
        { "no samples", 0, 48000.0, 48000.0 },
        { "zero source rate", 100, 0.0, 48000.0 },
        { "negative processing rate", 100, 48000.0, -1.0 },
        { "NaN source rate", 100, std::nan (""), 48000.0 },
    };

    for (const auto& c : cases)
    {
        // The test signal is always made at 48000 Hz; only the rates passed to analyseImpulse
        // vary.
        const auto h = makeImpulse (2, c.length, 48000.0, 1.0, 1u);
        EXPECT_TRUE (isAllZero (analyseImpulse (h, c.sourceRate, c.processingRate, unitGains(), 1.0, 0.0, {}))) << c.name;
    }
}

TEST (ImpulseAnalysisTest, SilenceAnalysesToZeroAndBoundsToOne)
{
    for (const double tail : { 0.0, 0.4 })
    {
        juce::AudioBuffer<float> silence (2, 60000);
        silence.clear();
        // Silence still yields a full spectrum, all of it zero, and both records bound the gain at
        // exactly 1.
        const auto a = analyseImpulse (silence, 8000.0, 48000.0, unitGains(), 1.0, tail, {});

        ASSERT_FALSE (a.peakSpectrum.empty()) << "silence is analysed, not skipped";
        for (const float v : a.peakSpectrum)
            ASSERT_EQ (v, 0.0f);
        EXPECT_EQ (computePeakGainBound (a.upper), 1.0f) << tail;
        EXPECT_EQ (computePeakGainBound (a.lower), 1.0f) << tail;
    }
}

// Each case matches the largest, over intervals m = 0..15, of min(P[m] + D[m], P[m+1] + R[m]),
// never below 1. In the growing case, untouched intervals give min(0.5, 0.5) = 0.5, interval 5
// gives 3.25, and so 3.25 wins.
TEST (ImpulseAnalysisTest, PeakGainBoundTakesTheTighterSideOfEachInterval)
{
    struct Case { const char* name; PeakBoundRecord record; float expected; };
    std::vector<Case> cases;

    cases.push_back ({ "all zero", PeakBoundRecord {}, 1.0f });

    PeakBoundRecord growing;
    growing.P.fill (0.5f);
    growing.P[5] = 3.0f;
    growing.P[6] = 2.0f;
    growing.D[5] = 0.25f; // min (3 + 0.25, 2 + 4) = 3.25
    growing.R[5] = 4.0f;
    cases.push_back ({ "short side tighter", growing, 3.25f });

    PeakBoundRecord rateSide;
    rateSide.P[10] = 2.0f;
    rateSide.P[11] = 2.5f;
    rateSide.D[10] = 5.0f;
    rateSide.R[10] = 0.5f; // min (2 + 5, 2.5 + 0.5) = 3
    cases.push_back ({ "long side tighter", rateSide, 3.0f });

    PeakBoundRecord lastPoint;
    lastPoint.P[16] = 7.0f; // P[16] only enters through interval 15: min (0 + 0, 7 + 0) = 0
    cases.push_back ({ "a lone last point does not dominate its interval", lastPoint, 1.0f });

    for (const auto& c : cases)
        EXPECT_EQ (computePeakGainBound (c.record), c.expected) << c.name;
}

// With never-firing cancellation the predicate is polled 35 times: once per point per channel (17
// × 2 = 34) plus a last check in the whole branch. Whenever it first returns true, the result is
// all zero and no further poll happens.
TEST (ImpulseAnalysisTest, CancelStopsTheAnalysisAtOnce)
{
    struct Case { const char* name; double tail; int firesAtCall; };
    const Case cases[] = {
        { "whole, first point", 0.0, 1 },
        { "whole, mid first channel", 0.0, 9 },
        { "whole, second channel", 0.0, 20 },
        { "whole, final check after the points", 0.0, 35 },
        { "folded, first point", 0.4, 1 },
        { "folded, last point of the second channel", 0.4, 34 },
    };

    constexpr double rate = 8000.0;
    const auto h = makeImpulse (2, 80000, rate, 3.0, 8u);

    for (const auto& c : cases)
    {
        int calls = 0;
        // The predicate counts its own calls and fires on the chosen one, so calls equals
        // firesAtCall only if polling stops at that call.
        const auto cancel = [&calls, &c] { return ++calls >= c.firesAtCall; };
        const auto a = analyseImpulse (h, rate, 48000.0, unitGains(), 1.0, c.tail, cancel);

        EXPECT_TRUE (isAllZero (a)) << c.name;
        EXPECT_EQ (calls, c.firesAtCall) << c.name << ": no work after the predicate fired";
    }

    // The whole branch on its own empties a spectrum it was handed, and returns a zero record.
    std::vector<float> spectrum (10, 1.0f);
    // Called directly, analyseImpulseWhole takes the spectrum by reference. When cancelled on its
    // first poll, it clears that spectrum and returns a default record.
    const auto record = analyseImpulseWhole (h, rate, 48000.0, spectrum, unitGains(), 1.0, [] { return true; });
    EXPECT_TRUE (spectrum.empty());
    EXPECT_TRUE (recordsEqual (record, PeakBoundRecord {}));

    // Never firing: 34 points, plus the whole branch's last check.
    int calls = 0;
    // The same counting predicate never fires here, so the full analysis runs and the total number
    // of polls can be checked.
    const auto a = analyseImpulse (h, rate, 48000.0, unitGains(), 1.0, 0.0, [&calls] { ++calls; return false; });
    EXPECT_FALSE (a.peakSpectrum.empty());
    EXPECT_EQ (calls, 35);
}
