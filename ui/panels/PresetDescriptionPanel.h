#pragma once

#include "ui/design/Callouts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class KestrimonProcessor;

/** The small form in which the user writes a preset's free-text description: the preset's name
    as a heading, a multi-line field of at most 1,024 characters, a red line for refusals and
    two buttons. It serves two flows: saving a preset under a new name (button "Save preset",
    shown in a callout by showSavePresetDialog) and editing a listed preset's description
    (button "Save description", shown by the preset bank panel over its page).

    Message thread only. */
class PresetDescriptionPanel : public juce::Component
{
public:
    static constexpr int maxCharacters = 1024;
    static constexpr int defaultWidth = 400, defaultHeight = 242;

    /** Named rectangles of the form for a size. */
    struct Layout
    {
        juce::Rectangle<int> saveButton, cancelButton, editor;
        juce::Rectangle<float> title, caption, message;
    };
    static Layout layoutFor (int width, int height);

    PresetDescriptionPanel (const juce::String& presetPath, const juce::String& initialText, bool savePresetMode);

    /** Given the trimmed text: empty when saved (the panel then cancels itself, which closes
        it), else a sentence the panel shows while it stays open. */
    std::function<juce::String (const juce::String&)> onSave;
    /** The panel is to close. */
    std::function<void()> onCancel;

    void save();
    void cancel();

    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getMessage() const noexcept { return message; }

    void lookAndFeelChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    // The form's controls, for the tests.
    juce::TextEditor editor;
    juce::TextButton cancelButton { "Cancel" }, saveButton;

private:
    juce::String title, message;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetDescriptionPanel)
};

/** The description step of "Save preset as": shows a PresetDescriptionPanel in save mode in a
    callout from the owner's editor, pointing at the anchor button, pre-filled with the
    description of the chosen file when it exists, else of the active preset (its stored
    description, else its factory-bank description). Saving asks the processor for a save job
    of presetFile with the description; when accepted it calls onSaved and closes, otherwise the
    panel shows "A preset is still loading or saving. Try again." and stays. Closing (Cancel,
    Escape, or after a save) dismisses the callout, then calls onClosed. Message thread. */
void showSavePresetDialog (juce::Component& owner, juce::Component& anchor, KestrimonProcessor&, const juce::File& presetFile,
                           bool sound, std::function<void()> onClosed, design::CalloutPlacement,
                           std::function<void()> onSaved);

/** The text a description step starts with for a source preset file (empty when it does not
    exist): its stored description, else the factory bank's. */
juce::String initialDescriptionFor (const juce::File& source);
