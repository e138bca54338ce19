/*
 * Pure geometry and state rule behind the Motion toggle: the strip parts its cross-fade covers and
 * clips, and the mode, remembered mode and view after one click.
 */
#include "ui/design/MotionToggle.h"

namespace design
{
juce::Rectangle<float> motionToggleRegion (juce::Rectangle<float> strip) noexcept
{
    return { strip.getX() + 122.0f, strip.getY(), juce::jmax (0.0f, strip.getWidth() - 122.0f), strip.getHeight() };
}

juce::Rectangle<float> motionToggleClip (juce::Rectangle<float> strip) noexcept
{
    return { strip.getX() + 4.0f, strip.getY() + 4.0f, juce::jmax (0.0f, strip.getWidth() - 8.0f), juce::jmax (0.0f, strip.getHeight() - 8.0f) };
}

// Example: mode 2 in the settings view gives mode 0, remembered 2, XYZ shown; the next click, with
// mode 0, restores 2 in the settings.
MotionToggleStep motionToggleStep (int mode, int lastMotionMode, bool xyzShown) noexcept
{
    if (xyzShown && mode > 0)
        return { mode, lastMotionMode, false };
    if (mode <= 0)
        return { lastMotionMode > 0 ? lastMotionMode : 1, lastMotionMode, false };
    return { 0, mode, true };
}
} // namespace design
