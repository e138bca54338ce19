/*
 * Validates text typed into a slider's value label before it is committed. validate runs three
 * checks in order: passesNumberAndUnitCheck for the text's shape, a ParameterSlider's own
 * validator if it has one, then the slider's parsed value against its range. Return and focus loss
 * commit only valid text; otherwise an InvalidHint is placed by placeInvalidHint in the editor or
 * top-level component. Typing valid text removes the hint, and Escape cancels. The label owns the
 * hint and takes it down before replacing it and when destroyed.
 */
#include "ui/design/ValidatedValueLabel.h"

#include "ui/design/DesignFonts.h"
#include "ui/design/Palette.h"
#include "ui/design/ParameterWidgets.h"
#include "ui/design/ShapeHelpers.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <cmath>
#include <cstdlib>

namespace design
{
const char* const numberAndUnitMessage = "Enter a number and its unit.";

namespace
{
// The corner warning colour darkened by 0.35: each channel × 1 / 1.35, alpha kept.
juce::Colour darkenedWarning()
{
    const auto c = cornerColours[6];
    const auto f = 1.0f / 1.35f;
    return juce::Colour::fromFloatRGBA (c.getFloatRed() * f, c.getFloatGreen() * f, c.getFloatBlue() * f, c.getFloatAlpha());
}
} // namespace

bool passesNumberAndUnitCheck (const juce::String& text)
{
    const auto trimmed = text.trim();
    // These words pass before any number check, whatever their case.
    if (trimmed.equalsIgnoreCase ("off") || trimmed.equalsIgnoreCase ("c") || trimmed.equalsIgnoreCase ("centre"))
        return true;

    // strtod consumes what the C decimal conversion does, words for infinity and NaN included,
    // and says where it stopped; the text is ASCII wherever a number can be.
    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    const auto value = std::strtod (utf8.c_str(), &end);
    // Rejects text with no leading number, and infinite or NaN values.
    if (end == utf8.c_str() || ! std::isfinite (value))
        return false;

    static const juce::StringArray units { "", "%", "hz", "khz", "k", "bpm", "db", "ms", "s", "x", "q", "l", "r", "db/oct" };
    // What follows the number must be one of these units or nothing once trimmed and lower-cased.
    // "12 kHz" and "-3dB" pass; "12 kHz!" fails.
    const auto unit = juce::String::fromUTF8 (end).trim().toLowerCase();
    return units.contains (unit);
}

juce::Rectangle<int> placeInvalidHint (juce::Rectangle<int> label, int w, int h) noexcept
{
    // The hint is at most 300 wide with 8 px margins, so a 200-wide host gives a width of 184.
    const auto width = juce::jmin (300, w - 16);
    // The left edge is kept within [8, w − width − 8]. With w = 600 and width 300, a label at x =
    // 500 puts the hint at 292.
    const auto x = label.getX() < 8 ? 8 : juce::jmin (label.getX(), w - width - 8);
    const auto below = label.getBottom() + 3;
    // The hint sits 3 px below the label but stays within 32 px of the host's bottom. A label
    // bottom of 590 in a 600-high host gives y = 568.
    const auto y = below < 8 ? 8 : juce::jmin (below, h - 32);
    return { x, y, width, 24 };
}

InvalidHint::InvalidHint (juce::String m) : message (std::move (m))
{
    // Clicks pass through, so the hint never blocks what lies under it.
    setInterceptsMouseClicks (false, false);
    setTitle ("Invalid value: " + message);
}

void InvalidHint::paint (juce::Graphics& g)
{
    const auto local = getLocalBounds().toFloat();
    // The outline is inset half a pixel, and its size is clamped at 0 for tiny bounds.
    const juce::Rectangle<float> r { local.getX() + 0.5f, local.getY() + 0.5f,
                                     juce::jmax (0.0f, local.getWidth() - 1.0f), juce::jmax (0.0f, local.getHeight() - 1.0f) };
    const auto shape = continuousRoundedRect (r, 5.0f);
    g.setColour (panelColour());
    g.fillPath (shape);
    // A faint warning tint is laid over the panel colour.
    g.setColour (cornerColours[6].withAlpha (0.1f));
    g.fillPath (shape);

    g.setColour (textColour());
    g.setFont (design::getFont (10.0f, false));
    const auto b = getLocalBounds();
    g.drawText (message, b.getX() + 8, b.getY() + 2, juce::jmax (0, b.getWidth() - 16), juce::jmax (0, b.getHeight() - 4),
                juce::Justification::centredLeft, true);
}

ValidatedValueLabel::ValidatedValueLabel (juce::Slider& owner) : juce::Label ({}, {}), slider (owner)
{
    setJustificationType (juce::Justification::centred);
    setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    setBorderSize ({ 0, 0, 0, 0 });
    setFont (design::getFont (13.0f, false));
    lookAndFeelChanged();
}

ValidatedValueLabel::~ValidatedValueLabel()
{
    takeHintDown();
}

void ValidatedValueLabel::lookAndFeelChanged()
{
    juce::Label::lookAndFeelChanged();
    // Theme colours are re-read on each look change, so the label and its editor follow the theme.
    setColour (juce::Label::textColourId, textColour());
    setColour (juce::TextEditor::textColourId, textColour());
    setColour (juce::TextEditor::backgroundColourId, backgroundColour());
}

bool ValidatedValueLabel::validate (const juce::String& text, juce::String& message) const
{
    if (! passesNumberAndUnitCheck (text))
    {
        message = numberAndUnitMessage;
        return false;
    }

    // Only a ParameterSlider can add a check, and its message is used as it stands.
    if (auto* ps = dynamic_cast<const ParameterSlider*> (&slider); ps != nullptr && ps->textValidator)
        if (! ps->textValidator (text, message))
            return false;

    const auto value = slider.getValueFromText (text);
    const auto lo = slider.getMinimum(), hi = slider.getMaximum();
    // The 1e-7 tolerance lets edge values pass: a maximum of 1 accepts 1.00000005. The message
    // shows two decimals, such as "Use 0.00 to 1.00."
    if (! std::isfinite (value) || value < lo - 1e-7 || value > hi + 1e-7)
    {
        message = "Use " + juce::String (lo, 2) + " to " + juce::String (hi, 2) + ".";
        return false;
    }
    return true;
}

juce::TextEditor* ValidatedValueLabel::createEditorComponent()
{
    auto* created = juce::Label::createEditorComponent();
    created->setFont (design::getFont (12.0f, false));
    return created;
}

void ValidatedValueLabel::textEditorTextChanged (juce::TextEditor& textEditor)
{
    juce::String message;
    // Invalid typing changes nothing here; the hint and outline stay until Return or focus loss.
    if (validate (textEditor.getText(), message))
    {
        takeHintDown();
        textEditor.setColour (juce::TextEditor::focusedOutlineColourId, textColour());
    }
}

void ValidatedValueLabel::textEditorReturnKeyPressed (juce::TextEditor& textEditor)
{
    juce::String message;
    if (validate (textEditor.getText(), message))
    {
        takeHintDown();
        hideEditor (false); // the label commits the text to the slider
    }
    else
    {
        showInvalidHint (textEditor, message);
    }
}

void ValidatedValueLabel::textEditorEscapeKeyPressed (juce::TextEditor&)
{
    takeHintDown();
    hideEditor (true);
}

void ValidatedValueLabel::textEditorFocusLost (juce::TextEditor& textEditor)
{
    // When the slider is not showing, the edit is discarded instead of validated. Otherwise focus
    // loss acts like Return.
    if (! slider.isShowing())
    {
        takeHintDown();
        hideEditor (true);
        return;
    }
    textEditorReturnKeyPressed (textEditor);
}

void ValidatedValueLabel::showInvalidHint (juce::TextEditor& textEditor, const juce::String& message)
{
    // The warning outline and the accessibility description both carry the problem.
    textEditor.setColour (juce::TextEditor::focusedOutlineColourId, darkenedWarning());
    textEditor.setDescription (message);

    juce::Component* host = findParentComponentOfClass<juce::AudioProcessorEditor>();
    if (host == nullptr)
        host = getTopLevelComponent();
    // The hint needs a host other than the label itself.
    if (host == nullptr || host == this)
        return;

    // Any previous hint is removed first, so only one shows.
    takeHintDown();
    hint = std::make_unique<InvalidHint> (message);
    host->addAndMakeVisible (*hint);
    // The label's bounds are converted into host coordinates before the hint is placed.
    hint->setBounds (placeInvalidHint (host->getLocalArea (getParentComponent(), getBounds()), host->getWidth(), host->getHeight()));
    hint->toFront (false);
}

void ValidatedValueLabel::takeHintDown()
{
    hint.reset(); // the component removes itself from its parent
}
} // namespace design
