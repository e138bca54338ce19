#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The motion power control's command: switches the vector motion off (mode 0, remembering the
    mode in the editor property "lastMotionMode") or back on. Message thread. */
namespace design
{
/** Region the toggle cross-fades (region slot 1): the motion panel less its 122-unit left part. */
juce::Rectangle<float> motionToggleRegion (juce::Rectangle<float> motionPanel) noexcept;
/** Clip of that cross-fade: the motion panel inset by 4 units. */
juce::Rectangle<float> motionToggleClip (juce::Rectangle<float> motionPanel) noexcept;

/** Reads the raw "mode" parameter. When toggledOff is set but mode is above 0 (the host or a
    preset turned motion on meanwhile), only clears the flag. Otherwise mode 0 → restores
    "lastMotionMode" (default 1) and clears the flag; mode above 0 → stores it in
    "lastMotionMode", sets 0 and sets the flag. Returns the mode now in force (integer part). */
int toggleMotionMode (juce::RangedAudioParameter& mode, juce::NamedValueSet& editorProperties, bool& toggledOff);
} // namespace design
