#include "ui/shell/CanvasReadouts.h"

#include <cmath>

namespace editor
{
namespace
{
float decibels (float x, float floor) noexcept
{
    return x > 0.0f ? juce::jmax (floor, 20.0f * std::log10 (x)) : floor;
}
} // namespace

float meterFraction (float peak) noexcept
{
    return juce::jlimit (0.0f, 1.0f, (decibels (peak, -90.0f) + 60.0f) / 60.0f);
}

juce::String meterReadout (float peakLeft, float peakRight, bool clip)
{
    if (clip)
        return "CLIP";
    const auto p = juce::jmax (peakLeft, peakRight);
    if (p > 1e-8f)
        return juce::String (decibels (p, -100.0f), 1) + " dB";
    return "OUTPUT";
}

juce::String versionAndLatency (int latencySamples, double sampleRate)
{
    const auto ms = sampleRate > 0.0 ? (double) latencySamples * 1000.0 / sampleRate : 0.0;
    return "v1.0.8 / " + juce::String (ms, 1) + " ms";
}

juce::String mixerLevelText (float level)
{
    return juce::String (decibels (level, -90.0f), 1);
}
} // namespace editor
