/*
 * Keeps the video-frame flag and forced pixel scale in thread_local storage. VideoRenderScope
 * saves the previous pair when built and restores it when destroyed, so nested scopes unwind to
 * the outer values.
 */
#include "ui/design/RenderThreadState.h"

namespace design
{
namespace
{
thread_local bool renderingVideo = false;
thread_local float pixelScaleOverride = 0.0f;
} // namespace

bool isRenderingVideoFrame() noexcept { return renderingVideo; }
float videoPixelScale() noexcept { return pixelScaleOverride; }

VideoRenderScope::VideoRenderScope (float pixelScale) noexcept : previousFlag (renderingVideo), previousScale (pixelScaleOverride)
{
    renderingVideo = true;
    pixelScaleOverride = pixelScale;
}

VideoRenderScope::~VideoRenderScope()
{
    renderingVideo = previousFlag;
    pixelScaleOverride = previousScale;
}
} // namespace design
