#include "evolve/MultiplicativeSmoother.h"

#include <gtest/gtest.h>

#include <cmath>

// An exponential ramp: equal ratios per step, landing exactly on the target.
TEST (MultiplicativeSmoother, RampsByAConstantFactorAndLandsOnTheTarget)
{
    MultiplicativeSmoother s (1.0);
    s.reset (4);
    s.setTargetValue (16.0);
    const double expected[] = { 2.0, 4.0, 8.0, 16.0, 16.0 };
    for (double e : expected)
        EXPECT_NEAR (s.getNextValue(), e, 1e-12);
    EXPECT_EQ (s.getCurrentValue(), 16.0);
    EXPECT_FALSE (s.isSmoothing());
}

TEST (MultiplicativeSmoother, EqualTargetIsIgnoredAndNoRampJumps)
{
    MultiplicativeSmoother s (2.0);
    s.reset (10);
    s.setTargetValue (4.0);
    s.getNextValue();
    const int left = s.getStepsLeft();
    s.setTargetValue (4.0 * (1.0 + 1e-17)); // the same target within double tolerance
    EXPECT_EQ (s.getStepsLeft(), left);

    MultiplicativeSmoother jump (2.0);
    jump.reset (0);
    jump.setTargetValue (5.0);
    EXPECT_EQ (jump.getCurrentValue(), 5.0);
    EXPECT_EQ (jump.getNextValue(), 5.0);
}

// Switching the ramp mode restarts the ramp from where it is; keeping the mode keeps the ramp.
TEST (MultiplicativeSmoother, RampModeSwitchRestartsFromTheCurrentValue)
{
    const double rate = 1000.0;
    bool fast = false;
    MultiplicativeSmoother s (1.0);
    s.reset ((int) std::floor (0.5 * rate));
    s.setTargetValue (8.0);
    for (int i = 0; i < 100; ++i)
        s.getNextValue();
    const double at = s.getCurrentValue();
    const int left = s.getStepsLeft();

    s.setRampMode (false, fast, rate, 0.5); // unchanged mode
    EXPECT_EQ (s.getStepsLeft(), left);
    EXPECT_EQ (s.getCurrentValue(), at);

    s.setRampMode (true, fast, rate, 0.5); // 1 ms at 1 kHz: one step
    EXPECT_TRUE (fast);
    EXPECT_EQ (s.getCurrentValue(), at);
    EXPECT_EQ (s.getTargetValue(), 8.0);
    EXPECT_EQ (s.getStepsLeft(), 1);
    EXPECT_EQ (s.getNextValue(), 8.0);
}
