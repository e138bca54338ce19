#include "core/RowHelperPolicy.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace row_helper_policy_test
{

/*  The helper policy engages the pool's helpers only while the sub-blocks' work fills a large
    share of their duration, and is not moved by a lone slow block. Each case feeds a run of
    sub-blocks whose work is given as a share of their duration (0.5 = half the block's time),
    and checks whether the helpers are engaged after it. */

namespace
{
constexpr double sampleRate = 48000.0;

struct PolicyCase
{
    const char* name;
    int blockSize;
    std::function<double (int subBlock)> load;   // the sub-block's work over its duration
    int subBlocks;
    bool engagedAfter;
};

class RowHelperPolicyCases : public ::testing::TestWithParam<PolicyCase> {};

/** Feeds sub-blocks 0..count-1 of `blockSize` samples with the given loads. */
void feed (RowHelperPolicy& policy, int blockSize, const std::function<double (int)>& load, int count)
{
    const double blockNs = 1.0e9 * blockSize / sampleRate;
    for (int i = 0; i < count; ++i)
        policy.update (load (i) * blockNs, blockSize);
}

int subBlocksIn (double seconds, int blockSize)
{
    return (int) (seconds * sampleRate / blockSize);
}
} // namespace

TEST_P (RowHelperPolicyCases, EngagesOnlyUnderASteadyLoad)
{
    const auto c = GetParam();
    RowHelperPolicy policy;
    policy.prepare (sampleRate);
    EXPECT_FALSE (policy.isEngaged()) << "a prepared policy starts without helpers";
    feed (policy, c.blockSize, c.load, c.subBlocks);
    EXPECT_EQ (policy.isEngaged(), c.engagedAfter) << "load " << policy.getLoad();
    EXPECT_EQ (policy.helpers (3), c.engagedAfter ? 3 : 0);
}

INSTANTIATE_TEST_SUITE_P (
    Loads, RowHelperPolicyCases,
    ::testing::Values (
        // A third of the block (the default state here) never needs helpers, at any size.
        PolicyCase { "ThirdAt64", 64, [] (int) { return 0.33; }, subBlocksIn (5.0, 64), false },
        PolicyCase { "ThirdAt256", 256, [] (int) { return 0.33; }, subBlocksIn (5.0, 256), false },
        // Most of the block (Evolve's fish at 64) engages them within a fifth of a second.
        PolicyCase { "EightTenthsAt64", 64, [] (int) { return 0.8; }, subBlocksIn (0.2, 64), true },
        PolicyCase { "SixTenthsAt256", 256, [] (int) { return 0.6; }, subBlocksIn (0.2, 256), true },
        // A lone block four times too slow (the machine's stall) amid light ones does not, nor
        // do two in a row.
        PolicyCase { "LoneStallAt64", 64, [] (int i) { return i == 500 ? 4.0 : 0.3; }, 501, false },
        PolicyCase { "LoneStallAt256", 256, [] (int i) { return i == 100 ? 4.0 : 0.3; }, 101, false },
        PolicyCase { "TwoStallsAt256", 256, [] (int i) { return i >= 100 ? 4.0 : 0.3; }, 102, false },
        // Once engaged, a load between the two thresholds keeps them; a light one lets go
        // within two seconds, and so does the default state's third with the pool's cost.
        PolicyCase { "HeldBetweenThresholds", 64, [] (int i) { return i < 300 ? 0.8 : 0.48; }, 300 + subBlocksIn (5.0, 64), true },
        PolicyCase { "ReleasedWhenLight", 64, [] (int i) { return i < 300 ? 0.8 : 0.2; }, 300 + subBlocksIn (2.0, 64), false },
        PolicyCase { "ReleasedAtAThirdPlusThePoolsCost", 256, [] (int i) { return i < 100 ? 0.8 : 0.4; }, 100 + subBlocksIn (3.0, 256), false },
        // Below the engaging threshold from the start: a rise to between the thresholds
        // engages nothing.
        PolicyCase { "NotEngagedBetweenThresholds", 128, [] (int) { return 0.5; }, subBlocksIn (5.0, 128), false }),
    [] (const auto& info) { return std::string (info.param.name); });

// Tests that must see rows on helpers whatever the machine's speed force them; a forced mode
// ignores the measure either way, and preparation forgets what was measured.
TEST (RowHelperPolicy, ForcedModesAndPreparation)
{
    RowHelperPolicy policy;
    policy.prepare (sampleRate);
    policy.setMode (RowHelperPolicy::Mode::always);
    EXPECT_EQ (policy.helpers (3), 3);
    EXPECT_EQ (policy.helpers (0), 0);

    policy.setMode (RowHelperPolicy::Mode::measured);
    feed (policy, 64, [] (int) { return 0.9; }, 200);
    ASSERT_TRUE (policy.isEngaged());
    policy.setMode (RowHelperPolicy::Mode::never);
    EXPECT_EQ (policy.helpers (3), 0);

    policy.setMode (RowHelperPolicy::Mode::measured);
    EXPECT_EQ (policy.helpers (3), 3);
    policy.prepare (sampleRate);
    EXPECT_FALSE (policy.isEngaged());
    EXPECT_EQ (policy.helpers (3), 0);
}

// The measure of a pooled sub-block: the audio thread's CPU time plus the helpers' rows, so
// that spreading the same work over threads does not make it look lighter.
TEST (RowHelperPolicy, PooledSubBlocksCountTheHelpersWork)
{
    const std::int64_t blockNs = (std::int64_t) (1.0e9 * 64 / sampleRate);
    RowHelperPolicy pooled, single;
    pooled.prepare (sampleRate);
    single.prepare (sampleRate);
    for (int i = 0; i < 400; ++i)
    {
        const std::int64_t start = i * blockNs;
        // 0.7 of the block on one thread; pooled: 0.3 on the audio thread and 0.4 in rows on
        // helpers, over two batches.
        single.beginSubBlock (start);
        single.endSubBlock (start + blockNs * 7 / 10, 64);
        pooled.beginSubBlock (start);
        pooled.noteBatch (blockNs * 3 / 10);
        pooled.noteBatch (blockNs / 10);
        pooled.endSubBlock (start + blockNs * 3 / 10, 64);
    }
    EXPECT_TRUE (single.isEngaged());
    EXPECT_TRUE (pooled.isEngaged());
    EXPECT_NEAR (pooled.getLoad(), single.getLoad(), 1.0e-4);
}

} // namespace row_helper_policy_test
