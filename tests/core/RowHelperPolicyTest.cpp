#include "core/RowHelperPolicy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace row_helper_policy_test
{

/*  The helper policy wakes the fewest helpers with which the sub-blocks are expected to end
    well inside their time, and is not moved by a lone slow block. Each case feeds a run of
    sub-blocks whose audio-thread work and rows' work are given as shares of their duration
    (0.5 = half the block's time), and checks how many helpers it asks for after it. */

constexpr double sampleRate = 48000.0;

struct Load
{
    double serial, rows;   // shares of the sub-block's duration
};

struct PolicyCase
{
    const char* name;
    int blockSize;
    std::function<Load (int subBlock)> load;
    int subBlocks;
    int helpersAfter;
};

class RowHelperPolicyCases : public ::testing::TestWithParam<PolicyCase> {};

/** Feeds sub-blocks 0..count-1 of `blockSize` samples with the given loads. */
void feed (RowHelperPolicy& policy, int blockSize, const std::function<Load (int)>& load, int count)
{
    const double blockNs = 1.0e9 * blockSize / sampleRate;
    for (int i = 0; i < count; ++i)
    {
        const auto l = load (i);
        policy.update (l.serial * blockNs, l.rows * blockNs, blockSize);
    }
}

int subBlocksIn (double seconds, int blockSize)
{
    return (int) (seconds * sampleRate / blockSize);
}

// Shares measured with the block trace at the AVX2 level (single thread): the default state,
// and Evolve's 64 fish, whose rows are about three quarters of the work.
constexpr Load defaultAt256 { 0.07, 0.18 }, defaultAt64 { 0.09, 0.20 };
constexpr Load evolveAt256 { 0.21, 0.68 }, evolveAt64 { 0.20, 0.52 };

TEST_P (RowHelperPolicyCases, WakesTheFewestHelpersThatKeepTheBlocksInTime)
{
    const auto c = GetParam();
    RowHelperPolicy policy;
    policy.prepare (sampleRate);
    EXPECT_EQ (policy.getChosenHelpers(), 0) << "a prepared policy starts without helpers";
    feed (policy, c.blockSize, c.load, c.subBlocks);
    EXPECT_EQ (policy.getChosenHelpers(), c.helpersAfter)
        << "serial " << policy.getSerialLoad() << ", rows " << policy.getRowLoad();
    // A batch's own cap bounds the choice; the choice bounds the batch.
    EXPECT_EQ (policy.helpers (7), c.helpersAfter);
    EXPECT_EQ (policy.helpers (1), std::min (1, c.helpersAfter));
    EXPECT_EQ (policy.helpers (0), 0);
}

INSTANTIATE_TEST_SUITE_P (
    Loads, RowHelperPolicyCases,
    ::testing::Values (
        // The default state ends in time on the audio thread alone, at any size.
        PolicyCase { "DefaultAt64", 64, [] (int) { return defaultAt64; }, subBlocksIn (5.0, 64), 0 },
        PolicyCase { "DefaultAt256", 256, [] (int) { return defaultAt256; }, subBlocksIn (5.0, 256), 0 },
        // Just under the engaging share on one thread: still none.
        PolicyCase { "HalfTheBlockOnOneThread", 256, [] (int) { return Load { 0.15, 0.36 }; }, subBlocksIn (5.0, 256), 0 },
        // Evolve's fish: as many helpers as bring the expected block to under the aim, within
        // a third of a second; no more (the rows are eight: four helpers end a batch no sooner
        // than three, for one row each). Small blocks keep the wider margin.
        PolicyCase { "EvolveAt64", 64, [] (int) { return evolveAt64; }, subBlocksIn (0.3, 64), 3 },
        PolicyCase { "EvolveAt256", 256, [] (int) { return evolveAt256; }, subBlocksIn (0.3, 256), 3 },
        PolicyCase { "RowsThreeTimesTheBlock", 256, [] (int) { return Load { 0.3, 3.0 }; }, subBlocksIn (1.0, 256), 7 },
        // Steady: what the helpers bring the block to does not let them go again.
        PolicyCase { "EvolveAt256Steady", 256, [] (int) { return evolveAt256; }, subBlocksIn (10.0, 256), 3 },
        // A lone block four times too slow (the machine's stall) amid light ones engages
        // nothing, nor do two in a row.
        PolicyCase { "LoneStallAt64", 64, [] (int i) { return i == 500 ? Load { 3.0, 1.0 } : defaultAt64; }, 501, 0 },
        PolicyCase { "LoneStallAt256", 256, [] (int i) { return i == 100 ? Load { 1.0, 3.0 } : defaultAt256; }, 101, 0 },
        PolicyCase { "TwoStallsAt256", 256, [] (int i) { return i >= 100 ? Load { 2.0, 2.0 } : defaultAt256; }, 102, 0 },
        // A lighter load lets helpers go one at a time, down to what it needs: none for the
        // default state within two seconds, one for a load one thread carries only just.
        PolicyCase { "ReleasedWhenLight", 256, [] (int i) { return i < 200 ? evolveAt256 : defaultAt256; }, 200 + subBlocksIn (2.0, 256), 0 },
        PolicyCase { "LetsGoDownToOne", 64, [] (int i) { return i < 750 ? evolveAt64 : Load { 0.12, 0.36 }; }, 750 + subBlocksIn (3.0, 64), 1 },
        // A load that one helper fewer would carry only above the release share keeps them.
        PolicyCase { "HeldAboveTheRelease", 64, [] (int i) { return i < 750 ? evolveAt64 : Load { 0.2, 0.42 }; }, 750 + subBlocksIn (5.0, 64), 3 },
        // The last helper: a load one thread carries in time (about half the block, as Evolve's
        // fish at 256 on a fast processor) lets it go after a cold start engaged it; one just
        // over the engaging share keeps it; one between the two shares stays as it was, with
        // or without the helper, however long it lasts.
        PolicyCase { "LastLetGoAtHalfTheBlock", 256, [] (int i) { return i < 40 ? evolveAt256 : Load { 0.12, 0.36 }; }, 40 + subBlocksIn (3.0, 256), 0 },
        PolicyCase { "LastKeptJustOverTheEngage", 256, [] (int i) { return i < 40 ? evolveAt256 : Load { 0.12, 0.42 }; }, 40 + subBlocksIn (10.0, 256), 1 },
        PolicyCase { "LastKeptBetweenTheShares", 256, [] (int i) { return i < 40 ? evolveAt256 : Load { 0.12, 0.395 }; }, 40 + subBlocksIn (10.0, 256), 1 },
        PolicyCase { "NoneBetweenTheShares", 256, [] (int) { return Load { 0.12, 0.395 }; }, subBlocksIn (10.0, 256), 0 }),
    [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

// A load between the last helper's release share and the engaging one, steady or jittering
// from one sub-block to the next as measured blocks do, never moves the last helper once two
// seconds have settled it, whether a heavier start engaged it or not.
TEST (RowHelperPolicy, NoFlappingOfTheLastHelperBetweenItsShares)
{
    for (const double rows : { 0.385, 0.395, 0.405 })
    {
        for (const double jitter : { 0.0, 0.04 })
        {
            for (const bool engagedFirst : { false, true })
            {
                RowHelperPolicy policy;
                policy.prepare (sampleRate);
                if (engagedFirst)
                    feed (policy, 256, [] (int) { return evolveAt256; }, 40);
                // Rows by sub-block: spread evenly over rows +- jitter in a scrambled order (a
                // fixed sequence, so every run sees the same loads).
                const auto load = [rows, jitter] (int i)
                {
                    const auto scrambled = (std::uint32_t) i * 2654435761u;
                    return Load { 0.12, rows + jitter * ((double) (scrambled >> 8) / (double) (1u << 24) * 2.0 - 1.0) };
                };
                feed (policy, 256, load, subBlocksIn (2.0, 256));
                // A steady load stays where it started; a jittery one may settle either way
                // (the smoothing rises faster than it falls), but then stays.
                if (jitter == 0.0)
                {
                    EXPECT_EQ (policy.getChosenHelpers(), engagedFirst ? 1 : 0) << "rows " << rows;
                }
                EXPECT_LE (policy.getChosenHelpers(), 1) << "rows " << rows << ", jitter " << jitter;
                int changes = 0;
                for (int i = 0; i < subBlocksIn (10.0, 256); ++i)
                {
                    const int before = policy.getChosenHelpers();
                    feed (policy, 256, [&] (int) { return load (i); }, 1);
                    changes += policy.getChosenHelpers() != before ? 1 : 0;
                }
                EXPECT_EQ (changes, 0) << "rows " << rows << ", jitter " << jitter << (engagedFirst ? ", engaged first" : "");
            }
        }
    }
}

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
    feed (policy, 64, [] (int) { return evolveAt64; }, 200);
    ASSERT_EQ (policy.getChosenHelpers(), 3);
    policy.setMode (RowHelperPolicy::Mode::never);
    EXPECT_EQ (policy.helpers (3), 0);

    policy.setMode (RowHelperPolicy::Mode::measured);
    EXPECT_EQ (policy.helpers (7), 3);
    EXPECT_EQ (policy.helpers (2), 2);
    policy.prepare (sampleRate);
    EXPECT_EQ (policy.getChosenHelpers(), 0);
    EXPECT_EQ (policy.helpers (3), 0);
}

/** What one sub-block's clocks read, in shares of its duration. */
struct SubBlockClocks
{
    double ownWork;      // the audio thread's work outside the pool
    double ownRows;      // rows the audio thread ran
    double helperRows;   // rows helpers ran (their CPU time)
    double poolCpu;      // the audio thread's CPU in the kick and the waits (system call, spinning)
    double poolWall;     // the same by the steady clock (it may sleep in the wait)
    double preempted;    // time the audio thread was off its core during its own work
};

/** Feeds `count` sub-blocks of 256 samples through the clocks, as the render step does. */
void feedClocks (RowHelperPolicy& policy, const SubBlockClocks& c, int count)
{
    const double blockNs = 1.0e9 * 256 / sampleRate;
    auto ns = [blockNs] (double share) { return (std::int64_t) (share * blockNs); };
    std::int64_t cpu = 0, wall = 0;
    for (int i = 0; i < count; ++i)
    {
        policy.beginSubBlock (cpu, wall);
        cpu += ns (c.ownWork + c.ownRows + c.poolCpu);
        wall += ns (c.ownWork + c.preempted + c.ownRows + c.poolWall);
        policy.noteBatch (ns (c.helperRows), ns (c.ownRows), ns (c.ownRows + c.poolWall));
        policy.endSubBlock (cpu, wall, 256);
        wall += ns (1.0) - ns (c.ownWork + c.preempted + c.ownRows + c.poolWall);   // the rest of the sub-block
    }
}

// The audio thread's own work is what it spends outside the pool's calls. Neither the pool's
// own cost there (the kick's system call, spinning while it waits) nor a machine that takes
// the thread's core counts as work that helpers could share: the first kept helpers engaged
// by their own weight once a load had engaged them, and the second only adds threads to the
// queue for the cores. The rows count whoever ran them.
TEST (RowHelperPolicy, MeasuresWorkNotThePoolsCostNorTheMachinesLoad)
{
    const int oneSecond = subBlocksIn (1.0, 256);

    // Engaged by a heavy load, then a light one whose pooled blocks spin in the waits: 0.36 of
    // the block is work (released), 0.59 with the spinning (held, were it counted).
    RowHelperPolicy spinning;
    spinning.prepare (sampleRate);
    feedClocks (spinning, { 0.2, 0.3, 0.5, 0.05, 0.05, 0.0 }, oneSecond);
    ASSERT_GT (spinning.getChosenHelpers(), 0);
    feedClocks (spinning, { 0.10, 0.11, 0.15, 0.23, 0.23, 0.0 }, 3 * oneSecond);
    EXPECT_EQ (spinning.getChosenHelpers(), 0) << "serial " << spinning.getSerialLoad() << ", rows " << spinning.getRowLoad();

    // The same while the audio thread sleeps in the waits instead: no CPU there, the same choice.
    RowHelperPolicy sleeping;
    sleeping.prepare (sampleRate);
    feedClocks (sleeping, { 0.2, 0.3, 0.5, 0.05, 0.05, 0.0 }, oneSecond);
    feedClocks (sleeping, { 0.10, 0.11, 0.15, 0.01, 0.23, 0.0 }, 3 * oneSecond);
    EXPECT_EQ (sleeping.getChosenHelpers(), 0);

    // A third of the block on one thread, with the thread off its core for another half.
    RowHelperPolicy busy;
    busy.prepare (sampleRate);
    feedClocks (busy, { 0.15, 0.18, 0.0, 0.0, 0.0, 0.5 }, 3 * oneSecond);
    EXPECT_EQ (busy.getChosenHelpers(), 0);

    // Rows helpers ran count as much as the audio thread's own: the same work spread over
    // threads does not look lighter, so the helpers stay.
    RowHelperPolicy shared;
    shared.prepare (sampleRate);
    feedClocks (shared, { 0.21, 0.68, 0.0, 0.0, 0.0, 0.0 }, oneSecond);
    const int onOneThread = shared.getChosenHelpers();
    EXPECT_EQ (onOneThread, 3);
    feedClocks (shared, { 0.21, 0.17, 0.51, 0.02, 0.02, 0.0 }, 5 * oneSecond);
    EXPECT_EQ (shared.getChosenHelpers(), onOneThread);
}

} // namespace row_helper_policy_test
