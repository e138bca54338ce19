#pragma once

/** Per-thread drawing state beside the theme mode: whether the thread is painting a video frame
    and the pixel scale that frame forces (0 = none). Video-frame renders set both for their
    duration with VideoRenderScope. Any thread; allocates nothing. */
namespace design
{
bool isRenderingVideoFrame() noexcept;
float videoPixelScale() noexcept;

class VideoRenderScope
{
public:
    explicit VideoRenderScope (float pixelScale) noexcept;
    ~VideoRenderScope();

private:
    bool previousFlag;
    float previousScale;
    VideoRenderScope (const VideoRenderScope&) = delete;
    VideoRenderScope& operator= (const VideoRenderScope&) = delete;
};
} // namespace design
