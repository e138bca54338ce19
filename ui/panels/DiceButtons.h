#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The two randomisation buttons: a die with five pips and a row of waveform bars over an
    arrow, on the toolkit's icon-button background, drawn in design::buttonTextColour of the
    toggle amount (40 % alpha when disabled). What a click does is the owner's choice.
    Message thread (painting may run on the OpenGL thread under the message-thread lock). */
class DiceButton : public juce::Button
{
public:
    explicit DiceButton (const juce::String& name);

    /** The die's square in bounds at a press amount 0..1: side min(shorter side − 6, 24),
        centred, sunk by press and shrunk by 2 × press. */
    static juce::Rectangle<float> dieBounds (juce::Rectangle<float> bounds, float press) noexcept;

    void paintButton (juce::Graphics&, bool, bool) override;
};

namespace design
{
class RandomIRButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;
    void paintButton (juce::Graphics&, bool, bool) override;
};
} // namespace design
