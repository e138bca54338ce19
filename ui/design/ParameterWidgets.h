#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <utility>

/** The slider and toggle through which every panel edits a processor parameter: the framework's
    widgets with one guard. A press, drag or release during which the right button is held never
    reaches the base class, because right clicks belong to the editor (modulation popover). A
    left drag that the right button interrupts stops there and its gesture is closed (at the
    latest at the next press); the real release is dropped. Middle and left events, keyboard
    modifiers and double-clicks pass unchanged. Message thread. */
template <typename Base>
class RightButtonGuard : public Base
{
public:
    using Base::Base;

    void mouseDown (const juce::MouseEvent& e) override
    {
        if (std::exchange (baseGestureOpen, false))
            closeInterruptedGesture (e);
        if (e.mods.isRightButtonDown())
            return;
        baseGestureOpen = true;
        Base::mouseDown (e);
    }

    void mouseDrag (const juce::MouseEvent& e) override
    {
        if (e.mods.isRightButtonDown())
        {
            if (std::exchange (baseGestureOpen, false))
                closeInterruptedGesture (e);
            return;
        }
        if (baseGestureOpen)
            Base::mouseDrag (e);
    }

    void mouseUp (const juce::MouseEvent& e) override
    {
        if (e.mods.isRightButtonDown())
        {
            if (std::exchange (baseGestureOpen, false))
                closeInterruptedGesture (e);
            return;
        }
        if (std::exchange (baseGestureOpen, false))
            Base::mouseUp (e);
    }

protected:
    /** Ends what the base class began at the press, without changing the value. */
    virtual void closeInterruptedGesture (const juce::MouseEvent&) = 0;

private:
    bool baseGestureOpen = false; // the base class saw a press and no release yet
};

class ParameterSlider : public RightButtonGuard<juce::Slider>
{
public:
    using RightButtonGuard<juce::Slider>::RightButtonGuard;

    /** Consulted by the value text box after its number-and-unit check: true accepts the text;
        false rejects it with the sentence left in message. Empty: no extra check. */
    std::function<bool (const juce::String& text, juce::String& message)> textValidator;

protected:
    // The slider's host gesture begins in its mouseDown and ends in its mouseUp, which only
    // closes the drag (values change in mouseDrag).
    void closeInterruptedGesture (const juce::MouseEvent& e) override { juce::Slider::mouseUp (e); }
};

class ParameterToggle : public RightButtonGuard<juce::ToggleButton>
{
public:
    using RightButtonGuard<juce::ToggleButton>::RightButtonGuard;

protected:
    // A toggle's parameter change is one complete gesture made by the click in the base's
    // mouseUp; an interrupted press must not click, so only the button's state is released.
    void closeInterruptedGesture (const juce::MouseEvent&) override { setState (juce::Button::buttonNormal); }
};
