/*
 * Tests FocusZoomView on the OpenGL thread that GLTestContext runs, feeding it solid-colour canvas
 * images and reading back each output's centre pixel. The first test changes the focus key to
 * check the cross-fade from the last shown picture, with time counted in video frames at 30 per
 * second. The second checks that a ten-frame gap moves the zoom and the cursor by the same step
 * that a separate reference view's updateCamera gives for 0.125 s.
 */
#include "support/GLTestContext.h"
#include "video/FocusZoomView.h"

#include <gtest/gtest.h>

namespace focus_zoom_render_test
{

using kestrimon::FocusZoomView;
using kestrimon::VideoCursorState;
using kestrimon::test::GLTestContext;

namespace
{
/** An OpenGL image of the whole canvas in one colour (the editor's capture stands for it). */
juce::Image canvasImage (juce::Colour colour)
{
    // A 700 × 500 image held by OpenGL, cleared and then filled, so the view samples a GPU picture
    // as it would the editor's capture.
    juce::Image image (juce::Image::ARGB, 700, 500, true, juce::OpenGLImageType());
    juce::Graphics g (image);
    g.fillAll (colour);
    return image;
}

juce::Colour centreOf (juce::OpenGLFrameBuffer& frame)
{
    juce::PixelARGB p;
    // One pixel at the framebuffer's centre; alpha is forced to 255 so the result can equal opaque
    // colours such as juce::Colours::red whatever alpha the render wrote.
    frame.readPixels (&p, { frame.getWidth() / 2, frame.getHeight() / 2, 1, 1 });
    return juce::Colour (p.getRed(), p.getGreen(), p.getBlue(), (juce::uint8) 255);
}

struct Shot
{
    juce::Colour centre;
    bool crossFading = false;
    float zoom = 0.0f;
};
} // namespace

TEST (FocusZoomRender, ANewFocusCrossFadesFromTheLastPictureOverSevenTenthsOfASecondOfVideo)
{
    GLTestContext gl;
    FocusZoomView view;
    std::vector<Shot> shots;
    ASSERT_TRUE (gl.run ([&] (juce::OpenGLContext& c) {
        const auto red = canvasImage (juce::Colours::red), blue = canvasImage (juce::Colours::blue);
        const auto shoot = [&] (const juce::Image& editor, std::int64_t key, std::int64_t frame) {
            VideoCursorState state;
            state.focusKey = key;
            auto* out = view.render (c, editor, 1080, 700, state, frame, 30, juce::Colours::black);
            // A null output still adds a default Shot (transparent black, not fading, zoom 0), so
            // the count of seven holds and the colour checks fail instead.
            shots.push_back (out != nullptr ? Shot { centreOf (*out), view.isCrossFading(), view.getZoom() } : Shot {});
        };
        shoot (red, 1, 0);
        shoot (blue, 2, 1);   // the page changes: the fade starts from the red picture
        shoot (blue, 2, 11);  // 1/3 s into the fade
        shoot (blue, 2, 23);  // past 0.7 s: the new view alone
        shoot (red, 3, 24);   // again, towards red
        shoot (red, 3, 35);   // half way
        shoot (blue, 4, 36);  // a second change during the fade: it starts from the mixed picture
        view.release();
    }));
    ASSERT_EQ (shots.size(), 7u);
    EXPECT_EQ (shots[0].centre, juce::Colours::red);
    EXPECT_FALSE (shots[0].crossFading);
    // A new focus key starts the fade on the very next render.
    EXPECT_TRUE (shots[1].crossFading);
    EXPECT_EQ (shots[1].centre, juce::Colours::red) << "at the fade's start only the old picture shows";
    EXPECT_GT (shots[2].centre.getRed(), 40);
    EXPECT_GT (shots[2].centre.getBlue(), 40) << "half way, both";
    EXPECT_FALSE (shots[3].crossFading);
    EXPECT_EQ (shots[3].centre, juce::Colours::blue);
    EXPECT_TRUE (shots[6].crossFading);
    // The fade that starts at frame 36 begins from the picture shown at frame 35, which was half
    // red and half blue.
    EXPECT_EQ (shots[6].centre, shots[5].centre) << "the old picture was itself a mixture";
    EXPECT_GT (shots[6].centre.getRed(), 60);
    EXPECT_GT (shots[6].centre.getBlue(), 60);
}

TEST (FocusZoomRender, TimeIsTheVideosAndAGapOfTenFramesCountsAsAnEighthOfASecond)
{
    GLTestContext gl;
    FocusZoomView view, reference;
    VideoCursorState state;
    state.focus = { 500.0f, 400.0f, 420.0f, 300.0f };
    state.cursorX = 700.0f;
    state.cursorY = 550.0f;
    state.cursorAlpha = 1.0f;
    float zoomAfterGap = 0.0f, zoomAfterRestart = 0.0f;
    FocusZoomView::Cursor cursor;
    ASSERT_TRUE (gl.run ([&] (juce::OpenGLContext& c) {
        const auto editor = canvasImage (juce::Colours::grey);
        // Frames 100 and then 110 at 30 per second: ten frames would be a third of a second, yet
        // the reference below steps only 0.125 s.
        view.render (c, editor, 1080, 1080, state, 100, 30, juce::Colours::black);
        view.render (c, editor, 1080, 1080, state, 110, 30, juce::Colours::black);
        zoomAfterGap = view.getZoom();
        cursor = view.getOutputCursor();
        view.render (c, editor, 1080, 1080, state, 110, 30, juce::Colours::black); // did not grow: a new start
        zoomAfterRestart = view.getZoom();
        view.release();
    }));
    // The reference's first call, with no time passed, starts its camera; the second advances it
    // by the eighth of a second the view is expected to use.
    reference.updateCamera (state.focus, 1080, 1080, 0.0f);
    const auto camera = reference.updateCamera (state.focus, 1080, 1080, 0.125f);
    EXPECT_FLOAT_EQ (zoomAfterGap, reference.getZoom());
    EXPECT_GT (zoomAfterGap, 1.0f);
    EXPECT_FLOAT_EQ (zoomAfterRestart, 1.0f);
    // The cursor in output pixels: where the canvas point lands through the camera.
    EXPECT_NEAR (cursor.x, camera.getX() + 700.0f * camera.getWidth() / 1400.0f, 1.0e-3f);
    // With the canvas 1400 × 1000, the point (700, 550) sits at 0.5 of the camera's width and 0.55
    // of its height.
    EXPECT_NEAR (cursor.y, camera.getY() + 550.0f * camera.getHeight() / 1000.0f, 1.0e-3f);
    // Worked: 1 − e^(−24 × 0.125) = 1 − e^(−3) ≈ 0.950.
    EXPECT_FLOAT_EQ (cursor.alpha, 1.0f - std::exp (-24.0f * 0.125f)) << "eased in from nothing";
}
} // namespace focus_zoom_render_test
