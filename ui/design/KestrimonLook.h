#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The look-and-feel every component of the editor uses. Colours come from the palette of the
    painting thread's theme at the time of drawing, so one look serves the message thread, the
    OpenGL thread and video frames in different themes. Message thread (drawing also on the
    OpenGL thread under the message-thread lock). */
class KestrimonLook : public juce::LookAndFeel_V4
{
public:
    KestrimonLook();

    /** Every slider's value box is a design::ValidatedValueLabel owned by the slider. */
    juce::Label* createSliderTextBox (juce::Slider&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
};
