#include "core/DnaParameter.h"
#include "core/ModulationDestination.h"

#include <cmath>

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
    const float current = getValue();
    // Writing an unchanged value would still be a store into the engine's live table; skip it.
    if (v != current || std::isnan (v) || std::isnan (current))
        storeCell (valueCell, range.convertFrom0to1 (v));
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
