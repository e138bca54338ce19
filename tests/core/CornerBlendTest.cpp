#include "core/CornerBlend.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
    // Plain reference: the trilinear weight of corner i in double, from the corner's position.
    double referenceWeight (int i, double x, double y, double z)
    {
        const double cx = (i & 1) ? 1.0 : 0.0, cy = (i & 2) ? 1.0 : 0.0, cz = (i & 4) ? 1.0 : 0.0;
        return (1.0 - std::abs (x - cx)) * (1.0 - std::abs (y - cy)) * (1.0 - std::abs (z - cz));
    }
}

TEST (CornerBlend, WeightsAtKnownPoints)
{
    struct Case { float x, y, z; std::array<float, 8> expected; const char* why; };
    const float e = 0.125f;
    const Case cases[] = {
        { 0.5f, 0.5f, 0.5f, { e, e, e, e, e, e, e, e }, "centre: equal weights" },
        { 1.0f, 0.0f, 0.0f, { 0, 1, 0, 0, 0, 0, 0, 0 }, "B is (1, 0, 0)" },
        { 0.0f, 1.0f, 1.0f, { 0, 0, 0, 0, 0, 0, 1, 0 }, "G is (0, 1, 1)" },
        { 1.3f, -0.2f, 0.5f, { 0, 0.5f, 0, 0, 0, 0.5f, 0, 0 }, "clamped to (1, 0, 0.5): B = F = 0.5" },
        { 0.0f, 0.0f, 0.0f, { 1, 0, 0, 0, 0, 0, 0, 0 }, "A at the origin" },
        { 1.0f, 1.0f, 1.0f, { 0, 0, 0, 0, 0, 0, 0, 1 }, "H at the far corner" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        const auto w = getCornerWeights (c.x, c.y, c.z);
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ (w[(size_t) k], c.expected[(size_t) k]) << "corner " << k;
    }
}

TEST (CornerBlend, WeightsMatchTheTrilinearReferenceAndSumToOne)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> coordinate (-0.5f, 1.5f);

    for (int n = 0; n < 500; ++n)
    {
        const float x = coordinate (random), y = coordinate (random), z = coordinate (random);
        const auto w = getCornerWeights (x, y, z);
        const double cx = std::clamp ((double) x, 0.0, 1.0), cy = std::clamp ((double) y, 0.0, 1.0),
                     cz = std::clamp ((double) z, 0.0, 1.0);
        double sum = 0.0;
        for (int k = 0; k < 8; ++k)
        {
            // Two float products and three float differences: a few ulps of 1.
            EXPECT_NEAR (w[(size_t) k], referenceWeight (k, cx, cy, cz), 1.0e-6);
            sum += w[(size_t) k];
        }
        EXPECT_NEAR (sum, 1.0, 1.0e-6);
    }
}

TEST (CornerBlend, NaNCoordinatePassesThrough)
{
    // Not clamped away: every weight has an x factor, so all eight become NaN and the caller
    // sees the fault instead of a plausible point.
    const auto w = getCornerWeights (std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f);
    for (float v : w)
        EXPECT_TRUE (std::isnan (v));
}

TEST (CornerBlend, WetUnityTarget)
{
    const auto centre = getCornerWeights (0.5f, 0.5f, 0.5f);
    float uncorrelated[64] {};
    float identical[64];
    std::fill (std::begin (identical), std::end (identical), 1.0f);

    // Energy 8 * 0.125^2 = 0.125: the gain is sqrt 8. All alike: energy 1, gain 1.
    EXPECT_NEAR (getWetUnityTarget (centre.data(), uncorrelated), std::sqrt (8.0), 1.0e-6);
    EXPECT_NEAR (getWetUnityTarget (centre.data(), identical), 1.0, 1.0e-6);

    // One corner alone needs no correction whatever the similarity.
    const auto corner = getCornerWeights (1.0f, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ (getWetUnityTarget (corner.data(), uncorrelated), 1.0f);

    EXPECT_FLOAT_EQ (blendWetUnityGain (2.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ (blendWetUnityGain (2.0f, 0.5f), 1.5f);
    EXPECT_FLOAT_EQ (blendWetUnityGain (2.0f, 1.0f), 2.0f);
}

TEST (CornerBlend, CrossfadeReleaseAndNormalisation)
{
    const auto a = getCornerWeights (0.0f, 0.0f, 0.0f);
    const auto h = getCornerWeights (1.0f, 1.0f, 1.0f);

    CornerWeights target {};
    crossfadeCornerWeights (a.data(), h.data(), 0.25f, target.data());
    EXPECT_FLOAT_EQ (target[0], 0.75f);
    EXPECT_FLOAT_EQ (target[7], 0.25f);

    struct ReleaseCase { double seconds; double rate; double expected; const char* why; };
    const ReleaseCase releases[] = {
        { 0.0, 384000.0, 0.0, "no release" },
        { 0.5e-4, 384000.0, 0.0, "below 1e-4 s counts as none" },
        { std::numeric_limits<double>::quiet_NaN(), 384000.0, 0.0, "not a number counts as none" },
        { 1.0, 384000.0, std::exp (-1.0 / 384000.0), "1 s at 8 x 48 kHz" },
        { 0.01, 8000.0, std::exp (-1.0 / 80.0), "10 ms at 8 kHz" },
    };
    for (const auto& r : releases)
        EXPECT_NEAR (getReleaseCoefficient (r.seconds, r.rate), r.expected, 1.0e-7) << r.why;

    // Jump from A to H with a one-second release at 8 x 48 kHz: H follows at once, A decays
    // toward 0 by the coefficient per sample; the mix is renormalised and marked lingering.
    const float coefficient = getReleaseCoefficient (1.0, 384000.0);
    CornerWeights held = a;
    updateHeldCornerWeights (held.data(), h.data(), coefficient);
    EXPECT_EQ (held[7], 1.0f);
    EXPECT_EQ (held[0], coefficient);

    CornerWeights weights {};
    EXPECT_TRUE (normaliseHeldCornerWeights (held.data(), h.data(), weights.data()));
    EXPECT_FLOAT_EQ (weights[0] + weights[7], 1.0f);
    EXPECT_FLOAT_EQ (weights[0], coefficient / (1.0f + coefficient));

    // No release: held equals target, already summing to 1, so nothing lingers, even mid-fade.
    held = a;
    updateHeldCornerWeights (held.data(), target.data(), 0.0f);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ (held[(size_t) k], target[(size_t) k]);
    EXPECT_FALSE (normaliseHeldCornerWeights (held.data(), target.data(), weights.data()));

    // All held weights zero: the divisor floor keeps the result finite.
    CornerWeights zeros {};
    EXPECT_TRUE (normaliseHeldCornerWeights (zeros.data(), h.data(), weights.data()));
    for (float w : weights)
        EXPECT_EQ (w, 0.0f);
}

TEST (CornerBlend, MixSumsCornersAToH)
{
    const auto w = getCornerWeights (0.25f, 0.5f, 1.0f);
    const float samples[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    double expected = 0.0;
    for (int k = 0; k < 8; ++k)
        expected += (double) w[(size_t) k] * samples[k];
    // Eight float products summed in float: a few ulps of the sum.
    EXPECT_NEAR (mixCornerSamples (w.data(), samples), expected, 1.0e-5);
}

TEST (CornerBlend, AudioSideCallsNeverAllocate)
{
    float similarity[64] {};
    CornerWeights previous = getCornerWeights (0.2f, 0.4f, 0.6f), held = previous, target {}, weights {};
    float sink = 0.0f;
    int calls = 0;
    {
        kestrimon::test::ScopedAllocationCounter counter;
        for (int s = 0; s < 256; ++s)
        {
            float w[8];
            getCornerWeights ((float) s / 256.0f, 0.5f, 0.3f, w);
            crossfadeCornerWeights (previous.data(), w, 0.5f, target.data());
            updateHeldCornerWeights (held.data(), target.data(), getReleaseCoefficient (0.2, 384000.0));
            sink += normaliseHeldCornerWeights (held.data(), target.data(), weights.data()) ? 1.0f : 0.0f;
            sink += blendWetUnityGain (getWetUnityTarget (target.data(), similarity), 0.7f);
            sink += mixCornerSamples (weights.data(), w);
        }
        calls = counter.allocations() + counter.deallocations();
    }
    EXPECT_EQ (calls, 0);
    EXPECT_TRUE (std::isfinite (sink));
}
