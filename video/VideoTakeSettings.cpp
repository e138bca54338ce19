/*
 * Maps each format number to the height of the captured band and the size of the preview. Unknown
 * values fall to the default case, which gives format 3's height and format 0's preview.
 */
#include "video/VideoTakeSettings.h"

namespace kestrimon
{
int VideoTakeSettings::getCaptureHeight() const noexcept
{
    switch (format)
    {
        case 0: return 1080;
        case 1: return 840;
        case 2: return 700;
        default: return 760;
    }
}

juce::Point<int> VideoTakeSettings::getPreviewSize() const noexcept
{
    switch (format)
    {
        case 1: return { 216, 270 };
        case 2: return { 216, 216 };
        case 3: return { 384, 216 };
        default: return { 216, 384 };
    }
}
} // namespace kestrimon
