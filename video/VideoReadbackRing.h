#pragma once

#include "video/VideoTakeSettings.h"

#include <juce_opengl/juce_opengl.h>

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>

namespace kestrimon
{
class SocialVideoRecorder;

/** The OpenGL calls of an asynchronous read that a driver may lack or that may fail. The ring
    uses system() unless a test gives it another (one that holds fences unsignalled, fails
    them, fails the mapping or offers no fences at all). OpenGL thread, context current. */
class ReadbackDriver
{
public:
    virtual ~ReadbackDriver() = default;
    /** Fence creation, fence waiting and buffer-range mapping are all available. */
    virtual bool offersFences() const;
    virtual GLsync createFence();
    /** Polls without waiting: GL_ALREADY_SIGNALED or GL_CONDITION_SATISFIED when the commands
        before the fence are done, GL_TIMEOUT_EXPIRED while they run, GL_WAIT_FAILED. */
    virtual GLenum pollFence (GLsync);
    virtual void deleteFence (GLsync);
    /** Maps the first bytes of the bound pixel-pack buffer for reading; null on failure. */
    virtual const void* mapPackBuffer (GLsizeiptr bytes);
    /** False when the buffer's contents were lost while it was mapped. */
    virtual bool unmapPackBuffer();

    /** The current context's own functions. */
    static ReadbackDriver& system();
};

/** Saves the pixel-pack buffer binding and the pack alignment, row length, skip-rows and
    skip-pixels settings, and restores them when it goes. OpenGL thread. */
class PixelPackBindingScope
{
public:
    PixelPackBindingScope() noexcept;
    ~PixelPackBindingScope();

private:
    GLint buffer = 0, alignment = 4, rowLength = 0, skipRows = 0, skipPixels = 0;
    JUCE_DECLARE_NON_COPYABLE (PixelPackBindingScope)
};

/** Carries captured pictures from the GPU to the video recorder without stalling the editor's
    drawing: queueFrame starts an asynchronous read of a finished picture into one of three
    pixel-pack buffers guarded by a fence; later render calls collect finished reads with
    takeReadyFrame, turned right side up (OpenGL delivers the bottom row first). Where the
    driver offers no fences every picture is read synchronously into a software image and
    waits in a ready list for the next collection.

    At most three pictures are pending (ready plus in flight), so a picture can be read, one
    be in transit and one be collected in the same render call. Buffers are reused and sized
    again only when the picture size changes.

    OpenGL thread only, with the context that made the buffers current. Pictures leave by value
    (the image's pixels shared by reference count). */
class VideoReadbackRing
{
public:
    static constexpr int numSlots = 3;

    explicit VideoReadbackRing (ReadbackDriver& = ReadbackDriver::system()) noexcept;
    ~VideoReadbackRing();

    /** The driver for the next calls; the ring must be empty (release() first). */
    void setDriver (ReadbackDriver& d) noexcept { driver = &d; }

    /** Pictures read or being read and not yet collected. */
    int pending() const noexcept { return (int) ready.size() + inFlight; }

    /** Starts reading the whole of frame (a finished picture) for frame index, with the cursor
        (captured-image pixels, alpha 0 = none). False, reading nothing, while three pictures are
        pending, for an invalid frame buffer or when a synchronous read fails. Restores the
        frame-buffer and pack bindings it found. */
    bool queueFrame (std::int64_t index, juce::OpenGLFrameBuffer& frame, float cursorX, float cursorY, float cursorAlpha);

    /** The oldest finished picture, or nothing while none is finished (polls its fence without
        waiting). Throws std::runtime_error "The video readback fence failed." or "The video
        readback buffer could not be mapped."; a picture whose buffer lost its contents comes
        out with an invalid image. Allocates the picture's software image. */
    std::optional<QueuedVideoFrame> takeReadyFrame();

    /** Deletes every fence and buffer and empties the ready list; returns how many pictures
        were pending. */
    int release();

private:
    struct Slot
    {
        GLuint buffer = 0;
        GLsync fence = nullptr;
        std::int64_t bytes = 0, index = 0;
        int width = 0, height = 0;
        float cursorX = 0.0f, cursorY = 0.0f, cursorAlpha = 0.0f;
    };

    bool readSynchronously (std::int64_t index, juce::OpenGLFrameBuffer&, float cursorX, float cursorY, float cursorAlpha);

    ReadbackDriver* driver;
    std::array<Slot, numSlots> slots {};
    std::deque<QueuedVideoFrame> ready;
    int inFlight = 0, readIndex = 0, writeIndex = 0;
};

/** The drain of one render call: hands every finished picture to the recorder. When closing,
    waits first for the GPU to finish (glFinish) so that every read in flight completes and is
    handed on. When collecting fails, releases the ring, answers every picture that was pending
    with an invalid image and tells the recorder that the renderer closed, so each claimed
    frame slot still gets exactly one answer. OpenGL thread; takes the recorder's mutex for each
    hand-over. */
void submitReadyVideoFrames (VideoReadbackRing&, SocialVideoRecorder&, bool closing);

/** The claim of one render call: asks the recorder for a frame slot only while the ring has
    room for its picture (fewer than three pending), so that a granted slot can always be read.
    OpenGL thread; never blocks. */
bool claimVideoFrameSlot (const VideoReadbackRing&, SocialVideoRecorder&, std::int64_t& index) noexcept;
} // namespace kestrimon
