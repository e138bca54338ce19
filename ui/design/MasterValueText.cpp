/*
 * Converts the eleven master sliders' plain values to display text and back, choosing units by
 * each slider's index in the master list. format and parse branch on the same indices, so typed
 * text is read in the unit that format shows.
 */
#include "ui/design/MasterValueText.h"

#include <cmath>

namespace masterValues
{
const char* const parameterIds[count] { "decay", "stretch", "release", "harmonics", "soothe", "lowsoothe",
                                        "subsoothe", "mix", "wetoffset", "rate", "depth" };

namespace
{
constexpr int rateIndex = 9;
// Indices 3 to 7 and 10 hold a 0..1 value that is shown and typed as a percentage.
bool isPercent (int index) noexcept { return (index >= 3 && index <= 7) || index == 10; }
} // namespace

juce::String percentText (double v, const juce::String& suffix)
{
    // std::lround rounds halves away from zero: 0.125 becomes 12.5 and shows as "13".
    return juce::String ((int) std::lround (v * 100.0)) + suffix;
}

double percentFromText (const juce::String& text)
{
    return leadingNumber (text) * 0.01;
}

double leadingNumber (const juce::String& text)
{
    return text.trim().getDoubleValue();
}

juce::String wetOffsetDivisionText (double value)
{
    static const char* const names[] { "1/64", "1/32", "1/16", "1/8", "1/4", "1/2", "1 bar", "2 bars" };
    // Out-of-range values are clamped instead of indexing past the table: 9.4 rounds to 9 and
    // shows "2 bars", -3 shows "1/64".
    return names[juce::jlimit (0, 7, (int) std::lround (value))];
}

juce::String format (int index, double v)
{
    switch (index)
    {
        case 0: return juce::String (v, 2) + " s";
        case 1: return juce::String (v, 2) + " x";
        case 2: return juce::String (v, 2) + " s";
        case 8: return juce::String (v, 1) + " ms";
        // Rate switches to kilohertz at 1000: 1500 gives "1.50 kHz", 999 gives "999.00 Hz".
        case rateIndex: return v >= 1000.0 ? juce::String (v / 1000.0, 2) + " kHz" : juce::String (v, 2) + " Hz";
        default: return isPercent (index) ? percentText (v, " %") : juce::String (v, 2);
    }
}

double parse (int index, const juce::String& text)
{
    const auto trimmed = text.trim();
    auto number = leadingNumber (trimmed);
    // A k anywhere in the text scales rate, so "1.5 kHz" parses to 1500; for a percentage index
    // "50 %" parses to 0.5.
    if (index == rateIndex && trimmed.containsAnyOf ("kK"))
        number *= 1000.0;
    else if (isPercent (index))
        number *= 0.01;
    return number;
}
} // namespace masterValues
