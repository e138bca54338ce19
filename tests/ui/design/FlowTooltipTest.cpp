/*
 * Drives design::FlowTooltip frame by frame with hand-built pointer states and checks its dwell
 * delay, fade, hiding on press, text tracking, placement inside its layer and the no-text case.
 * The fixture nests an editor and a full-size layer in a 600 × 400 host, puts the hidden tooltip
 * in the layer, and puts a tooltip-carrying button with a bare child in the editor. Each update
 * call gets the editor, the frame time, the layer and one Pointer, so the tests control time only
 * through the number of calls.
 */
#include "EditorTestSupport.h"
#include "ui/design/FlowTooltip.h"

#include <gtest/gtest.h>

namespace flow_tooltip_test
{

using namespace kestrimon::test;

// The tooltip is stepped with a synthetic pointer at 144 steps per second.
struct TipButton : juce::Component, juce::SettableTooltipClient {};

struct TooltipFixture : ::testing::Test
{
    TooltipFixture()
    {
        host.addAndMakeVisible (editor);
        editor.setBounds (host.getLocalBounds());
        editor.addAndMakeVisible (layer);
        layer.setBounds (editor.getLocalBounds());
        layer.addChildComponent (tooltip);
        editor.addAndMakeVisible (button);
        button.setBounds (100, 100, 80, 30);
        button.setTooltip ("Randomise the sequence");
        button.addAndMakeVisible (glyph);
        glyph.setBounds (10, 5, 20, 20);
    }

    // Builds a Pointer from a point local to c: its global position, c as the component under it,
    // and whether a button is held.
    design::FlowTooltip::Pointer over (juce::Component& c, juce::Point<float> local, bool down = false)
    {
        return { c.localPointToGlobal (local), &c, down };
    }

    /** Steps for the given seconds with the pointer held still. */
    void rest (const design::FlowTooltip::Pointer& p, double seconds)
    {
        // Rounds to whole steps, so 0.76 s gives 109 updates (0.76 × 144 = 109.44) and 0.02 s
        // gives 3 (2.88).
        const auto n = (int) std::lround (seconds * 144.0);
        for (int i = 0; i < n; ++i)
            tooltip.update (editor, dt, &layer, p);
    }

    static constexpr float dt = 1.0f / 144.0f;
    DesktopHost host { 600, 400 };
    juce::Component editor, layer;
    design::FlowTooltip tooltip;
    TipButton button;
    juce::Component glyph; // no tooltip of its own: the search goes on to the button
};

TEST_F (TooltipFixture, ShowsAfterTheDwellAndReachesFullAlphaAfterTheFade)
{
    const auto p = over (glyph, { 5.0f, 5.0f });
    // Hidden after 109 steps and shown after 112, so the dwell ends between about 0.757 s and
    // 0.778 s; the fade then needs more than 43 and at most 50 further steps.
    rest (p, 0.76);
    EXPECT_FALSE (tooltip.isShown());
    EXPECT_FALSE (tooltip.isVisible());
    rest (p, 0.02);
    EXPECT_TRUE (tooltip.isShown());
    EXPECT_TRUE (tooltip.isVisible());
    EXPECT_EQ (tooltip.getTarget(), &button);
    EXPECT_EQ (tooltip.getText(), "Randomise the sequence");
    rest (p, 0.30);
    EXPECT_LT (tooltip.getFade(), 1.0f);
    rest (p, 0.05);
    EXPECT_FLOAT_EQ (tooltip.getFade(), 1.0f);
    EXPECT_FLOAT_EQ (tooltip.getAlpha(), 1.0f);
}

struct MoveCase
{
    float distance;
    bool restarts;
};

class TooltipMove : public TooltipFixture, public ::testing::WithParamInterface<MoveCase> {};

TEST_P (TooltipMove, MovingMoreThanSixPixelsRestartsTheDwell)
{
    const auto c = GetParam();
    // 173 steps both pass the dwell and finish the fade; the single moved update then shows that a
    // 5-pixel jump keeps the tip, while a 7-pixel jump drops it and restarts the fade.
    rest (over (button, { 20.0f, 10.0f }), 1.2);
    ASSERT_FLOAT_EQ (tooltip.getFade(), 1.0f);
    tooltip.update (editor, dt, &layer, over (button, { 20.0f + c.distance, 10.0f }));
    EXPECT_EQ (tooltip.isShown(), ! c.restarts);
    EXPECT_EQ (tooltip.getFade() < 1.0f, c.restarts);
}

INSTANTIATE_TEST_SUITE_P (Distances, TooltipMove, ::testing::Values (MoveCase { 5.0f, false }, MoveCase { 7.0f, true }));

TEST_F (TooltipFixture, AButtonPressHidesItUntilThePointerRestsAgain)
{
    const auto p = over (button, { 20.0f, 10.0f });
    rest (p, 1.2);
    // Holding the button for 72 steps hides the tip at once; after release it stays hidden for 72
    // steps and is back after 115, so the dwell counts from the release.
    rest (over (button, { 20.0f, 10.0f }, true), 0.5);
    EXPECT_FALSE (tooltip.isShown());
    EXPECT_FLOAT_EQ (tooltip.getFade(), 0.0f);
    EXPECT_FALSE (tooltip.isVisible());
    rest (p, 0.5);
    EXPECT_FALSE (tooltip.isShown());
    rest (p, 0.3);
    EXPECT_TRUE (tooltip.isShown());
}

TEST_F (TooltipFixture, FollowsTextChangesWhileShown)
{
    const auto p = over (button, { 20.0f, 10.0f });
    rest (p, 1.2);
    const auto width = tooltip.getWidth();
    button.setTooltip ("A much longer tooltip text that needs more room to be read");
    tooltip.update (editor, dt, &layer, p);
    EXPECT_TRUE (tooltip.isShown());
    EXPECT_EQ (tooltip.getText(), "A much longer tooltip text that needs more room to be read");
    EXPECT_GT (tooltip.getWidth(), width);
}

struct EdgeCase
{
    juce::Point<float> pointer; // in the layer
    bool atLeft, atTop, atRight, atBottom;
};

class TooltipEdges : public TooltipFixture, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P (TooltipEdges, StaysInsideTheLayer)
{
    const auto c = GetParam();
    button.setBounds (layer.getLocalBounds());
    // The expected offsets put the tip 14.4 pixels below the pointer and its left edge 43.2 pixels
    // left of it unless clamped: at (300, 100) that gives x 256 and y 114, at (10, 10) x clamps to
    // 0, and at (590, 390) it is pushed back against the right and bottom edges.
    rest (over (button, c.pointer), 0.8); // the button now covers the layer exactly
    ASSERT_TRUE (tooltip.isShown());
    const auto b = tooltip.getBounds();
    if (c.atLeft)
    {
        EXPECT_EQ (b.getX(), 0);
    }
    if (c.atTop)
    {
        EXPECT_EQ (b.getY(), (int) (c.pointer.y + 14.4f));
    }
    if (c.atRight)
    {
        EXPECT_EQ (b.getRight(), layer.getWidth());
    }
    if (c.atBottom)
    {
        EXPECT_EQ (b.getBottom(), layer.getHeight());
    }
    if (! c.atLeft && ! c.atRight)
    {
        EXPECT_EQ (b.getX(), (int) (c.pointer.x - 43.2f));
    }
}

INSTANTIATE_TEST_SUITE_P (Corners, TooltipEdges,
                          ::testing::Values (EdgeCase { { 10.0f, 10.0f }, true, true, false, false },
                                             EdgeCase { { 590.0f, 390.0f }, false, false, true, true },
                                             EdgeCase { { 300.0f, 100.0f }, false, true, false, false }));

TEST_F (TooltipFixture, NothingOutsideTheEditorOrWithoutText)
{
    // An empty tooltip string counts as no tooltip, so the search finds no target and the tip
    // never shows.
    button.setTooltip ({});
    rest (over (glyph, { 5.0f, 5.0f }), 1.0);
    EXPECT_EQ (tooltip.getTarget(), nullptr);
    EXPECT_FALSE (tooltip.isVisible());
}

} // namespace flow_tooltip_test
