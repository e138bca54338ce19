/*
 * Tests that ParameterSlider and ParameterToggle, attached to a real processor's "mix" and
 * "sequence" parameters, move their parameter only for the left mouse button and report host
 * gestures in begin/end pairs. The tests also check that masterValues::format and
 * masterValues::parse turn values into text and back by parameter index. The fixture lays both
 * widgets out in a DesktopHost, binds them with value-tree attachments and registers one
 * HostRecorder per parameter as a processor listener, removing both in its destructor. Mouse
 * events go straight to the component through press, drag and release, so no real pointer is
 * involved.
 */
#include "EditorTestSupport.h"
#include "core/KestrimonProcessor.h"
#include "ui/design/MasterValueText.h"
#include "ui/design/ParameterWidgets.h"

#include <gtest/gtest.h>

namespace parameter_widgets_test
{

using namespace kestrimon::test;

// Counts the host-visible gestures and value changes of one parameter of a real processor.
struct HostRecorder : juce::AudioProcessorListener
{
    explicit HostRecorder (int index) : parameterIndex (index) {}
    // The bool comparison adds 1 only for this recorder's parameter, so callbacks for every other
    // parameter of the processor add 0.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changes += index == parameterIndex; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begins += index == parameterIndex; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ends += index == parameterIndex; }

    // A processor listener hears every parameter, so this index filters the three counters down to
    // one parameter.
    const int parameterIndex;
    int begins = 0, ends = 0, changes = 0;
};

struct WidgetFixture : ::testing::Test
{
    WidgetFixture()
    {
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        host.addAndMakeVisible (slider);
        host.addAndMakeVisible (toggle);
        slider.setBounds (0, 0, 200, 20);
        toggle.setBounds (0, 40, 100, 20);
        // Both recorders must be removed again before they are destroyed; the destructor body does
        // this before any member is torn down.
        static_cast<juce::AudioProcessor&> (processor).addListener (&mixHost);
        static_cast<juce::AudioProcessor&> (processor).addListener (&sequenceHost);
    }
    ~WidgetFixture() override
    {
        static_cast<juce::AudioProcessor&> (processor).removeListener (&mixHost);
        static_cast<juce::AudioProcessor&> (processor).removeListener (&sequenceHost);
    }

    float mix() const { return processor.getRawParameter ("mix"); }
    // The raw value is compared with 0.5 to turn the toggle parameter into on or off.
    bool sequence() const { return processor.getRawParameter ("sequence") > 0.5f; }
    // Looks the parameter up by its ID and returns the index the processor listener callbacks
    // report.
    static int indexOf (juce::AudioProcessorValueTreeState& s, const char* id) { return s.getParameter (id)->getParameterIndex(); }

    // Declaration order matters: the processor and both widgets must exist before the attachments
    // and recorders below, which read the processor's parameter state and bind to the widgets.
    KestrimonProcessor processor;
    DesktopHost host;
    ParameterSlider slider;
    ParameterToggle toggle { "Sequencer" };
    juce::AudioProcessorValueTreeState::SliderAttachment mixAttachment { processor.getParameterState(), "mix", slider };
    juce::AudioProcessorValueTreeState::ButtonAttachment sequenceAttachment { processor.getParameterState(), "sequence", toggle };
    HostRecorder mixHost { indexOf (processor.getParameterState(), "mix") };
    HostRecorder sequenceHost { indexOf (processor.getParameterState(), "sequence") };
};

// The press point is also passed as the mouse-down position, so the slider measures drags from it.
void press (juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods) { c.mouseDown (mouseEventOn (c, at, mods, at)); }
// The event sits at the target point with the original press point as its down position, so the
// drag distance is to minus from.
void drag (juce::Component& c, juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods) { c.mouseDrag (mouseEventOn (c, to, mods, from, true)); }
void release (juce::Component& c, juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods) { c.mouseUp (mouseEventOn (c, to, mods, from, true)); }

TEST_F (WidgetFixture, LeftDragMovesTheParameterInOneGesture)
{
    const auto before = mix();
    // On the 200 px horizontal slider, moving from x 20 to x 150 raises the value, all inside one
    // begin/end pair.
    press (slider, { 20, 10 }, leftButton);
    drag (slider, { 20, 10 }, { 150, 10 }, leftButton);
    release (slider, { 20, 10 }, { 150, 10 }, leftButton);
    EXPECT_GT (mix(), before);
    EXPECT_EQ (mixHost.begins, 1);
    EXPECT_EQ (mixHost.ends, 1);
    EXPECT_GT (mixHost.changes, 0);
}

TEST_F (WidgetFixture, RightPressDragAndReleaseChangeNothingAndStartNoGesture)
{
    const auto before = mix();
    // Right-button press, drag and release must leave the value alone and never open a gesture, so
    // begins stays 0.
    press (slider, { 20, 10 }, rightButton);
    drag (slider, { 20, 10 }, { 180, 10 }, rightButton);
    release (slider, { 20, 10 }, { 180, 10 }, rightButton);
    EXPECT_EQ (mix(), before);
    EXPECT_EQ (mixHost.begins, 0);
    EXPECT_EQ (mixHost.changes, 0);

    const auto wasOn = sequence();
    press (toggle, { 10, 10 }, rightButton);
    release (toggle, { 10, 10 }, { 10, 10 }, rightButton);
    EXPECT_EQ (sequence(), wasOn);
    EXPECT_EQ (sequenceHost.begins, 0);
}

TEST_F (WidgetFixture, RightButtonJoiningALeftDragStopsTheValueAndEndsTheGesture)
{
    press (slider, { 20, 10 }, leftButton);
    drag (slider, { 20, 10 }, { 100, 10 }, leftButton);
    const auto atInterruption = mix();
    // Once the right button joins, further movement to x 190 must not move the value beyond what
    // the left drag reached at x 100.
    drag (slider, { 20, 10 }, { 190, 10 }, bothButtons);
    release (slider, { 20, 10 }, { 190, 10 }, bothButtons); // left released while right is held
    // After both releases the one gesture is closed exactly once, even though two releases
    // arrived.
    release (slider, { 20, 10 }, { 190, 10 }, rightButton);
    EXPECT_EQ (mix(), atInterruption);
    EXPECT_EQ (mixHost.begins, 1);
    EXPECT_EQ (mixHost.ends, 1);
}

TEST_F (WidgetFixture, AGestureWhoseReleaseWasMissedEndsAtTheNextPress)
{
    press (slider, { 20, 10 }, leftButton);
    drag (slider, { 20, 10 }, { 60, 10 }, leftButton);
    ASSERT_EQ (mixHost.begins, 1);
    ASSERT_EQ (mixHost.ends, 0); // the release never arrived
    // A later press, even with the right button, closes the open gesture (ends becomes 1) without
    // starting a new one.
    press (slider, { 30, 10 }, rightButton);
    EXPECT_EQ (mixHost.ends, 1);
    EXPECT_EQ (mixHost.begins, 1);
}

TEST_F (WidgetFixture, ToggleInterruptedByTheRightButtonDoesNotFlip)
{
    const auto wasOn = sequence();
    press (toggle, { 10, 10 }, leftButton);
    // A release that reports both buttons cancels the click: the parameter keeps its value and the
    // button returns to buttonNormal.
    release (toggle, { 10, 10 }, { 10, 10 }, bothButtons);
    EXPECT_EQ (sequence(), wasOn);
    EXPECT_EQ (toggle.getState(), juce::Button::buttonNormal);

    press (toggle, { 10, 10 }, leftButton);
    // A clean left click then flips the parameter in one gesture pair, so the cancelled click left
    // no state behind.
    release (toggle, { 10, 10 }, { 10, 10 }, leftButton);
    EXPECT_NE (sequence(), wasOn);
    EXPECT_EQ (sequenceHost.begins, 1);
    EXPECT_EQ (sequenceHost.ends, 1);
}

struct FormatCase
{
    // Selects which master value's unit and precision format uses.
    int index;
    double value;
    const char* text;
};

class MasterValueFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P (MasterValueFormat, Text)
{
    // Rounding examples from the table: index 7 gives 0.125 as "13 %", and index 9 keeps 999.994
    // as "999.99 Hz" but shows 1500 as "1.50 kHz".
    EXPECT_EQ (masterValues::format (GetParam().index, GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P (
    Table, MasterValueFormat,
    ::testing::Values (FormatCase { 7, 0.125, "13 %" }, FormatCase { 9, 1500.0, "1.50 kHz" }, FormatCase { 9, 440.0, "440.00 Hz" },
                       FormatCase { 9, 999.994, "999.99 Hz" }, FormatCase { 0, 0.5, "0.50 s" }, FormatCase { 1, 2.0, "2.00 x" },
                       FormatCase { 2, 1.234, "1.23 s" }, FormatCase { 3, 0.005, "1 %" }, FormatCase { 8, 12.34, "12.3 ms" },
                       FormatCase { 10, 1.0, "100 %" }));

struct ParseCase
{
    int index;
    const char* text;
    double value;
};

class MasterValueParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P (MasterValueParse, Value)
{
    // Index 9 reads a "k" suffix in any case as times 1000, so "1.5k" and "1.5 KHz" both give
    // 1500. Index 10 reads a bare "50" as the fraction 0.5.
    EXPECT_NEAR (masterValues::parse (GetParam().index, GetParam().text), GetParam().value, 1e-9);
}

INSTANTIATE_TEST_SUITE_P (
    Table, MasterValueParse,
    ::testing::Values (ParseCase { 9, "1.5k", 1500.0 }, ParseCase { 9, "1.5 KHz", 1500.0 }, ParseCase { 9, "440 Hz", 440.0 },
                       ParseCase { 7, "13 %", 0.13 }, ParseCase { 10, "50", 0.5 }, ParseCase { 0, "2.5 s", 2.5 },
                       ParseCase { 8, "12.3 ms", 12.3 }));

} // namespace parameter_widgets_test
