#pragma once

#include "ui/design/ParameterWidgets.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>
#include <utility>

class KestrimonProcessor;

/** A corner's sample trim as a horizontal pill bar: the two endpoints ("start" n and "end" n,
    fractions of the source) are dragged with the mouse; a double-click restores the whole
    sample. The end stays at least 0.001 after the start. Each drag is one host gesture on the
    dragged parameter, ended at the release, at a slot change or when the bar is destroyed
    mid-drag. The builder notices the new trims and rebuilds the corner off the audio thread.
    Message thread only; raw parameter reads are lock-free. */
class SampleTrimBar : public juce::Component, public juce::SettableTooltipClient
{
public:
    SampleTrimBar (KestrimonProcessor&, int slot);
    ~SampleTrimBar() override;

    static constexpr float minimumLength = 0.001f;

    /** The range as drawn: at least minimumLength wide and never reversed, whatever is stored
        (nothing is written). */
    static std::pair<float, float> trimRange (const KestrimonProcessor&, int slot);
    /** Where a proposed start (isEnd false) or end lands against the other stored value: end in
        [start + minimumLength, 1], start in [0, end - minimumLength]. */
    static float constrainTrim (const KestrimonProcessor&, int slot, bool isEnd, float x);

    std::pair<float, float> getTrimRange() const { return trimRange (processor, slot); }
    float constrainTrim (bool isEnd, float x) const { return constrainTrim (processor, slot, isEnd, x); }
    /** Shows another corner; a running drag's gesture is ended first. */
    void setSlot (int slot);
    int getSlot() const noexcept { return slot; }
    /** -1 at rest, 0 start, 1 end while dragging. */
    int getActiveHandle() const noexcept { return activeHandle; }

    /** Colour of the bar; empty: the corner's colour. */
    std::function<juce::Colour()> colourSource;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    float fractionAt (float x) const noexcept;
    float raw (const juce::String& id) const;
    void setActive (float fraction);
    void endGesture();
    juce::RangedAudioParameter* parameter (const juce::String& id) const;

    KestrimonProcessor& processor;
    int slot = 0;
    int activeHandle = -1;
    juce::String startId, endId;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleTrimBar)
};

/** The start or end trim as a text-editable slider whose snapping keeps the trim bar's rule. */
class SampleTrimSlider : public ParameterSlider
{
public:
    SampleTrimSlider (SampleTrimBar& bar, bool endSlider) : trimBar (bar), isEnd (endSlider) {}

    double snapValue (double value, juce::Slider::DragMode) override { return trimBar.constrainTrim (isEnd, (float) value); }

private:
    SampleTrimBar& trimBar;
    const bool isEnd;
};
