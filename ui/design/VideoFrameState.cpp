/*
 * Holds a per-thread video-frame flag and pixel-scale override; each VideoFrameScope swaps in its
 * own values and puts back the previous ones when it is destroyed.
 */
#include "VideoFrameState.h"

namespace design
{
namespace
{
thread_local bool paintingVideoFrame = false;
thread_local float pixelScaleOverride = 0.0f;
} // namespace

bool isPaintingVideoFrame() noexcept { return paintingVideoFrame; }
float getPixelScaleOverride() noexcept { return pixelScaleOverride; }

// The old values are saved before being overwritten, so nested scopes unwind back to the outer
// scope's state.
VideoFrameScope::VideoFrameScope (bool videoFrame, float scale) noexcept
    : previousFlag (paintingVideoFrame), previousScale (pixelScaleOverride)
{
    paintingVideoFrame = videoFrame;
    pixelScaleOverride = scale;
}

VideoFrameScope::~VideoFrameScope()
{
    paintingVideoFrame = previousFlag;
    pixelScaleOverride = previousScale;
}
} // namespace design
