/*
 * Moves finished pictures from OpenGL frame buffers into software images for the video recorder
 * without waiting on the GPU. queueFrame starts a read into the pixel-pack buffer of the next slot
 * in a three-slot ring and sets a fence. takeReadyFrame later polls the oldest slot's fence, maps
 * its buffer and flips the rows. When the driver lacks fences, readSynchronously reads at once
 * into a ready list, and takeReadyFrame empties that list first. The scope types put back the GL
 * state each step changes, and submitReadyVideoFrames and claimVideoFrameSlot tie the ring to the
 * recorder for each render call.
 */
#include "video/VideoReadbackRing.h"

#include "video/SocialVideoRecorder.h"

#include <cstring>

using namespace juce::gl;

namespace kestrimon
{
namespace
{
const char* const fenceFailed = "The video readback fence failed.";
const char* const mapFailed = "The video readback buffer could not be mapped.";

/** Binds a frame buffer for reading and puts the previous read binding back when it goes. */
struct ReadFrameBufferScope
{
    explicit ReadFrameBufferScope (GLuint frameBuffer) noexcept
    {
        // The previous read binding is saved first, so the destructor restores whatever frame
        // buffer the caller had bound.
        glGetIntegerv (GL_READ_FRAMEBUFFER_BINDING, &previous);
        glBindFramebuffer (GL_READ_FRAMEBUFFER, frameBuffer);
    }
    ~ReadFrameBufferScope() { glBindFramebuffer (GL_READ_FRAMEBUFFER, (GLuint) previous); }

    GLint previous = 0;
};

void setTightPacking() noexcept
{
    // Rows of 4-byte pixels are always a multiple of 4 bytes, so this alignment adds no padding.
    // With row length and skips at 0, rows lie exactly width × 4 bytes apart, which flippedImage
    // relies on.
    glPixelStorei (GL_PACK_ALIGNMENT, 4);
    glPixelStorei (GL_PACK_ROW_LENGTH, 0);
    glPixelStorei (GL_PACK_SKIP_ROWS, 0);
    glPixelStorei (GL_PACK_SKIP_PIXELS, 0);
}

/** rows (bottom row first, width × 4 bytes each) into a new ARGB image, top row first. */
juce::Image flippedImage (const juce::uint8* rows, int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, false);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    const auto rowBytes = (size_t) width * 4;
    for (int y = 0; y < height; ++y)
        std::memcpy (pixels.getLinePointer (y), rows + (size_t) (height - 1 - y) * rowBytes, rowBytes);
    return image;
}
} // namespace

//==============================================================================
bool ReadbackDriver::offersFences() const
{
    // All five entry points must be present; if any one is missing, every picture takes the
    // synchronous path.
    return glFenceSync != nullptr && glClientWaitSync != nullptr && glDeleteSync != nullptr && glMapBufferRange != nullptr
           && glUnmapBuffer != nullptr;
}

GLsync ReadbackDriver::createFence() { return glFenceSync (GL_SYNC_GPU_COMMANDS_COMPLETE, 0); }
GLenum ReadbackDriver::pollFence (GLsync fence) { return glClientWaitSync (fence, 0, 0); }
void ReadbackDriver::deleteFence (GLsync fence) { glDeleteSync (fence); }

const void* ReadbackDriver::mapPackBuffer (GLsizeiptr bytes)
{
    return glMapBufferRange (GL_PIXEL_PACK_BUFFER, 0, bytes, GL_MAP_READ_BIT);
}

bool ReadbackDriver::unmapPackBuffer() { return glUnmapBuffer (GL_PIXEL_PACK_BUFFER) == GL_TRUE; }

ReadbackDriver& ReadbackDriver::system()
{
    static ReadbackDriver driver;
    return driver;
}

//==============================================================================
PixelPackBindingScope::PixelPackBindingScope() noexcept
{
    // Saves everything that queueFrame, readSynchronously and takeReadyFrame change when they
    // rebind the pack buffer and reset packing.
    glGetIntegerv (GL_PIXEL_PACK_BUFFER_BINDING, &buffer);
    glGetIntegerv (GL_PACK_ALIGNMENT, &alignment);
    glGetIntegerv (GL_PACK_ROW_LENGTH, &rowLength);
    glGetIntegerv (GL_PACK_SKIP_ROWS, &skipRows);
    glGetIntegerv (GL_PACK_SKIP_PIXELS, &skipPixels);
}

PixelPackBindingScope::~PixelPackBindingScope()
{
    glBindBuffer (GL_PIXEL_PACK_BUFFER, (GLuint) buffer);
    glPixelStorei (GL_PACK_ALIGNMENT, alignment);
    glPixelStorei (GL_PACK_ROW_LENGTH, rowLength);
    glPixelStorei (GL_PACK_SKIP_ROWS, skipRows);
    glPixelStorei (GL_PACK_SKIP_PIXELS, skipPixels);
}

//==============================================================================
VideoReadbackRing::VideoReadbackRing (ReadbackDriver& d) noexcept : driver (&d) {}

VideoReadbackRing::~VideoReadbackRing()
{
    // The owner releases the buffers while its context is current; nothing may be left here.
    jassert (pending() == 0 && slots[0].buffer == 0 && slots[1].buffer == 0 && slots[2].buffer == 0);
}

bool VideoReadbackRing::queueFrame (std::int64_t index, juce::OpenGLFrameBuffer& frame, float cursorX, float cursorY, float cursorAlpha)
{
    const auto w = frame.getWidth(), h = frame.getHeight();
    // pending() also counts ready pictures, so three waiting synchronous pictures block this call
    // too. A zero frame-buffer ID or an empty size leaves nothing to read.
    if (pending() > numSlots - 1 || frame.getFrameBufferID() == 0 || w <= 0 || h <= 0)
        return false;

    if (! driver->offersFences())
        return readSynchronously (index, frame, cursorX, cursorY, cursorAlpha);

    // pending() is at most 2 here and the two indices advance together modulo 3, so the slot at
    // writeIndex is not in flight.
    auto& slot = slots[(size_t) writeIndex];
    {
        const PixelPackBindingScope packState;
        if (slot.buffer == 0)
            glGenBuffers (1, &slot.buffer);
        glBindBuffer (GL_PIXEL_PACK_BUFFER, slot.buffer);
        // The size is computed in 64 bits; a 1920 × 1080 picture needs 8,294,400 bytes.
        const auto bytes = (std::int64_t) w * h * 4;
        if (slot.bytes != bytes)
        {
            // Storage is reallocated only when the size changed, and a null data pointer leaves it
            // unfilled until the read fills it.
            glBufferData (GL_PIXEL_PACK_BUFFER, (GLsizeiptr) bytes, nullptr, GL_STREAM_READ);
            slot.bytes = bytes;
        }
        setTightPacking();
        {
            const ReadFrameBufferScope source (frame.getFrameBufferID());
            glReadPixels (0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, nullptr); // into the buffer, asynchronously
        }
        // A null fence is stored as null; takeReadyFrame then maps the buffer without polling.
        slot.fence = driver->createFence();
        slot.index = index;
        slot.width = w;
        slot.height = h;
        slot.cursorX = cursorX;
        slot.cursorY = cursorY;
        slot.cursorAlpha = cursorAlpha;
        // The fence only signals once the commands before it have reached the GPU; without
        // one the read must be complete before the slot can be collected.
        if (slot.fence != nullptr)
            glFlush();
        else
            glFinish();
    }
    writeIndex = (writeIndex + 1) % numSlots;
    ++inFlight;
    return true;
}

bool VideoReadbackRing::readSynchronously (std::int64_t index, juce::OpenGLFrameBuffer& frame, float cursorX, float cursorY, float cursorAlpha)
{
    const auto w = frame.getWidth(), h = frame.getHeight();
    // This allocates w × h × 4 bytes before any GL call; queueFrame has already rejected sizes
    // that are not positive.
    juce::HeapBlock<juce::uint8> rows ((size_t) w * (size_t) h * 4);
    {
        const PixelPackBindingScope packState;
        glBindBuffer (GL_PIXEL_PACK_BUFFER, 0);
        setTightPacking();
        // Clears errors left by earlier calls; the cap of 32 keeps the loop bounded.
        for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {} // only this read's errors count below
        const ReadFrameBufferScope source (frame.getFrameBufferID());
        glReadPixels (0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, rows.get());
        // On failure the scopes restore the GL state and nothing is queued, so queueFrame returns
        // false and pending() stays the same.
        if (glGetError() != GL_NO_ERROR)
            return false;
    }
    ready.push_back ({ index, flippedImage (rows.get(), w, h), cursorX, cursorY, cursorAlpha });
    return true;
}

std::optional<QueuedVideoFrame> VideoReadbackRing::takeReadyFrame()
{
    if (! ready.empty())
    {
        auto frame = std::move (ready.front());
        ready.pop_front();
        return frame;
    }
    if (inFlight == 0)
        return std::nullopt;

    // Slots are collected in the order queueFrame filled them, so frame indices leave in the order
    // they were queued.
    auto& slot = slots[(size_t) readIndex];
    if (slot.fence != nullptr)
    {
        const auto status = driver->pollFence (slot.fence);
        // While the read is still running, the slot stays in flight and a later call polls it
        // again.
        if (status == GL_TIMEOUT_EXPIRED)
            return std::nullopt;
        // GL_WAIT_FAILED or any other answer throws. The slot keeps its fence and buffer for
        // release() to delete.
        if (status != GL_ALREADY_SIGNALED && status != GL_CONDITION_SATISFIED)
            throw std::runtime_error (fenceFailed);
    }

    QueuedVideoFrame frame { slot.index, {}, slot.cursorX, slot.cursorY, slot.cursorAlpha };
    {
        const PixelPackBindingScope packState;
        glBindBuffer (GL_PIXEL_PACK_BUFFER, slot.buffer);
        const auto* rows = static_cast<const juce::uint8*> (driver->mapPackBuffer ((GLsizeiptr) slot.bytes));
        if (rows == nullptr)
            throw std::runtime_error (mapFailed);
        frame.image = flippedImage (rows, slot.width, slot.height);
        if (! driver->unmapPackBuffer())
            frame.image = {}; // the recorder stops the take on an empty picture
    }
    // This is reached only after a successful map. A throw above leaves readIndex and inFlight
    // unchanged, so that picture still counts in pending().
    if (slot.fence != nullptr)
        driver->deleteFence (slot.fence);
    slot.fence = nullptr;
    readIndex = (readIndex + 1) % numSlots;
    --inFlight;
    return frame;
}

int VideoReadbackRing::release()
{
    // The count is taken before clearing, so the caller can answer each picture that will now
    // never arrive.
    const auto wasPending = pending();
    for (auto& slot : slots)
    {
        if (slot.fence != nullptr)
            driver->deleteFence (slot.fence);
        if (slot.buffer != 0)
            glDeleteBuffers (1, &slot.buffer);
        // This also resets bytes to 0, so the next queueFrame allocates fresh storage for the
        // slot.
        slot = {};
    }
    ready.clear();
    inFlight = readIndex = writeIndex = 0;
    return wasPending;
}

//==============================================================================
void submitReadyVideoFrames (VideoReadbackRing& ring, SocialVideoRecorder& recorder, bool closing)
{
    // After glFinish every fence polls as signalled, so the loop below collects all reads in
    // flight.
    if (closing && ring.pending() > 0)
        glFinish();
    try
    {
        // The loop stops at the first picture still in flight.
        while (auto frame = ring.takeReadyFrame())
            recorder.submitFrame (frame->index, frame->image, frame->cursorX, frame->cursorY, frame->cursorAlpha);
    }
    catch (const std::runtime_error&)
    {
        // Every claimed slot gets its one answer; the recorder ends the take as closed.
        for (auto n = ring.release(); n > 0; --n)
            recorder.submitFrame (-1, {}, 0.0f, 0.0f, 0.0f);
        recorder.stopForRendererClosed();
    }
}

bool claimVideoFrameSlot (const VideoReadbackRing& ring, SocialVideoRecorder& recorder, std::int64_t& index) noexcept
{
    // A slot claimed now must be read now: with the ring full its picture would have nowhere to go.
    return ring.pending() < VideoReadbackRing::numSlots && recorder.claimFrameSlot (index);
}
} // namespace kestrimon
