#include "evolve/FishVoiceEffects.h"
#include "evolve/GrainTables.h"
#include "evolve/WashProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

namespace fish_voice_effects_test
{

namespace
{
constexpr double rate = 48000.0;
}

//==============================================================================
// Pan and size: the size's side and decorrelation gains, and the equal-power pan.
struct SizeCase { float size; float sideGain; float decorrelation; };
class SizeGains : public ::testing::TestWithParam<SizeCase> {};

TEST_P (SizeGains, SideAndDecorrelationGains)
{
    SizeStage stage;
    stage.prepare (rate);
    float side[2] {}, out[2] {};
    stage.process (0.5f, 0.25f, 0.0f, GetParam().size, side, side + 1, out, out + 1);
    EXPECT_NEAR (stage.getSideGain(), GetParam().sideGain, 1e-6f);
    EXPECT_NEAR (stage.getDecorrelationGain(), GetParam().decorrelation, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P (FishVoiceEffects, SizeGains, ::testing::Values (
    SizeCase { 1.0f, 1.0f, 0.0f }, SizeCase { 0.5f, 0.0f, 0.0f }, SizeCase { 0.3f, 0.0f, 0.0f },
    SizeCase { 0.75f, 0.5f, 0.0f }, SizeCase { 3.0f, 1.0f, 0.1373f }));

struct PanCase { float pan; float left; float right; };
class PanLaw : public ::testing::TestWithParam<PanCase> {};

// At size 1 the stage is the pan alone, into both the side signal and the output.
TEST_P (PanLaw, EqualPowerPanAtSizeOne)
{
    SizeStage stage;
    stage.prepare (rate);
    for (int i = 0; i < 50; ++i)
    {
        float side[2] {}, out[2] {};
        stage.process (0.4f, 0.2f, GetParam().pan, 1.0f, side, side + 1, out, out + 1);
        ASSERT_NEAR (side[0], 0.4f * GetParam().left, 1e-6f);
        ASSERT_NEAR (side[1], 0.2f * GetParam().right, 1e-6f);
        ASSERT_NEAR (out[0], side[0], 1e-6f);
        ASSERT_NEAR (out[1], side[1], 1e-6f);
    }
}

INSTANTIATE_TEST_SUITE_P (FishVoiceEffects, PanLaw, ::testing::Values (
    PanCase { 0.0f, 1.0f, 1.0f }, PanCase { 1.0f, 0.0f, 1.41421356f }, PanCase { -1.0f, 1.41421356f, 0.0f },
    PanCase { 3.0f, 0.0f, 1.41421356f }, PanCase { std::nanf (""), 1.0f, 1.0f }));

//==============================================================================
// Formant 0 passes the signal unchanged; ±1 mixes the band-passes in at 2.2 ÷ 3.2.
TEST (FishVoiceEffects, FormantZeroIsTransparentAndFullFormantFilters)
{
    FormantBank bank;
    bank.prepare (rate);
    std::mt19937 noise (1);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    for (int i = 0; i < 500; ++i)
    {
        const float l = uniform (noise), r = uniform (noise);
        float a = l, b = r;
        bank.process (a, b, 0.0f);
        ASSERT_EQ (a, l);
        ASSERT_EQ (b, r);
    }

    // A constant input: the band-passes reject DC, leaving x ÷ 3.2 once the filters settle.
    for (float phi : { 1.0f, -1.0f })
    {
        bank.reset();
        float a = 0.0f, b = 0.0f;
        for (int i = 0; i < 48000; ++i)
        {
            a = 1.0f;
            b = -0.5f;
            bank.process (a, b, phi);
        }
        EXPECT_NEAR (a, 1.0f / 3.2f, 1e-3f) << "phi " << phi;
        EXPECT_NEAR (b, -0.5f / 3.2f, 1e-3f) << "phi " << phi;
        EXPECT_GT (bank.getCoefficientTarget (0), 0.0);
    }
}

// Collapse 0: once the amount has ramped down the diffusion passes the voice unchanged.
TEST (FishVoiceEffects, DiffusionPassesAtCollapseZeroAndSmearsAtOne)
{
    CollapseDiffuser diffuser;
    diffuser.prepare (rate, 5);
    EXPECT_EQ (diffuser.getLength (0), (int) (0.0031 * rate * (1.0 + 0.013 * 5)));
    EXPECT_EQ (diffuser.getLength (2), (int) ((0.0031 + 0.0106) * rate * (1.0 + 0.013 * 5)));

    float l = 0.3f, r = -0.2f;
    diffuser.process (l, r);
    EXPECT_EQ (l, 0.3f);
    EXPECT_EQ (r, -0.2f);

    diffuser.setTargets (1.0f, rate);
    double difference = 0.0;
    for (int i = 0; i < 4000; ++i)
    {
        float a = i == 2000 ? 1.0f : 0.0f, b = a;
        diffuser.process (a, b);
        if (i > 2000)
            difference += std::abs (a);
    }
    EXPECT_GT (difference, 0.01) << "an impulse at full collapse leaves a diffuse tail";
}

// The low-pass aim follows every change of collapse or rate, also after repeats of one pair:
// a diffuser with a history aims where a fresh one does.
TEST (FishVoiceEffects, DiffusionLowPassAimFollowsCollapseAndRate)
{
    CollapseDiffuser diffuser;
    diffuser.prepare (rate, 0);
    const struct { float collapse; double rate; } steps[] = {
        { 0.0f, 48000.0 }, { 0.0f, 48000.0 }, { 0.5f, 48000.0 }, { 0.5f, 48000.0 },
        { 0.5f, 96000.0 }, { 1.0f, 96000.0 }, { 0.0f, 44100.0 }, { 0.25f, 44100.0 }, { 0.0f, 44100.0 },
    };
    for (const auto& step : steps)
    {
        diffuser.setTargets (step.collapse, step.rate);
        CollapseDiffuser fresh;
        fresh.setTargets (step.collapse, step.rate);
        EXPECT_EQ (diffuser.lowPass.getTargetValue(), fresh.lowPass.getTargetValue())
            << "collapse " << step.collapse << " rate " << step.rate;
        EXPECT_EQ (diffuser.amount.getTargetValue(), step.collapse);
    }
}

// Wash: the amount crossfades to the smeared copy; with the amount and target at 0 the frames
// stop and the output rings drain.
TEST (FishVoiceEffects, WashSmearsAndDrainsWhenOff)
{
    touchGrainTables();
    auto wash = std::make_unique<WashProcessor>();
    wash->prepare (rate, 3);
    EXPECT_EQ (wash->getPosition(), (37 * 3) % 256);
    EXPECT_EQ (wash->getCountdown(), 256 - (37 * 3) % 256);

    wash->setTarget (1.0f);
    std::mt19937 noise (4);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    double in = 0.0, out = 0.0;
    // At amount 1 the power spectrum is smoothed over 2.5 s: judge the level after 5 s.
    for (int i = 0; i < 240000; ++i)
    {
        float l = uniform (noise), r = uniform (noise);
        const float original = l;
        wash->process (l, r);
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
        if (i >= 192000)
        {
            in += (double) original * original;
            out += (double) l * l;
        }
    }
    EXPECT_GT (out, 0.1 * in) << "the washed voice keeps its energy roughly";
    EXPECT_LT (out, 10.0 * in);

    wash->setTarget (0.0f);
    for (int i = 0; i < 6000; ++i)
    {
        float l = 0.0f, r = 0.0f;
        wash->process (l, r);
    }
    for (int i = 0; i < 1100; ++i)
    {
        float l = 0.0f, r = 0.0f;
        wash->process (l, r);
        ASSERT_EQ (l, 0.0f);
        ASSERT_EQ (r, 0.0f);
    }
}

// A wash at rest keeps its input ring filled, so a wash turned up again after any rest, short
// or long, washes exactly what it heard. The outputs of whole runs (washing, falling to 0,
// resting, washing again) are pinned bit for bit, with signed zeros in the input.
struct WashRestCase { int rest; uint64_t hash; };
class WashAfterRest : public ::testing::TestWithParam<WashRestCase> {};

TEST_P (WashAfterRest, OutputIsPinnedBitForBit)
{
    touchGrainTables();
    auto wash = std::make_unique<WashProcessor>();
    wash->prepare (rate, 5);
    std::mt19937 noise (11);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    uint64_t hash = 1469598103934665603ull; // FNV-1a over the output bit patterns
    int sample = 0;
    auto run = [&] (float target, int samples)
    {
        wash->setTarget (target);
        for (int i = 0; i < samples; ++i, ++sample)
        {
            float l = uniform (noise), r = uniform (noise);
            if (sample % 97 == 0) l = -0.0f;
            if (sample % 89 == 0) r = 0.0f;
            wash->process (l, r);
            for (const float v : { l, r })
            {
                uint32_t bits = 0;
                std::memcpy (&bits, &v, sizeof bits);
                for (int b = 0; b < 4; ++b)
                {
                    hash ^= (bits >> (8 * b)) & 0xffu;
                    hash *= 1099511628211ull;
                }
            }
        }
    };
    run (1.0f, 6000);
    run (0.0f, (int) std::floor (0.1 * rate) + GetParam().rest); // the ramp down, then the rest
    run (0.5f, 3000);
    run (0.0f, GetParam().rest);
    run (0.8f, 1500);
    EXPECT_EQ (hash, GetParam().hash) << "0x" << std::hex << hash;
}

INSTANTIATE_TEST_SUITE_P (FishVoiceEffects, WashAfterRest, ::testing::Values (
    WashRestCase { 0, 0x3f5a396aaaadf07full }, WashRestCase { 1, 0x2e96bc8436e5ae82ull }, WashRestCase { 255, 0x5e641fbece4b15ddull },
    WashRestCase { 700, 0x75614c804e388052ull }, WashRestCase { 1023, 0x2747fa9c5b085bfbull }, WashRestCase { 1024, 0xcc3843413930a1d4ull },
    WashRestCase { 1025, 0x8c9795ba70a53ac1ull }, WashRestCase { 1300, 0x1b37e39b7e425d91ull }, WashRestCase { 5000, 0x157151b5aa6740b4ull }));

// The wash's two forms of its spectral loop give the same bits: loud, quiet, subnormal and
// signed-zero input under a moving amount, then non-finite input at the end, at several
// staggers so the ring's two runs split at different places.
TEST (FishVoiceEffects, WashFormsAgreeBitForBit)
{
    touchGrainTables();
    auto avx2 = std::make_unique<WashProcessor>();
    auto baseline = std::make_unique<WashProcessor>();
    for (const int fish : { 0, 1, 7, 200 })
    {
        avx2->prepare (rate, fish, true);
        baseline->prepare (rate, fish, false);
        ASSERT_FALSE (baseline->usesAvx2());
        if (! avx2->usesAvx2())
            GTEST_SKIP() << "no AVX2 here";
        std::mt19937 noise ((unsigned) fish + 1);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        for (int i = 0; i < 12000; ++i)
        {
            if (i % 2000 == 0)
            {
                const float target = (float) ((i / 2000) % 3) * 0.45f;
                avx2->setTarget (target);
                baseline->setTarget (target);
            }
            float l = uniform (noise) * (i < 4000 ? 30.0f : 1.0f), r = uniform (noise);
            if (i % 7 == 0) l = -0.0f;
            if (i % 11 == 0) r = 1.0e-41f;
            if (i >= 11900) l = (i % 2 == 0) ? std::numeric_limits<float>::infinity() : std::nanf ("7");
            float l2 = l, r2 = r;
            avx2->process (l, r);
            baseline->process (l2, r2);
            // A NaN's sign and payload follow the compiler's operand order, not the source; the
            // fish voice resets on any non-finite output, so only NaN-ness must agree.
            auto same = [] (float a, float c) { return (std::isnan (a) && std::isnan (c)) || std::memcmp (&a, &c, sizeof a) == 0; };
            ASSERT_TRUE (same (l, l2)) << "fish " << fish << ", sample " << i << ": " << l << " vs " << l2;
            ASSERT_TRUE (same (r, r2)) << "fish " << fish << ", sample " << i << ": " << r << " vs " << r2;
        }
    }
}

} // namespace fish_voice_effects_test
