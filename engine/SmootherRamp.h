#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Gives a juce::SmoothedValue a new ramp length of numSteps samples without a jump: the
    value continues from where it is toward the same target, over the new length.
    (juce::SmoothedValue::reset snaps to the target, which would be an audible step.)
    Any thread that owns the smoother; no allocation. */
template <typename Smoother>
void setRampLengthKeepingValue (Smoother& smoother, int numSteps) noexcept
{
    const auto current = smoother.getCurrentValue();
    const auto target = smoother.getTargetValue();
    smoother.reset (numSteps);
    smoother.setCurrentAndTargetValue (current);
    smoother.setTargetValue (target);
}
