#include "ui/design/MotionToggle.h"

namespace design
{
namespace
{
const juce::Identifier lastMotionModeProperty { "lastMotionMode" };

void setRaw (juce::RangedAudioParameter& p, float raw)
{
    p.beginChangeGesture();
    p.setValueNotifyingHost (p.convertTo0to1 (raw));
    p.endChangeGesture();
}
} // namespace

juce::Rectangle<float> motionToggleRegion (juce::Rectangle<float> panel) noexcept
{
    return { panel.getX() + 122.0f, panel.getY(), juce::jmax (0.0f, panel.getWidth() - 122.0f), panel.getHeight() };
}

juce::Rectangle<float> motionToggleClip (juce::Rectangle<float> panel) noexcept { return panel.reduced (4.0f); }

int toggleMotionMode (juce::RangedAudioParameter& mode, juce::NamedValueSet& properties, bool& toggledOff)
{
    const auto current = mode.convertFrom0to1 (mode.getValue());
    if (toggledOff && current > 0.0f)
    {
        toggledOff = false;
        return (int) current;
    }
    if (current <= 0.0f)
    {
        setRaw (mode, (float) (int) properties.getWithDefault (lastMotionModeProperty, 1));
        toggledOff = false;
    }
    else
    {
        properties.set (lastMotionModeProperty, (int) current);
        setRaw (mode, 0.0f);
        toggledOff = true;
    }
    return (int) mode.convertFrom0to1 (mode.getValue());
}
} // namespace design
