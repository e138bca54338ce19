#include "evolve/EvolveEngine.h"
#include "evolve/Hashes.h"
#include "evolve/StepShuffle.h"

#include <gtest/gtest.h>

#include <cmath>

struct GlideCase { float stepSeconds; float glide; };

class StepShuffleGlide : public ::testing::TestWithParam<GlideCase> {};

// The glide follows the step: 0.16 of its length, kept within 1 ms .. 120 ms.
TEST_P (StepShuffleGlide, FollowsTheStepLength)
{
    const auto c = GetParam();
    StepShuffle shuffle;
    shuffle.update (true, 7, 3, c.stepSeconds);
    EXPECT_FLOAT_EQ (shuffle.glideSeconds, c.glide);
}

INSTANTIATE_TEST_SUITE_P (StepShuffle, StepShuffleGlide, ::testing::Values (
    GlideCase { 0.5f, 0.08f }, GlideCase { 2.0f, 0.12f }, GlideCase { 0.001f, 0.001f },
    GlideCase { 0.0f, 0.12f }));

// The first shuffle after a reset follows the xorshift32 stream from 93484625: one draw for
// the corner (any of 8), three for the targets 0.02..0.30 inside it.
TEST (StepShuffle, FirstShuffleFollowsTheSeededStream)
{
    StepShuffle shuffle;
    shuffle.update (true, 1, 0, 0.25f);

    uint32_t rng = 93484625u;
    for (int i = 0; i < StepShuffle::numFish; ++i)
    {
        rng = xorshift32 (rng);
        const int lane = (int) (rng % 8u);
        ASSERT_EQ (shuffle.lane[(size_t) i], lane) << "fish " << i;
        for (int j = 0; j < 3; ++j)
        {
            rng = xorshift32 (rng);
            const float m = (float) (rng >> 8) * 0.28f / 16777215.0f + 0.02f;
            ASSERT_EQ (shuffle.target[(size_t) i][(size_t) j], ((lane >> j) & 1) ? 1.0f - m : m);
            ASSERT_GE (m, 0.02f);
            ASSERT_LE (m, 0.30f);
        }
    }
}

TEST (StepShuffle, SameStepAndSeedChangeNothingANewStepMovesEveryFish)
{
    StepShuffle shuffle;
    shuffle.update (true, 5, 2, 0.25f);
    const auto lanes = shuffle.lane;
    const auto targets = shuffle.target;
    const auto rng = shuffle.rng;

    for (int repeat = 0; repeat < 3; ++repeat)
        shuffle.update (true, 5, 2, 0.25f);
    EXPECT_EQ (shuffle.lane, lanes);
    EXPECT_EQ (shuffle.target, targets);
    EXPECT_EQ (shuffle.rng, rng);

    shuffle.update (true, 5, 3, 0.25f);
    for (int i = 0; i < StepShuffle::numFish; ++i)
        EXPECT_NE (shuffle.lane[(size_t) i], lanes[(size_t) i]) << "fish " << i << " kept its corner";

    // A new seed (the next sequencer cycle) on the same step reshuffles too.
    const auto before = shuffle.lane;
    shuffle.update (true, 6, 3, 0.25f);
    EXPECT_NE (shuffle.lane, before);
}

// Off: amount glides back to 0 and the targets stay where they were.
TEST (StepShuffle, SwitchingOffGlidesAmountToZeroAndKeepsTargets)
{
    StepShuffle shuffle;
    shuffle.update (true, 1, 0, 0.25f);
    shuffle.glide (1.0);
    EXPECT_GT (shuffle.amount, 0.99f);
    const auto targets = shuffle.target;

    shuffle.update (false, 1, 1, 0.25f);
    EXPECT_FLOAT_EQ (shuffle.glideSeconds, 0.12f);
    EXPECT_EQ (shuffle.lastStep, -1);
    shuffle.glide (2.0);
    EXPECT_LT (shuffle.amount, 1e-6f);
    EXPECT_EQ (shuffle.target, targets);
}

// The engine's call counts two sample periods per call; the school step glides by them.
TEST (StepShuffle, EngineClockAddsTwoSamplePeriodsPerCall)
{
    auto engine = std::make_unique<EvolveEngine>();
    engine->prepare (48000.0, 64);
    for (int i = 0; i < 64; ++i)
        engine->updateStepShuffle (true, 0, 0, 0.5f);
    const auto& shuffle = engine->getStepShuffle();
    EXPECT_TRUE (shuffle.touched);
    EXPECT_NEAR (shuffle.pendingSeconds, 128.0 / 48000.0, 1e-12);
    EXPECT_FLOAT_EQ (shuffle.glideSeconds, 0.08f);
}
