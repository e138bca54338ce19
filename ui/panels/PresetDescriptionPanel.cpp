/*
 * Shows and runs the description form, and drives the "save preset as" description step. The form
 * lays out its controls from layoutFor in both paint and resized. Save trims the text and hands it
 * to onSave; an empty answer closes the form through cancel, while any other answer is painted as
 * the message. showSavePresetDialog wires onSave to a processor file job and onCancel to
 * dismissing the callout. It pre-fills the editor from initialDescriptionFor.
 */
#include "ui/panels/PresetDescriptionPanel.h"

#include "builder/ContentLocations.h"
#include "core/KestrimonProcessor.h"
#include "state/PresetDescriptions.h"
#include "ui/design/CalloutDismissal.h"
#include "ui/design/DesignFonts.h"
#include "ui/design/Palette.h"
#include "ui/design/ShapeHelpers.h"

namespace
{
constexpr const char* busySentence = "A preset is still loading or saving. Try again.";
} // namespace

// Sizes are reserved from the edges inward: an 18 px margin, a 34 px button row at the bottom, 33
// px for the message, and 62 px for the title and caption. The editor gets the rest. At 400×242:
// save (248,190,134,34), cancel (156,190,84,34), editor (18,80,364,77), message at y 159. Every
// jmin keeps very small sizes from producing negative rectangles.
PresetDescriptionPanel::Layout PresetDescriptionPanel::layoutFor (int w, int h)
{
    Layout l;
    auto inner = juce::Rectangle<int> (0, 0, w, h).reduced (18);
    // Clamps width and height to zero or more before any strip is cut off.
    inner.setSize (juce::jmax (0, inner.getWidth()), juce::jmax (0, inner.getHeight()));
    auto row = inner.removeFromBottom (juce::jmin (34, inner.getHeight()));
    l.saveButton = row.removeFromRight (juce::jmin (134, row.getWidth()));
    row.removeFromRight (juce::jmin (8, row.getWidth()));
    l.cancelButton = row.removeFromRight (juce::jmin (84, row.getWidth()));
    inner.removeFromBottom (juce::jmin (33, inner.getHeight()));
    inner.removeFromTop (juce::jmin (62, inner.getHeight()));
    l.editor = inner;
    const auto textWidth = (float) juce::jmax (0, w - 36);
    l.title = { 18.0f, 16.0f, textWidth, 25.0f };
    l.caption = { 18.0f, 49.0f, textWidth, 22.0f };
    l.message = { 18.0f, (float) l.editor.getBottom() + 2.0f, textWidth, 29.0f };
    return l;
}

PresetDescriptionPanel::PresetDescriptionPanel (const juce::String& presetPath, const juce::String& initialText, bool savePresetMode)
    : title (juce::File::isAbsolutePath (presetPath) ? juce::File (presetPath).getFileNameWithoutExtension() : presetPath)
{
    saveButton.setButtonText (savePresetMode ? "Save preset" : "Save description");
    setName ("Preset description editor");
    for (auto* c : std::initializer_list<juce::Component*> { &editor, &cancelButton, &saveButton })
        addAndMakeVisible (c);

    editor.setName ("Description");
    editor.setMultiLine (true, true);
    editor.setReturnKeyStartsNewLine (true);
    // Typing and pasting stop at maxCharacters.
    editor.setInputRestrictions (maxCharacters);
    editor.setFont (design::getFont (14.0f, false));
    editor.setIndents (9, 7);
    editor.setColour (juce::TextEditor::textColourId, design::currentPalette()[3]);
    // The false flag sets the text without sending a change notification.
    editor.setText (initialText, false);

    cancelButton.onClick = [this] { cancel(); };
    editor.onEscapeKey = [this] { cancel(); };
    saveButton.onClick = [this] { save(); };
    setSize (defaultWidth, defaultHeight);
}

void PresetDescriptionPanel::save()
{
    const auto text = editor.getText().trim();
    // With no onSave, the result is empty, so Save simply closes the form.
    const auto result = onSave ? onSave (text) : juce::String();
    if (result.isEmpty())
    {
        cancel();
        return;
    }
    message = result;
    repaint();
}

void PresetDescriptionPanel::cancel()
{
    if (onCancel)
        onCancel();
}

void PresetDescriptionPanel::lookAndFeelChanged()
{
    const auto colour = design::currentPalette()[3];
    editor.setColour (juce::TextEditor::textColourId, colour);
    // Setting textColourId only affects text typed afterwards, so existing text is recoloured as
    // well after a palette change.
    editor.applyColourToAllText (colour, true);
}

void PresetDescriptionPanel::paint (juce::Graphics& g)
{
    const auto l = layoutFor (getWidth(), getHeight());
    const auto& palette = design::currentPalette();
    g.setColour (palette[1]);
    g.fillPath (design::continuousRoundedRect (getLocalBounds().toFloat(), 5.0f));

    g.setColour (palette[3]);
    g.setFont (design::getFont (16.0f, true));
    g.drawFittedText (title, l.title.toNearestInt(), juce::Justification::centredLeft, 1, 1.0f);
    g.setFont (design::getFont (13.0f, false));
    g.drawText ("Description (optional)", l.caption, juce::Justification::centredLeft, true);

    g.setColour (design::cornerColours[6]);
    g.setFont (design::getFont (11.0f, false));
    // Empty while nothing was refused. A refusal may wrap onto two lines within the 29 px strip.
    g.drawFittedText (message, l.message.toNearestInt(), juce::Justification::centredLeft, 2, 1.0f);
}

void PresetDescriptionPanel::resized()
{
    const auto l = layoutFor (getWidth(), getHeight());
    saveButton.setBounds (l.saveButton);
    cancelButton.setBounds (l.cancelButton);
    editor.setBounds (l.editor);
}

//==============================================================================
juce::String initialDescriptionFor (const juce::File& source)
{
    // A file that does not exist has no description; this includes the default File that
    // showSavePresetDialog passes when it has no source.
    if (! source.existsAsFile())
        return {};
    const auto factory = getFactoryPresetsFolder();
    const auto location = getPresetDescriptionLocation (source, factory);
    DescriptionTable stored;
    if (readDescriptionsFile (location.file, stored))
        if (const auto text = stored.find (location.key))
            return *text;
    return getFactoryDescription (source, factory);
}

void showSavePresetDialog (juce::Component& owner, juce::Component& anchor, KestrimonProcessor& processor, const juce::File& presetFile,
                           bool sound, std::function<void()> onClosed, design::CalloutPlacement placement,
                           std::function<void()> onSaved)
{
    const auto active = processor.getActivePresetFile();
    // The pre-fill comes from the target file when it already exists (overwrite). Otherwise it
    // comes from the active preset, but only when that is an absolute path.
    const auto source = presetFile.existsAsFile() ? presetFile : juce::File::isAbsolutePath (active) ? juce::File (active) : juce::File();

    auto panel = std::make_unique<PresetDescriptionPanel> (presetFile.getFullPathName(), initialDescriptionFor (source), true);
    auto* form = panel.get();
    form->onSave = [&processor, presetFile, sound, onSaved] (const juce::String& text) -> juce::String {
        // A refused job returns the busy sentence, which keeps the form open. onSaved runs only
        // after acceptance.
        if (! processor.requestFileJob (presetFile, true, true, sound, text))
            return busySentence;
        if (onSaved)
            onSaved();
        return {};
    };
    // The SafePointer skips the dismissal when the form is already gone. onClosed still runs.
    form->onCancel = [safe = juce::Component::SafePointer<juce::Component> (form), onClosed] {
        if (auto* c = safe.getComponent())
            design::dismissEnclosingCallout (*c);
        if (onClosed)
            onClosed();
    };

    juce::Component* origin = &owner;
    // The callout is hosted by the enclosing plugin editor when there is one, and the anchor's
    // bounds are converted into that component's coordinates.
    if (dynamic_cast<juce::AudioProcessorEditor*> (&owner) == nullptr)
        if (auto* editor = owner.findParentComponentOfClass<juce::AudioProcessorEditor>())
            origin = editor;
    const auto area = origin->getLocalArea (&anchor, anchor.getLocalBounds());
    design::launchCallout (std::move (panel), area, origin, &owner.getLookAndFeel(), placement);
}
