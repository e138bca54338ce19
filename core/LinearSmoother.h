#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

/** A linearly ramped float value: the current value, the target, the steps left and the step
    size. It behaves like juce::SmoothedValue<float, Linear> with two differences that the
    engine relies on: a new target within float tolerance of the old one is ignored (not only
    an exactly equal one), and the ramp mode can be switched between a 1 ms ramp and a slow
    ramp without snapping (setRampMode).

    Units: values are whatever the owner smooths; ramp lengths are given in seconds together
    with the rate r (Hz) at which getNextValue is called, and a ramp of T seconds is
    floor(T × r) steps. A ramp of 0 steps makes every new target take effect at once.

    Thread: the owner's thread only (normally the audio thread or one row worker). Every
    member is noexcept, allocates nothing and never blocks. Preparation (on the thread that
    prepares the owner) calls reset and setCurrentAndTargetValue to snap the value. */
class LinearSmoother
{
public:
    LinearSmoother() noexcept = default;
    explicit LinearSmoother (float initialValue) noexcept : current (initialValue), target (initialValue) {}

    /** Sets the ramp to floor(rampSeconds × rate) steps and snaps the value to its target. */
    void reset (double rate, double rampSeconds) noexcept
    {
        reset (static_cast<int> (std::floor (rampSeconds * rate)));
    }

    /** Sets the ramp length in steps and snaps the value to its target. */
    void reset (int numSteps) noexcept
    {
        stepsToTarget = std::max (0, numSteps);
        setCurrentAndTargetValue (target);
    }

    /** Jumps to a value with no ramp. */
    void setCurrentAndTargetValue (float value) noexcept
    {
        current = target = value;
        countdown = 0;
    }

    /** Starts a ramp from the current value to a new target over the ramp length; a target
        within float tolerance of the present one is ignored, so an unchanged parameter read
        every block does not keep restarting its ramp. */
    void setTargetValue (float newTarget) noexcept
    {
        if (isWithinTolerance (newTarget, target))
            return;

        if (stepsToTarget <= 0)
        {
            setCurrentAndTargetValue (newTarget);
            return;
        }

        target = newTarget;
        countdown = stepsToTarget;
        step = (target - current) / static_cast<float> (countdown);
    }

    /** Switches between a 1 ms ramp (fast) and a slow ramp of slowSeconds, both counted at
        `rate`. Only a change of mode does anything: storedMode takes the new mode, the ramp
        length becomes floor((fast ? 0.001 : slowSeconds) × rate) steps, and the ramp restarts
        from the current value toward the unchanged target. */
    void setRampMode (bool fast, bool& storedMode, double rate, double slowSeconds) noexcept
    {
        if (fast == storedMode)
            return;

        storedMode = fast;
        stepsToTarget = std::max (0, static_cast<int> (std::floor ((fast ? 0.001 : slowSeconds) * rate)));

        const auto oldTarget = target;
        countdown = 0;
        target = current;
        setTargetValue (oldTarget);
    }

    /** The same switch, called with the smoother as first argument. */
    static void setRampMode (LinearSmoother& smoother, bool fast, double rate, double slowSeconds, bool& storedMode) noexcept
    {
        smoother.setRampMode (fast, storedMode, rate, slowSeconds);
    }

    /** Advances one step and returns the new value; the last step lands exactly on the target. */
    float getNextValue() noexcept
    {
        if (countdown <= 0)
            return target;

        --countdown;

        if (countdown > 0)
            current += step;
        else
            current = target;

        return current;
    }

    /** Advances numSteps steps at once (the same result as that many getNextValue calls
        up to float rounding, exact at the end of the ramp). */
    float skip (int numSteps) noexcept
    {
        if (numSteps >= countdown)
        {
            setCurrentAndTargetValue (target);
            return target;
        }

        current += step * static_cast<float> (numSteps);
        countdown -= numSteps;
        return current;
    }

    float getCurrentValue() const noexcept  { return current; }
    float getTargetValue() const noexcept   { return target; }
    bool isSmoothing() const noexcept       { return countdown > 0; }
    int getStepsLeft() const noexcept       { return countdown; }
    int getRampLengthInSteps() const noexcept { return stepsToTarget; }

    /** The tolerance of setTargetValue: equal when the difference is at most the smallest
        normal float or at most float epsilon × the larger magnitude; non-finite values are
        equal only when identical. */
    static bool isWithinTolerance (float a, float b) noexcept
    {
        if (! (std::isfinite (a) && std::isfinite (b)))
            return a == b;

        const auto difference = std::abs (a - b);
        return difference <= std::numeric_limits<float>::min()
            || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
    }

private:
    float current = 0.0f;
    float target = 0.0f;
    std::int32_t countdown = 0;
    float step = 0.0f;
    std::int32_t stepsToTarget = 0;
};
