#pragma once

namespace design
{
/** The calling thread paints a video frame (forced shader paths, no hints). Any thread. */
bool isPaintingVideoFrame() noexcept;
/** The calling thread's device-pixel scale override for a video frame; 0 for none. */
float getPixelScaleOverride() noexcept;

/** Sets the calling thread's video-frame flag and pixel-scale override for one render and
    restores both however the render ends. */
class VideoFrameScope
{
public:
    VideoFrameScope (bool videoFrame, float pixelScaleOverride) noexcept;
    ~VideoFrameScope();
    VideoFrameScope (const VideoFrameScope&) = delete;
    VideoFrameScope& operator= (const VideoFrameScope&) = delete;

private:
    bool previousFlag;
    float previousScale;
};
} // namespace design
