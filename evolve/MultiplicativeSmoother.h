#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

/** An exponentially ramped double value (JUCE's multiplicative smoothed value): each step
    multiplies the current value by a fixed factor so that it lands on the target after the
    ramp. Values must keep one sign and stay away from zero (gains, frequencies). A target
    equal to the present one (within double tolerance) is ignored, so re-setting an unchanged
    value does not restart the ramp; setRampMode switches between a 1 ms and a slow ramp
    without a jump.

    Thread: the owner's thread only (a fish row or the audio thread); every member is
    noexcept, allocates nothing and never blocks. */
class MultiplicativeSmoother
{
public:
    MultiplicativeSmoother() noexcept = default;
    explicit MultiplicativeSmoother (double initialValue) noexcept : current (initialValue), target (initialValue) {}

    /** Ramp length in steps; snaps to the target. */
    void reset (int numSteps) noexcept
    {
        stepsToTarget = std::max (0, numSteps);
        setCurrentAndTargetValue (target);
    }

    void setCurrentAndTargetValue (double value) noexcept
    {
        current = target = value;
        countdown = 0;
    }

    /** Starts a ramp toward x; ignored when x equals the current target within tolerance.
        Without a ramp length the value jumps. */
    void setTargetValue (double x) noexcept
    {
        if (isWithinTolerance (x, target))
            return;

        target = x;
        if (stepsToTarget > 0)
        {
            countdown = stepsToTarget;
            step = std::exp ((std::log (std::abs (x)) - std::log (std::abs (current))) / stepsToTarget);
        }
        else
        {
            current = x;
            countdown = 0;
        }
    }

    /** Switches between a 1 ms ramp (fast) and one of slowSeconds at `rate`; only a change of
        mode does anything, and the ramp restarts from the current value toward the same
        target. */
    void setRampMode (bool fast, bool& storedMode, double rate, double slowSeconds) noexcept
    {
        if (fast == storedMode)
            return;

        storedMode = fast;
        stepsToTarget = std::max (0, (int) std::floor ((fast ? 0.001 : slowSeconds) * rate));
        const double oldTarget = target;
        countdown = 0;
        target = current;
        setTargetValue (oldTarget);
    }

    double getNextValue() noexcept
    {
        if (countdown <= 0)
            return target;

        --countdown;
        if (countdown > 0)
            current *= step;
        else
            current = target;
        return current;
    }

    double getCurrentValue() const noexcept { return current; }
    double getTargetValue() const noexcept  { return target; }
    bool isSmoothing() const noexcept       { return countdown > 0; }
    int getStepsLeft() const noexcept       { return countdown; }

    static bool isWithinTolerance (double a, double b) noexcept
    {
        if (! (std::isfinite (a) && std::isfinite (b)))
            return a == b;
        const double difference = std::abs (a - b);
        return difference <= std::numeric_limits<double>::min()
            || difference <= std::numeric_limits<double>::epsilon() * std::max (std::abs (a), std::abs (b));
    }

private:
    double current = 1.0;
    double target = 1.0;
    std::int32_t countdown = 0;
    double step = 1.0;
    std::int32_t stepsToTarget = 0;
};
