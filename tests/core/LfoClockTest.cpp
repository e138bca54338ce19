#include "core/HostAutomationLanes.h"
#include "core/LfoClock.h"
#include "support/AllocationCounter.h"
#include "support/StubProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace lfo_clock_test
{

constexpr double fs = 48000.0;
constexpr int maxBlock = 64;
constexpr int stepsPerBlock = 8 * maxBlock;
constexpr int routeRamp = 15360; // floor(8 × 48,000 × 0.04) control steps
constexpr double twoPi = 6.283185307179586;

// The band-limited sine is read from a 2,048-point table by linear interpolation: the error
// is at most (2π / 2048)² / 8 ≈ 1.2e-6 of the amplitude, plus float rounding of the levels.
constexpr float waveTolerance = 2e-5f;

/** Destinations of each kind the pass treats differently. */
enum Destination { destX, destY, destCloud, destLfo2Rate, destGene1, destGene2, numDestinations };

struct LfoCells
{
    float rate = 1.0f, depth = 0.5f, sync = 0.0f, division = 2.0f, feel = 0.0f;
    float target[8] {}, amount[8] {}, bypass[8] {};
};

struct LfoClockTest : ::testing::Test
{
    void SetUp() override
    {
        const char* ids[] = { "x", "y", "cloudspread", "lfo2rate", "dna1gene1", "dna1gene2" };
        destinations.resize (numDestinations);
        for (int i = 0; i < numDestinations; ++i)
        {
            destinations[(size_t) i].id = ids[i];
            destinations[(size_t) i].isDna = destinations[(size_t) i].id.startsWith ("dna");
        }

        for (int l = 0; l < LfoClock::numLfos; ++l)
        {
            auto& c = cells[(size_t) l];
            LfoClockParameters p;
            p.rate = &c.rate;
            p.depth = &c.depth;
            p.sync = &c.sync;
            p.division = &c.division;
            p.feel = &c.feel;
            for (int r = 0; r < 8; ++r)
                p.routes[(size_t) r] = { &c.target[r], &c.amount[r], &c.bypass[r] };
            if (l == 1)
                p.rateDestination = destLfo2Rate;
            clock.setParameters (l, p);
        }
    }

    void prepare (float swing = 0.0f)
    {
        tables->prepare (maxBlock, numDestinations);
        clock.prepare (fs, maxBlock, swing, destinations, *tables);
    }

    void route (int lfo, int r, int destination, float amount, bool bypassed = false)
    {
        auto& c = cells[(size_t) lfo];
        c.target[r] = (float) (destination + 1);
        c.amount[r] = amount;
        c.bypass[r] = bypassed ? 1.0f : 0.0f;
    }

    void run (int n = maxBlock, double position = 0.0, bool resync = false, float swing = 0.0f, bool playing = true,
              const HostAutomationLanes* lanes = nullptr)
    {
        clock.advance (n, position, bpm, playing, resync, swing, lanes, *shapes, destinations, *tables);
    }

    const float* values (int l) const { return tables->lfoValue[(size_t) l].data(); }
    const float* curve (int l, int d) const { return tables->routeAmount[(size_t) l][(size_t) d].curve; }
    const ModulationDestination& dest (int d) const { return destinations[(size_t) d]; }

    double bpm = 120.0;
    std::array<LfoCells, LfoClock::numLfos> cells {};
    std::vector<ModulationDestination> destinations;
    std::unique_ptr<ModulationTables> tables = std::make_unique<ModulationTables>();
    std::unique_ptr<std::array<LFOShape, LfoClock::numLfos>> shapes = std::make_unique<std::array<LFOShape, LfoClock::numLfos>>();
    LfoClock clock;
};

TEST_F (LfoClockTest, FreeSineIsDepthTimesWaveWithTheRatePeriod)
{
    route (0, 0, destX, 1.0f);
    prepare();

    // One second at 1 Hz: every entry of every sub-block against the exact sine, in double.
    const int blocks = (int) fs / maxBlock;
    double worst = 0.0;
    for (int b = 0; b < blocks; ++b)
    {
        run();
        for (int k = 0; k <= stepsPerBlock; ++k)
        {
            const double expected = 0.5 * std::sin (twoPi * (double) (b * stepsPerBlock + k) / (8.0 * fs));
            worst = std::max (worst, std::abs ((double) values (0)[k] - expected));
            ASSERT_EQ (tables->lfoDepth[0][(size_t) k], 0.5f);
            ASSERT_EQ (tables->lfoSyncWeight[0][(size_t) k], 0.0f);
        }
    }
    EXPECT_LT (worst, 0.5 * waveTolerance);

    // Exactly one cycle later the phase is back at 0 (up to the sum of 384,000 increments).
    const double phase = clock.getPublishedPhase (0);
    EXPECT_LT (std::min (phase, 1.0 - phase), 1e-9);
    EXPECT_EQ (clock.getLastOutput (0), values (0)[stepsPerBlock]);

    // An LFO that moves nothing reads no wave but still renders its depth.
    for (int k = 0; k <= stepsPerBlock; ++k)
    {
        EXPECT_EQ (values (1)[k], 0.0f);
        EXPECT_EQ (tables->lfoDepth[1][(size_t) k], 0.5f);
    }
}

TEST_F (LfoClockTest, RoutesSumPerDestinationAndSkipCloudIds)
{
    struct Route { int lfo, route, destination; float amount; bool bypassed; };
    struct Case
    {
        const char* name;
        std::vector<Route> routes;
        int destination;
        std::vector<int> lfos;       // expected list, in order
        std::vector<float> amounts;  // expected settled sum per listed LFO
    };
    const Case cases[] = {
        { "cloud target is ignored", { { 0, 0, destCloud, 1.0f, false } }, destCloud, {}, {} },
        { "bypassed route alone moves nothing", { { 0, 0, destX, 0.8f, true } }, destX, {}, {} },
        { "two routes of one LFO add", { { 0, 0, destX, 0.25f, false }, { 0, 3, destX, 0.5f, false } }, destX, { 0 }, { 0.75f } },
        { "a bypassed route adds 0", { { 0, 0, destX, 0.9f, true }, { 0, 1, destX, 0.3f, false } }, destX, { 0 }, { 0.3f } },
        { "two LFOs list in LFO order", { { 2, 0, destY, -0.5f, false }, { 1, 7, destY, 0.25f, false } }, destY, { 1, 2 }, { 0.25f, -0.5f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        cells = {};
        for (const auto& r : c.routes)
            route (r.lfo, r.route, r.destination, r.amount, r.bypassed);
        prepare();
        for (int b = 0; b < 32; ++b) // 32 × 513 steps pass the 15,360-step ramp
            run();

        const auto& d = dest (c.destination);
        ASSERT_EQ (d.lfoCount, (int) c.lfos.size());
        EXPECT_EQ (d.modulated, ! c.lfos.empty());
        for (size_t i = 0; i < c.lfos.size(); ++i)
        {
            EXPECT_EQ (d.lfos[i], c.lfos[i]);
            for (int k = 0; k <= stepsPerBlock; ++k)
                ASSERT_FLOAT_EQ (curve (c.lfos[i], c.destination)[k], c.amounts[i]) << k;
        }
    }
}

TEST_F (LfoClockTest, RouteSumRampsOver40MillisecondsAndAwayAgain)
{
    enum class Removal { retarget, bypass, amountZero };
    for (auto removal : { Removal::retarget, Removal::bypass, Removal::amountZero })
    {
        SCOPED_TRACE ((int) removal);
        cells = {};
        route (0, 0, destX, 0.5f);
        prepare();

        // The sum rises linearly from 0 over 15,360 steps, one step per entry.
        run();
        ASSERT_TRUE (dest (destX).modulated);
        for (int k = 0; k <= stepsPerBlock; ++k)
            ASSERT_NEAR (curve (0, destX)[k], 0.5f * (float) (k + 1) / (float) routeRamp, 1e-6f);
        for (int b = 0; b < 31; ++b)
            run();
        ASSERT_EQ (curve (0, destX)[0], 0.5f);

        if (removal == Removal::retarget)
            cells[0].target[0] = (float) (destY + 1);
        else if (removal == Removal::bypass)
            cells[0].bypass[0] = 1.0f;
        else
            cells[0].amount[0] = 0.0f;

        // The destination stays modulated while its sum falls to 0, then lets go.
        int modulatedBlocks = 0;
        float previous = 0.5f;
        for (; modulatedBlocks < 100; ++modulatedBlocks)
        {
            run();
            if (! dest (destX).modulated)
                break;
            ASSERT_EQ (dest (destX).lfoCount, 1);
            for (int k = 0; k <= stepsPerBlock; ++k)
            {
                ASSERT_LE (curve (0, destX)[k], previous);
                previous = curve (0, destX)[k];
            }
        }
        EXPECT_EQ (previous, 0.0f);
        EXPECT_EQ (modulatedBlocks, (routeRamp + stepsPerBlock) / (stepsPerBlock + 1)); // 30 blocks: 40 ms
        EXPECT_EQ (dest (destX).lfoCount, 0);
        EXPECT_EQ (dest (destY).modulated, removal == Removal::retarget);
    }
}

TEST_F (LfoClockTest, GeneDestinationsKeepTheLastSampleValueAndNoCurve)
{
    route (0, 0, destGene1, 0.5f);
    route (0, 1, destX, 0.5f);
    prepare();

    for (int b = 0; b < 32; ++b)
    {
        run();
        const auto& amount = tables->routeAmount[0][destGene1];
        ASSERT_TRUE (dest (destGene1).modulated);
        ASSERT_EQ (amount.curve, nullptr);
        // The value at the last sample of the sub-block is the curve entry 8 (n - 1).
        ASSERT_EQ (amount.value, curve (0, destX)[stepsPerBlock - 8]) << b;
    }
    EXPECT_EQ (tables->routeAmount[0][destGene1].value, 0.5f);
    EXPECT_FALSE (dest (destGene2).modulated);
}

TEST_F (LfoClockTest, CycleLengthFollowsDivisionAndFeel)
{
    struct Case { float division, feel; double beats; };
    const Case cases[] = {
        { 9.0f, 0.0f, 32.0 }, // beyond the list: the longest cycle
        { 7.0f, 0.0f, 32.0 },
        { 2.0f, 1.0f, 1.5 },  // dotted
        { 2.0f, 2.0f, 2.0 / 3.0 },
        { 0.0f, 0.0f, 0.25 },
    };
    const double beatsPerBlock = maxBlock * bpm / (60.0 * fs);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.division + 10 * c.feel);
        cells = {};
        cells[0].sync = 1.0f;
        cells[0].division = c.division;
        cells[0].feel = c.feel;
        prepare();
        run (maxBlock, 0.0, true);
        for (int b = 1; b < 10; ++b)
            run();
        const double expected = std::fmod (10.0 * beatsPerBlock / c.beats, 1.0);
        EXPECT_NEAR (clock.getPublishedPhase (0), expected, 1e-9);
        EXPECT_EQ (tables->lfoSyncWeight[0][0], 1.0f);
    }
}

TEST_F (LfoClockTest, SmallDriftKeepsRunningLargeDriftFadesOver)
{
    const double beatsPerBlock = maxBlock * bpm / (60.0 * fs);
    for (double drift : { 0.02, 0.05 })
    {
        SCOPED_TRACE (drift);
        cells = {};
        cells[0].sync = 1.0f;
        cells[0].depth = 1.0f;
        route (0, 0, destX, 1.0f);
        prepare();

        // On the beat: resynchronising to where the clock already is changes nothing.
        for (int b = 0; b < 6; ++b)
            run (maxBlock, b * beatsPerBlock, true);
        const float before = values (0)[stepsPerBlock];
        ASSERT_NEAR (before, std::sin (twoPi * 6.0 * beatsPerBlock), waveTolerance);

        const double moved = 6.0 * beatsPerBlock + drift;
        run (maxBlock, moved, true);
        const float target = (float) std::sin (twoPi * moved);
        if (drift < 0.03)
        {
            // Within tolerance: the clock takes the host's phase at once, with no fade.
            EXPECT_NEAR (values (0)[0], target, waveTolerance);
        }
        else
        {
            // Beyond it: the output starts where it was and fades to the host's phase, with
            // no step larger than a small fraction of the drift's jump.
            EXPECT_NEAR (values (0)[0], before, 2.0f / 11520.0f);
            float largestStep = std::abs (values (0)[0] - before);
            for (int k = 1; k <= stepsPerBlock; ++k)
                largestStep = std::max (largestStep, std::abs (values (0)[k] - values (0)[k - 1]));
            EXPECT_LT (largestStep, 0.1f * std::abs (target - before));

            for (int b = 0; b < 23; ++b) // the fade's 11,520 steps are over
                run();
            const double now = moved + 23.0 * beatsPerBlock; // the last sub-block's start
            EXPECT_NEAR (values (0)[0], std::sin (twoPi * now), waveTolerance);
        }
    }
}

TEST_F (LfoClockTest, SwingWarpsTheSyncedPhase)
{
    struct Warp { double beats; float swing; double expected; };
    const Warp warps[] = {
        { 0.375, 0.0f, 0.375 },  // no swing: unwarped
        { 0.1, 0.0f, 0.1 },
        { 0.375, 1.0f, 0.25 },   // swing 1: the split at 0.75 of a half beat lands on its middle
        { 0.1875, 1.0f, 0.125 }, // middle of the long part → middle of the first half
        { 0.4375, 1.0f, 0.375 }, // middle of the short part → middle of the second half
        { 1.0, 1.0f, 1.0 },      // half-beat boundaries stay put
        { 2.875, 1.0f, 2.75 },
    };
    for (const auto& w : warps)
        EXPECT_NEAR (LfoClock::warpSwing (w.beats, w.swing), w.expected, 1e-12) << w.beats << " " << w.swing;

    // Through the clock: a stopped host at 0.375 beats with a half-beat cycle.
    for (float swing : { 0.0f, 1.0f })
    {
        cells = {};
        cells[0].sync = 1.0f;
        cells[0].division = 1.0f;
        cells[0].depth = 1.0f;
        route (0, 0, destX, 1.0f);
        prepare (swing);
        for (int b = 0; b < 3; ++b) // the first resync fades in from 0; by the third it is over
            run (maxBlock, 0.375, true, swing, false);
        const double expectedPhase = swing > 0.0f ? 0.5 : 0.75;
        EXPECT_NEAR (clock.getPublishedPhase (0), expectedPhase, 1e-12);
        EXPECT_NEAR (values (0)[stepsPerBlock], std::sin (twoPi * expectedPhase), waveTolerance);
    }
}

TEST_F (LfoClockTest, HistoryRingHoldsEachEntryAtTheRunningCount)
{
    cells[3].rate = 7.0f;
    route (3, 0, destY, 0.5f);
    prepare();

    int64_t expectedCounter = 0;
    for (int n : { 64, 17, 1, 64, 33 })
    {
        run (n);
        ASSERT_EQ (tables->lfoCounter, expectedCounter);
        for (int k = 0; k <= 8 * n; ++k)
        {
            const auto& entry = tables->lfoHistory[3][(size_t) ((expectedCounter + k) % ModulationTables::historySize)];
            ASSERT_EQ (entry[0], tables->lfoValue[3][(size_t) k]);
            ASSERT_EQ (entry[1], tables->lfoDepth[3][(size_t) k]);
        }
        expectedCounter += 8 * n;
        EXPECT_EQ (clock.getDisplayCounter(), expectedCounter);
    }
}

TEST_F (LfoClockTest, ModulatedRateSwitchesToTheShortRamp)
{
    // LFO 2's rate is destination destLfo2Rate. The pass reads its modulated state from the
    // previous sub-block's block-end tables.
    for (bool modulated : { true, false })
    {
        SCOPED_TRACE (modulated);
        cells = {};
        prepare();
        if (modulated)
        {
            tables->blockModulated[destLfo2Rate].store (true);
            tables->blockValue[destLfo2Rate].store (3.0f);
        }
        else
        {
            cells[1].rate = 3.0f;
        }

        run(); // the 1 ms ramp (384 steps) ends inside this sub-block
        const double start = clock.getPublishedPhase (1);
        run();
        const double advanced = clock.getPublishedPhase (1) - start;
        const double atFullRate = stepsPerBlock * 3.0 / (8.0 * fs);
        if (modulated)
            EXPECT_NEAR (advanced, atFullRate, 1e-12);
        else
        {
            // Early in the 40 ms ramp from 1 Hz: about 1.1 Hz on average over this sub-block.
            EXPECT_GT (advanced, atFullRate / 3.0);
            EXPECT_LT (advanced, 0.4 * atFullRate);
        }
    }
}

TEST_F (LfoClockTest, BlockEndCopiesFlagsAndValues)
{
    route (0, 0, destX, 1.0f);
    prepare();
    run();
    clock.publishBlockEnd (destinations, *tables, [] (int i) { return 10.0 + i; });
    EXPECT_TRUE (tables->blockModulated[destX].load());
    EXPECT_EQ (tables->blockValue[destX].load(), 10.0f);
    EXPECT_FALSE (tables->blockModulated[destY].load());
    EXPECT_EQ (tables->blockValue[destY].load(), 0.0f);

    // Retargeted to destY: while destX ramps out both are modulated and listed; once its
    // ramp has ended destX is neither modulated, listed nor published as modulated.
    cells[0].target[0] = (float) (destY + 1);
    for (int b = 0; b < 100 && dest (destX).modulated; ++b)
    {
        run();
        clock.publishBlockEnd (destinations, *tables, [] (int i) { return 20.0 + i; });
        int count = 0;
        const int* listed = clock.getModulatedDestinations (count);
        for (int i = 0; i < (int) destinations.size(); ++i)
        {
            const bool isListed = std::find (listed, listed + count, i) != listed + count;
            ASSERT_EQ (isListed, dest (i).modulated) << i;
            ASSERT_EQ (tables->blockModulated[(size_t) i].load(), dest (i).modulated) << i;
        }
    }
    EXPECT_FALSE (dest (destX).modulated);
    EXPECT_FALSE (tables->blockModulated[destX].load());
    EXPECT_TRUE (tables->blockModulated[destY].load());
    EXPECT_EQ (tables->blockValue[destY].load(), 20.0f + (float) destY);
}

TEST_F (LfoClockTest, AdvanceAllocatesNothing)
{
    route (0, 0, destX, 1.0f);
    route (0, 1, destGene1, -0.5f);
    route (1, 0, destCloud, 1.0f);
    cells[2].sync = 1.0f;
    route (2, 0, destY, 0.5f);
    prepare();

    int allocations = 0, deallocations = 0;
    {
        kestrimon::test::ScopedAllocationCounter counter;
        for (int b = 0; b < 40; ++b)
        {
            if (b == 20)
                cells[0].target[0] = 0.0f; // a removed route keeps ramping
            run (b % 2 == 0 ? maxBlock : 13, 0.37 * b, true, 0.5f);
            clock.publishBlockEnd (destinations, *tables, [] (int) { return 0.0f; });
        }
        allocations = counter.allocations();
        deallocations = counter.deallocations();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (deallocations, 0);
}

struct DepthLaneProcessor final : kestrimon::test::StubProcessor
{
    DepthLaneProcessor()
    {
        addParameter (depth = new juce::AudioParameterFloat (juce::ParameterID { "lfo1depth", 1 }, "Depth",
                                                              juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f));
    }
    juce::AudioParameterFloat* depth = nullptr;
};

/** A host queue given as a list of points. */
struct PointQueue
{
    std::vector<std::pair<int, double>> points;

    static bool read (Steinberg::Vst::IParamValueQueue* queue, int index, int& offset, double& value)
    {
        auto& self = *reinterpret_cast<PointQueue*> (queue);
        if (index < 0 || index >= (int) self.points.size())
            return false;
        offset = self.points[(size_t) index].first;
        value = self.points[(size_t) index].second;
        return true;
    }
};

TEST_F (LfoClockTest, MovingDepthLaneReplacesTheSmootherAndHandsOver)
{
    DepthLaneProcessor processor;
    HostAutomationLanes lanes;
    lanes.allocate (processor);
    lanes.prepare (fs, maxBlock);
    const int lane = processor.depth->getParameterIndex();

    auto parameters = LfoClockParameters {};
    parameters.depth = &cells[0].depth;
    parameters.rate = &cells[0].rate;
    parameters.depthLane = lane;
    clock.setParameters (0, parameters);
    prepare();

    // A ramp from 0.2 to 0.6 across the sub-block.
    processor.depth->setValueNotifyingHost (0.2f);
    PointQueue queue { { { 0, 0.2 }, { 63, 0.6 } } };
    lanes.beginHostBlock (maxBlock);
    ASSERT_TRUE (lanes.takeQueue (*processor.depth, reinterpret_cast<Steinberg::Vst::IParamValueQueue*> (&queue), 2, PointQueue::read));
    lanes.renderSubBlock (0, maxBlock);
    lanes.lanesMoving = lanes.anyListedLaneMoving();
    ASSERT_TRUE (lanes.isMoving (lane));

    run (maxBlock, 0.0, false, 0.0f, true, &lanes);
    for (int k = 0; k <= stepsPerBlock; ++k)
        ASSERT_EQ (tables->lfoDepth[0][(size_t) k], lanes.getValueAt (lane, k * 0.125, -1.0f)) << k;
    const float laneEnd = tables->lfoDepth[0][(size_t) stepsPerBlock];
    EXPECT_NEAR (tables->lfoDepth[0][0], 0.2f, 1e-6f);
    EXPECT_NEAR (laneEnd, 0.6f, 1e-6f);
    lanes.endHostBlock();

    // The lane stops: the smoother carries on from where the lane left the depth, toward the
    // depth's own value (0.5) over 40 ms, with no jump.
    lanes.lanesMoving = false;
    run (maxBlock, 0.0, false, 0.0f, true, &lanes);
    EXPECT_NEAR (tables->lfoDepth[0][0], laneEnd, 1e-4f); // one 40 ms ramp step: 0.1 / 15,360
    EXPECT_GT (tables->lfoDepth[0][(size_t) stepsPerBlock], tables->lfoDepth[0][0] - 0.05f);
    EXPECT_LT (std::abs (tables->lfoDepth[0][(size_t) stepsPerBlock] - laneEnd), 0.01f);
}

} // namespace lfo_clock_test
