/*
 * Tests LFOWaveEditor, which edits LFO index 0's point list through the processor. Presses, drags,
 * right-clicks, keys and the wheel select, add, move, bend and delete points, and zoom or pan the
 * time view. The tests set points with setLfoCustomPoints and read them back with
 * getLfoShapePoints. A ParameterEventLog on lfo1shape counts gesture begins, ends and value
 * writes, so each test checks both the stored points and how the edit was wrapped in gestures. The
 * fixture's helpers turn (time, level) into screen points and replay mouse sequences, remembering
 * the press point for later drags and the release.
 */
#include "EditorTestSupport.h"
#include "motion/ParameterEventLog.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/KestrimonLook.h"
#include "ui/motion/LFOWaveEditor.h"

#include <gtest/gtest.h>

namespace lfo_wave_editor_test
{

using namespace kestrimon::test;

// Left button with Shift, used below to add to the selection instead of replacing it.
const juce::ModifierKeys shiftLeft { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier };

// The editor is 420 × 220: its plot is (10, 10, 400, 200), so time x sits at 10 + 400 x and
// level y at 110 − 100 y while the whole cycle shows.
struct WaveFixture : ::testing::Test
{
    // This goes through the editor's current view, so it stays right after a zoom or pan.
    juce::Point<float> at (float x, float y) const { return editor.pointToScreen (x, y); }
    void setPoints (std::vector<LfoNode> p) { processor.setLfoCustomPoints (0, p); }
    std::vector<LfoNode> stored() { return processor.getLfoShapePoints (0); }
    // Raw 4 is the Custom shape, which any edit of a built-in wave switches to.
    float shape() { return processor.getRawParameter ("lfo1shape"); }

    void press (juce::Point<float> p, juce::ModifierKeys mods = leftButton)
    {
        // The press point is stored so that every later drag and the release report the same press
        // position.
        down = p;
        editor.mouseDown (mouseEventOn (editor, p, mods, p));
    }
    void dragTo (juce::Point<float> p) { editor.mouseDrag (mouseEventOn (editor, p, leftButton, down, true)); }
    void release (juce::Point<float> p) { editor.mouseUp (mouseEventOn (editor, p, {}, down, p != down)); }
    void click (juce::Point<float> p, juce::ModifierKeys mods = leftButton)
    {
        press (p, mods);
        release (p);
    }
    // The path is cut into equal steps, 6 by default, so the editor receives intermediate drags as
    // a real pointer would send them.
    void drag (juce::Point<float> from, juce::Point<float> to, int steps = 6)
    {
        press (from);
        for (int k = 1; k <= steps; ++k)
            dragTo (from + (to - from) * ((float) k / (float) steps));
        release (to);
    }
    void wheel (juce::Point<float> p, float dy, float dx = 0.0f, juce::ModifierKeys mods = {})
    {
        juce::MouseWheelDetails w {};
        w.deltaY = dy;
        w.deltaX = dx;
        editor.mouseWheelMove (mouseEventOn (editor, p, mods, p), w);
    }

    KestrimonProcessor processor { false };
    KestrimonLook look;
    DesktopHost host { 440, 240 };
    LFOWaveEditor editor { processor, 0 };
    ShownWithLook shown { host, editor, look, juce::Rectangle<int> (0, 0, 420, 220) };
    // Tests clear the log after their setup writes, so its counts cover only the action under
    // test.
    ParameterEventLog log { processor, { "lfo1shape" } };
    juce::Point<float> down;
};

// Sizes are compared first and a mismatch stops the test; then each time, level and bend must
// match within 1e-4.
void expectPoints (const std::vector<LfoNode>& actual, const std::vector<LfoNode>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_NEAR (actual[i].x, expected[i].x, 1.0e-4f) << "point " << i;
        EXPECT_NEAR (actual[i].y, expected[i].y, 1.0e-4f) << "point " << i;
        EXPECT_NEAR (actual[i].bend, expected[i].bend, 1.0e-4f) << "point " << i;
    }
}

TEST_F (WaveFixture, GeometryMapsTheCycleOntoThePlot)
{
    EXPECT_EQ (editor.plotBounds(), juce::Rectangle<float> (10.0f, 10.0f, 400.0f, 200.0f));
    // Time 0.25 maps to 10 + 400 × 0.25 = 110, and level 0.5 maps to 110 − 100 × 0.5 = 60.
    EXPECT_EQ (editor.pointToScreen (0.25f, 0.5f), juce::Point<float> (110.0f, 60.0f));
    EXPECT_EQ (editor.screenToPoint ({ 110.0f, 60.0f }), juce::Point<float> (0.25f, 0.5f));
    // Points outside the plot clamp to time 0 and level −1.
    EXPECT_EQ (editor.screenToPoint ({ -50.0f, 400.0f }), juce::Point<float> (0.0f, -1.0f)); // clamped
    editor.snapEnabled = true;
    // With snap on, time rounds to sixteenths and level to eighths: 0.3 × 16 = 4.8 rounds to 5/16
    // = 0.3125, and 0.33 × 8 = 2.64 rounds to 3/8 = 0.375.
    EXPECT_EQ (editor.screenToPoint (at (0.3f, 0.33f)), juce::Point<float> (0.3125f, 0.375f));
    EXPECT_EQ (editor.getTitle(), "LFO 1 point editor");
}

//==============================================================================
struct AddCase
{
    const char* name;
    bool snap;
    juce::Point<float> click; // in (time, level)
    // The starting points are spread evenly in time from 0 to 1.
    int startPoints;
    bool adds;
    juce::Point<float> added;
};

class ClicksOnEmptySpace : public WaveFixture, public ::testing::WithParamInterface<AddCase> {};

TEST_P (ClicksOnEmptySpace, AddAPointThroughTheProcessor)
{
    const auto& c = GetParam();
    // Alternating levels: the bend handles sit at level 0 between them, clear of the clicks.
    std::vector<LfoNode> start;
    for (int i = 0; i < c.startPoints; ++i)
        start.push_back ({ (float) i / (float) (c.startPoints - 1), i % 2 == 0 ? -0.8f : 0.8f, 0.0f });
    setPoints (start);
    editor.snapEnabled = c.snap;
    log.clear();

    click (at (c.click.x, c.click.y));
    const auto after = stored();
    if (! c.adds)
    {
        EXPECT_EQ (after.size(), start.size());
        EXPECT_EQ (log.count (ParameterEventLog::Kind::begin), 0);
        return;
    }
    ASSERT_EQ (after.size(), start.size() + 1);
    auto added = std::find_if (after.begin(), after.end(), [&] (const LfoNode& n) {
        return std::abs (n.x - c.added.x) < 1.0e-4f && std::abs (n.y - c.added.y) < 1.0e-4f;
    });
    EXPECT_NE (added, after.end());
    // An added point makes the shape Custom and is selected, which the bit at its stored index
    // confirms.
    EXPECT_EQ (shape(), 4.0f);
    EXPECT_EQ (log.count (ParameterEventLog::Kind::begin), 1);
    EXPECT_EQ (log.count (ParameterEventLog::Kind::end), 1);
    EXPECT_TRUE (editor.getSelection().test ((size_t) std::distance (after.begin(), added)));
}

// Times 0.02 and 0.98 snap to 0 and 1, where the end points already sit, so nothing is added. A
// list of 64 points still takes one more, making 65, and a list of 65 takes none.
INSTANTIATE_TEST_SUITE_P (LFOWaveEditor, ClicksOnEmptySpace,
                          ::testing::Values (AddCase { "Free", false, { 0.3f, 0.33f }, 2, true, { 0.3f, 0.33f } },
                                             AddCase { "Snapped", true, { 0.3f, 0.33f }, 2, true, { 0.3125f, 0.375f } },
                                             AddCase { "SnappedToTimeZero", true, { 0.02f, 0.4f }, 2, false, {} },
                                             AddCase { "SnappedToTimeOne", true, { 0.98f, 0.4f }, 2, false, {} },
                                             AddCase { "SixtyFourPointsTakeOneMore", false, { 0.505f, 0.5f }, 64, true, { 0.505f, 0.5f } },
                                             AddCase { "SixtyFivePointsAreFull", false, { 0.505f, 0.5f }, 65, false, {} }),
                          [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

//==============================================================================
TEST_F (WaveFixture, ADraggedGroupStopsAtItsUnselectedNeighbourAndKeepsItsSpacing)
{
    setPoints ({ { 0.0f, 0.0f, 0.0f }, { 0.2f, 0.1f, 0.0f }, { 0.3f, 0.2f, 0.0f }, { 0.5f, 0.3f, 0.0f }, { 1.0f, 0.0f, 0.0f } });
    click (at (0.2f, 0.1f));
    click (at (0.3f, 0.2f), shiftLeft);
    // The Shift click adds to the first selection rather than replacing it.
    ASSERT_EQ (editor.getSelection().count(), 2u);
    log.clear();

    // The pressed point at 0.3 can move right only as far as its unselected neighbour at 0.5, so
    // the whole group shifts by 0.2: 0.2 goes to 0.4 and 0.3 to 0.5, keeping their 0.1 spacing.
    drag (at (0.3f, 0.2f), at (0.9f, 0.2f)); // far past the neighbour at 0.5
    expectPoints (stored(), { { 0.0f, 0.0f, 0.0f }, { 0.4f, 0.1f, 0.0f }, { 0.5f, 0.2f, 0.0f }, { 0.5f, 0.3f, 0.0f }, { 1.0f, 0.0f, 0.0f } });
    EXPECT_EQ (log.count (ParameterEventLog::Kind::begin), 1); // one press, one gesture
    EXPECT_EQ (log.count (ParameterEventLog::Kind::end), 1);
    EXPECT_GT (log.count (ParameterEventLog::Kind::value), 1);
    EXPECT_TRUE (log.valuesInsideGestures());

    // Left, the first selected point stops at the first point's time.
    drag (at (0.4f, 0.1f), at (-0.5f, 0.1f));
    // The left drag stops when the group's first point reaches 0, a shift of −0.4, so the point at
    // 0.5 lands at 0.1.
    expectPoints (stored(), { { 0.0f, 0.0f, 0.0f }, { 0.0f, 0.1f, 0.0f }, { 0.1f, 0.2f, 0.0f }, { 0.5f, 0.3f, 0.0f }, { 1.0f, 0.0f, 0.0f } });
}

TEST_F (WaveFixture, SnappedGroupDragsLandThePressedPointOnTheGrid)
{
    setPoints ({ { 0.0f, 0.0f, 0.0f }, { 0.3f, 0.1f, 0.0f }, { 0.6f, 0.0f, 0.0f }, { 1.0f, 0.0f, 0.0f } });
    editor.snapEnabled = true;
    drag (at (0.3f, 0.1f), at (0.41f, 0.27f));
    const auto p = stored();
    // The pressed point lands on the grid, not the pointer offset: 0.41 rounds to 7/16 and 0.27 to
    // 2/8.
    EXPECT_NEAR (p[1].x, 0.4375f, 1.0e-5f); // 7/16
    EXPECT_NEAR (p[1].y, 0.25f, 1.0e-5f);   // 2/8
}

TEST_F (WaveFixture, TheFirstPointMovesInLevelOnlyAndAGroupClampsPointByPoint)
{
    setPoints ({ { 0.0f, 0.0f, 0.0f }, { 0.5f, 0.5f, 0.0f }, { 0.7f, 0.0f, 0.0f }, { 1.0f, 0.0f, 0.0f } });
    drag (at (0.0f, 0.0f), at (0.3f, 0.4f));
    auto p = stored();
    // The first point keeps time 0 wherever it is dragged, while its level follows the pointer.
    EXPECT_EQ (p[0].x, 0.0f);
    EXPECT_NEAR (p[0].y, 0.4f, 1.0e-4f);

    click (at (0.5f, 0.5f));
    click (at (0.7f, 0.0f), shiftLeft);
    // Lifting the group by 0.8 would take the point at 0.5 up to 1.3, so that point stops at 1.
    // The other point still moves from 0 to 0.8, because each point clamps on its own.
    drag (at (0.7f, 0.0f), at (0.7f, 0.8f));
    p = stored();
    EXPECT_NEAR (p[1].y, 1.0f, 1.0e-4f); // clamped
    EXPECT_NEAR (p[2].y, 0.8f, 1.0e-4f); // kept moving
}

TEST_F (WaveFixture, ABendHandleCurvesTheSegmentThroughThePointersLevel)
{
    setPoints ({ { 0.0f, -1.0f, 0.0f }, { 1.0f, 1.0f, 0.0f } });
    // A straight segment from −1 to 1 puts its bend handle at (0.5, 0), which is where the drag
    // starts.
    const auto handle = at (0.5f, 0.0f);
    drag (handle, at (0.5f, 0.5f));
    const auto p = stored();
    EXPECT_NEAR (p[0].bend, -0.125f, 1.0e-4f);
    // After the drop, the curve passes through level 0.5 at the segment's middle, and handlePoint
    // reports the handle there.
    EXPECT_NEAR (evaluateShapeCurve (p, 0.5), 0.5f, 1.0e-3f);
    const auto h = LFOWaveEditor::handlePoint (p, 0);
    EXPECT_NEAR (h.y, 0.5f, 1.0e-3f);

    // Upwards of the straight line the bend turns the other way, still through the pointer.
    drag (editor.pointToScreen (h.x, h.y), at (0.5f, -0.75f));
    EXPECT_NEAR (evaluateShapeCurve (stored(), 0.5), -0.75f, 1.0e-3f);
    EXPECT_GT (stored()[0].bend, 0.0f);

    // A flat segment has nothing to bend: no write, no gesture.
    setPoints ({ { 0.0f, 0.25f, 0.0f }, { 1.0f, 0.25f, 0.0f } });
    log.clear();
    drag (at (0.5f, 0.25f), at (0.5f, 0.9f));
    EXPECT_EQ (stored()[0].bend, 0.0f);
    EXPECT_EQ (log.count (ParameterEventLog::Kind::begin), 0);
}

TEST_F (WaveFixture, RightClicksDeleteInteriorPointsAndStraightenSegments)
{
    setPoints ({ { 0.0f, 0.0f, 0.4f }, { 0.5f, 0.5f, 0.0f }, { 1.0f, 0.0f, 0.0f } });
    // Right-clicks on the end points remove nothing.
    click (at (0.0f, 0.0f), rightButton);
    click (at (1.0f, 0.0f), rightButton);
    EXPECT_EQ (stored().size(), 3u);

    const auto h = LFOWaveEditor::handlePoint (stored(), 0);
    // Right-clicking a bend handle resets that segment's bend to 0 and removes no point.
    click (editor.pointToScreen (h.x, h.y), rightButton);
    EXPECT_EQ (stored()[0].bend, 0.0f);

    click (at (0.5f, 0.5f), rightButton);
    expectPoints (stored(), { { 0.0f, 0.0f, 0.0f }, { 1.0f, 0.0f, 0.0f } });
}

TEST_F (WaveFixture, CtrlAThenDeleteKeepsTheFirstAndLastPointsAsCustom)
{
    setPlain (processor, "lfo1shape", 0.0f); // Sine: five points shown
    ASSERT_EQ (stored().size(), 5u);
    log.clear();
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_EQ (editor.getSelection().count(), 5u);
    // Delete removes all selected interior points in one gesture, keeps the two end points, marks
    // the shape Custom and clears the selection.
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    expectPoints (stored(), { { 0.0f, 0.0f, -0.1f }, { 1.0f, 0.0f, 0.0f } });
    EXPECT_EQ (shape(), 4.0f);
    EXPECT_EQ (editor.getSelection().count(), 0u);
    EXPECT_EQ (log.count (ParameterEventLog::Kind::begin), 1);
    EXPECT_EQ (log.count (ParameterEventLog::Kind::end), 1);
    // The gesture is closed by the time the key handler returns.
    EXPECT_FALSE (editor.isGestureOpen());

    // Escape clears a selection; other keys are not taken.
    editor.keyPressed (juce::KeyPress ('A', juce::ModifierKeys::ctrlModifier, 0));
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (editor.getSelection().count(), 0u);
    // A key the editor does not use returns false.
    EXPECT_FALSE (editor.keyPressed (juce::KeyPress ('q')));
}

TEST_F (WaveFixture, EditingABuiltInWaveMakesItCustom)
{
    setPlain (processor, "lfo1shape", 1.0f); // Triangle: (0, −1), (0.5, 1), (1, −1)
    // Dragging the Triangle's peak from (0.5, 1) down to 0.5 turns the built-in wave into a Custom
    // list whose other points stay put.
    drag (at (0.5f, 1.0f), at (0.5f, 0.5f));
    EXPECT_EQ (shape(), 4.0f);
    expectPoints (stored(), { { 0.0f, -1.0f, 0.0f }, { 0.5f, 0.5f, 0.0f }, { 1.0f, -1.0f, 0.0f } });
}

TEST_F (WaveFixture, BoxSelectionAddsThePointsInsideToTheSelectionAtThePress)
{
    setPoints ({ { 0.0f, 0.0f, 0.0f }, { 0.2f, 0.5f, 0.0f }, { 0.4f, 0.4f, 0.0f }, { 0.6f, -0.5f, 0.0f }, { 1.0f, 0.0f, 0.0f } });
    // A plain click selects point 3 first, so the Shift box adds to it.
    click (at (0.6f, -0.5f));
    press (at (0.1f, 0.9f), shiftLeft);
    dragTo (at (0.1f, 0.88f)); // within 3 units: not yet a box
    // The box from (0.1, 0.9) to (0.5, 0.1) contains points 1 at (0.2, 0.5) and 2 at (0.4, 0.4);
    // with point 3 already selected, the count is 3.
    dragTo (at (0.5f, 0.1f));
    release (at (0.5f, 0.1f));
    const auto& s = editor.getSelection();
    EXPECT_EQ (s.count(), 3u);
    EXPECT_TRUE (s.test (1) && s.test (2) && s.test (3));
    EXPECT_EQ (stored().size(), 5u); // a box adds no point
}

TEST_F (WaveFixture, TheWheelZoomsToOneThirtySecondAroundThePointerAndHomeResets)
{
    const auto pointer = at (0.75f, 0.0f);
    // A wheel delta of 0.5 cuts the span from 1 to e^−1 while keeping time 0.75 under the pointer.
    wheel (pointer, 0.5f);
    EXPECT_NEAR (editor.getViewSpan(), std::exp (-1.0), 1.0e-9);
    EXPECT_NEAR (editor.screenToPoint (pointer).x, 0.75f, 1.0e-4f); // the time under the pointer stays
    // Twenty more steps reach the floor of 1/32, and the view stays inside the cycle.
    for (int i = 0; i < 20; ++i)
        wheel (pointer, 1.0f);
    EXPECT_DOUBLE_EQ (editor.getViewSpan(), 1.0 / 32.0);
    EXPECT_LE (editor.getViewStart() + editor.getViewSpan(), 1.0);

    const auto start = editor.getViewStart();
    // With Shift, the wheel moves the start back by delta × span / 2, here 0.2 × (1/32) × 0.5 =
    // 1/320, and leaves the span unchanged.
    wheel (pointer, 0.2f, 0.0f, juce::ModifierKeys::shiftModifier); // Shift pans
    EXPECT_DOUBLE_EQ (editor.getViewSpan(), 1.0 / 32.0);
    EXPECT_NEAR (editor.getViewStart(), start - 0.2 * editor.getViewSpan() * 0.5, 1.0e-9);

    EXPECT_TRUE (editor.keyPressed (juce::KeyPress (juce::KeyPress::homeKey)));
    EXPECT_EQ (editor.getViewStart(), 0.0);
    EXPECT_EQ (editor.getViewSpan(), 1.0);

    for (int i = 0; i < 10; ++i)
        wheel (pointer, -1.0f); // zooming out stops at the whole cycle
    EXPECT_EQ (editor.getViewSpan(), 1.0);
}

TEST (LFOWaveEditorMath, BendThroughLevelInvertsTheCurvatureAtTheMiddle)
{
    for (const auto level : { -0.9f, -0.5f, 0.0f, 0.3f, 0.7f })
    {
        float bend = 0.0f;
        ASSERT_TRUE (LFOWaveEditor::bendThroughLevel (-1.0f, 1.0f, level, bend));
        // For each level, the bend found for a segment from −1 to 1 puts the segment's middle at
        // that level, −1 + 2 × shapeCurvature(0.5, bend).
        EXPECT_NEAR (-1.0f + 2.0f * shapeCurvature (0.5f, bend), level, 1.0e-4f) << level;
    }
    float bend = 0.5f;
    // A segment rising only 0.00005 returns false and leaves the bend unchanged.
    EXPECT_FALSE (LFOWaveEditor::bendThroughLevel (0.2f, 0.20005f, 0.9f, bend));
    EXPECT_EQ (bend, 0.5f);
}
} // namespace lfo_wave_editor_test
