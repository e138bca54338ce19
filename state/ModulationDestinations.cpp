/*
 * Returns the destination list, built once by makeModulationDestinations on first call.
 */
#include "state/ModulationDestinations.h"
#include "core/ParameterLayout.h"

const juce::StringArray& getModulationDestinations()
{
    static const juce::StringArray list = makeModulationDestinations();
    return list;
}
