/*
 * Tests ValidatedValueLabel as KestrimonLook builds it for a ParameterSlider's text box. It covers
 * the number-and-unit check, validate's range message and tolerance, and when slider.textValidator
 * runs. It also covers what Return and Escape do in the editor with the invalid-value hint, and
 * where placeInvalidHint puts the hint. The fixture gives the slider range 20 to 20000 at 440 and
 * a right-hand text box, so the look creates the label as a child that label() finds.
 */
#include "EditorTestSupport.h"
#include "ui/design/KestrimonLook.h"
#include "ui/design/ParameterWidgets.h"
#include "ui/design/ValidatedValueLabel.h"

#include <gtest/gtest.h>

namespace validated_value_label_test
{

using namespace design;
using namespace kestrimon::test;

struct UnitCase
{
    const char* text;
    bool accepted;
};

class NumberAndUnit : public ::testing::TestWithParam<UnitCase> {};

TEST_P (NumberAndUnit, Check)
{
    // Accepted: words such as "Off" or " c " in any case and with spaces, and numbers with known
    // units. Refused: unknown units, non-numbers, empty text, "inf", "nan", overflow, a unit
    // before its number and a repeated unit.
    EXPECT_EQ (passesNumberAndUnitCheck (GetParam().text), GetParam().accepted) << "'" << GetParam().text << "'";
}

INSTANTIATE_TEST_SUITE_P (
    Texts, NumberAndUnit,
    ::testing::Values (UnitCase { "Off", true }, UnitCase { " c ", true }, UnitCase { "CENTRE", true }, UnitCase { "12", true },
                       UnitCase { "12 %", true }, UnitCase { "-3.5dB", true }, UnitCase { "440 Hz", true }, UnitCase { "1.2 kHz", true },
                       UnitCase { "8x", true }, UnitCase { "120 BPM", true }, UnitCase { "-6 db/oct", true }, UnitCase { "250ms", true },
                       UnitCase { "2 k", true }, UnitCase { "1e3 s", true }, UnitCase { "3 q", true }, UnitCase { "50 L", true },
                       UnitCase { "12 dBFS", false }, UnitCase { "abc", false }, UnitCase { "", false }, UnitCase { "inf", false },
                       UnitCase { "nan", false }, UnitCase { "1e999", false }, UnitCase { "Hz 12", false }, UnitCase { "12 % %", false }));

struct LabelFixture : ::testing::Test
{
    LabelFixture()
    {
        // The look is set before the text box style so the look builds the text box. The
        // destructor clears it again.
        slider.setLookAndFeel (&look);
        slider.setRange (20.0, 20000.0);
        slider.setValue (440.0, juce::dontSendNotification);
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 80, 20);
        host.addAndMakeVisible (slider);
        slider.setBounds (10, 10, 300, 20);
    }
    ~LabelFixture() override { slider.setLookAndFeel (nullptr); }

    ValidatedValueLabel& label()
    {
        for (auto* c : slider.getChildren())
            if (auto* l = dynamic_cast<ValidatedValueLabel*> (c))
                return *l;
        // Throwing makes the calling test fail when the look built some other kind of text box.
        throw std::runtime_error ("the look made no validated label");
    }

    // Types text into the open editor and presses a key there, as a user would.
    juce::TextEditor& typeAndPress (const juce::String& text, int key)
    {
        auto& l = label();
        // An editor that is already open is reused, so a second call keeps typing into the same
        // session and its hint.
        if (! l.isBeingEdited())
            l.showEditor();
        auto* editor = l.getCurrentTextEditor();
        // Sends the change notification so the label reacts to the text before the key arrives.
        editor->setText (text, true);
        deliverPendingMessages();
        editor->keyPressed (juce::KeyPress (key));
        deliverPendingMessages();
        return *editor;
    }

    KestrimonLook look;
    DesktopHost host { 500, 200 };
    ParameterSlider slider;
};

TEST_F (LabelFixture, RangeSentenceAndTolerance)
{
    juce::String message;
    EXPECT_FALSE (label().validate ("5 Hz", message));
    // "5 Hz" is below 20, and the message gives both range ends with two decimals.
    EXPECT_EQ (message, "Use 20.00 to 20000.00.");
    // 1e-8 above the maximum still passes but 1e-6 above fails, so the tolerance lies between the
    // two.
    EXPECT_TRUE (label().validate ("20000.00000001", message));
    EXPECT_FALSE (label().validate ("20000.000001", message));
    EXPECT_FALSE (label().validate ("12 dBFS", message));
    EXPECT_EQ (message, "Enter a number and its unit.");
    EXPECT_TRUE (label().validate ("1000 Hz", message)); // no validator: the unit and range checks decide
}

TEST_F (LabelFixture, ValidatorRunsAfterTheUnitCheckAndAnEmptyMessageStillRejects)
{
    int calls = 0;
    slider.textValidator = [&] (const juce::String& text, juce::String& message)
    {
        ++calls;
        if (text.contains ("666"))
        {
            message = "Not that one.";
            return false;
        }
        return ! text.contains ("777");
    };
    juce::String message;
    EXPECT_FALSE (label().validate ("abc", message));
    // "abc" fails the unit check, so the validator is never called.
    EXPECT_EQ (calls, 0);
    EXPECT_FALSE (label().validate ("666 Hz", message));
    EXPECT_EQ (message, "Not that one.");
    message.clear();
    // The validator's false result rejects the text even though it leaves the message empty.
    EXPECT_FALSE (label().validate ("777", message));
    EXPECT_TRUE (message.isEmpty());
    EXPECT_TRUE (label().validate ("500", message));
}

TEST_F (LabelFixture, ReturnWithARefusedTextKeepsTheEditorOpenWithAHint)
{
    typeAndPress ("12 dBFS", juce::KeyPress::returnKey);
    // Return with refused text keeps editing and leaves the slider value unchanged.
    ASSERT_TRUE (label().isBeingEdited());
    ASSERT_NE (label().getHint(), nullptr);
    EXPECT_EQ (label().getHint()->getMessage(), "Enter a number and its unit.");
    // The hint is placed in the host window, and its title is the message with an "Invalid value:
    // " prefix.
    EXPECT_EQ (label().getHint()->getParentComponent(), &host);
    EXPECT_EQ (label().getHint()->getTitle(), "Invalid value: Enter a number and its unit.");
    EXPECT_EQ (slider.getValue(), 440.0);

    // Correcting the text while typing takes the hint down at once; Return commits.
    label().getCurrentTextEditor()->setText ("1000", true);
    deliverPendingMessages();
    EXPECT_EQ (label().getHint(), nullptr);
    typeAndPress ("1000", juce::KeyPress::returnKey);
    EXPECT_FALSE (label().isBeingEdited());
    EXPECT_EQ (slider.getValue(), 1000.0);
}

TEST_F (LabelFixture, EscapeDiscardsTheTextAndTheHint)
{
    // "5" is out of range, so the hint shows the range sentence.
    typeAndPress ("5", juce::KeyPress::returnKey);
    ASSERT_NE (label().getHint(), nullptr);
    EXPECT_EQ (label().getHint()->getMessage(), "Use 20.00 to 20000.00.");
    // Escape closes the editor, drops the hint and keeps 440.
    typeAndPress ("5", juce::KeyPress::escapeKey);
    EXPECT_FALSE (label().isBeingEdited());
    EXPECT_EQ (label().getHint(), nullptr);
    EXPECT_EQ (slider.getValue(), 440.0);
}

struct HintCase
{
    juce::Rectangle<int> label;
    int w, h;
    juce::Rectangle<int> expected;
};

class HintPlacement : public ::testing::TestWithParam<HintCase> {};

TEST_P (HintPlacement, StaysInsideTheHost)
{
    // The hint is 300 × 24 and starts 3 px below the label: 50 + 20 + 3 = 73. It is pushed left to
    // keep 8 px from the right (1000 − 8 − 300 = 692) and at least 8 px from the left. A label at
    // y 780 gives y 768, which ends 8 px above the bottom, and a label at y −40 gives y 8. A 200
    // px host narrows it to 200 − 16 = 184.
    EXPECT_EQ (placeInvalidHint (GetParam().label, GetParam().w, GetParam().h), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, HintPlacement,
    ::testing::Values (HintCase { { 40, 50, 80, 20 }, 1000, 800, { 40, 73, 300, 24 } },   // below the label
                       HintCase { { 900, 50, 80, 20 }, 1000, 800, { 692, 73, 300, 24 } }, // moved left, 8 px remain
                       HintCase { { 2, 50, 80, 20 }, 1000, 800, { 8, 73, 300, 24 } },
                       HintCase { { 40, 780, 80, 20 }, 1000, 800, { 40, 768, 300, 24 } }, // at the bottom: 32 px above it
                       HintCase { { 40, -40, 80, 20 }, 1000, 800, { 40, 8, 300, 24 } },
                       HintCase { { 10, 50, 80, 20 }, 200, 800, { 8, 73, 184, 24 } }));   // narrow host

} // namespace validated_value_label_test
