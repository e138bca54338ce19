#include "core/StepSequencer.h"
#include "engine/SpectralFrameProcessor.h"
#include "engine/StepActionProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace step_sequencer_test
{

namespace
{
constexpr double fs = 48000.0;
constexpr int fadeSamples = 72; // the 1.5 ms minimum edge fade at 48 kHz

/** Sixteen step values in a plain array; nothing is modulated unless a test says so. An
    animated step reads `laterValue` from host position `switchAt` of every sub-block on.
    "seqsmooth" is the smoother's value, or `rawSmooth` when that is not finite (as the
    processor reads an unmoved destination); it reports itself animated unless a test says
    otherwise, and counts its reads. */
struct FakeReads final : StepSequencerReads
{
    std::array<float, 16> steps {};
    std::array<bool, 16> animatedSteps {}, modulatedSteps {};
    std::array<float, 16> laterValue {};
    double switchAt = 0.0;
    float swing = 0.0f, humanize = 0.0f;
    bool smoothMoves = true;
    float rawSmooth = 0.3f;
    mutable int smoothReads = 0;

    float rawStepValue (int s) const noexcept override        { return steps[(size_t) s]; }
    bool isStepAnimated (int s) const noexcept override       { return animatedSteps[(size_t) s]; }
    bool isStepModulated (int s) const noexcept override      { return modulatedSteps[(size_t) s]; }
    double stepValueAt (int s, double t) const noexcept override
    {
        return t >= switchAt ? laterValue[(size_t) s] : steps[(size_t) s];
    }
    double seqSmoothAt (double, double base) const noexcept override
    {
        ++smoothReads;
        return std::isfinite (base) ? base : (double) rawSmooth;
    }
    bool isSeqSmoothAnimated() const noexcept override        { return smoothMoves; }
    double seqSwingAt (double) const noexcept override        { return swing; }
    double seqHumanizeAt (double) const noexcept override     { return humanize; }
};

std::array<float, 16> sequenceOf (std::initializer_list<int> head, int rest)
{
    std::array<float, 16> v;
    v.fill ((float) rest);
    size_t i = 0;
    for (int h : head)
        v[i++] = (float) h;
    return v;
}

/** The render step's sequencer calls in their order, sub-block by sub-block, with everything
    they produce kept per host sample (points per oversampled sample). */
struct Rig
{
    FakeReads reads;
    BlockSettings settings;
    StepSequencer sequencer;
    std::unique_ptr<StepActionProcessor> actions = std::make_unique<StepActionProcessor>();
    int blockSize = 32;
    double xDelay8x = 0.0, inputLatency = 0.0;
    StereoSample wetIn { 1.0f, 1.0f }, outputIn { 0.5f, 0.5f };

    std::vector<float> gate;
    std::vector<StereoSample> tail, wet;
    std::vector<int> tailCorner, steps8x;
    std::vector<StepEvent> events, delayed;
    std::vector<VectorPathPoint> points;

    Rig (std::array<float, 16> values, double stepSeconds, float smooth, int ringDelay = 0,
         VectorPathPoint start = {})
    {
        reads.steps = values;
        settings.sequenceOn = true;
        setStepSeconds (stepSeconds);
        actions->prepare (fs);
        sequencer.prepare (fs, ringDelay, 0.0f, 0.0f, smooth, start);
    }

    void setStepSeconds (double seconds)
    {
        settings.samplesPerStep = seconds * 8.0 * fs;
        settings.sequencerIncrement = 1.0 / (16.0 * settings.samplesPerStep);
    }

    void run (int hostSamples)
    {
        float g[StepSequencer::maxSubBlock];
        StereoSample t[StepSequencer::maxSubBlock];

        for (int done = 0; done < hostSamples;)
        {
            const int n = std::min (blockSize, hostSamples - done);
            sequencer.beginSubBlock (n, settings, reads, *actions);
            const int corner = sequencer.renderInputSide (n, settings, reads, xDelay8x, inputLatency, *actions, g, t);

            for (int s = 0; s < 8 * n; ++s)
            {
                points.push_back (sequencer.processOversampledSample (s, settings, reads));
                steps8x.push_back (sequencer.getCurrentStep (true));
            }

            for (int i = 0; i < n; ++i)
            {
                gate.push_back (g[i]);
                tail.push_back (t[i]);
                tailCorner.push_back (corner);
                events.push_back (sequencer.getEvent (i));

                auto w = wetIn;
                sequencer.applyWetSide (i, w.left, w.right, *actions);
                wet.push_back (w);
            }

            for (int i = 0; i < n; ++i)
            {
                delayed.push_back (sequencer.pushOutputEvent (i));
                actions->process (outputIn, delayed.back());
            }

            done += n;
        }
    }

    /** Host samples whose record is in step `step` of cycle 0. */
    std::vector<size_t> samplesOfStep (int step) const
    {
        std::vector<size_t> out;
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].step == step && events[i].cycle == 0)
                out.push_back (i);
        return out;
    }
};

bool samePoint (VectorPathPoint a, VectorPathPoint b, float tolerance)
{
    return std::abs (a.x - b.x) <= tolerance && std::abs (a.y - b.y) <= tolerance && std::abs (a.z - b.z) <= tolerance;
}
} // namespace

//==============================================================================
TEST (StepSequencer, PureHelpers)
{
    EXPECT_EQ (StepSequencer::smoothstep (-1.0f), 0.0f);
    EXPECT_EQ (StepSequencer::smoothstep (0.25f), 0.15625f);
    EXPECT_EQ (StepSequencer::smoothstep (0.5f), 0.5f);
    EXPECT_EQ (StepSequencer::smoothstep (2.0f), 1.0f);

    struct ValueCase { double in; int out; };
    for (const auto& c : { ValueCase { -3.0, 0 }, ValueCase { std::nan (""), 0 }, ValueCase { 7.9, 7 },
                           ValueCase { 19.5, 19 }, ValueCase { 40.0, 19 } })
        EXPECT_EQ (StepSequencer::toStepValue (c.in), c.out) << c.in;

    struct FadeCase { const char* what; double smooth; std::uint32_t set; double position, length; int previous, next; float expected; };
    const FadeCase fades[] = {
        { "edge toward another value", 0.0, StepSequencer::holdSet, 0.0, 0.1, 0, 0, 1.0f },
        { "inside the step", 0.0, StepSequencer::holdSet, 0.5, 0.1, 0, 0, 0.0f },
        { "both neighbours in the set", 0.0, StepSequencer::holdSet, 0.0, 0.1, 8, 12, 0.0f },
        { "Catch continues a Hold run", 0.0, StepSequencer::holdSet, 0.0, 0.1, 12, 0, 0.0f },
        { "the other edge still fades", 0.0, StepSequencer::holdSet, 1.0, 0.1, 12, 0, 1.0f },
        // smooth 0: 1.5 ms; half of it is half way down the curve
        { "half the minimum fade", 0.0, StepSequencer::holdSet, 0.0075, 0.1, 0, 0, 0.5f },
        // smooth 1: half the step, so a quarter in is half way
        { "smooth 1, quarter of the step", 1.0, StepSequencer::vectorSpaceSet, 0.25, 0.1, 0, 11, 0.5f },
        { "not given (-1) is outside any set", 0.0, StepSequencer::vectorSpaceSet, 0.0, 0.1, -1, 11, 1.0f },
    };
    for (const auto& c : fades)
        EXPECT_NEAR (StepSequencer::edgeFade (c.smooth, c.set, c.position, c.length, c.previous, c.next), c.expected, 1e-6) << c.what;

    const VectorPathPoint d = StepSequencer::cornerPosition (3), g = StepSequencer::cornerPosition (6);
    EXPECT_TRUE (samePoint (d, { 1, 1, 0 }, 0.0f));
    EXPECT_TRUE (samePoint (g, { 0, 1, 1 }, 0.0f));
}

TEST (StepSequencer, SwingMovesOddBoundariesByHalfAStep)
{
    double table[17];
    StepSequencer::makeStepTable (table, 7, 1.0f, 0.0f);

    for (int i = 0; i <= 16; ++i)
        EXPECT_DOUBLE_EQ (table[i], (i + ((i % 2 == 1 && i < 16) ? 0.5 : 0.0)) / 16.0) << i;

    struct StepCase { double phase; int step; };
    for (const auto& c : { StepCase { 0.0, 0 }, StepCase { 1.2 / 16.0, 0 }, StepCase { 1.5 / 16.0, 1 },
                           StepCase { 1.99 / 16.0, 1 }, StepCase { 15.6 / 16.0, 15 }, StepCase { 1.0, 15 } })
        EXPECT_EQ (StepSequencer::findStep (table, c.phase), c.step) << c.phase;
}

TEST (StepSequencer, AllHoldsCloseTheInputThroughTheCycleWrap)
{
    // 2 ms steps: a cycle is 1,536 samples, so the run crosses two wraps; the input clock runs
    // ahead and starts in the cycle before (a negative phase).
    Rig rig (sequenceOf ({}, StepValue::hold), 0.002, 0.0f);
    rig.xDelay8x = 300.0;
    rig.inputLatency = 90.0;
    rig.run (4000);

    for (size_t i = 0; i < rig.gate.size(); ++i)
        ASSERT_EQ (rig.gate[i], 0.0f) << "sample " << i;
    EXPECT_GT (rig.events.back().cycle, 1);
}

class StepSequencerHoldFade : public ::testing::TestWithParam<std::pair<float, int>> {};

TEST_P (StepSequencerHoldFade, GateFadesAtTheRunsEdgesOnly)
{
    // A, Hold, Catch, A...: one gated run of two 10 ms steps (480 samples each).
    const auto [smooth, fade] = GetParam();
    Rig rig (sequenceOf ({ 0, 8, 12 }, 0), 0.01, smooth);
    rig.run (1920);

    int closed = 0, fading = 0;
    for (size_t i = 0; i < rig.gate.size(); ++i)
    {
        const bool inRun = i >= 480 && i < 1440;
        if (! inRun)
        {
            ASSERT_EQ (rig.gate[i], 1.0f) << i;
        }
        closed += rig.gate[i] == 0.0f ? 1 : 0;
        fading += rig.gate[i] > 0.0f && rig.gate[i] < 1.0f ? 1 : 0;
    }

    // Each edge fades over `fade` samples, its first sample at gain 1; the phase sums may put
    // a boundary one sample either way.
    EXPECT_NEAR (fading, 2 * (fade - 1), 2);
    EXPECT_NEAR (closed, 960 - 2 * fade, 2);
}

INSTANTIATE_TEST_SUITE_P (StepSequencer, StepSequencerHoldFade,
                          ::testing::Values (std::make_pair (0.0f, fadeSamples),   // minimum 1.5 ms
                                             std::make_pair (0.1f, fadeSamples),   // 1 ms → 1.5 ms
                                             std::make_pair (0.5f, 240)));         // half a step

class StepSequencerGlide : public ::testing::TestWithParam<std::pair<float, int>> {};

TEST_P (StepSequencerGlide, HoldsKeepTheCornerThenGlideTakesSmoothOfTheStep)
{
    // A, Hold, Hold, B...; 10 ms steps are 3,840 oversampled samples.
    const auto [smooth, glide] = GetParam();
    Rig rig (sequenceOf ({ 0, 8, 8 }, 1), 0.01, smooth);
    rig.run (4 * 480);

    std::vector<float> glideX;
    for (size_t s = 0; s < rig.points.size(); ++s)
    {
        const auto p = rig.points[s];
        if (rig.steps8x[s] < 3)
        {
            ASSERT_TRUE (samePoint (p, { 0, 0, 0 }, 0.0f)) << "sample " << s;
            continue;
        }
        ASSERT_EQ (p.y, 0.0f);
        ASSERT_EQ (p.z, 0.0f);
        ASSERT_TRUE (glideX.empty() || p.x >= glideX.back()) << "the glide runs one way, sample " << s;
        glideX.push_back (p.x);
    }

    // The glide's last sample lands exactly on B; the progress sum may need one sample more
    // (which, for a glide as long as the step, falls into the next step).
    const auto reached = std::find (glideX.begin(), glideX.end(), 1.0f) - glideX.begin();
    EXPECT_GT (glideX.front(), 0.0f);
    EXPECT_NEAR ((double) reached, glide - 1, 1.0);
}

INSTANTIATE_TEST_SUITE_P (StepSequencer, StepSequencerGlide,
                          ::testing::Values (std::make_pair (0.0f, 1536),   // 4 ms minimum
                                             std::make_pair (0.25f, 1536),  // 2.5 ms → 4 ms
                                             std::make_pair (0.5f, 1920),
                                             std::make_pair (1.0f, 3840)));

TEST (StepSequencer, ThrowHeadsForTheNextCornerAndReplaysThePreviousStepIntoIt)
{
    // A, Throw, C, C...: the step actions record A's 0.5 output and Throw replays it into C.
    Rig rig (sequenceOf ({ 0, 13 }, 2), 0.01, 0.0f);
    rig.run (3 * 480);

    const auto throwSamples = rig.samplesOfStep (1);
    ASSERT_FALSE (throwSamples.empty());
    for (size_t i : throwSamples)
    {
        ASSERT_EQ (rig.events[i].mode, StepValue::throwAction);
        ASSERT_EQ (rig.events[i].targetCorner, 2);
    }

    const size_t last = throwSamples.back();
    EXPECT_TRUE (samePoint (rig.points[8 * last + 7], StepSequencer::cornerPosition (2), 0.0f));

    // Mid-step the replay is at full level (a constant recording reads exactly), and goes to C.
    const size_t middle = throwSamples[throwSamples.size() / 2];
    EXPECT_EQ (rig.tail[middle].left, 0.5f);
    EXPECT_EQ (rig.tail[middle].right, 0.5f);
    EXPECT_EQ (rig.tailCorner[middle], 2);

    // No tail in A, nor in C once the step actions have left the Throw step.
    for (size_t i = 0; i < 480; ++i)
        ASSERT_EQ (rig.tail[i].left, 0.0f) << i;
    for (size_t i = last + 1 + (size_t) rig.blockSize; i < rig.tail.size(); ++i)
        ASSERT_EQ (rig.tail[i].left, 0.0f) << i;
}

TEST (StepSequencer, OrbitToursAllCornersInGrayOrderFromTheCorner)
{
    // D, Orbit, D...; smooth 1 makes each leg an S-curve, flat where it meets a corner.
    Rig rig (sequenceOf ({ 3, 15 }, 3), 0.1, 1.0f, 0, StepSequencer::cornerPosition (3));
    rig.run (3 * 4800);

    const int tour[9] = { 3, 2, 0, 1, 5, 4, 6, 7, 3 };
    const auto orbit = rig.samplesOfStep (1);
    ASSERT_FALSE (orbit.empty());

    for (int k = 0; k <= 8; ++k)
    {
        size_t best = orbit.front();
        for (size_t i : orbit)
            if (std::abs (rig.events[i].position - k / 8.0) < std::abs (rig.events[best].position - k / 8.0))
                best = i;

        // Within half a host sample of a corner the S-curve has moved by about 3u² ≈ 2e-6.
        EXPECT_TRUE (samePoint (rig.points[8 * best], StepSequencer::cornerPosition (tour[k]), 1e-4f))
            << "leg " << k << " at position " << rig.events[best].position;
    }
}

TEST (StepSequencer, VectorSpaceSilencesTheWetInsideItsRunAndFadesTowardOtherSteps)
{
    // A, Vector Space, Vector Space, A...: no fade between the two Vector Space steps.
    Rig rig (sequenceOf ({ 0, 11, 11 }, 0), 0.01, 0.0f);
    rig.run (1920);

    int silent = 0;
    for (size_t i = 0; i < rig.wet.size(); ++i)
    {
        if (i < 480 || i >= 1440)
        {
            ASSERT_EQ (rig.wet[i].left, 1.0f) << i;
        }
        silent += rig.wet[i].left == 0.0f && rig.wet[i].right == 0.0f ? 1 : 0;
    }

    EXPECT_NEAR (silent, 960 - 2 * fadeSamples, 2);
    for (size_t i = 940; i < 980; ++i)
        ASSERT_EQ (rig.wet[i].left, 0.0f) << "across the inner boundary, sample " << i;
}

TEST (StepSequencer, CatchReplacesTheWetWithTheFrozenSpectrumUntilItsClockStalls)
{
    // A, Catch, A...: 100 ms steps; the wet is a sine, so the catch output is not the input.
    Rig rig (sequenceOf ({ 0, 12 }, 0), 0.1, 0.0f);
    SpectralFrameProcessor reference;
    reference.prepare (fs);

    float wetOut[StepSequencer::maxSubBlock];
    float g[StepSequencer::maxSubBlock];
    StereoSample t[StepSequencer::maxSubBlock];
    long sample = 0;
    int replaced = 0;

    auto block = [&] (int n, bool expectCaught)
    {
        rig.sequencer.beginSubBlock (n, rig.settings, rig.reads, *rig.actions);
        rig.sequencer.renderInputSide (n, rig.settings, rig.reads, 0.0, 0.0, *rig.actions, g, t);
        for (int s = 0; s < 8 * n; ++s)
            rig.sequencer.processOversampledSample (s, rig.settings, rig.reads);

        for (int i = 0; i < n; ++i, ++sample)
        {
            const float x = 0.5f * (float) std::sin (0.05 * (double) sample);
            float l = x, r = x;
            rig.sequencer.applyWetSide (i, l, r, *rig.actions);
            const auto& e = rig.sequencer.getEvent (i);
            const auto c = reference.pushSample ({ x, x }, 1.0f, 0.0f, e.running && e.mode == StepValue::catchAction);
            wetOut[i] = l;

            if (expectCaught)
            {
                // Mid-step at full mix: x + (c − x) × 1 is c within a rounding of values ≤ 1.
                ASSERT_NEAR (l, c.left, 2e-7f) << sample;
                replaced += l != x ? 1 : 0;
            }
            else if (e.mode != StepValue::catchAction)
            {
                ASSERT_EQ (l, x) << "outside Catch the wet is untouched, sample " << sample;
            }
        }
    };

    for (int k = 0; k < 225; ++k)  // step A and the first 2,400 samples of Catch
        block (32, sample >= 4800 + 200 && sample + 32 <= 7200);
    EXPECT_GT (replaced, 1000);

    // The clock stands still inside the Catch step: within 1.5 ms the wet is the input again.
    rig.settings.sequencerIncrement = 0.0;
    for (int k = 0; k < 4; ++k)
        block (32, false);
    for (int i = 0; i < 32; ++i)
    {
        const float x = 0.5f * (float) std::sin (0.05 * (double) (sample - 32 + i));
        EXPECT_EQ (wetOut[i], x) << i;
    }
}

TEST (StepSequencer, RingHandsEachRecordBackAfterItsDelay)
{
    Rig rig (sequenceOf ({ 0, 8, 13, 15 }, 5), 0.005, 0.3f, 37);
    rig.run (3000); // past the ring's 2,048 slots

    const StepEvent cleared;
    for (size_t k = 0; k < rig.delayed.size(); ++k)
    {
        const auto& got = rig.delayed[k];
        const auto& want = k < 37 ? cleared : rig.events[k - 37];
        ASSERT_EQ (got.mode, want.mode) << k;
        ASSERT_EQ (got.step, want.step) << k;
        ASSERT_EQ (got.previousMode, want.previousMode) << k;
        ASSERT_EQ (got.nextMode, want.nextMode) << k;
        ASSERT_EQ (got.cycle, want.cycle) << k;
        ASSERT_EQ (got.position, want.position) << k;
        ASSERT_EQ (got.stepSeconds, want.stepSeconds) << k;
        ASSERT_EQ (got.smooth, want.smooth) << k;
        ASSERT_EQ (got.running, want.running) << k;
    }
}

TEST (StepSequencer, RecordsDescribeTheStep)
{
    // Equal 10 ms steps: step s spans host samples 480s .. 480s + 479.
    Rig rig (sequenceOf ({ 0, 8, 13, 15 }, 5), 0.01, 0.0f);
    rig.run (16 * 480 + 100);

    for (const size_t i : { (size_t) 0, (size_t) 240, (size_t) 1000, (size_t) 1700, (size_t) 7679, (size_t) 7700 })
    {
        const auto& e = rig.events[i];
        const int step = (int) (i / 480) % 16;
        EXPECT_EQ (e.step, step) << i;
        EXPECT_EQ (e.mode, (int) rig.reads.steps[(size_t) step]) << i;
        EXPECT_EQ (e.previousMode, (int) rig.reads.steps[(size_t) ((step + 15) % 16)]) << i;
        EXPECT_EQ (e.nextMode, (int) rig.reads.steps[(size_t) ((step + 1) % 16)]) << i;
        EXPECT_EQ (e.cycle, (std::int64_t) (i / 7680)) << i;
        // The position is summed phase increments; 1e-9 is far below one sample (1/480).
        EXPECT_NEAR (e.position, (double) (i % 480) / 480.0, 1e-9) << i;
        EXPECT_NEAR (e.stepSeconds, 0.01, 1e-12) << i;
        EXPECT_TRUE (e.running);
    }
    EXPECT_EQ (rig.sequencer.getCurrentStep (true), 0);
}

TEST (StepSequencer, SequenceOffOrBypassed)
{
    struct Case { const char* what; bool on, bypassed; bool gated, running; int currentStep; };
    const Case cases[] = {
        { "off", false, false, false, false, -1 },
        { "on, bypassed", true, true, true, false, 3 },
        { "on", true, false, true, true, 3 },
    };

    for (const auto& c : cases)
    {
        // A, Throw, Hold, C...: Throw replays, Hold gates, and the run ends in step 3.
        Rig rig (sequenceOf ({ 0, 13, 8 }, 2), 0.01, 0.0f);
        rig.settings.sequenceOn = c.on;
        rig.settings.bypassed = c.bypassed;
        rig.run (3 * 480 + 240);

        bool anyTail = false, anyClosed = false;
        for (size_t i = 0; i < rig.gate.size(); ++i)
        {
            anyTail = anyTail || rig.tail[i].left != 0.0f;
            anyClosed = anyClosed || rig.gate[i] < 1.0f;
            ASSERT_EQ (rig.events[i].running, c.running) << c.what;
        }

        EXPECT_EQ (anyClosed, c.gated) << c.what;
        EXPECT_EQ (anyTail, c.running) << c.what;
        EXPECT_EQ (rig.sequencer.getCurrentStep (c.on), c.currentStep) << c.what;
    }
}

TEST (StepSequencer, EngineFlagsFollowTheStepsThatCouldUseThem)
{
    struct Case { const char* what; int value; bool modulated, on; bool pitch, caught; };
    const Case cases[] = {
        { "corners only", 2, false, true, false, false },
        { "Lift", 18, false, true, true, false },
        { "Ground", 19, false, true, true, false },
        { "Catch", 12, false, true, false, true },
        { "a modulated step could become either", 2, true, true, true, true },
        { "sequence off", 18, true, false, false, false },
    };

    for (const auto& c : cases)
    {
        Rig rig (sequenceOf ({ 0, c.value }, 0), 0.01, 0.0f);
        rig.reads.modulatedSteps[1] = c.modulated;
        rig.settings.sequenceOn = c.on;
        rig.run (1);
        EXPECT_EQ (rig.actions->pitchEngineNeeded, c.pitch) << c.what;
        EXPECT_EQ (rig.actions->catchEngineNeeded, c.caught) << c.what;
    }
}

TEST (StepSequencer, AnimatedStepsAreReadPerSample)
{
    // Step 1 (100 ms, between two A steps) reads Hold from host position 16 of every 32-sample
    // sub-block on.
    Rig rig (sequenceOf ({}, 0), 0.1, 0.0f);
    rig.reads.animatedSteps[0] = true;
    rig.reads.laterValue[0] = StepValue::hold;
    rig.reads.switchAt = 16.0;
    rig.run (64 * 20);

    for (size_t i = 0; i < rig.events.size(); ++i)
    {
        const bool later = (i % 32) >= 16;
        ASSERT_EQ (rig.events[i].mode, later ? StepValue::hold : 0) << i;
        if (i > 200)
        {
            ASSERT_EQ (rig.gate[i], later ? 0.0f : 1.0f) << i;
        }
    }
}

TEST (StepSequencer, StillSmoothIsTakenWithoutTheReadAndGivesTheSameBits)
{
    // Glides of every length, an Orbit tour and Hold runs whose input edges read "seqsmooth".
    // A smoother that is not finite still goes through the read.
    struct Case { const char* what; float smooth; bool readsWhenStill; };
    for (const auto& c : { Case { "finite smoother", 0.3f, false }, Case { "smoother not finite", std::nanf (""), true } })
    {
        const auto steps = sequenceOf ({ 0, 5, 8, 8, 3, 15, 6, 12, 1 }, 7);
        Rig moving (steps, 0.02, c.smooth), still (steps, 0.02, c.smooth);
        still.reads.smoothMoves = false;
        moving.run (64 * 40);
        still.run (64 * 40);

        EXPECT_GT (moving.reads.smoothReads, 0) << c.what;
        if (c.readsWhenStill)
            EXPECT_EQ (still.reads.smoothReads, moving.reads.smoothReads) << c.what;
        else
            EXPECT_EQ (still.reads.smoothReads, 0) << c.what;

        ASSERT_EQ (still.points.size(), moving.points.size());
        for (size_t s = 0; s < moving.points.size(); ++s)
            ASSERT_TRUE (samePoint (still.points[s], moving.points[s], 0.0f)) << c.what << ", sample " << s;

        ASSERT_EQ (still.events.size(), moving.events.size());
        for (size_t i = 0; i < moving.events.size(); ++i)
        {
            const auto& a = moving.events[i];
            const auto& b = still.events[i];
            ASSERT_EQ (b.smooth, a.smooth) << c.what << ", sample " << i;
            ASSERT_EQ (b.position, a.position) << c.what << ", sample " << i;
            ASSERT_EQ (b.stepSeconds, a.stepSeconds) << c.what << ", sample " << i;
            ASSERT_EQ (b.step, a.step) << c.what << ", sample " << i;
            ASSERT_EQ (still.gate[i], moving.gate[i]) << c.what << ", sample " << i;
        }
    }
}

TEST (StepSequencer, CurrentStepIsTheTablesFirstBoundaryAbovePhase)
{
    // The clock moves by itself and, every third sub-block, jumps as the block routine may set
    // it; tables bent by swing or humanize beyond their range stop rising.
    struct Case { const char* what; float swing, humanize; };
    for (const auto& c : { Case { "straight", 0.0f, 0.0f }, Case { "swung and humanized", 0.6f, 1.0f },
                           Case { "swing past the next boundary", 3.0f, 0.0f },
                           Case { "humanize past the next boundary", 0.0f, 9.0f } })
    {
        Rig rig (sequenceOf ({ 0, 15, 2 }, 4), 0.003, 0.2f);
        rig.reads.swing = c.swing;
        rig.reads.humanize = c.humanize;
        float g[StepSequencer::maxSubBlock];
        StereoSample t[StepSequencer::maxSubBlock];

        for (int block = 0; block < 300; ++block)
        {
            if (block % 3 == 2)
            {
                const double jumped = rig.sequencer.phase * 0.5 + (block % 2 == 0 ? 0.61 : 0.07);
                rig.sequencer.phase = jumped - std::floor (jumped);
            }

            const int n = block % 2 == 0 ? 64 : 23;
            rig.sequencer.beginSubBlock (n, rig.settings, rig.reads, *rig.actions);
            rig.sequencer.renderInputSide (n, rig.settings, rig.reads, 0.0, 0.0, *rig.actions, g, t);
            for (int s = 0; s < 8 * n; ++s)
            {
                const int expected = StepSequencer::findStep (rig.sequencer.getStepTable(), rig.sequencer.phase);
                rig.sequencer.processOversampledSample (s, rig.settings, rig.reads);
                ASSERT_EQ (rig.sequencer.getCurrentStep (true), expected) << c.what << ", block " << block << ", sample " << s;
            }
        }
    }
}

TEST (StepSequencer, PerSampleCallsDoNotAllocate)
{
    Rig rig (sequenceOf ({ 0, 8, 12, 13, 15, 11, 2, 18, 19, 9, 10, 14, 16, 17, 3 }, 7), 0.005, 0.2f, 40);
    rig.reads.animatedSteps[3] = true;
    rig.reads.laterValue[3] = 12.0f;
    rig.reads.modulatedSteps[5] = true;

    float g[256];
    StereoSample t[256];
    int allocations = 0, deallocations = 0;
    {
        kestrimon::test::ScopedAllocationCounter counter;
        for (int block = 0; block < 60; ++block)
        {
            const int n = block % 2 == 0 ? 256 : 37;
            rig.sequencer.beginSubBlock (n, rig.settings, rig.reads, *rig.actions);
            rig.sequencer.renderInputSide (n, rig.settings, rig.reads, 120.0, 7.0, *rig.actions, g, t);
            for (int s = 0; s < 8 * n; ++s)
                rig.sequencer.processOversampledSample (s, rig.settings, rig.reads);
            for (int i = 0; i < n; ++i)
            {
                float l = 0.25f, r = -0.25f;
                rig.sequencer.applyWetSide (i, l, r, *rig.actions);
                rig.actions->process ({ l, r }, rig.sequencer.pushOutputEvent (i));
            }
        }
        allocations = counter.allocations();
        deallocations = counter.deallocations();
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (deallocations, 0);
}

} // namespace step_sequencer_test
