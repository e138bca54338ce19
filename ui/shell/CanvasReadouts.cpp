/*
 * Turns processor readings into meter fractions and text readouts, and picks the motion strip's
 * captions from which strip views are showing. Every level goes through one decibel helper with a
 * caller-chosen floor, so silence reads as that floor rather than as minus infinity.
 */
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
    // Maps -60..0 dB onto 0..1. A peak of 0.5 (about -6 dB) gives about 0.9, and 0.001 (-60 dB)
    // gives 0. Peaks above 1.0 clamp to 1.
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
    // 480 samples at 48000 Hz gives 10.0 ms. A sample rate of zero or less shows 0.0 ms instead of
    // being divided by.
    const auto ms = sampleRate > 0.0 ? (double) latencySamples * 1000.0 / sampleRate : 0.0;
    return "v" JucePlugin_VersionString " / " + juce::String (ms, 1) + " ms";
}

juce::String mixerLevelText (float level)
{
    return juce::String (decibels (level, -90.0f), 1);
}

StripCaptions motionStripCaptions (const MotionStripViews& views) noexcept
{
    StripCaptions c;
    const auto add = [&c] (const char* text, juce::Rectangle<float> area, float height, bool title) {
        c.items[(size_t) c.count++] = { text, area, height, title };
    };
    if (views.seqClockAndLanes)
    {
        add ("SEQUENCE", { 272.0f, 682.0f, 96.0f, 36.0f }, 10.0f, true);
        add ("GLIDE", { 686.0f, 682.0f, 139.0f, 11.0f }, 9.0f, false);
        add ("SWING", { 837.0f, 682.0f, 139.0f, 11.0f }, 9.0f, false);
        add ("HUMANIZE", { 988.0f, 682.0f, 139.0f, 11.0f }, 9.0f, false);
        if (views.seqRate)
            add ("RATE", { 535.0f, 682.0f, 139.0f, 11.0f }, 9.0f, false);
        return c;
    }
    if (views.xyz)
    {
        const char* letters[] { "X", "Y", "Z" };
        for (int j = 0; j < 3; ++j)
            add (letters[j], { 380.0f + 248.0f * (float) j, 682.0f, 16.0f, 36.0f }, 11.0f, true);
        return c;
    }
    if (views.motionRate)
        add ("RATE", { 762.0f, 682.0f, 177.0f, 11.0f }, 9.0f, false);
    if (views.depth)
        add ("DEPTH", { 951.0f, 682.0f, 177.0f, 11.0f }, 9.0f, false);
    return c;
}
} // namespace editor
