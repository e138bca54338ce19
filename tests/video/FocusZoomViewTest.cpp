/*
 * Tests a camera that pans and zooms over a picture toward a focus rectangle, and a smoother that
 * follows and fades the pointer. updateCamera is fed the focus, the output size and a time step,
 * and returns where the picture lands in the output. It keeps zoom and centre between calls, so
 * tests call it repeatedly to let it settle. The expected values take the picture as 1400 × 1000,
 * fitted into the output before zooming. smoothCursor keeps the pointer's smoothed position and
 * fade intensity between calls.
 */
#include "video/FocusZoomView.h"

#include <gtest/gtest.h>
#include <cmath>

namespace focus_zoom_view_test
{

using kestrimon::FocusZoomView;

namespace
{
/** Steps the camera long enough to settle (40 s of video in the longest allowed steps). */
juce::Rectangle<float> settle (FocusZoomView& view, juce::Rectangle<float> focus, int width, int height)
{
    juce::Rectangle<float> r;
    // 320 steps of maxStep make 40 s, so maxStep is 0.125 s, the same cap tested below.
    for (int i = 0; i < 320; ++i)
        r = view.updateCamera (focus, width, height, FocusZoomView::maxStep);
    return r;
}
} // namespace

TEST (FocusZoomCamera, WithoutFocusSettlesOnTheWholeCanvasLetterboxed)
{
    FocusZoomView view;
    // Settling on a focus first means the next check sees the camera come back, not just its
    // starting state.
    settle (view, { 600.0f, 400.0f, 200.0f, 150.0f }, 1920, 760); // away first
    // An empty rectangle stands for no focus.
    const auto r = settle (view, {}, 1920, 760);
    EXPECT_NEAR (view.getCentreX(), 0.5f, 1.0e-4f);
    EXPECT_NEAR (view.getCentreY(), 0.5f, 1.0e-4f);
    EXPECT_NEAR (view.getZoom(), 1.0f, 1.0e-4f);
    // 1400 × 1000 fitted into the 760-pixel band: 1064 × 760, centred across.
    EXPECT_NEAR (r.getWidth(), 1064.0f, 0.1f);
    EXPECT_NEAR (r.getHeight(), 760.0f, 0.1f);
    // (1920 − 1064) ÷ 2 = 428 pixels on each side.
    EXPECT_NEAR (r.getX(), (1920.0f - 1064.0f) / 2.0f, 0.1f);
    EXPECT_NEAR (r.getY(), 0.0f, 0.1f);
}

TEST (FocusZoomCamera, ASmallFocusZoomsToTheLimitAndNeverBeyond)
{
    // 420 × 300 in 1080 × 1080: min (1080 ÷ 460, 1080 ÷ 580) ÷ (1080 ÷ 1400) ≈ 2.41, clamped.
    FocusZoomView view;
    // The focus centre is (700, 500), the picture's middle, so panning is not needed and the
    // centre stays at 0.5.
    const juce::Rectangle<float> focus { 490.0f, 350.0f, 420.0f, 300.0f };
    float highest = 0.0f;
    for (int i = 0; i < 320; ++i)
    {
        view.updateCamera (focus, 1080, 1080, FocusZoomView::maxStep);
        // The peak over every step is kept, so an overshoot past the clamp during the approach
        // would fail the test.
        highest = juce::jmax (highest, view.getZoom());
    }
    // 1.8 is the zoom limit; the 2.41 the focus would ask for is cut to it.
    EXPECT_NEAR (view.getZoom(), 1.8f, 1.0e-4f);
    EXPECT_LE (highest, 1.8f);
    EXPECT_NEAR (view.getCentreX(), 0.5f, 1.0e-4f); // the focus is centred
    EXPECT_NEAR (view.getCentreY(), 0.5f, 1.0e-4f);
}

TEST (FocusZoomCamera, AFocusInTheCornerKeepsTheViewInsideTheCanvas)
{
    FocusZoomView view;
    const auto r = settle (view, { 0.0f, 0.0f, 200.0f, 120.0f }, 1080, 1080);
    const auto fit = 1080.0f / 1400.0f;
    // fit × 1400 equals 1080, so this reduces to 1 ÷ zoom, the visible share of the picture's
    // width.
    const auto visible = 1080.0f / (fit * 1400.0f * view.getZoom());
    ASSERT_LT (visible, 1.0f);
    // The centre is pushed in until the view's left edge meets the picture's, which is half the
    // visible span.
    EXPECT_NEAR (view.getCentreX(), visible / 2.0f, 1.0e-4f);
    EXPECT_NEAR (view.getCentreY(), 0.22f, 1.0e-4f);
    EXPECT_NEAR (r.getX(), 0.0f, 0.05f) << "the canvas's left edge sits on the picture's";
}

TEST (FocusZoomCamera, AStepLongerThanAnEighthOfASecondMovesNoFurther)
{
    // Two frames ten video frames apart at 30 fps: 0.333 s, counted as 0.125 s.
    const juce::Rectangle<float> focus { 100.0f, 600.0f, 300.0f, 200.0f };
    FocusZoomView longGap, clamped;
    // Ten frames at 30 fps make 0.333 s, far over the 0.125 s cap.
    const auto a = longGap.updateCamera (focus, 1920, 760, 10.0f / 30.0f);
    const auto b = clamped.updateCamera (focus, 1920, 760, 0.125f);
    // Equal rectangles show the long step was cut to exactly the cap.
    EXPECT_EQ (a, b);
    // Without this, two cameras that never moved would also compare equal.
    EXPECT_GT (longGap.getZoom(), 1.001f) << "it moved";
}

TEST (FocusZoomCursor, FadesOutAtItsRateAndSnapsOffBelowOnePercent)
{
    FocusZoomView view;
    // A zero step with a visible pointer starts the smoother at the raw position.
    auto c = view.smoothCursor (700.0f, 500.0f, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ (c.x, 700.0f) << "it starts where the pointer is";
    for (int i = 0; i < 60; ++i)
        c = view.smoothCursor (900.0f, 300.0f, 1.0f, 1.0f / 60.0f);
    EXPECT_NEAR (c.x, 900.0f, 1.0f);
    EXPECT_NEAR (c.alpha, 1.0f, 1.0e-3f);

    // The pointer hides: the intensity falls by exp (-24 dt) per step, then snaps to 0.
    float previous = c.alpha;
    int steps = 0;
    // The step limit keeps a fade that never reaches zero from looping forever.
    while (c.alpha > 0.0f && steps < 1000)
    {
        c = view.smoothCursor (910.0f, 310.0f, 0.0f, 1.0f / 60.0f);
        ++steps;
        if (c.alpha > 0.0f)
        {
            // Each 1/60 s step multiplies the intensity by exp (−0.4), about 0.670.
            EXPECT_NEAR (c.alpha, previous * std::exp (-24.0f / 60.0f), 1.0e-5f);
            EXPECT_GE (c.alpha, 0.01f);
            previous = c.alpha;
        }
    }
    EXPECT_EQ (c.alpha, 0.0f);
    EXPECT_EQ (steps, 12) << "0.4 s of fading: exp (-0.4 × 12) < 0.01 < exp (-0.4 × 11)";
    // Once the intensity snaps to zero, the smoothed position is dropped.
    EXPECT_FLOAT_EQ (c.x, 910.0f) << "cleared: the raw position";

    // The next appearance starts afresh at the pointer, not from the old position.
    c = view.smoothCursor (100.0f, 100.0f, 1.0f, 1.0f / 60.0f);
    EXPECT_FLOAT_EQ (c.x, 100.0f);
}

TEST (FocusZoomCursor, AHiddenPointerNeverStartsTheSmoother)
{
    FocusZoomView view;
    // Zero intensity on the first call returns the raw position and stays invisible.
    const auto c = view.smoothCursor (300.0f, 200.0f, 0.0f, 0.1f);
    EXPECT_EQ (c.alpha, 0.0f);
    EXPECT_FLOAT_EQ (c.x, 300.0f);
}
} // namespace focus_zoom_view_test
