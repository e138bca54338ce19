#pragma once

#include <juce_core/juce_core.h>

/** Value texts of the editor's eleven master sliders, in master-list order: decay, stretch,
    release, harmonics, soothe, lowsoothe, subsoothe, mix, wetoffset, rate, depth.
    Any thread; allocate only the returned string. */
namespace masterValues
{
constexpr int count = 11;
extern const char* const parameterIds[count];

/** Plain value → text, e.g. mix 0.125 → "13 %", rate 1500 → "1.50 kHz". */
juce::String format (int index, double value);
/** Text → plain value: the leading number, × 1000 for rate when the text holds a k (either
    case), × 0.01 for the percentages; the others unchanged. */
double parse (int index, const juce::String& text);

/** round(v × 100), halves away from zero, then the suffix: 0.5 → "50%" with "%". */
juce::String percentText (double value, const juce::String& suffix);
/** The leading number of the text × 0.01: "50" → 0.5. */
double percentFromText (const juce::String& text);
/** The leading decimal number of the text; reading stops at the first character that is not
    part of one (0 when there is none). */
double leadingNumber (const juce::String& text);
/** The host-synced wet offset's division name of a value rounded and clamped to 0..7:
    "1/64", "1/32", "1/16", "1/8", "1/4", "1/2", "1 bar", "2 bars". */
juce::String wetOffsetDivisionText (double value);
} // namespace masterValues
