/*
 * Drives the IR shape editor for slot index 0 through mouse events, button clicks, slider text and
 * snapshots, then checks the processor it edits. ShapeFixture places a 760 by 448 editor on a
 * desktop host with the look applied, and the look creates the validated value boxes inside the
 * sliders. A table of point sequences replays steps and compares the stored shape, the selection
 * and whether the builder was woken. Further tests cover slot navigation, colour cross-fades, trim
 * limits, text conversion, global BPM sync, opening in a callout and the timer that follows shapes
 * changed elsewhere.
 */
#include "EditorTestSupport.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/KestrimonLook.h"
#include "ui/design/Palette.h"
#include "ui/design/ValidatedValueLabel.h"
#include "ui/panels/IRShapeEditor.h"
#include "ui/panels/SampleTrimBar.h"

#include <gtest/gtest.h>

namespace ir_shape_editor_test
{

using namespace kestrimon::test;

// Converts a plain value into the 0..1 range and sets it with host notification, as a host change
// would.
void setPlain (KestrimonProcessor& p, const juce::String& id, float value)
{
    auto* parameter = p.getParameterState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

struct ShapeFixture : ::testing::Test
{
    ShapeFixture()
    {
        editor->setLookAndFeel (&look);
        host.addAndMakeVisible (*editor);
        editor->setTopLeftPosition (0, 0);
    }
    ~ShapeFixture() override { editor->setLookAndFeel (nullptr); }

    // Searches direct children by component name; it throws instead of returning a reference to
    // nothing when the name is absent.
    juce::Slider& slider (const char* name)
    {
        for (auto* c : editor->getChildren())
            if (auto* s = dynamic_cast<juce::Slider*> (c); s != nullptr && s->getName() == name)
                return *s;
        throw std::runtime_error (std::string ("no slider ") + name);
    }

    // The box is a child the look gave the slider, so it exists only because the fixture set the
    // look.
    design::ValidatedValueLabel& valueBox (const char* name)
    {
        for (auto* c : slider (name).getChildren())
            if (auto* l = dynamic_cast<design::ValidatedValueLabel*> (c))
                return *l;
        throw std::runtime_error ("the look made no validated label");
    }

    KestrimonProcessor processor;
    KestrimonLook look;
    DesktopHost host { 800, 500 };
    // Declared last, so it is built after the processor, look and host it depends on and destroyed
    // before them.
    std::unique_ptr<IRShapeEditor> editor = std::make_unique<IRShapeEditor> (processor, 0);
};

// An empty rectangle for an absent name makes the comparison fail instead of crashing.
juce::Rectangle<int> boundsOf (juce::Component& parent, const juce::String& name)
{
    for (auto* c : parent.getChildren())
        if (c->getName() == name)
            return c->getBounds();
    return {};
}

TEST_F (ShapeFixture, ChildrenAndPlotFollowTheLayoutTable)
{
    // The plot runs from (20, 64) to (740, 244): 720 wide for x from 0 to 1 and 180 high for gain
    // from 2 at the top down to 0, so gain 1 sits on y 154.
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 760, 448));
    const std::vector<std::pair<const char*, juce::Rectangle<int>>> expected {
        { "Previous", { 486, 14, 84, 36 } }, { "Next", { 578, 14, 72, 36 } },  { "Close", { 658, 14, 82, 36 } },
        { "Start", { 20, 304, 171, 36 } },   { "End", { 203, 304, 171, 36 } }, { "Pan", { 386, 304, 171, 36 } },
        { "BPM", { 569, 304, 171, 36 } },    { "HP", { 48, 366, 204, 36 } },   { "LP", { 292, 366, 204, 36 } },
        { "BPM sync", { 508, 366, 232, 36 } },
    };
    for (const auto& [name, bounds] : expected)
        EXPECT_EQ (boundsOf (*editor, name), bounds) << name;

    EXPECT_EQ (editor->plotArea(), juce::Rectangle<float> (20, 64, 720, 180));
    EXPECT_EQ (editor->pointPosition ({ 0.5f, 1.0f, 0.15f }), juce::Point<float> (380, 154));
    EXPECT_EQ (editor->pointPosition ({ 0.0f, 2.0f, 0.15f }), juce::Point<float> (20, 64));
    EXPECT_EQ (editor->pointPosition ({ 1.0f, 0.0f, 0.15f }), juce::Point<float> (740, 244));
    EXPECT_EQ (editor->getTitle(), "Soft impulse gain envelope");
}

//==============================================================================
// Point sequences: real mouse events through the editor, the processor's stored shape after.
enum class Act
{
    left,
    right,
    drag,
    wheel,
    doubleClick
};

struct Step
{
    Act act;
    juce::Point<float> at;
    float wheelY = 0.0f;
};

struct SequenceCase
{
    const char* name;
    std::vector<IRShapePoint> initial;
    std::vector<Step> steps;
    std::vector<IRShapePoint> expected;
    int selected;
    bool commits; // the processor received a shape (builder woken)
};

std::vector<IRShapePoint> sixteenAtTheTop()
{
    std::vector<IRShapePoint> points;
    for (int k = 0; k < 16; ++k)
        points.push_back ({ (float) k / 15.0f, 2.0f, 0.1f });
    return points;
}

class ShapeSequences : public ShapeFixture, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P (ShapeSequences, EndInTheStoredShape)
{
    // Worked case: a press at (391, 154) is 11 from the point at (380, 154), inside the radius;
    // dragging to (463, 109) keeps that 11 offset, giving X 452, so x = 432 ÷ 720 = 0.6 and gain =
    // (244 − 109) ÷ 90 = 1.5.
    const auto& c = GetParam();
    processor.setIRShape (0, c.initial);
    // Read before any event so the case can tell whether its steps committed a shape.
    const auto wakesBefore = processor.getBuilderWakeCount();

    // Drags report the last press as their down position, as a real drag does.
    juce::Point<float> down;
    for (const auto& step : c.steps)
    {
        switch (step.act)
        {
            case Act::left:
            case Act::right:
                down = step.at;
                editor->mouseDown (mouseEventOn (*editor, step.at, step.act == Act::left ? leftButton : rightButton, step.at));
                break;
            case Act::drag:
                editor->mouseDrag (mouseEventOn (*editor, step.at, leftButton, down, true));
                break;
            case Act::wheel:
            {
                juce::MouseWheelDetails wheel {};
                wheel.deltaY = step.wheelY;
                // Wheel events carry no mouse button.
                editor->mouseWheelMove (mouseEventOn (*editor, step.at, {}, step.at), wheel);
                break;
            }
            case Act::doubleClick:
                editor->mouseDoubleClick (mouseEventOn (*editor, step.at, leftButton, step.at));
                break;
        }
    }

    const auto stored = processor.getIRShape (0);
    // In the equal-distance case the points sit at X 200 and 222.5, and a right-click at 211.25 is
    // 11.25 from each, so index 0 is removed and one point remains.
    ASSERT_EQ (stored.size(), c.expected.size()) << c.name;
    for (size_t k = 0; k < stored.size(); ++k)
    {
        EXPECT_NEAR (stored[k].x, c.expected[k].x, 1e-4f) << c.name << " point " << k;
        EXPECT_NEAR (stored[k].gain, c.expected[k].gain, 1e-4f) << c.name << " point " << k;
        EXPECT_NEAR (stored[k].width, c.expected[k].width, 1e-4f) << c.name << " point " << k;
    }
    EXPECT_EQ (editor->getSelectedPoint(), c.selected) << c.name;
    EXPECT_EQ (processor.getBuilderWakeCount() > wakesBefore, c.commits) << c.name;
}

// A point {0.5, 1} sits at (380, 154); x = (X − 20) ÷ 720, gain = (244 − Y) ÷ 90.
INSTANTIATE_TEST_SUITE_P (
    Table, ShapeSequences,
    ::testing::Values (
        SequenceCase { "click on empty plot adds a point at the click's height", {}, { { Act::left, { 380, 109 } } },
                       { { 0.5f, 1.5f, 0.15f } }, 0, true },
        SequenceCase { "a press exactly 12 units away misses and adds", { { 0.5f, 1.0f, 0.1f } }, { { Act::left, { 392, 154 } } },
                       { { 0.5f, 1.0f, 0.1f }, { 372.0f / 720.0f, 1.0f, 0.15f } }, 1, true },
        SequenceCase { "a press inside the radius drags the point keeping its offset", { { 0.5f, 1.0f, 0.1f } },
                       { { Act::left, { 391, 154 } }, { Act::drag, { 463, 109 } } }, { { 0.6f, 1.5f, 0.1f } }, 0, true },
        SequenceCase { "equal distances: the lower index wins the right-click", { { 0.25f, 1.0f, 0.1f }, { 0.28125f, 1.0f, 0.1f } },
                       { { Act::right, { 211.25f, 154 } } }, { { 0.28125f, 1.0f, 0.1f } }, -1, true },
        SequenceCase { "right-click on empty space sends nothing", { { 0.5f, 1.0f, 0.1f } }, { { Act::right, { 100, 200 } } },
                       { { 0.5f, 1.0f, 0.1f } }, -1, false },
        SequenceCase { "no 17th point", sixteenAtTheTop(), { { Act::left, { 380, 200 } }, { Act::drag, { 300, 150 } } }, sixteenAtTheTop(),
                       -1, false },
        SequenceCase { "a left click below the plot selects a gain-0 point without moving it; the wheel then widens it",
                       { { 0.5f, 0.0f, 0.1f } }, { { Act::left, { 380, 250 } }, { Act::wheel, { 600, 100 }, 0.1f } },
                       { { 0.5f, 0.0f, 0.12f } }, 0, true },
        SequenceCase { "the wheel without a pressed point does nothing", { { 0.5f, 1.0f, 0.1f } }, { { Act::wheel, { 380, 154 }, 0.5f } },
                       { { 0.5f, 1.0f, 0.1f } }, -1, false },
        SequenceCase { "the wheel width is clamped to 0.5", { { 0.5f, 1.0f, 0.4f } },
                       { { Act::left, { 380, 154 } }, { Act::wheel, { 0, 0 }, 3.0f } }, { { 0.5f, 1.0f, 0.5f } }, 0, true },
        SequenceCase { "a double-click adds with its presses, then clears everything", { { 0.2f, 1.2f, 0.1f } },
                       { { Act::left, { 380, 109 } }, { Act::left, { 380, 109 } }, { Act::doubleClick, { 380, 109 } } }, {}, -1, true }));

//==============================================================================
TEST_F (ShapeFixture, PreviousAndNextWrapAroundTheEightSlots)
{
    // Child index 6 is taken to be Previous; the name check makes a changed child order fail here
    // and not later.
    auto* previous = dynamic_cast<juce::Button*> (editor->getChildComponent (6));
    ASSERT_NE (previous, nullptr);
    ASSERT_EQ (previous->getName(), "Previous");

    struct Case
    {
        int from;
        const char* button;
        int to;
    };
    // Covers both wraps, 0 back to 7 and 7 on to 0, and a plain step each way.
    for (const auto& c : { Case { 0, "Previous", 7 }, Case { 7, "Next", 0 }, Case { 3, "Next", 4 }, Case { 3, "Previous", 2 } })
    {
        editor->setSlot (c.from);
        for (auto* child : editor->getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getName() == c.button)
                b->triggerClick();
        // triggerClick delivers its click through the message queue, so the slot changes only
        // after pending messages run.
        deliverPendingMessages();
        EXPECT_EQ (editor->getSlot(), c.to) << c.from << " " << c.button;
    }
}

TEST_F (ShapeFixture, SlotChangeRetargetsTheSlidersAndCrossFadesTheColour)
{
    // Parameter ids count slots from 1, so pan5 belongs to slot index 4; −0.25 reads as 25 L.
    setPlain (processor, "pan5", -0.25f);
    editor->setSlot (4);
    EXPECT_EQ (slider ("Pan").getTextFromValue (slider ("Pan").getValue()), "25 L");
    EXPECT_TRUE (editor->getTransition().isRunning());

    // Steps a copy so the editor's own transition is untouched; two 0.3 steps end it.
    auto transition = editor->getTransition();
    transition.advance (0.3);
    EXPECT_LT (transition.scale, 1.0f); // A to E: a brightness dip half-way
    transition.advance (0.3);
    EXPECT_FALSE (transition.isRunning());
    EXPECT_EQ (transition.displayColour, design::cornerColours[4]);

    // Two slots of one colour change without a dip.
    IRShapeEditor::SlotTransition same;
    // Equal start and end colours.
    same.fromColour = same.toColour = design::cornerColours[2];
    same.progress = 0.0f;
    same.advance (0.3);
    EXPECT_EQ (same.scale, 1.0f);
}

TEST_F (ShapeFixture, TrimBoxesRefuseTextThatBringsTheTrimCloserThanATenthOfAPercent)
{
    // start1 and end1 belong to slot index 0; box texts are percentages, so "60" asks for 0.6,
    // past the end at 0.5, while "49" leaves 0.01 of room.
    setPlain (processor, "start1", 0.0f);
    setPlain (processor, "end1", 0.5f);
    juce::String message;
    EXPECT_FALSE (valueBox ("Start").validate ("60", message));
    EXPECT_EQ (message, "Start must be at least 0.1% before End.");
    EXPECT_TRUE (valueBox ("Start").validate ("49", message));

    setPlain (processor, "start1", 0.2f);
    // With the start at 0.2 the end must be at least 0.201: "20.05" means 0.2005 and is refused,
    // while "21" means 0.21 and is accepted.
    EXPECT_FALSE (valueBox ("End").validate ("20.05", message));
    EXPECT_EQ (message, "End must be at least 0.1% after Start.");
    EXPECT_TRUE (valueBox ("End").validate ("21", message));

    // Dragging the end slider below the start snaps it to start + 0.001.
    EXPECT_NEAR (slider ("End").snapValue (0.1, juce::Slider::absoluteDrag), 0.201, 1e-6);
    EXPECT_NEAR (slider ("Start").snapValue (-0.3, juce::Slider::absoluteDrag), 0.0, 1e-6);
}

TEST_F (ShapeFixture, TextConversions)
{
    struct Case
    {
        const char* slider;
        const char* text;
        double value;
    };
    // "offset" only begins like "off" and parses as 0, not Off; a lower-case l still means left.
    for (const auto& c : { Case { "LP", "OFF", 20000.0 }, Case { "LP", "offset", 0.0 }, Case { "HP", "off", 20.0 },
                           Case { "HP", "2.5k", 2500.0 }, Case { "Pan", "25 l", -0.25 }, Case { "Pan", "40 R", 0.4 },
                           Case { "Start", "12.5", 0.125 } })
        EXPECT_NEAR (slider (c.slider).getValueFromText (c.text), c.value, 1e-9) << c.slider << " '" << c.text << "'";

    EXPECT_EQ (slider ("Start").getTextFromValue (0.5), "50.0%");
    EXPECT_EQ (slider ("HP").getTextFromValue (2500.0), "2.5k");
    // 19999 already shows Off, just below the 20000 that "OFF" parses to.
    EXPECT_EQ (slider ("LP").getTextFromValue (19999.0), "Off");
    EXPECT_EQ (slider ("Pan").getTextFromValue (0.0), "C");
    EXPECT_EQ (slider ("BPM").getTextFromValue (120.0), "120.0 BPM");
}

TEST_F (ShapeFixture, GlobalBpmSyncDisablesThePerSlotToggleAndShowsItOn)
{
    // Child index 9 is taken to be the per-slot BPM sync toggle.
    auto* toggle = dynamic_cast<juce::ToggleButton*> (editor->getChildComponent (9));
    ASSERT_NE (toggle, nullptr);
    EXPECT_TRUE (toggle->isEnabled());
    setPlain (processor, "globalbpmsync", 1.0f);
    // Called directly, without waiting for the editor to notice the parameter change.
    editor->updateBpmSyncToggle();
    EXPECT_FALSE (toggle->isEnabled());
    EXPECT_TRUE (toggle->getToggleState());
    EXPECT_EQ (toggle->getButtonText(), "BPM sync (global)");
    EXPECT_LT (processor.getRawParameter ("samplesync1"), 0.5f); // its own value is kept
}

TEST_F (ShapeFixture, FlatCurveIsDrawnInTheSlotColourOnTheUnityLine)
{
    editor->setSlot (4);
    // Let the cross-fade finish through the editor's own timer steps.
    ASSERT_TRUE (waitUntil ([&] { return ! editor->getTransition().isRunning(); }));

    // Pins theme 0 so the compared colours come from one known theme.
    const design::ThemeScope theme (0);
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    // The curve's 2-unit stroke covers y 153..154 at gain 1; the slot is E.
    EXPECT_LE (channelDistance (image.getPixelAt (100, 153), design::cornerColours[4]), 40);
    // Near the plot's top edge, above the bars, nothing of the slot colour is drawn.
    EXPECT_LT (image.getPixelAt (100, 70).getAlpha(), 40);
}

TEST (ShapeEditorOpening, ShowsA760By448EditorForTheCornerInACalloutThatOwnsIt)
{
    KestrimonProcessor processor;
    DesktopHost host { 1000, 700 };
    juce::Component opener;
    host.addAndMakeVisible (opener);
    opener.setBounds (20, 20, 214, 154);

    // The corner rectangle is given in the opener's coordinates.
    juce::Component::SafePointer<IRShapeEditor> shown = IRShapeEditor::showForCorner (processor, 4, opener, { 12, 47, 98, 64 });
    ASSERT_NE (shown.getComponent(), nullptr);
    EXPECT_EQ (shown->getSlot(), 4);
    EXPECT_EQ (shown->getWidth(), 760);
    EXPECT_EQ (shown->getHeight(), 448);
    EXPECT_TRUE (shown->isShowing());

    auto* box = shown->findParentComponentOfClass<juce::CallOutBox>();
    ASSERT_NE (box, nullptr);
    // Dismissing the callout destroys the editor it owns, which the SafePointer shows by turning
    // null once pending messages have run.
    box->dismiss();
    EXPECT_TRUE (waitUntil ([&] { return shown == nullptr; }));
}

TEST (ShapeEditorTrim, RangeIsDrawnAtLeastATenthOfAPercentWide)
{
    KestrimonProcessor processor;
    // start3 and end3 belong to slot index 2; the 0.0005 range is widened for drawing to 0.001, so
    // it ends at 0.501.
    setPlain (processor, "start3", 0.5f);
    setPlain (processor, "end3", 0.5005f);
    const auto [s, e] = SampleTrimBar::trimRange (processor, 2);
    EXPECT_NEAR (s, 0.5f, 1e-6f);
    EXPECT_NEAR (e, 0.501f, 1e-6f);
    // With the flag set, 0.2, which lies below the start, comes back as the start plus 0.001.
    EXPECT_NEAR (SampleTrimBar::constrainTrim (processor, 2, true, 0.2f), 0.501f, 1e-6f);
}

TEST (ShapeEditorColour, TransitionBlendKeepsItsEndsAndStaysOpaque)
{
    const auto a = design::cornerColours[0], b = design::cornerColours[4];
    EXPECT_EQ (IRShapeEditor::blendTransitionColour (a, b, 0.0f), a);
    EXPECT_EQ (IRShapeEditor::blendTransitionColour (a, b, 1.0f), b);
    const auto mid = IRShapeEditor::blendTransitionColour (a, b, 0.5f);
    EXPECT_EQ (mid.getAlpha(), 255);
    // The midpoint stays opaque and is no brighter than the average of the two ends plus 0.01.
    EXPECT_LE (mid.getPerceivedBrightness(), 0.5f * (a.getPerceivedBrightness() + b.getPerceivedBrightness()) + 0.01f);
}

TEST_F (ShapeFixture, TimerFollowsShapesChangedElsewhereAndDropsAVanishedSelection)
{
    processor.setIRShape (0, { { 0.5f, 1.0f, 0.1f } });
    editor->mouseDown (mouseEventOn (*editor, { 380, 154 }, leftButton, { 380, 154 }));
    ASSERT_EQ (editor->getSelectedPoint(), 0);

    processor.setIRShape (0, {}); // an undo, a randomisation or a state load
    // The editor picks up outside changes on its timer, hence the wait; the pressed point is gone,
    // so the selection falls to −1.
    ASSERT_TRUE (waitUntil ([&] { return editor->getPoints().empty(); }));
    EXPECT_EQ (editor->getSelectedPoint(), -1);

    processor.setIRShape (0, { { 0.2f, 0.5f, 0.2f }, { 0.7f, 1.5f, 0.3f } });
    ASSERT_TRUE (waitUntil ([&] { return editor->getPoints().size() == 2; }));
}

} // namespace ir_shape_editor_test
