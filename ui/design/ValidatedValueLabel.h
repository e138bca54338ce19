#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A slider's value text box that refuses typed text instead of clamping it: the text must be a
    number with a known unit, pass the slider's own validator (ParameterSlider) and lie in the
    slider's range. A refused text keeps the editor open with a warning outline and a one-line
    hint below the label. Message thread. */
namespace design
{
/** The small rounded note under a refused value box. */
class InvalidHint : public juce::Component
{
public:
    explicit InvalidHint (juce::String message);
    const juce::String& getMessage() const noexcept { return message; }
    void paint (juce::Graphics&) override;

private:
    juce::String message;
};

/** Leading decimal number (sign, point, exponent) followed by nothing or one of the unit words
    %, hz, khz, k, bpm, db, ms, s, x, q, l, r, db/oct (any case); "off", "c" and "centre" pass
    too. Non-finite numbers are refused. */
bool passesNumberAndUnitCheck (const juce::String& text);

extern const char* const numberAndUnitMessage; // "Enter a number and its unit."

/** Where a hint of the label's bounds (in host coordinates) goes in a host of that size. */
juce::Rectangle<int> placeInvalidHint (juce::Rectangle<int> labelInHost, int hostWidth, int hostHeight) noexcept;

class ValidatedValueLabel : public juce::Label
{
public:
    /** The slider owns the label; the label only refers to it. */
    explicit ValidatedValueLabel (juce::Slider& owner);
    ~ValidatedValueLabel() override;

    /** The three checks in order; on false, message holds the sentence to show. */
    bool validate (const juce::String& text, juce::String& message) const;

    /** The hint on show, or nullptr. */
    InvalidHint* getHint() const noexcept { return hint.get(); }

    void lookAndFeelChanged() override;

protected:
    juce::TextEditor* createEditorComponent() override;
    void textEditorTextChanged (juce::TextEditor&) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    void textEditorEscapeKeyPressed (juce::TextEditor&) override;
    void textEditorFocusLost (juce::TextEditor&) override;

private:
    void showInvalidHint (juce::TextEditor&, const juce::String& message);
    void takeHintDown();

    juce::Slider& slider;
    std::unique_ptr<InvalidHint> hint;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValidatedValueLabel)
};
} // namespace design
