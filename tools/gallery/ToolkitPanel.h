#pragma once

#include "GalleryWindow.h"
#include "ui/design/IconButtons.h"
#include "ui/design/ParameterWidgets.h"
#include "ui/design/ValidatedValueLabel.h"
#include "ui/panels/DiceButtons.h"
#include "ui/shell/KestrimonEditor.h"

#include <juce_audio_processors/juce_audio_processors.h>

class KestrimonProcessor;

/** The design toolkit on one panel: the eight corner glyphs and a blend, the icon and dice
    buttons enabled, toggled and disabled, a parameter slider and toggle bound to the processor,
    a value box's invalid hint, chevrons, a check mark and both typefaces. */
class ToolkitPanel : public GalleryPanel
{
public:
    explicit ToolkitPanel (KestrimonProcessor&);
    ~ToolkitPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    std::vector<ProbePoint> getProbePoints() const override;

    static juce::Rectangle<float> glyphBounds (int cell) noexcept;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    design::LockButton lockOpen, lockLocked, lockDisabled;
    design::FolderButton folder { "Sample folder" };
    KestrimonEditor::BackArrowButton back { "Back" };
    KestrimonEditor::HistoryArrowButton undo { false }, redo { true };
    DiceButton dice { "Randomize sequence" }, diceDisabled { "Randomize this impulse" };
    design::RandomIRButton randomIR { "Random IR" };
    ParameterSlider mix;
    ParameterToggle sequencer { "Sequencer" };
    design::InvalidHint hint { "Enter a number and its unit." };
    std::unique_ptr<SliderAttachment> mixAttachment;
    std::unique_ptr<ButtonAttachment> lockAttachment, sequencerAttachment;
};
