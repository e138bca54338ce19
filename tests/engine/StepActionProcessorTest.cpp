#include "engine/StepActionProcessor.h"
#include "engine/CaptureLoop.h"
#include "support/AllocationCounter.h"

#include "StepSequenceDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace step_action_processor_test
{

using namespace steptest;

namespace
{
constexpr double rate = 48000.0;
constexpr int declick = 72; // ⌈0.0015 × 48,000⌉

float smoothstep (double u)
{
    u = std::clamp (u, 0.0, 1.0);
    return (float) (u * u * (3.0 - 2.0 * u));
}

StepSequence sequenceOf (std::array<int, 16> values, int samplesPerStep = 4800, float smooth = 0.0f)
{
    StepSequence s;
    s.values = values;
    s.samplesPerStep = samplesPerStep;
    s.smooth = smooth;
    return s;
}

std::array<int, 16> allSteps (int value)
{
    std::array<int, 16> v;
    v.fill (value);
    return v;
}

StereoSignal sinusoid (size_t n, double bin, double amplitude)
{
    StereoSignal s;
    s.left.resize (n);
    s.right.resize (n);

    for (size_t i = 0; i < n; ++i)
        s.left[i] = s.right[i] = (float) (amplitude * std::sin (6.283185307179586 * bin * (double) i / 1024.0));

    return s;
}

struct Prepared
{
    StepActionProcessor processor;
    Prepared() { processor.prepare (rate); }
};
} // namespace

// Corner values and the actions the render step carries out pass the signal through bit for
// bit (with Lift/Ground's vocoder kept primed or not), and are recorded all the same.
TEST (StepActionProcessor, PassThroughValues)
{
    for (const int value : { 0, 3, 7, 8, 11, 12, 13, 15 })
        for (const bool primed : { false, true })
        {
            SCOPED_TRACE (testing::Message() << "value " << value << (primed ? " primed" : ""));
            Prepared p;
            p.processor.pitchEngineNeeded = primed;
            const auto sequence = sequenceOf (allSteps (value), 2400);
            const auto input = noise (2400 * 20, 1);
            const auto out = run (p.processor, sequence, input, 0, (long) input.size());
            EXPECT_EQ (out.left, input.left);
            EXPECT_EQ (out.right, input.right);
            EXPECT_EQ (p.processor.getPreviousLength(), 2400);
            EXPECT_EQ (CaptureLoop::readLinear (p.processor, 1, 17.0), input.right[(size_t) (2400 * 18 + 17)]);
        }
}

// Repeat replays the previous step's output; Reverse plays it from its end. After the entry
// fade and the declick (1.5 ms each at Smooth 0) the replay is the recording sample for sample.
TEST (StepActionProcessor, RepeatAndReverseReplayThePreviousStep)
{
    for (const int value : { 10, 14 })
    {
        SCOPED_TRACE (value);
        Prepared p;
        auto values = allSteps (0);
        values[1] = value;
        const auto sequence = sequenceOf (values);
        const auto input = noise (4800 * 3, 2);
        const auto out = run (p.processor, sequence, input, 0, 4800 * 3);
        int mismatches = 0;

        for (int j = declick + 1; j < 4800; ++j)
        {
            const size_t source = value == 10 ? (size_t) j : (size_t) (4799 - j);
            mismatches += (out.left[(size_t) (4800 + j)] != input.left[source] || out.right[(size_t) (4800 + j)] != input.right[source]) ? 1 : 0;
        }

        EXPECT_EQ (mismatches, 0);

        // Leaving the replay: the first sample holds the last output, and after the fades the
        // live input is back.
        EXPECT_EQ (out.left[9600], out.left[9599]);

        for (int j = declick + 1; j < 4800; j += 97)
            EXPECT_EQ (out.left[(size_t) (9600 + j)], input.left[(size_t) (9600 + j)]);
    }
}

// Two replay steps in a row: the second enters from the tail of the recording (its position
// previousLength − τ × rate onwards), not from the live input.
TEST (StepActionProcessor, ConsecutiveReplaysEnterFromTheRecordingsTail)
{
    Prepared p;
    auto values = allSteps (0);
    values[1] = 10;
    values[2] = 10;
    const auto sequence = sequenceOf (values, 4800, 0.5f); // τ = 0.05 s = 2,400 samples
    const auto input = noise (4800 * 3, 3);
    const auto out = run (p.processor, sequence, input, 0, 4800 * 3);
    const double tau = std::max (std::min (0.5 * 0.1, 0.1 * 0.5), 0.0015);
    double worst = 0.0;

    for (int j = declick + 1; j < 4800; ++j)
    {
        const auto e = sequence.at (9600 + j);
        const float entry = smoothstep (e.stepSeconds * e.position / tau);
        const float source = out.left[(size_t) (4800 + j)];
        const float partner = j + 2400 < 4800 ? out.left[(size_t) (4800 + 2400 + j)] : 0.0f;
        const float expected = source * entry + partner * (1.0f - entry);
        worst = std::max (worst, (double) std::abs (out.left[(size_t) (9600 + j)] - expected));
    }

    // The partner read is the loop read at a whole position: exact up to float ordering.
    EXPECT_LT (worst, 1.0e-6);
}

// Space is silent inside its step; at Smooth 0 it opens over 1.5 ms toward differing
// neighbours; at Smooth 1 it reaches silence only at the middle of the step.
TEST (StepActionProcessor, SpaceIsSilentInsideItsStep)
{
    struct Case
    {
        float smooth;
        int silentFrom, silentTo; // sample range inside the step that must be exactly 0
        int soundingAt;
    };

    const Case cases[] = { { 0.0f, 80, 4720, 20 }, { 1.0f, 2400, 2400, 2000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.smooth);
        Prepared p;
        auto values = allSteps (0);
        values[1] = 9;
        const auto sequence = sequenceOf (values, 4800, c.smooth);
        StereoSignal dc;
        dc.left.assign (4800 * 3, 0.5f);
        dc.right.assign (4800 * 3, -0.5f);
        const auto out = run (p.processor, sequence, dc, 0, 4800 * 3);
        int loud = 0;

        for (int j = c.silentFrom; j <= c.silentTo; ++j)
            loud += (out.left[(size_t) (4800 + j)] != 0.0f || out.right[(size_t) (4800 + j)] != 0.0f) ? 1 : 0;

        EXPECT_EQ (loud, 0);
        EXPECT_GT (out.left[(size_t) (4800 + c.soundingAt)], 0.0f);
        EXPECT_EQ (out.left[4799], 0.5f);
        EXPECT_EQ (out.left[9600 + 2400], 0.5f);
    }
}

// Lift shifts an octave up (through its chorus), Ground an octave down (through its diffuser).
TEST (StepActionProcessor, LiftAndGroundShiftByAnOctave)
{
    struct Case
    {
        int value;
        int expectedBin;
    };

    for (const Case c : { Case { 18, 40 }, Case { 19, 10 } })
    {
        SCOPED_TRACE (c.value);
        Prepared p;
        const auto sequence = sequenceOf (allSteps (c.value), 6000);
        const auto input = sinusoid (30000, 20.0, 0.5);
        const auto out = run (p.processor, sequence, input, 0, 30000);
        EXPECT_EQ (strongestBin (out.left, 20000), c.expectedBin);
        EXPECT_EQ (strongestBin (out.right, 25000), c.expectedBin);
    }
}

// Melt plays the previous step four times slower at its own pitch: a tone in the first
// eighth of the recording fills the first half of the Melt step, then fades with the release.
TEST (StepActionProcessor, MeltStretchesThePreviousStepFourTimes)
{
    Prepared p;
    auto values = allSteps (0);
    values[1] = 17;
    const auto sequence = sequenceOf (values, 48000);
    auto input = sinusoid (96000, 24.0, 0.5);
    std::fill (input.left.begin() + 6000, input.left.end(), 0.0f);
    std::fill (input.right.begin() + 6000, input.right.end(), 0.0f);
    const auto out = run (p.processor, sequence, input, 0, 96000);

    const double toneLevel = 0.5 / std::sqrt (2.0);
    EXPECT_GT (rms (out.left, 48000 + 6000, 14000), 0.7 * toneLevel);
    EXPECT_EQ (strongestBin (out.left, 48000 + 12000), 24);
    EXPECT_EQ (strongestBin (out.right, 48000 + 18000), 24);
    EXPECT_LT (rms (out.left, 48000 + 44000, 3000), 0.25 * toneLevel);
}

// A position that stands still stops the replay read and the recording and fades the replay
// out within 1.5 ms; a backward move restarts with no previous recording; a record that is not
// running resets and passes the input.
TEST (StepActionProcessor, StallJumpAndStop)
{
    Prepared p;
    auto values = allSteps (0);
    values[1] = 10;
    const auto sequence = sequenceOf (values);
    const auto input = noise (4800 * 3, 4);
    run (p.processor, sequence, input, 0, 4800 + 1000);

    const auto held = sequence.at (4800 + 999);
    const int recorded = p.processor.getRecordedSamples();
    const double readPosition = p.processor.getReadPosition();
    StereoSample y;

    for (int i = 0; i < 100; ++i)
        y = p.processor.process ({ 0.3f, 0.3f }, held);

    EXPECT_EQ (p.processor.getRecordedSamples(), recorded);
    EXPECT_EQ (p.processor.getReadPosition(), readPosition);
    EXPECT_EQ (p.processor.getRunGain(), 0.0f);
    EXPECT_EQ (y.left, 0.0f);
    EXPECT_EQ (p.processor.getPreviousLength(), 4800);

    auto back = sequence.at (4800 + 500);
    p.processor.process ({ 0.1f, 0.1f }, back);
    EXPECT_TRUE (p.processor.isActive());
    EXPECT_EQ (p.processor.getPreviousLength(), 0);
    EXPECT_EQ (p.processor.getRecordedSamples(), 1);

    auto stopped = back;
    stopped.running = false;
    const auto passed = p.processor.process ({ 0.25f, -0.75f }, stopped);
    EXPECT_EQ (passed.left, 0.25f);
    EXPECT_EQ (passed.right, -0.75f);
    EXPECT_FALSE (p.processor.isActive());
}

// Changing the value of the step that plays, into or out of the replay set, declicks over
// 1.5 ms from the last output; a change between two other values does not.
TEST (StepActionProcessor, ValueChangeInsideAStepDeclicks)
{
    struct Case
    {
        int from, to;
        bool declicks;
    };

    for (const Case c : { Case { 0, 10, true }, Case { 14, 0, true }, Case { 0, 16, false } })
    {
        SCOPED_TRACE (testing::Message() << c.from << " -> " << c.to);
        Prepared p;
        auto before = allSteps (0);
        before[1] = c.from;
        auto after = before;
        after[1] = c.to;
        const auto input = noise (4800 * 2, 7);
        run (p.processor, sequenceOf (before), input, 0, 4800 + 2000);

        StereoSample last = p.processor.process (input[4800 + 2000], sequenceOf (before).at (4800 + 2000));
        const auto first = p.processor.process (input[4800 + 2001], sequenceOf (after).at (4800 + 2001));
        EXPECT_EQ (p.processor.getCurrentMode(), c.to);

        if (c.declicks)
        {
            EXPECT_EQ (first.left, last.left);
            EXPECT_EQ (first.right, last.right);
        }
        else
        {
            EXPECT_NE (first.left, last.left);
        }
    }
}

// A recording over 16 s keeps its first 16 s.
TEST (StepActionProcessor, RecordingStopsAtCapacity)
{
    StepActionProcessor processor;
    processor.prepare (1000.0); // a small rate keeps the 16 s capture short
    StepSequence sequence;
    sequence.rate = 1000.0;
    sequence.samplesPerStep = 20000;
    const auto input = noise (20001, 5);
    run (processor, sequence, input, 0, 20001);
    EXPECT_EQ (processor.getCaptureCapacity(), 16000);
    EXPECT_EQ (processor.getPreviousLength(), 16000);
}

// Every value, among differing neighbours and with both spectral engines primed, on noise for
// two seconds: every output is finite.
class StepActionProcessorValues : public testing::TestWithParam<int> {};

TEST_P (StepActionProcessorValues, NoiseGivesFiniteOutput)
{
    const int value = GetParam();
    Prepared p;
    p.processor.pitchEngineNeeded = true;
    p.processor.catchEngineNeeded = true;
    std::array<int, 16> values;

    for (int i = 0; i < 16; ++i)
        values[(size_t) i] = (i % 4 == 2) ? (value + 5) % 20 : (i % 8 == 5 ? 10 : value);

    const auto sequence = sequenceOf (values, 4800, 0.3f);
    const auto input = noise (96000, (unsigned) value, 1.0f);
    const auto out = run (p.processor, sequence, input, 0, 96000);
    int bad = 0;

    for (size_t i = 0; i < out.size(); ++i)
        bad += (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) ? 0 : 1;

    EXPECT_EQ (bad, 0);
}

INSTANTIATE_TEST_SUITE_P (AllValues, StepActionProcessorValues, testing::Range (0, 20));

TEST (StepActionProcessor, ProcessDoesNotAllocate)
{
    Prepared p;
    p.processor.pitchEngineNeeded = true;
    const auto sequence = sequenceOf ({ 0, 9, 10, 14, 17, 16, 18, 19, 10, 17, 12, 13, 15, 8, 11, 0 }, 2400, 0.4f);
    const auto input = noise (2400 * 16 * 2, 6);
    float sink = 0.0f;
    int allocations = 0, deallocations = 0;

    {
        kestrimon::test::ScopedAllocationCounter counter;

        for (long n = 0; n < (long) input.size(); ++n)
            sink += p.processor.process (input[(size_t) n], sequence.at (n)).left;

        p.processor.reset();
        allocations = counter.allocations();
        deallocations = counter.deallocations();
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (deallocations, 0);
    EXPECT_TRUE (std::isfinite (sink));
}

} // namespace step_action_processor_test
