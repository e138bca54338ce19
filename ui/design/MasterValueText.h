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
} // namespace masterValues
