#pragma once

#include <juce_opengl/juce_opengl.h>

#include <cstdint>

namespace kestrimon
{
/** What the editor tells the video about the user's attention for one captured frame, in
    design-canvas units (1400 × 1000): the area worked in (empty: none), a key that changes when
    the focused page or popup changes, and the pointer with its visibility 0..1. */
struct VideoCursorState
{
    juce::Rectangle<float> focus;
    std::int64_t focusKey = 0;
    float cursorX = 0.0f, cursorY = 0.0f, cursorAlpha = 0.0f;
};

/** The virtual camera of a whole-editor take with focus zoom: it glides towards the area the
    user works in, zooms in up to 1.8 times (the area plus an 80-unit margin fills the picture),
    and glides back to the whole canvas when nothing happens; a soft cursor follows the pointer;
    a change of the focused page or popup cross-fades from the old view to the new one over
    0.7 s. Time is the video's (frame index ÷ fps), so the motion in the file is smooth however
    irregularly frames were captured.

    Threads: render and release on the OpenGL thread with the context current; updateCamera
    and smoothCursor touch only this object's numbers (any one thread at a time). render
    allocates OpenGL images only when the output size changes and around a cross-fade. */
class FocusZoomView
{
public:
    static constexpr float canvasWidth = 1400.0f, canvasHeight = 1000.0f;
    static constexpr float maxZoom = 1.8f;
    static constexpr float focusMargin = 80.0f;      // canvas units around the focus area
    static constexpr float maxStep = 0.125f;         // seconds; longer gaps move no further
    static constexpr double crossFadeSeconds = 0.7;

    /** Renders the editor's picture (the whole canvas, any resolution) through the camera into
        a width × height ARGB OpenGL image over a background fill, and returns that image's
        frame buffer; null when an image has no frame buffer (the caller gives up the frame).
        The first frame, a frame index that did not grow or a new output size start from the
        whole canvas. Afterwards getOutputCursor gives the cursor in output pixels. */
    juce::OpenGLFrameBuffer* render (juce::OpenGLContext&, const juce::Image& editorImage, int width, int height,
                                     const VideoCursorState&, std::int64_t frameIndex, int fps, juce::Colour background);

    /** One step of the camera towards focus (canvas units; empty: the whole canvas) for a
        width × height output over dt seconds (clamped to 0 … 0.125). Returns where the whole
        canvas lands, in output pixels. */
    juce::Rectangle<float> updateCamera (juce::Rectangle<float> focus, int width, int height, float dt);

    struct Cursor
    {
        float x = 0.0f, y = 0.0f, alpha = 0.0f;
    };
    /** One step of the cursor smoother (canvas units) over dt seconds (clamped to 0 … 0.125):
        the position springs after the pointer, the intensity eases towards alpha at rate 24/s;
        a hidden pointer whose intensity fell below 0.01 clears the smoother and gives alpha 0. */
    Cursor smoothCursor (float x, float y, float alpha, float dt);

    /** The cursor of the last render in output pixels, with its alpha. */
    Cursor getOutputCursor() const noexcept { return outputCursor; }

    /** Camera at the whole canvas, springs and cursor at rest, no cross-fade; images kept. */
    void reset (std::int64_t focusKey = 0) noexcept;
    /** reset() and drops every image (OpenGL thread, context current: the context is closing). */
    void release();

    float getCentreX() const noexcept { return centreX; }
    float getCentreY() const noexcept { return centreY; }
    float getZoom() const noexcept { return zoom; }
    bool isCrossFading() const noexcept { return previousView.isValid(); }

private:
    float centreX = 0.5f, centreY = 0.5f, zoom = 1.0f;
    float velocityX = 0.0f, velocityY = 0.0f, velocityZoom = 0.0f;
    float cursorX = 0.0f, cursorY = 0.0f, cursorVelocityX = 0.0f, cursorVelocityY = 0.0f, intensity = 0.0f;
    bool cursorStarted = false;
    Cursor outputCursor;
    juce::Image newView, target, previousView;
    std::int64_t lastFrame = -1;
    std::int64_t lastFocusKey = 0;
    double transitionStart = -100.0;
};
} // namespace kestrimon
