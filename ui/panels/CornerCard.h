#pragma once

#include "builder/CornerSource.h"
#include "state/EditorQueries.h"
#include "ui/design/IconButtons.h"
#include "ui/design/ParameterWidgets.h"
#include "ui/panels/DiceButtons.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class KestrimonProcessor;

/** The editor's panel for one corner (A..H): its impulse name, peak overview with the trimmed
    range and shape curve, loading or error sentence, freeze dot, dice and lock, three vertical
    sliders (stretch, harmonics, volume) and two filter knobs.

    A drop of one audio file, or a file picked in the chooser that a click outside the waveform
    opens, becomes the processor's corner-source request; the card then learns the outcome only
    by polling (refresh, once per frame) and repaints only when a fingerprint of what it shows
    changes. A click in the waveform box opens the corner's shape editor in a callout.

    Message thread only; the processor getters it calls take the corners lock for a copy. */
class CornerCard : public juce::Component,
                   public juce::FileDragAndDropTarget,
                   public juce::SettableTooltipClient
{
public:
    CornerCard (KestrimonProcessor&, int cornerIndex);
    ~CornerCard() override;

    /** Per-frame poll. Returns true when the fingerprint changed and the card asked for a repaint. */
    bool refresh();

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** Builds the shape editor for a corner; the editor wires it. Without one a click in the
        waveform box does nothing. The callout owns what it returns. */
    std::function<std::unique_ptr<juce::Component> (int corner)> makeShapeEditor;

    /** How file choosers are shown: the framework's native asynchronous dialog, unless a test
        answers instead. It gets the chooser and its title; the answer function takes the chosen
        file (none: cancelled) and may be called later or never. Process-wide; message thread. */
    using ChooserLauncher = std::function<void (juce::FileChooser&, const juce::String& title, std::function<void (const juce::File&)> answer)>;
    static ChooserLauncher& chooserLauncher();

    //==============================================================================
    // Pure pieces, shared with the tests.

    /** Exactly one path whose extension is an audio type the loader reads (any case). */
    static bool isAcceptableDrop (const juce::StringArray& files);
    static juce::String stretchText (double value);
    /** A corner filter's value text, shared with the shape editor: "Off" at the filter's bypass
        end (a high-pass at 20 Hz or below, a low-pass at 19,999 Hz or above); from 1,000 Hz
        the kilohertz with one decimal and "k" (2.5k); below, the whole hertz (440). */
    static juce::String filterText (double value, bool highpass);
    /** Typed text: "off" alone (any case) is the bypass end (20 Hz high-pass, 20 kHz low-pass);
        containing "k" multiplies the leading number by 1,000. */
    static double filterFromText (const juce::String&, bool highpass);

    /** The repaint fingerprint of what a card shows. */
    static uint64_t fingerprint (const CornerView&, const std::vector<IRShapePoint>& shape, const std::array<float, 4>& startEndFreezeLock);

    /** The peak bars over r: one bar per three units (at most 256), shaped by the curve,
        bright inside the trimmed range. */
    static void drawPeakOverview (juce::Graphics&, juce::Rectangle<float> r, const std::array<float, CornerSource::overviewSize>& peaks,
                                  juce::Colour, float start, float end, const std::vector<IRShapePoint>& shape);

    int getCornerIndex() const noexcept { return cornerIndex; }
    bool isDragHovering() const noexcept { return dragHover; }
    juce::Rectangle<int> getWaveformBox() const noexcept { return { 12, 47, getWidth() - 116, 64 }; }
    juce::Component* getOpenShapeEditor() const noexcept { return shapeEditor.getComponent(); }

    DiceButton& getDiceButton() noexcept { return diceButton; }
    design::LockButton& getLockButton() noexcept { return lockButton; }
    ParameterSlider& getStretchSlider() noexcept { return stretchSlider; }
    ParameterSlider& getHarmonicsSlider() noexcept { return harmonicsSlider; }
    ParameterSlider& getVolumeSlider() noexcept { return volumeSlider; }
    ParameterSlider& getHighpassSlider() noexcept { return highpassSlider; }
    ParameterSlider& getLowpassSlider() noexcept { return lowpassSlider; }

private:
    void openShapeEditor();
    void openFileChooser();
    juce::String id (const char* base) const { return base + juce::String (cornerIndex + 1); }

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    KestrimonProcessor& processor;
    const int cornerIndex;
    bool dragHover = false;
    uint64_t redrawFingerprint = 0;
    juce::Component::SafePointer<juce::Component> shapeEditor;
    std::unique_ptr<juce::FileChooser> chooser;
    DiceButton diceButton { "Randomize this impulse from the sample folder" };
    ParameterSlider stretchSlider, harmonicsSlider, volumeSlider;
    ParameterSlider highpassSlider, lowpassSlider;
    design::LockButton lockButton;
    std::unique_ptr<ButtonAttachment> lockAttachment;
    std::unique_ptr<SliderAttachment> highpassAttachment, lowpassAttachment, stretchAttachment, harmonicsAttachment, volumeAttachment;

    JUCE_DECLARE_WEAK_REFERENCEABLE (CornerCard)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CornerCard)
};
