/*
 * Tests a float smoother that moves linearly from its current value to a target over a whole
 * number of steps. The cases check the ramp length derived from a sample rate and a duration, and
 * that a new target within float tolerance of the old one leaves the running ramp alone. They also
 * check that reset and setCurrentAndTargetValue snap, that skip agrees with single steps, and that
 * switching between a fast and a slow ramp mode keeps the current value but restarts the ramp.
 * Each case builds a fresh smoother and drives it only through its public calls.
 */
#include "core/LinearSmoother.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST (LinearSmoother, RampLengthIsFloorOfSecondsTimesRate)
{
    // Each case pairs a rate and a duration with the expected step count; 48000 × 0.04 = 1920, and
    // 44100 × 0.001 = 44.1 is expected to truncate to 44.
    struct Case { double rate, seconds; int steps; };
    const Case cases[] = {
        { 48000.0, 0.04, 1920 },
        { 44100.0, 0.001, 44 },      // 44.1 steps: the fraction is dropped
        { 384000.0, 0.001, 384 },    // eight times 48 kHz
        { 88200.0, 0.02, 1764 },
        { 48000.0, 0.00001, 0 },     // under one step: no ramp at all
        { 48000.0, 0.0, 0 },
    };

    for (const auto& c : cases)
    {
        LinearSmoother s (2.0f);
        s.reset (c.rate, c.seconds);
        ASSERT_EQ (s.getRampLengthInSteps(), c.steps) << c.rate << " " << c.seconds;

        s.setTargetValue (-6.0f);
        // With a zero-length ramp, setTargetValue is expected to jump straight to the target, so
        // there is nothing to step through.
        if (c.steps == 0)
        {
            EXPECT_FALSE (s.isSmoothing());
            EXPECT_EQ (s.getCurrentValue(), -6.0f);
            continue;
        }

        // Reference: a straight line in double; float accumulation over up to 1,920 steps
        // drifts by a few ulps of the 8.0 span per step, hence 1e-4.
        int taken = 0;
        while (s.isSmoothing())
        {
            const float v = s.getNextValue();
            ++taken;
            // After k of n steps from 2 toward −6 the line is at 2 − 8k/n; with n = 1920, step 960
            // expects −2.
            const double expected = 2.0 + (-8.0) * taken / c.steps;
            ASSERT_NEAR (v, expected, 1e-4) << "step " << taken;
        }
        EXPECT_EQ (taken, c.steps);
        EXPECT_EQ (s.getCurrentValue(), -6.0f); // the last step lands exactly on the target
        // Once the ramp has ended, further steps keep returning the target rather than
        // overshooting.
        EXPECT_EQ (s.getNextValue(), -6.0f);
    }
}

TEST (LinearSmoother, TargetWithinFloatToleranceIsIgnored)
{
    const float one = 1.0f;
    const float oneUlpUp = std::nextafter (one, 2.0f);
    const float tiny = std::numeric_limits<float>::denorm_min();

    // restarts says whether the second target must start a fresh 100-step ramp; otherwise the 70
    // remaining steps and the first target are both expected to survive.
    struct Case { float first, second; bool restarts; };
    const Case cases[] = {
        { one, one, false },
        { one, oneUlpUp, false },                                  // within epsilon × magnitude
        { one, one + 4.0f * std::numeric_limits<float>::epsilon(), true },
        { 1000.0f, std::nextafter (1000.0f, 0.0f), false },
        { 0.5f, 0.0f, true },
        { tiny, 0.0f, false },                                      // within the smallest normal
        { -3.0f, 3.0f, true },
    };

    for (const auto& c : cases)
    {
        LinearSmoother s (0.25f);
        // The integer form of reset sets the ramp length directly: 100 steps, of which the loop
        // below spends 30.
        s.reset (100);
        s.setTargetValue (c.first);
        for (int i = 0; i < 30; ++i)
            s.getNextValue();
        // 100 − 30 = 70, so any other count after the second target shows whether the ramp was
        // restarted.
        ASSERT_EQ (s.getStepsLeft(), 70);

        s.setTargetValue (c.second);
        EXPECT_EQ (s.getStepsLeft(), c.restarts ? 100 : 70) << c.first << " -> " << c.second;
        EXPECT_EQ (s.getTargetValue(), c.restarts ? c.second : c.first);
    }
}

TEST (LinearSmoother, ResetAndJumpsSnap)
{
    LinearSmoother s (1.0f);
    s.reset (10);
    s.setTargetValue (3.0f);
    s.getNextValue();
    ASSERT_TRUE (s.isSmoothing());

    // Resetting in the middle of a ramp drops the ramp and leaves the value on the target, not on
    // the partly stepped value.
    s.reset (20); // preparation: snaps to the target
    EXPECT_FALSE (s.isSmoothing());
    EXPECT_EQ (s.getCurrentValue(), 3.0f);

    s.setCurrentAndTargetValue (-1.0f);
    EXPECT_EQ (s.getCurrentValue(), -1.0f);
    EXPECT_EQ (s.getNextValue(), -1.0f);

    // skip matches stepping and snaps at the end of the ramp.
    LinearSmoother a (0.0f), b (0.0f);
    a.reset (8);
    b.reset (8);
    a.setTargetValue (8.0f);
    b.setTargetValue (8.0f);
    for (int i = 0; i < 3; ++i)
        a.getNextValue();
    // Three of eight steps from 0 to 8 reach 3.0, so one skip of 3 must land where three single
    // steps land.
    EXPECT_FLOAT_EQ (b.skip (3), a.getCurrentValue());
    // Skipping past the remaining steps stops at the target and ends smoothing instead of
    // extrapolating.
    EXPECT_EQ (b.skip (100), 8.0f);
    EXPECT_FALSE (b.isSmoothing());
}

TEST (LinearSmoother, SetRampModeRestartsFromTheCurrentValue)
{
    constexpr double rate = 48000.0;
    constexpr double slowSeconds = 0.04; // 1,920 steps; fast is 48 steps

    // storedMode is the mode before the call and fast the requested one; a switch happens only
    // when they differ, and expectedSteps is the new ramp length (1920 for slow at 48 kHz and 0.04
    // s, 48 for fast).
    struct Case { bool storedMode, fast; bool switches; int expectedSteps; };
    const Case cases[] = {
        { false, true, true, 48 },
        { true, false, true, 1920 },
        { false, false, false, 0 },
        { true, true, false, 0 },
    };

    for (const auto& c : cases)
    {
        LinearSmoother s (0.0f);
        // The starting ramp length matches the stored mode, so the no-switch cases hold a ramp of
        // the length that mode would give.
        s.reset (c.storedMode ? 48 : 1920);
        s.setTargetValue (1.0f);
        for (int i = 0; i < 24; ++i)
            s.getNextValue();

        const float before = s.getCurrentValue();
        const int stepsLeftBefore = s.getStepsLeft();
        bool mode = c.storedMode;
        // The mode is passed by reference and is expected to be written back with the requested
        // value.
        s.setRampMode (c.fast, mode, rate, slowSeconds);

        EXPECT_EQ (mode, c.fast);
        EXPECT_EQ (s.getCurrentValue(), before) << "a mode switch never jumps";
        EXPECT_EQ (s.getTargetValue(), 1.0f);

        if (! c.switches)
        {
            EXPECT_EQ (s.getStepsLeft(), stepsLeftBefore) << "an unchanged mode keeps its ramp";
            continue;
        }

        EXPECT_EQ (s.getRampLengthInSteps(), c.expectedSteps);
        EXPECT_EQ (s.getStepsLeft(), c.expectedSteps);
        const float first = s.getNextValue();
        // The restarted ramp covers the remaining distance in the new number of steps; from the
        // fast ramp halfway (0.5) into a slow switch, the first step is 0.5 / 1920.
        EXPECT_NEAR (first - before, (1.0f - before) / (float) c.expectedSteps, 1e-6);
    }

    // The static form with the smoother first does the same.
    LinearSmoother s (0.0f);
    s.reset (1920);
    s.setTargetValue (1.0f);
    bool mode = false;
    // The static overload takes the smoother first and the mode reference last, but is expected to
    // behave the same.
    LinearSmoother::setRampMode (s, true, rate, slowSeconds, mode);
    EXPECT_TRUE (mode);
    EXPECT_EQ (s.getStepsLeft(), 48);

    // At the target already, a switch only changes the ramp length.
    LinearSmoother settled (0.5f);
    bool settledMode = true;
    // A smoother built at 0.5 has no ramp, so the switch only changes the stored length, to the
    // slow 1920 steps.
    settled.setRampMode (false, settledMode, rate, slowSeconds);
    EXPECT_FALSE (settled.isSmoothing());
    EXPECT_EQ (settled.getRampLengthInSteps(), 1920);
}
