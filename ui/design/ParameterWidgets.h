#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** The slider and toggle through which every panel edits a processor parameter. Both are the
    framework's widgets with one guard: a press, drag or release during which the right button is
    held never reaches the base class, because right clicks belong to the editor (modulation
    popover). A left drag that the right button interrupts stops there and its gesture is closed
    (at the latest at the next press); the real release is dropped. Message thread. */
class ParameterSlider : public juce::Slider
{
public:
    using juce::Slider::Slider;

    /** Consulted by the value text box after its number-and-unit check: true accepts the text;
        false rejects it with the sentence left in message. Empty: no extra check. */
    std::function<bool (const juce::String& text, juce::String& message)> textValidator;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    bool baseGestureOpen = false;
};

class ParameterToggle : public juce::ToggleButton
{
public:
    using juce::ToggleButton::ToggleButton;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    bool baseGestureOpen = false;
};
