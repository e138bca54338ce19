#include "ui/design/ParameterWidgets.h"

namespace
{
bool rightButtonHeld (const juce::MouseEvent& e) noexcept { return e.mods.isRightButtonDown(); }
} // namespace

// The slider's host gesture begins in the base class's mouseDown and ends in its mouseUp (which
// only closes the drag; values change in mouseDrag). Once the right button joins a left drag,
// the real release never reaches the base, so the drag is closed at the first dropped event, or
// at the next press should that be missed.
void ParameterSlider::mouseDown (const juce::MouseEvent& e)
{
    if (baseGestureOpen)
    {
        baseGestureOpen = false;
        juce::Slider::mouseUp (e);
    }
    if (rightButtonHeld (e))
        return;
    baseGestureOpen = true;
    juce::Slider::mouseDown (e);
}

void ParameterSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (rightButtonHeld (e))
    {
        if (std::exchange (baseGestureOpen, false))
            juce::Slider::mouseUp (e);
        return;
    }
    if (baseGestureOpen)
        juce::Slider::mouseDrag (e);
}

void ParameterSlider::mouseUp (const juce::MouseEvent& e)
{
    if (rightButtonHeld (e))
    {
        if (std::exchange (baseGestureOpen, false))
            juce::Slider::mouseUp (e);
        return;
    }
    if (std::exchange (baseGestureOpen, false))
        juce::Slider::mouseUp (e);
}

// A toggle's parameter change is one complete gesture made by the click in the base's mouseUp.
// An interrupted press must not click, so it is released by resetting the button's state.
void ParameterToggle::mouseDown (const juce::MouseEvent& e)
{
    if (std::exchange (baseGestureOpen, false))
        setState (juce::Button::buttonNormal);
    if (rightButtonHeld (e))
        return;
    baseGestureOpen = true;
    juce::ToggleButton::mouseDown (e);
}

void ParameterToggle::mouseDrag (const juce::MouseEvent& e)
{
    if (rightButtonHeld (e))
    {
        if (std::exchange (baseGestureOpen, false))
            setState (juce::Button::buttonNormal);
        return;
    }
    if (baseGestureOpen)
        juce::ToggleButton::mouseDrag (e);
}

void ParameterToggle::mouseUp (const juce::MouseEvent& e)
{
    if (rightButtonHeld (e))
    {
        if (std::exchange (baseGestureOpen, false))
            setState (juce::Button::buttonNormal);
        return;
    }
    if (std::exchange (baseGestureOpen, false))
        juce::ToggleButton::mouseUp (e);
}
