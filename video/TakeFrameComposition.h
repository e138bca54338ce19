#pragma once

#include "video/VideoTakeSettings.h"

#include <juce_graphics/juce_graphics.h>

namespace kestrimon
{
/** Where the parts of a take frame go, in output pixels. The row follows the frame's shape:
    portrait taller than 1500 (9:16), other portrait (4:5), square (1:1), landscape (16:9). */
struct TakeFrameGeometry
{
    int width, height;
    int wordmarkWidth, wordmarkTop; // the wordmark's box is 100 high, centred on the frame
    int accentTop;                  // the 48 × 4 accent bar, centred
    int bandTop, bandHeight;        // the band across the frame that shows the capture
    float titleCentreY, logoCentreY;

    static TakeFrameGeometry forFrame (int width, int height) noexcept;
    static TakeFrameGeometry forSettings (const VideoTakeSettings& s) noexcept { return forFrame (s.getFrameWidth(), s.getFrameHeight()); }
};

/** The three brand shapes of a take frame, laid out once per take (once per panel for the
    preview) so that a frame only fills paths: the wordmark "kestrimon" (display face, height
    100, kerning −0.036), the maker's logo (even-odd) and "by" (text face, height 34). Built
    on any thread; read-only afterwards. */
struct TakeBrandPaths
{
    TakeBrandPaths();

    juce::Path wordmark, logo, by;
};

/** The pointer drawn over a focus-zoomed capture, in captured-image pixels; alpha 0 = none. */
struct TakeCursor
{
    float x = 0.0f, y = 0.0f, alpha = 0.0f;
};

/** Composes one full take frame (a new ARGB software image of the format's frame size): the
    background, the wordmark, the capture in its band (unscaled, centred across; the whole-editor
    view centred in the band, the vector pad at its top; with focus zoom the cursor ring and
    the edge fades), the title line, "by" and the logo, and the accent bar. Colours come from
    the take's palette (dark or light), whatever the calling thread's theme; the thread's
    theme is restored afterwards. capture may be invalid (the panel's placeholder preview).

    Thread: the video encoder thread for each captured frame, the message thread for the
    preview. Allocates the frame and lays out the title line (about 8 MB and a few
    milliseconds at 1080 × 1920). */
juce::Image renderTakeFrame (const TakeBrandPaths& brand, const VideoTakeSettings& settings,
                             const juce::Image& capture, TakeCursor cursor = {});
} // namespace kestrimon
