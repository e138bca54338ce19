#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace kestrimon
{
/** The settings of one video take. A value type, copied freely between threads (the recorder
    hands copies out under its mutex).

    format: 0 = 9:16 portrait (1080 × 1920), 1 = 4:5 (1080 × 1350), 2 = 1:1 (1080 × 1080),
    3 = 16:9 landscape (1920 × 1080); any other value takes format 0's frame size.
    view: 0 = the vector pad alone, 1 = the whole editor. fps: 30 or 60 (the recorder refuses
    others). */
struct VideoTakeSettings
{
    int format = 0;
    int view = 0;
    int fps = 30;
    bool darkMode = false;
    bool focusZoom = false; // the whole-editor view follows the user's focus
    juce::String title;
    juce::String subtitle { "native take" };

    /** Output frame size in pixels for this format. */
    int getFrameWidth() const noexcept { return format == 3 ? 1920 : 1080; }
    int getFrameHeight() const noexcept { return format == 1 ? 1350 : (format == 2 || format == 3 ? 1080 : 1920); }

    /** Height in output pixels of the band across the frame that shows the captured picture:
        1080, 840, 700 for formats 0, 1, 2 and 760 for any other value. The capture is made to
        fit it (full width of the frame). */
    int getCaptureHeight() const noexcept;

    /** The preview's size (the frame scaled to a 216-pixel short side): 216 × 384, 216 × 270,
        216 × 216 or 384 × 216. */
    juce::Point<int> getPreviewSize() const noexcept;
};

/** One captured picture waiting for the encoder. The image is shared by reference count: the
    capture hands it over and no longer writes into it. Cursor in captured-image pixels;
    alpha 0 means no cursor. */
struct QueuedVideoFrame
{
    std::int64_t index = 0;
    juce::Image image;
    float cursorX = 0.0f, cursorY = 0.0f, cursorAlpha = 0.0f;
};
} // namespace kestrimon
