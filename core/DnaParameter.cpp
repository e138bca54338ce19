#include "core/DnaParameter.h"
#include "core/ModulationDestination.h"

#include <cmath>
#include <limits>

namespace
{
const char* const geneNames[] = { "Position X", "Position Y", "Position Z", "Tuning", "Pan", "Formant",
                                  "Chorus",     "Decay",      "Wash",       "Behavior", "Size" };
}

const char* DnaParameter::getGeneName (int gene) noexcept
{
    return gene >= 1 && gene <= 11 ? geneNames[gene - 1] : "";
}

DnaParameter::DnaParameter (int fish, int gene)
    : juce::RangedAudioParameter (juce::ParameterID { "dna" + juce::String (fish) + "gene" + juce::String (gene), 1 },
                                  "Fish " + juce::String (fish) + " DNA " + getGeneName (gene))
{
}

DnaParameter::~DnaParameter() = default;

float DnaParameter::getValue() const
{
    return range.convertTo0to1 (loadCell (valueCell));
}

void DnaParameter::setValue (float newValue)
{
    const float v = juce::jlimit (0.0f, 1.0f, newValue);
    const float current = loadCell (valueCell);
    const float next = range.convertFrom0to1 (v);
    // Writing an unchanged value would still be a store into the engine's live table; skip it.
    // The framework echoes gene values back through their normalised form (its parameter
    // tree, a host), which moves them by a few ulps: such an echo is the same gene and must
    // not nudge the exact value the engine, the state and the Evolve buffers hold.
    const bool same = std::abs (next - current) <= 4.0f * std::numeric_limits<float>::epsilon();
    if (! same || std::isnan (next) || std::isnan (current))
        storeCell (valueCell, next);
}

juce::String DnaParameter::getText (float normalisedValue, int maximumLength) const
{
    auto text = juce::String (range.convertFrom0to1 (normalisedValue), 3);
    return maximumLength > 0 ? text.substring (0, maximumLength) : text;
}

float DnaParameter::getValueForText (const juce::String& text) const
{
    return range.convertTo0to1 (juce::jlimit (-1.0f, 1.0f, text.getFloatValue()));
}
