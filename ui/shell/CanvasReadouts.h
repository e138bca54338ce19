#pragma once

#include "ui/shell/EditorLayoutRules.h"

#include <juce_core/juce_core.h>

#include <array>

/** Texts and fractions the design canvas draws from the processor's values. Any thread;
    allocate only the returned strings. */
namespace editor
{
/** A meter bar's fraction of its width: (max(-90, dB) + 60) / 60 clamped to 0..1; -90 dB when
    the peak is not above 0. */
float meterFraction (float peak) noexcept;

/** "CLIP" while clipping; else the larger peak as max(-100, dB) with one decimal + " dB" when
    it is above 1e-8; else "OUTPUT". */
juce::String meterReadout (float peakLeft, float peakRight, bool clip);

/** "v" + the project version (JucePlugin_VersionString) + " / " + latency in milliseconds with one decimal + " ms". */
juce::String versionAndLatency (int latencySamples, double sampleRate);

/** A mixer level for its tooltip: max(-90, dB) with one decimal; -90 when not above 0. */
juce::String mixerLevelText (float level);

/** One caption of the motion strip: a title (display face, palette entry 3, centred-left) or
    a small caption (text face, palette entry 4, centred) in design-canvas coordinates. */
struct StripCaption
{
    const char* text = "";
    juce::Rectangle<float> area;
    float height = 9.0f;
    bool title = false;
};

/** The captions over what the motion strip shows (views from motionStripViews): the
    sequencer's lanes, the letters beside the X, Y, Z sliders, or the Motion settings' rate and
    depth. Keyed off the views rather than the motion mode: with Motion running, the back
    arrow shows the sliders, and they need their letters. */
struct StripCaptions
{
    std::array<StripCaption, 5> items;
    int count = 0;

    const StripCaption* begin() const noexcept { return items.data(); }
    const StripCaption* end() const noexcept { return items.data() + count; }
};

StripCaptions motionStripCaptions (const MotionStripViews& views) noexcept;
} // namespace editor
