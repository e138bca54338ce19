/*
 * Moves a virtual camera over the editor's canvas and renders the editor picture through it into
 * an OpenGL image, with a smoothed cursor and a cross-fade when the focus key changes. render
 * drives each frame: it restarts the state on the first frame, a frame index that did not grow or
 * a new size, derives dt from the frame index gap over fps, steps the camera springs
 * (updateCamera) and the cursor smoother (smoothCursor), then draws into target, either directly
 * or into newView blended over previousView during a fade. Positions, velocities, lastFrame,
 * lastFocusKey, transitionStart and the three images carry over from call to call.
 */
#include "video/FocusZoomView.h"

#include "ui/motion/SpringStep.h"

#include <cmath>

namespace kestrimon
{
namespace
{
// Spring rates per second: the camera gathers a little faster towards a focus than it lets go.
constexpr float focusRate = 5.2f, restRate = 3.8f, cursorRate = 24.0f;

// A negative dt becomes 0, so the springs never step backwards; a capture stall of, say, 0.5 s
// moves the camera only as far as 0.125 s would.
float clampStep (float dt) noexcept { return juce::jlimit (0.0f, FocusZoomView::maxStep, dt); }

bool hasSize (const juce::Image& image, int width, int height)
{
    return image.isValid() && image.getWidth() == width && image.getHeight() == height;
}

/** An ARGB OpenGL image of the size, cleared; the old one when it already fits. */
void makeFit (juce::Image& image, int width, int height)
{
    // A matching image is kept, so frames of a steady size allocate nothing here; a new one is
    // created cleared (the true argument).
    if (! hasSize (image, width, height))
        image = juce::Image (juce::Image::ARGB, width, height, true, juce::OpenGLImageType());
}
} // namespace

void FocusZoomView::reset (std::int64_t focusKey) noexcept
{
    centreX = centreY = 0.5f;
    zoom = 1.0f;
    velocityX = velocityY = velocityZoom = 0.0f;
    cursorX = cursorY = cursorVelocityX = cursorVelocityY = intensity = 0.0f;
    cursorStarted = false;
    outputCursor = {};
    lastFrame = -1;
    lastFocusKey = focusKey;
    // With transitionStart at -100 the fade progress in render is far above 1 and clamps to 1, so
    // no fade runs until a focus key change sets a real start: at now = 0, (0 + 100) / 0.7 ≫ 1.
    transitionStart = -100.0;
}

void FocusZoomView::release()
{
    reset();
    newView = target = previousView = juce::Image();
}

juce::Rectangle<float> FocusZoomView::updateCamera (juce::Rectangle<float> focus, int width, int height, float dt)
{
    const auto w = (float) width, h = (float) height;
    // fit is the scale that shows the whole canvas inside the output with its aspect kept: for
    // 1080 × 1920 it is min(1.92, 0.771) = 0.771.
    const auto fit = juce::jmin (h / canvasHeight, w / canvasWidth);
    const auto focused = focus.getWidth() > 0.0f && focus.getHeight() > 0.0f;

    auto targetX = 0.5f, targetY = 0.5f, targetZoom = 1.0f;
    if (focused)
    {
        // The scale at which focus plus margin fills the output, divided by fit so that 1 means
        // the whole canvas. For a 400 × 300 focus in 1920 × 1080: fit = 1.08, min(1080/460,
        // 1920/560) = 2.348, ÷ 1.08 = 2.17, clamped to 1.8.
        targetZoom = juce::jlimit (1.0f, maxZoom,
                                   juce::jmin (h / (focus.getHeight() + 2.0f * focusMargin), w / (focus.getWidth() + 2.0f * focusMargin)) / fit);
        // Vertically the camera leans towards the focus but keeps a band of canvas around it.
        targetY = juce::jlimit (0.22f, 0.78f, (focus.getCentreY() / canvasHeight - 0.5f) * 0.9f + 0.5f);
        // visible is the fraction of canvas width seen at targetZoom; below 1 the centre is
        // clamped so the view's edge never passes the canvas edge. For 1920 × 1080 at zoom 1.8:
        // 1920 / (1.08 × 1400 × 1.8) ≈ 0.705, so targetX stays within 0.353 … 0.647.
        const auto visible = w / (fit * canvasWidth * targetZoom);
        targetX = visible >= 1.0f ? 0.5f : juce::jlimit (visible * 0.5f, 1.0f - visible * 0.5f, focus.getCentreX() / canvasWidth);
    }

    const auto step = clampStep (dt);
    // The spring time is 2 ÷ rate: about 0.385 s towards a focus and 0.526 s back to rest.
    const auto time = 2.0f / (focused ? focusRate : restRate);
    springStep (centreX, velocityX, targetX, step, time);
    springStep (centreY, velocityY, targetY, step, time);
    springStep (zoom, velocityZoom, targetZoom, step, time);
    // Clamped after the springs so an overshoot never zooms out past the whole canvas or in past
    // maxZoom.
    zoom = juce::jlimit (1.0f, maxZoom, zoom);

    // The canvas scaled by fit × zoom and placed so that canvas point (centreX, centreY) lands at
    // the output centre; at zoom 1 and centre 0.5 the canvas is centred.
    const auto scale = fit * zoom;
    return { w * 0.5f - centreX * canvasWidth * scale, h * 0.5f - centreY * canvasHeight * scale, canvasWidth * scale,
             canvasHeight * scale };
}

FocusZoomView::Cursor FocusZoomView::smoothCursor (float x, float y, float alpha, float dt)
{
    const auto step = clampStep (dt);
    // The first visible pointer snaps the smoother onto it, so the cursor does not glide in from
    // an old position.
    if (! cursorStarted && alpha > 0.0f)
    {
        cursorStarted = true;
        cursorX = x;
        cursorY = y;
        cursorVelocityX = cursorVelocityY = 0.0f;
    }
    if (cursorStarted)
    {
        springStep (cursorX, cursorVelocityX, x, step, 2.0f / cursorRate);
        springStep (cursorY, cursorVelocityY, y, step, 2.0f / cursorRate);
    }
    // Intensity closes a fraction 1 − e^(−24·step) of its gap per step: at 30 fps, 1 − e^(−0.8) ≈
    // 0.55.
    intensity += (1.0f - std::exp (-cursorRate * step)) * (alpha - intensity);

    // A hidden, faded cursor clears the smoother, so its next appearance snaps again.
    if (alpha <= 0.0f && intensity < 0.01f)
    {
        cursorX = cursorY = cursorVelocityX = cursorVelocityY = intensity = 0.0f;
        cursorStarted = false;
        return { x, y, 0.0f };
    }
    return { cursorX, cursorY, intensity };
}

juce::OpenGLFrameBuffer* FocusZoomView::render (juce::OpenGLContext&, const juce::Image& editorImage, int width, int height,
                                                const VideoCursorState& state, std::int64_t frameIndex, int fps,
                                                juce::Colour background)
{
    // fps is also the divisor for video time, so zero or less is refused before any state changes.
    if (width <= 0 || height <= 0 || fps <= 0)
        return nullptr;
    const auto now = (double) frameIndex / fps;

    // reset also sets lastFocusKey to the current key, so the fade check below cannot start a
    // cross-fade on a restarted frame.
    if (lastFrame < 0 || frameIndex <= lastFrame || ! hasSize (target, width, height))
    {
        reset (state.focusKey);
        previousView = {};
    }

    // A new page or popup: the picture shown last becomes the start of a cross-fade. The target
    // is handed over whole (no copy); a fresh one is made below.
    if (state.focusKey != lastFocusKey && target.isValid())
    {
        // Moving the target leaves it empty; makeFit below allocates a fresh one, the one extra
        // image a cross-fade costs.
        previousView = std::move (target);
        target = {};
        transitionStart = now;
        lastFocusKey = state.focusKey;
    }

    // dt comes from video time, not capture time: frame 10 after frame 8 at 30 fps gives 2/30 ≈
    // 0.067 s; the first frame gives 0.
    const auto dt = lastFrame < 0 ? 0.0f : (float) ((double) (frameIndex - lastFrame) / fps);
    lastFrame = frameIndex;

    const auto camera = updateCamera (state.focus, width, height, dt);
    const auto cursor = smoothCursor (state.cursorX, state.cursorY, state.cursorAlpha, dt);
    // Canvas units to output pixels through the camera rectangle: x = camera.x + cursorX ×
    // camera.width ÷ 1400.
    outputCursor = { camera.getX() + cursor.x * camera.getWidth() / canvasWidth,
                     camera.getY() + cursor.y * camera.getHeight() / canvasHeight, cursor.alpha };

    const auto p = juce::jlimit (0.0, 1.0, (now - transitionStart) / crossFadeSeconds);
    // Smootherstep 6p⁵ − 15p⁴ + 10p³: p = 0.25 gives ≈ 0.104, p = 0.5 gives 0.5.
    const auto eased = (float) (p * p * p * (p * (6.0 * p - 15.0) + 10.0)); // smootherstep
    // A finished fade drops the old view, so later frames draw straight into target and newView is
    // freed below.
    if (p >= 1.0)
        previousView = {};

    makeFit (target, width, height);
    if (previousView.isValid())
        makeFit (newView, width, height);
    else
        newView = {};

    // A null frame buffer from either image gives up the frame before any drawing.
    auto* targetBuffer = juce::OpenGLImageType::getFrameBufferFrom (target);
    if (targetBuffer == nullptr || (newView.isValid() && juce::OpenGLImageType::getFrameBufferFrom (newView) == nullptr))
        return nullptr;

    {
        // During a fade the new camera view goes into newView, because target is composed from
        // both views below.
        juce::Graphics g (previousView.isValid() ? newView : target);
        g.fillAll (background);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (editorImage, camera);
    }
    if (previousView.isValid())
    {
        juce::Graphics g (target);
        // The old view is drawn fully, then the new one over it at the eased opacity, so at eased
        // = 1 only the new view shows.
        g.drawImageAt (previousView, 0, 0);
        g.setOpacity (eased);
        g.drawImageAt (newView, 0, 0);
    }
    return targetBuffer;
}
} // namespace kestrimon
