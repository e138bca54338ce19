#include "engine/SpectralFrameProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace spectral_frame_processor_test
{

namespace
{
constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586476925;

struct Signal
{
    std::vector<float> left, right;
};

Signal sinusoids (size_t n, double binLeft, double binRight, double amplitude)
{
    Signal s;
    s.left.resize (n);
    s.right.resize (n);

    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] = (float) (amplitude * std::sin (twoPi * binLeft * (double) i / 1024.0 + 0.3));
        s.right[i] = (float) (amplitude * std::cos (twoPi * binRight * (double) i / 1024.0 - 1.1));
    }

    return s;
}

std::unique_ptr<SpectralFrameProcessor> makeProcessor()
{
    auto p = std::make_unique<SpectralFrameProcessor>();
    p->prepare (rate);
    return p;
}

Signal run (SpectralFrameProcessor& p, const Signal& in, float ratio, float release = 0.0f, bool freeze = false)
{
    Signal out;
    out.left.resize (in.left.size());
    out.right.resize (in.left.size());

    for (size_t i = 0; i < in.left.size(); ++i)
    {
        const auto y = p.pushSample ({ in.left[i], in.right[i] }, ratio, release, freeze);
        out.left[i] = y.left;
        out.right[i] = y.right;
    }

    return out;
}

// Plain reference: magnitude of a Hann-windowed DFT at one bin of x[start .. start + 1023],
// scaled so that a full-scale sinusoid at a bin centre reads 1.
double dftMagnitude (const std::vector<float>& x, size_t start, int bin)
{
    double re = 0.0, im = 0.0;

    for (int n = 0; n < 1024; ++n)
    {
        const double w = 0.5 - 0.5 * std::cos (twoPi * n / 1024.0);
        re += w * x[start + (size_t) n] * std::cos (twoPi * bin * n / 1024.0);
        im -= w * x[start + (size_t) n] * std::sin (twoPi * bin * n / 1024.0);
    }

    return std::hypot (re, im) / 256.0;
}

int strongestBin (const std::vector<float>& x, size_t start)
{
    int best = 0;
    double bestMagnitude = -1.0;

    for (int k = 1; k < 512; ++k)
        if (const double m = dftMagnitude (x, start, k); m > bestMagnitude)
        {
            bestMagnitude = m;
            best = k;
        }

    return best;
}

double rms (const std::vector<float>& x, size_t start, size_t count)
{
    double sum = 0.0;

    for (size_t i = start; i < start + count; ++i)
        sum += (double) x[i] * x[i];

    return std::sqrt (sum / (double) count);
}
} // namespace

// At ratio 1 a steady sinusoid comes back at its own level and frequency, 1,024 samples late.
// The error bound: a sinusoid's window side lobes more than two bins away lie beyond the
// frequency range that a hop of 256 resolves, so those bins are resynthesised at their own
// aliased frequencies. That residue is largest for a bin-centre tone (measured 3.7 % RMS at
// bin 10, −29 dB), vanishes at half-bin offsets (no side lobes), and is bounded here by 5 %.
TEST (SpectralFrameProcessor, RatioOneReturnsSinusoidOneFrameLate)
{
    struct Case
    {
        double binLeft, binRight;
    };

    const Case cases[] = { { 10.0, 10.0 }, { 37.3, 52.75 }, { 200.5, 3.25 }, { 480.25, 1.5 }, { 100.0, 11.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "bins " << c.binLeft << ", " << c.binRight);
        auto p = makeProcessor();
        const auto in = sinusoids (12288, c.binLeft, c.binRight, 0.5);
        const auto out = run (*p, in, 1.0f);

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto& x = channel == 0 ? in.left : in.right;
            const auto& y = channel == 0 ? out.left : out.right;

            // From 2,048 on every output sample has its full four-frame overlap.
            auto errorAtLag = [&] (size_t lag)
            {
                double error = 0.0, signal = 0.0;

                for (size_t i = 3072; i < x.size(); ++i)
                {
                    error += std::pow ((double) y[i] - x[i - lag], 2.0);
                    signal += std::pow ((double) x[i - lag], 2.0);
                }

                return std::sqrt (error / signal);
            };

            EXPECT_LT (errorAtLag (1024), 0.05);
            EXPECT_LT (errorAtLag (1024), errorAtLag (1023));
            EXPECT_LT (errorAtLag (1024), errorAtLag (1025));
            // The energy match keeps the level of the pair; one gain serves both channels, so
            // each channel's side-lobe residue moves its own level by up to 2.2 % (measured).
            EXPECT_NEAR (rms (y, 3072, 8192) / rms (x, 2048, 8192), 1.0, 0.03);
        }
    }
}

TEST (SpectralFrameProcessor, FirstHopAfterResetIsSilent)
{
    auto p = makeProcessor();
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    int nonZeroBefore = 0;
    bool soundsAfter = false;

    for (int i = 0; i < 2048; ++i)
    {
        const auto y = p->pushSample ({ noise (rng), noise (rng) }, 1.0f, 0.0f, false);

        if (i < 256)
            nonZeroBefore += (y.left != 0.0f || y.right != 0.0f) ? 1 : 0;
        else if (y.left != 0.0f)
            soundsAfter = true;
    }

    EXPECT_EQ (nonZeroBefore, 0);
    EXPECT_TRUE (soundsAfter);
}

// Bin k at ratio r comes out at bin r·k with its level kept by the energy match; a partial
// whose target lies at or past bin 512 is dropped and the frame is silent, not undefined.
TEST (SpectralFrameProcessor, RatioMovesBinsAndDropsPartialsPastTheTop)
{
    struct Case
    {
        double bin;
        float ratio;
        int expectedBin; // 0: silence expected
    };

    const Case cases[] = { { 20.0, 2.0f, 40 }, { 64.0, 2.0f, 128 }, { 40.0, 0.5f, 20 }, { 300.0, 2.0f, 0 }, { 150.0, 1.5f, 225 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "bin " << c.bin << " ratio " << c.ratio);
        auto p = makeProcessor();
        const auto in = sinusoids (8192, c.bin, c.bin, 0.5);
        const auto out = run (*p, in, c.ratio);

        if (c.expectedBin == 0)
        {
            // Only aliased side-lobe estimates remain (measured −69 dB below the tone).
            EXPECT_LT (rms (out.left, 4096, 4096), 1.0e-3);
            continue;
        }

        EXPECT_EQ (strongestBin (out.left, 6000), c.expectedBin);
        EXPECT_EQ (strongestBin (out.right, 6000), c.expectedBin);
        // Level kept within 10 %: the energy match equals the frame energies, and the
        // reference's Hann window reads a bin-centre sinusoid exactly.
        EXPECT_NEAR (dftMagnitude (out.left, 6000, c.expectedBin), 0.5, 0.05);
    }
}

// A frozen spectrum keeps sounding after its input stops; releasing the freeze starts a fresh
// analysis with no smoothing, so a release time does not stretch the frozen sound out.
TEST (SpectralFrameProcessor, FreezeHoldsAndReleaseRestartsAnalysis)
{
    auto p = makeProcessor();
    const auto tone = sinusoids (8192, 24.0, 24.0, 0.5);
    run (*p, tone, 1.0f, 0.45f, false);

    Signal silence;
    silence.left.assign (16384, 0.0f);
    silence.right.assign (16384, 0.0f);
    const auto frozen = run (*p, silence, 1.0f, 0.45f, true);
    EXPECT_NEAR (rms (frozen.left, 8192, 8192), 0.5 / std::sqrt (2.0), 0.05);

    const auto released = run (*p, silence, 1.0f, 0.45f, false);
    // The first frame after the release analyses silence; the frames already in the output
    // ring end within one frame and one hop.
    EXPECT_EQ (rms (released.left, 1280, 4096), 0.0);
}

// Release 0.45 smooths power with a time constant of 0.083 s per hop of 256: after the input
// stops, the level falls by exp(−256 ÷ (0.083 × rate)) ^ (1/2) per hop.
TEST (SpectralFrameProcessor, ReleaseSmoothsMagnitudesWithItsTimeConstant)
{
    auto p = makeProcessor();
    const auto tone = sinusoids (8192, 24.0, 24.0, 0.5);
    run (*p, tone, 1.0f, 0.45f, false);

    Signal silence;
    silence.left.assign (16384, 0.0f);
    silence.right.assign (16384, 0.0f);
    const auto tail = run (*p, silence, 1.0f, 0.45f, false);

    const double perHop = std::sqrt (std::exp (-256.0 / ((0.45 * 0.14 + 0.02) * rate)));
    const double measured = rms (tail.left, 4096, 1024) > 0.0 ? rms (tail.left, 4096 + 2048, 1024) / rms (tail.left, 4096, 1024) : 0.0;
    // Eight hops apart; 3 % covers the window edges of the RMS measure.
    EXPECT_NEAR (measured, std::pow (perHop, 8.0), 0.03);
}

TEST (SpectralFrameProcessor, PushSampleDoesNotAllocate)
{
    auto p = makeProcessor();
    const auto in = sinusoids (4096, 17.0, 3.0, 0.5);
    float sink = 0.0f;
    int allocations = 0;

    {
        kestrimon::test::ScopedAllocationCounter counter;

        for (size_t i = 0; i < in.left.size(); ++i)
            sink += p->pushSample ({ in.left[i], in.right[i] }, 1.7f, 0.3f, i > 2048).left;

        allocations = counter.allocations();
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_TRUE (std::isfinite (sink));
}

} // namespace spectral_frame_processor_test
