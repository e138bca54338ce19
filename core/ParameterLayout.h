#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Vocabularies of the parameter layout. All functions are pure and allocate their results;
    call them off the audio thread. */

/** Adds a float parameter with NormalisableRange (minimum, maximum, step, skew) and version hint 1. */
void addFloatParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                        const juce::String& id, const juce::String& name,
                        float minimum, float maximum, float step, float defaultValue, float skew);

/** The 18 names of the "shape" choice, in menu order. */
juce::StringArray makeVectorPathNames();

/** "None" followed by the 2,947 IDs that an LFO route can move, in destination order. */
juce::StringArray makeModulationDestinations();

/** Route IDs; lfo and route are 0-based, the IDs count from 1. Route 1's target has no number. */
juce::String makeRouteTargetID (int lfo, int route);
juce::String makeRouteAmountID (int lfo, int route);
juce::String makeRouteBypassID (int lfo, int route);

namespace ParameterIds
{
/** The decimal text of n, as parameter IDs append it ("stretch" + num (3)). */
inline juce::String num (int n)
{
    return juce::String (n);
}
} // namespace ParameterIds

namespace ParameterCounts
{
constexpr int total = 4169;        // the processor's own parameters
constexpr int destinations = 2947; // modulation destinations after "None"
constexpr int fish = 256;
constexpr int genes = 11;
constexpr int corners = 8;
constexpr int lfos = 4;
constexpr int routes = 8;
constexpr int steps = 16;
} // namespace ParameterCounts
