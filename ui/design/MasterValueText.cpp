#include "ui/design/MasterValueText.h"

#include <cmath>

namespace masterValues
{
const char* const parameterIds[count] { "decay", "stretch", "release", "harmonics", "soothe", "lowsoothe",
                                        "subsoothe", "mix", "wetoffset", "rate", "depth" };

namespace
{
constexpr int rateIndex = 9;
bool isPercent (int index) noexcept { return (index >= 3 && index <= 7) || index == 10; }
juce::String percent (double v) { return juce::String ((int) std::lround (v * 100.0)) + " %"; }
} // namespace

juce::String format (int index, double v)
{
    switch (index)
    {
        case 0: return juce::String (v, 2) + " s";
        case 1: return juce::String (v, 2) + " x";
        case 2: return juce::String (v, 2) + " s";
        case 8: return juce::String (v, 1) + " ms";
        case rateIndex: return v >= 1000.0 ? juce::String (v / 1000.0, 2) + " kHz" : juce::String (v, 2) + " Hz";
        default: return isPercent (index) ? percent (v) : juce::String (v, 2);
    }
}

double parse (int index, const juce::String& text)
{
    const auto trimmed = text.trim();
    auto number = trimmed.getDoubleValue();
    if (index == rateIndex && trimmed.containsAnyOf ("kK"))
        number *= 1000.0;
    else if (isPercent (index))
        number *= 0.01;
    return number;
}
} // namespace masterValues
