/*
 * Tests CornerCorrelation, a record of eight stereo corners' smoothed covariances, which
 * updateCornerCorrelation advances one sample at a time and normaliseCornerCorrelation turns into
 * correlations. computeCornerMatchGain and mixEnergy8 then read those correlations to weigh two
 * corner mixes. The tests pin the one-pole coefficient that prepare sets and show that prepare
 * clears both matrices. They compare the updates against a double reference, work through gain
 * examples, check the energy floor and the absence of allocations, and check that the vectorised
 * run kernels reproduce single updates bit for bit at each CPU level.
 */
#include "engine/CornerCorrelation.h"
#include "support/AllocationCounter.h"
#include "support/CpuLevels.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <cstring>
#include <random>
#include <vector>

namespace
{
using Weights = std::array<float, 8>;

// Every corner plays the same signal: all correlations 1 after normalising.
CornerCorrelation fullyCorrelated()
{
    CornerCorrelation record;
    record.prepare (48000.0);
    float l[8], r[8];

    // 4800 samples at 48000 Hz is 100 ms, longer than the 80 ms average.
    for (int n = 0; n < 4800; ++n)
    {
        const float v = (float) std::sin (0.05 * n);
        std::fill (std::begin (l), std::end (l), v);
        // The right channel is the negated left, so each product sum 0.5 (l_i l_j + r_i r_j) is v
        // squared for every pair.
        std::fill (std::begin (r), std::end (r), -v);
        updateCornerCorrelation (record, l, r);
    }

    normaliseCornerCorrelation (record);
    return record;
}

CornerCorrelation silent()
{
    CornerCorrelation record;
    record.prepare (48000.0);
    // No update runs, so every covariance stays 0, and normalising gives zero correlations; the
    // gain cases use this record as the uncorrelated one.
    normaliseCornerCorrelation (record);
    return record;
}

// Plain double reference of the weighted mix energy over the upper triangle.
double referenceEnergy (const float* w, const float* rho)
{
    double e = 0.0;

    // The loop runs over the full square, and (i, j) and (j, i) read the same upper entry, so each
    // pair counts twice and the diagonal counts as 1.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            e += (double) w[i] * w[j] * (i == j ? 1.0 : (double) rho[std::min (i, j) * 8 + std::max (i, j)]);

    return e;
}
} // namespace

TEST (CornerCorrelation, CoefficientIsAnEightyMillisecondPoleOncePrepared)
{
    CornerCorrelation record;
    // 0.0002 is the coefficient before prepare.
    EXPECT_EQ (record.coefficient, 0.0002);

    // These entries are set before prepare so the test can show that prepare zeroes both matrices.
    record.covariance[1][2] = 3.0;
    record.correlation[1][2] = 0.5f;
    record.prepare (48000.0);
    // 3840 is 80 ms at 48000 Hz.
    EXPECT_DOUBLE_EQ (record.coefficient, 1.0 - std::exp (-1.0 / 3840.0));
    EXPECT_EQ (record.covariance[1][2], 0.0);
    EXPECT_EQ (record.correlation[1][2], 0.0f);
}

TEST (CornerCorrelation, TracksTheCovarianceAndNormalisesTheUpperTriangle)
{
    CornerCorrelation record;
    record.prepare (44100.0);

    // Lower-triangle sentinels prove that neither update nor normalise touch it.
    record.covariance[5][2] = 123.0;
    record.correlation[5][2] = 77.0f;

    // This is the same one-pole step in double over the upper triangle only; the exact EXPECT_EQ
    // at the end requires the record to do the same double operations in the same order.
    double reference[8][8] {};
    std::mt19937 rng (7);
    std::normal_distribution<float> noise (0.0f, 0.3f);

    for (int n = 0; n < 20000; ++n)
    {
        const float s = (float) std::sin (0.031 * n);
        const float u = noise (rng);
        // A, B equal; C inverted (clamped to 0); D independent noise; E half of A;
        // F silent; G and H the noise in one channel only.
        const float l[8] { s, s, -s, u, 0.5f * s, 0.0f, u, 0.0f };
        // r[3] draws a second noise value after u, so D's two channels are independent.
        const float r[8] { s, s, -s, noise (rng), 0.5f * s, 0.0f, 0.0f, u };
        updateCornerCorrelation (record, l, r);

        for (int i = 0; i < 8; ++i)
            for (int j = i; j < 8; ++j)
                reference[i][j] += (0.5 * ((double) l[i] * l[j] + (double) r[i] * r[j]) - reference[i][j]) * record.coefficient;
    }

    for (int i = 0; i < 8; ++i)
        for (int j = i; j < 8; ++j)
            EXPECT_EQ (record.covariance[i][j], reference[i][j]) << i << "," << j;

    normaliseCornerCorrelation (record);
    const auto& rho = record.correlation;

    // Float rounding of a ratio of doubles: 1e-6.
    EXPECT_NEAR (rho[0][0], 1.0f, 1e-6f);
    EXPECT_NEAR (rho[0][1], 1.0f, 1e-6f);
    EXPECT_EQ (rho[0][2], 0.0f);
    // E is A scaled by one half; scaling a corner does not change its normalised correlation.
    EXPECT_NEAR (rho[0][4], 1.0f, 1e-6f);
    EXPECT_EQ (rho[5][5], 0.0f); // silent: the root is at most 1e-14
    EXPECT_EQ (rho[0][5], 0.0f);
    // Independent noise against a sine over 20,000 samples of an 80 ms average: well under 0.3.
    EXPECT_LT (rho[0][3], 0.3f);
    // G and H share the noise but in opposite channels: their products cancel to 0.
    EXPECT_LT (rho[6][7], 0.3f);
    EXPECT_EQ (record.covariance[5][2], 123.0);
    EXPECT_EQ (record.correlation[5][2], 77.0f);
}

TEST (CornerCorrelation, MatchGainExamples)
{
    struct Case
    {
        const char* name;
        bool correlated;
        Weights target, mix;
        float expected;
    };

    const float root2 = std::sqrt (2.0f);
    // For example, one corner against a half pair uncorrelated gives a target energy of 1 and a
    // mix energy of 0.25 + 0.25 = 0.5, so the gain is √2. Correlated, the mix energy is 0.5 + 2 ×
    // 0.25 = 1, so the gain is 1. For 0.3 and 0.4 against one full corner, the target energy is
    // 0.25, giving 0.5. A target of 0.01 gives 0.01, which clamps to 0.25.
    const Case cases[] {
        { "identical sets, uncorrelated", false, { 0.2f, 0.3f, 0.1f, 0, 0, 0.4f, 0, 0 }, { 0.2f, 0.3f, 0.1f, 0, 0, 0.4f, 0, 0 }, 1.0f },
        { "identical sets, correlated", true, { 0.2f, 0.3f, 0.1f, 0, 0, 0.4f, 0, 0 }, { 0.2f, 0.3f, 0.1f, 0, 0, 0.4f, 0, 0 }, 1.0f },
        { "one corner to another, uncorrelated", false, { 1, 0, 0, 0, 0, 0, 0, 0 }, { 0, 1, 0, 0, 0, 0, 0, 0 }, 1.0f },
        { "one corner to a half pair, uncorrelated", false, { 1, 0, 0, 0, 0, 0, 0, 0 }, { 0.5f, 0.5f, 0, 0, 0, 0, 0, 0 }, root2 },
        { "one corner to a half pair, correlated", true, { 1, 0, 0, 0, 0, 0, 0, 0 }, { 0.5f, 0.5f, 0, 0, 0, 0, 0, 0 }, 1.0f },
        { "silent corners give the ratio of the norms", false, { 0.3f, 0.4f, 0, 0, 0, 0, 0, 0 }, { 1, 0, 0, 0, 0, 0, 0, 0 }, 0.5f },
        { "mix all zero clamps high", false, { 0.5f, 0, 0, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 0, 0, 0, 0 }, 2.8284273f },
        { "both all zero clamp low", true, { 0, 0, 0, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 0, 0, 0, 0 }, 0.25f },
        { "a large cut clamps low", false, { 0.01f, 0, 0, 0, 0, 0, 0, 0 }, { 1, 0, 0, 0, 0, 0, 0, 0 }, 0.25f },
    };

    const CornerCorrelation correlated = fullyCorrelated();
    const CornerCorrelation uncorrelated = silent();
    // This checks that one off-diagonal entry of the built record actually reached 1.
    EXPECT_NEAR (correlated.correlation[2][6], 1.0f, 1e-6f);

    for (const auto& c : cases)
    {
        const auto& record = c.correlated ? correlated : uncorrelated;
        // Float sums of eight products and a square root: a few ulps.
        EXPECT_NEAR (computeCornerMatchGain (record, c.target.data(), c.mix.data()), c.expected, 2e-6f) << c.name;
    }
}

TEST (CornerCorrelation, MixEnergyReadsOnlyTheUpperTriangleAndHasAFloor)
{
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    float similarity[64];

    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            similarity[i * 8 + j] = j > i ? unit (rng) : std::numeric_limits<float>::quiet_NaN();

    for (int trial = 0; trial < 20; ++trial)
    {
        float w[8];

        for (auto& v : w)
            v = unit (rng);

        // Float accumulation of 36 terms of order 1 against a double reference.
        EXPECT_NEAR (mixEnergy8 (w, similarity), referenceEnergy (w, similarity), 1e-5);
    }

    const float zeros[8] {};
    // All-zero weights give exactly the 1e-6 floor.
    EXPECT_EQ (mixEnergy8 (zeros, similarity), 1.0e-6f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float poisoned[8] { nan, 0, 0, 0, 0, 0, 0, 0 };
    // A NaN weight also lands on the floor rather than passing the NaN on.
    EXPECT_EQ (mixEnergy8 (poisoned, similarity), 1.0e-6f);
}

TEST (CornerCorrelation, NoAllocation)
{
    CornerCorrelation record;
    record.prepare (48000.0);
    const float l[8] { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f };
    const Weights w { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f };
    float gain = 0.0f;
    int allocations = -1;

    {
        kestrimon::test::ScopedAllocationCounter counter;

        for (int n = 0; n < 64; ++n)
            updateCornerCorrelation (record, l, l);

        normaliseCornerCorrelation (record);
        // This also exercises the mixEnergy8 overload that takes the record itself.
        gain = computeCornerMatchGain (record, w.data(), w.data()) + mixEnergy8 (w.data(), record);
        allocations = counter.allocations() + counter.deallocations();
    }

    EXPECT_EQ (allocations, 0);
    // A positive gain shows that the calls inside the counted scope really ran.
    EXPECT_GT (gain, 0.0f);
}

// The run (at every dispatch level this process runs: the AVX-512 kernel where the level has
// AVX-512F, the AVX2 one where it has AVX2) must give the one-by-one updates' bits, leave the lower triangle alone and
// allocate nothing.
TEST (CornerCorrelation, RunMatchesSingleUpdatesBitForBit)
{
    struct Case
    {
        int start, end, step;
        float scale;
    };
    // Each case is start, end, step and input scale. The tiny and huge scales drive the products
    // to extreme magnitudes, and { 5, 5 } is an empty run that must leave the matrix untouched.
    const Case cases[] = { { 0, 2048, 8, 1.0f }, { 3, 700, 1, 1.0e-20f }, { 0, 16, 8, 3.0e18f }, { 5, 5, 8, 1.0f } };

    for (int level = 0; level < kestrimon::test::cpuLevelCount; ++level)
    {
        const auto features = kestrimon::test::featuresAtLevel (level);
        // featuresAtLevel gives nothing for a level this process cannot run, and that level is
        // skipped.
        if (! features)
            continue;
        for (const auto& c : cases)
        {
            std::mt19937 random (11);
            std::uniform_real_distribution<float> value (-1.0f, 1.0f);
            // There are sixteen channels: corner k's left is channel 2k and its right is channel
            // 2k + 1.
            std::vector<std::vector<float>> samples (16, std::vector<float> (2048));
            for (auto& channel : samples)
                for (auto& v : channel)
                    v = value (random) * c.scale;
            // This zeroes corner 1's right sample at the first index of the run.
            samples[3][(size_t) c.start] = 0.0f; // a silent corner sample
            const float* channels[16];
            for (int ch = 0; ch < 16; ++ch)
                channels[ch] = samples[(size_t) ch].data();

            CornerCorrelation one, run;
            one.prepare (48000.0);
            run.prepare (48000.0);
            run.kernel = features->avx512f ? CornerCorrelation::Kernel::avx512
                       : features->avx2  ? CornerCorrelation::Kernel::avx2 : CornerCorrelation::Kernel::plain;
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j)
                    one.covariance[i][j] = run.covariance[i][j] = j >= i ? 0.25 * (double) (i + j) : -7.0 - i;

            // The single updates visit start, start + step and so on below end, the same samples
            // the run is given.
            for (int s = c.start; s < c.end; s += c.step)
            {
                float l[8], r[8];
                for (int k = 0; k < 8; ++k)
                {
                    l[k] = samples[(size_t) (2 * k)][(size_t) s];
                    r[k] = samples[(size_t) (2 * k + 1)][(size_t) s];
                }
                updateCornerCorrelation (one, l, r);
            }

            int allocations = 0;
            {
                kestrimon::test::ScopedAllocationCounter counter;
                updateCornerCorrelationRun (run, channels, c.start, c.end, c.step);
                allocations = counter.allocations();
            }
            EXPECT_EQ (allocations, 0);

            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j)
                    EXPECT_EQ (std::memcmp (&one.covariance[i][j], &run.covariance[i][j], sizeof (double)), 0)
                        << features->levelName() << ", " << c.start << ".." << c.end << " [" << i << "][" << j << "] "
                        << run.covariance[i][j]
                        << " instead of " << one.covariance[i][j];
        }
    }
}
