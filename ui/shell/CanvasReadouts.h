#pragma once

#include <juce_core/juce_core.h>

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

/** "v1.0.8 / " + latency in milliseconds with one decimal + " ms". */
juce::String versionAndLatency (int latencySamples, double sampleRate);

/** A mixer level for its tooltip: max(-90, dB) with one decimal; -90 when not above 0. */
juce::String mixerLevelText (float level);
} // namespace editor
