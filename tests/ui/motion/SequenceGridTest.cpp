/*
 * Checks SequenceGrid, the 16-step sequencer footer, at the 1344 × 108 size. It covers the layout
 * table, painting step parameters with a brush picked from one of two palettes, and ctrl-click
 * swaps. It also covers right-button handling, tooltips, drawing the playing and LFO-routed steps,
 * and the step action glyphs. The fixture calls the grid's mouse handlers directly with
 * synthesized events and stores each press position, so drags and releases carry the mouse-down
 * point. A ParameterEventLog on step1 to step16 records every value write and gesture a host would
 * see.
 */
#include "EditorTestSupport.h"
#include "motion/ParameterEventLog.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/KestrimonLook.h"
#include "ui/design/Palette.h"
#include "ui/motion/SequenceGrid.h"
#include "ui/motion/StepActionGlyphs.h"

#include <gtest/gtest.h>

namespace sequence_grid_test
{

using namespace kestrimon::test;

// The left button with ctrl held, which the CtrlClicks cases use to swap a step instead of
// painting it.
const juce::ModifierKeys ctrlLeft { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier };

// Cell i of the grid drives parameter "step" + (i + 1), so these 16 IDs cover every cell.
juce::StringArray stepIds()
{
    juce::StringArray ids;
    for (int s = 1; s <= 16; ++s)
        ids.add ("step" + juce::String (s));
    return ids;
}

struct GridFixture : ::testing::Test
{
    juce::Point<float> cellCentre (int i) const { return grid.getLayout().cells[(size_t) i].getCentre(); }
    juce::Point<float> tileCentre (int k, bool actions) const { return grid.getLayout().tile (k, actions).getCentre(); }

    // The press point is stored so that later drag and release events report it as their
    // mouse-down position.
    void press (juce::Point<float> at, juce::ModifierKeys mods = leftButton)
    {
        down = at;
        grid.mouseDown (mouseEventOn (grid, at, mods, at));
    }
    void dragTo (juce::Point<float> at, juce::ModifierKeys mods = leftButton) { grid.mouseDrag (mouseEventOn (grid, at, mods, down, true)); }
    // Release passes no modifiers, since no button is held any more.
    void release (juce::Point<float> at) { grid.mouseUp (mouseEventOn (grid, at, {}, down, true)); }
    float step (int n) { return processor.getRawParameter (("step" + juce::String (n)).toRawUTF8()); }

    KestrimonProcessor processor { false };
    KestrimonLook look;
    DesktopHost host { 1400, 120 };
    SequenceGrid grid { processor };
    // The grid is shown at 1344 × 108, the same size the layout test feeds layoutFor.
    ShownWithLook shown { host, grid, look, juce::Rectangle<int> (28, 0, 1344, 108) }; // the footer's size
    ParameterEventLog log { processor, stepIds() };
    juce::Point<float> down;
};

// Cells share (1344 − 24) / 16 = 82.5 units of pitch, each 77.5 wide with a 5-unit gap, starting
// at x = 12. Cell 15 therefore starts at 12 + 15 × 82.5 = 1249.5. Tiles are 36 square on a 42-unit
// pitch: corner tiles from 507 to 801, action tiles from 444 to 864.
TEST (SequenceGridLayout, FollowsTheTableForTheFooter)
{
    const auto l = SequenceGrid::layoutFor (1344.0f, 108.0f);
    EXPECT_EQ (l.paletteSwitch, juce::Rectangle<float> (390.0f, 6.0f, 44.0f, 36.0f));
    EXPECT_EQ (l.cornerTiles[0], juce::Rectangle<float> (507.0f, 6.0f, 36.0f, 36.0f));
    EXPECT_EQ (l.cornerTiles[7], juce::Rectangle<float> (801.0f, 6.0f, 36.0f, 36.0f));
    EXPECT_EQ (l.actionTiles[0], juce::Rectangle<float> (444.0f, 6.0f, 36.0f, 36.0f));
    EXPECT_EQ (l.actionTiles[10], juce::Rectangle<float> (864.0f, 6.0f, 36.0f, 36.0f));
    // The switch ends 10 units left of the eleven-tile row, so it overlaps neither palette.
    EXPECT_FLOAT_EQ (l.paletteSwitch.getRight() + 10.0f, l.actionTiles[0].getX());

    EXPECT_FLOAT_EQ (l.pitch, 82.5f);
    EXPECT_EQ (l.cells[0], juce::Rectangle<float> (12.0f, 50.0f, 77.5f, 52.0f));
    EXPECT_EQ (l.cells[15], juce::Rectangle<float> (1249.5f, 50.0f, 77.5f, 52.0f));
    EXPECT_EQ (l.numberBoxes[3], juce::Rectangle<float> (259.5f, 50.0f, 77.5f, 17.0f));
    // The glyph box is 24 square and centred in cell 3's width: 259.5 + 77.5 / 2 − 12.
    EXPECT_EQ (l.glyphBoxes[3], juce::Rectangle<float> (259.5f + 38.75f - 12.0f, 71.0f, 24.0f, 24.0f));
    // The bar is inset 6 on both sides, so it is 77.5 − 12 = 65.5 wide.
    EXPECT_EQ (l.modulationBars[3], juce::Rectangle<float> (265.5f, 99.0f, 65.5f, 2.0f));

    // Left and top edges inside, right and bottom outside; the 5-unit gaps belong to no cell.
    EXPECT_EQ (l.cellAt ({ 12.0f, 50.0f }), 0);
    EXPECT_EQ (l.cellAt ({ 89.4f, 101.9f }), 0);
    EXPECT_EQ (l.cellAt ({ 89.5f, 70.0f }), -1);
    EXPECT_EQ (l.cellAt ({ 94.5f, 70.0f }), 1);
    EXPECT_EQ (l.cellAt ({ 50.0f, 102.0f }), -1);
    EXPECT_EQ (l.cellAt ({ 50.0f, 49.9f }), -1);
    EXPECT_EQ (l.cellAt ({ 1300.0f, 70.0f }), 15);
    EXPECT_EQ (l.cellAt ({ 11.9f, 70.0f }), -1);
    EXPECT_EQ (l.tileAt ({ 507.0f, 6.0f }, false), 0);
    EXPECT_EQ (l.tileAt ({ 543.0f, 20.0f }, false), -1);
    EXPECT_EQ (l.tileAt ({ 444.0f, 20.0f }, false), -1);
    EXPECT_EQ (l.tileAt ({ 444.0f, 20.0f }, true), 0);
}

// The brush is set to corner C (value 2). A move that stays inside step 3 writes nothing. Each
// time the pointer enters a cell it writes once in its own begin/end gesture, so going back to
// step 4 writes it a second time.
TEST_F (GridFixture, ADragOverStepsThreeFourFiveAndBackToFourWritesFourTimesEachItsOwnGesture)
{
    press (tileCentre (2, false)); // brush: corner C
    release (tileCentre (2, false));
    ASSERT_EQ (grid.getBrushValue(), 2);
    // Clearing drops anything from picking the brush, so only the painting is counted.
    log.clear();

    press (cellCentre (2));
    dragTo (cellCentre (2) + juce::Point<float> (6.0f, 3.0f)); // still step 3: no second write
    dragTo (cellCentre (3));
    dragTo (cellCentre (4));
    dragTo (cellCentre (3));
    release (cellCentre (3));

    std::vector<juce::String> written;
    for (const auto& e : log.events)
        if (e.kind == ParameterEventLog::Kind::value)
        {
            written.push_back (e.id);
            EXPECT_EQ (e.plain, 2.0f);
        }
    EXPECT_EQ (written, (std::vector<juce::String> { "step3", "step4", "step5", "step4" }));
    EXPECT_EQ (log.count (ParameterEventLog::Kind::begin), 4);
    EXPECT_EQ (log.count (ParameterEventLog::Kind::end), 4);
    EXPECT_TRUE (log.valuesInsideGestures());
    EXPECT_EQ (step (3), 2.0f);
    EXPECT_EQ (step (5), 2.0f);
}

struct DragStart
{
    const char* name;
    bool onSwitch;
};

class DragsFromThePalette : public GridFixture, public ::testing::WithParamInterface<DragStart> {};

// A press that starts on the palette, whether corner tile 5 or the switch, never paints even when
// dragged over all 16 cells. Only the switch flips the palette shown.
TEST_P (DragsFromThePalette, PaintNothing)
{
    const auto start = GetParam().onSwitch ? grid.getLayout().paletteSwitch.getCentre() : tileCentre (5, false);
    const auto before = grid.isShowingActions();
    press (start);
    for (int i = 0; i < 16; ++i)
        dragTo (cellCentre (i));
    release (cellCentre (15));
    EXPECT_EQ (log.count (ParameterEventLog::Kind::value), 0);
    EXPECT_EQ (log.count (ParameterEventLog::Kind::begin), 0);
    EXPECT_EQ (grid.isShowingActions(), GetParam().onSwitch ? ! before : before);
}

INSTANTIATE_TEST_SUITE_P (SequenceGrid, DragsFromThePalette,
                          ::testing::Values (DragStart { "tile", false }, DragStart { "switch", true }),
                          [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

struct SwapCase
{
    const char* name;
    float before, after;
    bool gesture; // the write came as a gesture (a paint), not a swap
};

class CtrlClicks : public GridFixture, public ::testing::WithParamInterface<SwapCase> {};

// A press alone on corner tile 6 sets the brush. Ctrl-clicking step 7 swaps 9 and 11 with a single
// bare value write and no gesture. Any other value, such as corner 3 or action 14, is painted with
// the brush inside a gesture.
TEST_P (CtrlClicks, SwapSpaceAndVectorSpaceAndPaintAnythingElse)
{
    const auto& c = GetParam();
    setPlain (processor, "step7", c.before);
    press (tileCentre (6, false)); // brush: corner G (6)
    log.clear();

    press (cellCentre (6), ctrlLeft);
    release (cellCentre (6));
    EXPECT_EQ (step (7), c.after);
    EXPECT_EQ (log.count (ParameterEventLog::Kind::value), 1);
    EXPECT_EQ (log.count (ParameterEventLog::Kind::begin), c.gesture ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P (SequenceGrid, CtrlClicks,
                          ::testing::Values (SwapCase { "SpaceBecomesVectorSpace", 9.0f, 11.0f, false },
                                             SwapCase { "VectorSpaceBecomesSpace", 11.0f, 9.0f, false },
                                             SwapCase { "CornerIsPainted", 3.0f, 6.0f, true },
                                             SwapCase { "ActionIsPainted", 14.0f, 6.0f, true }),
                          [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

// The eleven action tiles map in order to the values 8, 10, 9, 14, 13, 12, 15, 16, 17, 18 and 19.
// onModeChanged fires once per switch press, before the palette flips.
TEST_F (GridFixture, TheActionTilesPickHoldRepeatSpaceReverseThrowCatchOrbitPrismMeltLiftGround)
{
    int modeChanges = 0;
    grid.onModeChanged = [&] {
        ++modeChanges;
        EXPECT_FALSE (grid.isShowingActions()); // called before the palette flips
    };
    press (grid.getLayout().paletteSwitch.getCentre());
    ASSERT_TRUE (grid.isShowingActions());
    EXPECT_EQ (modeChanges, 1);

    std::vector<int> picked;
    for (int k = 0; k < SequenceGrid::numActionTiles; ++k)
    {
        press (tileCentre (k, true));
        picked.push_back (grid.getBrushValue());
    }
    EXPECT_EQ (picked, (std::vector<int> { 8, 10, 9, 14, 13, 12, 15, 16, 17, 18, 19 }));

    // Painting with the last pick writes Ground.
    press (cellCentre (0));
    EXPECT_EQ (step (1), 19.0f);
}

// Right-button presses and drags on a tile, the switch or a cell change nothing. After a real left
// press on step 11, a drag with both buttons still writes nothing further. The brush stays at its
// starting 0 and the palette is not switched.
TEST_F (GridFixture, RightButtonPressesNeitherPickSwitchNorPaint)
{
    for (const auto at : { tileCentre (4, false), grid.getLayout().paletteSwitch.getCentre(), cellCentre (8) })
    {
        press (at, rightButton);
        dragTo (cellCentre (9), rightButton);
    }
    press (cellCentre (10)); // a left press before a right drag
    log.clear();
    dragTo (cellCentre (11), bothButtons);
    EXPECT_EQ (grid.getBrushValue(), 0);
    EXPECT_FALSE (grid.isShowingActions());
    EXPECT_EQ (log.count (ParameterEventLog::Kind::value), 0);
}

TEST_F (GridFixture, TooltipsNameWhatLiesUnderThePointer)
{
    const auto move = [&] (juce::Point<float> at) {
        grid.mouseMove (mouseEventOn (grid, at, {}, at));
        return grid.getTooltip();
    };
    // The switch's tooltip names the palette it would show. Corner tiles use the processor's
    // corner view names, and a cell's tooltip follows its step's value (13 is Throw). Outside
    // everything, and for values with no tile such as 20, the general painting hint is shown.
    EXPECT_EQ (move (grid.getLayout().paletteSwitch.getCentre()), "Show the eleven original sequence action tiles");
    EXPECT_EQ (move (tileCentre (3, false)), processor.getCornerView (3).name);
    setPlain (processor, "step5", 13.0f);
    EXPECT_EQ (move (cellCentre (4)),
               "Throw: send the previous recorded stereo step into the next ordinary IR. The extra convolution arrives after its natural "
               "processing delay.");
    EXPECT_EQ (move ({ 5.0f, 5.0f }), "Paint an IR or an action tile. Every action follows sequencer Smooth.");
    press (grid.getLayout().paletteSwitch.getCentre());
    EXPECT_EQ (move (grid.getLayout().paletteSwitch.getCentre()), "Show the eight IR tiles");
    EXPECT_EQ (move (tileCentre (0, true)), "Hold: stop fresh Vector excitation; let the current IR tail decay.");
    EXPECT_EQ (SequenceGrid::tooltipFor (20, {}), "Paint an IR or an action tile. Every action follows sequencer Smooth.");
}

// Theme 0 fixes the colours. LFO index 2 routed to step6 gives cell 5's bar the accent colour.
// currentSequencerStep is 0-based, so 9 marks cell 9 (step 10) as playing.
TEST_F (GridFixture, CellsShowThePlayingStepAndRoutedSteps)
{
    const design::ThemeScope theme (0);
    processor.addLfoRoute (2, "step6");
    processor.currentSequencerStep.store (9);
    const auto shot = grid.createComponentSnapshot (grid.getLocalBounds(), true, 1.0f);
    const auto& l = grid.getLayout();
    const auto at = [&] (juce::Point<float> p) { return shot.getPixelAt (juce::roundToInt (p.x), juce::roundToInt (p.y)); };

    // The routed step's bar is the accent; an unrouted step has none.
    const auto bar = [&] (int i) { return l.modulationBars[(size_t) i].getCentre(); };
    EXPECT_LT (channelDistance (at (bar (5)), design::accentColour), 40);
    EXPECT_GT (channelDistance (at (bar (4)), design::accentColour), 60);

    // Step 10 plays: its fill is stronger than the same corner's step 2 (both corner B).
    const auto fillProbe = [&] (int i) { return juce::Point<float> (l.cells[(size_t) i].getX() + 6.0f, l.cells[(size_t) i].getCentreY()); };
    const auto playing = at (fillProbe (9)), idle = at (fillProbe (1)), panel = design::lightPalette()[1];
    EXPECT_GT (channelDistance (playing, panel), channelDistance (idle, panel) + 20);

    // Grid repaints follow the processor: a new playing step changes the fingerprint once.
    grid.refresh();
    // refresh returns true only when the drawn fingerprint changed. The first call absorbs the
    // setup, so an unchanged state returns false and a new playing step returns true.
    EXPECT_FALSE (grid.refresh());
    processor.currentSequencerStep.store (10);
    EXPECT_TRUE (grid.refresh());
}

TEST (StepActionGlyphs, EveryActionHasAGlyphInsideItsBoxAndOthersNone)
{
    // Values 0 to 7 (the corner tiles) and anything from 20 on have no glyph, while 8 to 19 do.
    // The bounds are shrunk by 0.01 so that a path ending exactly on the 24 × 24 box edge still
    // counts as inside.
    for (int v = 0; v < 22; ++v)
    {
        const auto path = stepglyphs::glyphPath (v);
        EXPECT_EQ (path.isEmpty(), v < 8 || v > 19) << v;
        if (! path.isEmpty())
        {
            EXPECT_TRUE (juce::Rectangle<float> (0.0f, 0.0f, 24.0f, 24.0f).contains (path.getBounds().reduced (0.01f))) << v;
        }
    }
    // Vector Space is Space with a vertical bar.
    EXPECT_GT (stepglyphs::glyphPath (11).getBounds().getHeight(), 0.0f);
    EXPECT_NE (stepglyphs::glyphPath (11).toString(), stepglyphs::glyphPath (9).toString());
}
} // namespace sequence_grid_test
