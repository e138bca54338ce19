#pragma once

#include "video/VideoTakeSettings.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace kestrimon::tools
{
/** The colour of the synthetic capture of frame `index`: each frame has its own hue (so a
    decoded frame tells which capture it shows), the right half a hue 150 degrees on. */
inline juce::Colour syntheticCaptureColour (std::int64_t index, bool rightHalf)
{
    const auto hue = (float) ((index * 37 + (rightHalf ? 150 : 0)) % 360) / 360.0f;
    return juce::Colour::fromHSV (hue, 0.7f, 0.8f, 1.0f);
}

/** A stand-in for the editor's captured picture of frame `index`: as wide as the take frame
    and as high as its capture band, the left half and the right half each one flat colour. */
inline juce::Image makeSyntheticCapture (const VideoTakeSettings& settings, std::int64_t index)
{
    const int w = settings.getFrameWidth(), h = settings.getCaptureHeight();
    juce::Image picture (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
    picture.clear ({ 0, 0, w / 2, h }, syntheticCaptureColour (index, false));
    picture.clear ({ w / 2, 0, w - w / 2, h }, syntheticCaptureColour (index, true));
    return picture;
}
} // namespace kestrimon::tools
