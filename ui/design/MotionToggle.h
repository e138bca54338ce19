#pragma once

#include <juce_graphics/juce_graphics.h>

/** The Motion toggle's rule and the strip region its cross-fade covers. Pure; any thread. */
namespace design
{
/** Region the toggle cross-fades (region slot 1): the motion strip less its 122-unit left part
    (the back arrow and the toggle itself). */
juce::Rectangle<float> motionToggleRegion (juce::Rectangle<float> motionStrip) noexcept;
/** Clip of that cross-fade: the motion strip inset by 4 units. */
juce::Rectangle<float> motionToggleClip (juce::Rectangle<float> motionStrip) noexcept;

/** One click on the Motion toggle. */
struct MotionToggleStep
{
    int mode = 0;          // the mode to set ("mode" is left alone when it equals the current one)
    int lastMotionMode = 1; // what the toggle remembers afterwards
    bool xyzShown = false;  // the strip's view afterwards
};

/** mode: the current "mode" (integer part); lastMotionMode: the remembered one (1 when none
    is remembered); xyzShown: the strip's view. From XYZ with motion running: back to the
    settings, nothing else changes. Motion off: the remembered mode, into the settings. Motion
    on: off, the mode remembered, into XYZ. */
MotionToggleStep motionToggleStep (int mode, int lastMotionMode, bool xyzShown) noexcept;
} // namespace design
