#pragma once

#include "video/FocusZoomView.h"
#include "video/VideoReadbackRing.h"

#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <cstdint>

/** What the editor keeps for video takes.

    The capture members belong to the OpenGL thread: made lazily there by the render call and
    released in openGLContextClosing (the ring asserts it was emptied). captures counts the
    whole-editor pictures rendered, so that the frame loop can redraw the screen from the newest.

    The pointer fields are written by the message thread's mouse tracking and read by the
    OpenGL thread without a lock, one atomic each: a pair read across a move costs one frame's
    cursor. Times in seconds (−100 = never). */
struct EditorVideoCapture
{
    kestrimon::VideoReadbackRing ring;
    kestrimon::FocusZoomView focusView;
    juce::Image plainCapture, focusCapture; // OpenGL images of the whole canvas
    juce::OpenGLFrameBuffer plainTarget;    // the plain capture at the take's size
    std::atomic<std::uint32_t> captures { 0 };

    std::atomic<float> cursorX { 0.0f }, cursorY { 0.0f };   // design canvas
    std::atomic<float> movedX { 0.0f }, movedY { 0.0f };     // where the last counted move ended
    std::atomic<double> movedAt { -100.0 }, leftAt { -100.0 };
    std::atomic<bool> inside { false }, seen { false };
};
