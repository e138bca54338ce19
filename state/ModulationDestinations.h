#pragma once

#include <juce_core/juce_core.h>

/** The one process-wide list of modulation destination IDs, "None" first (2,948 entries).
    Built on first use, safely when several threads ask at once, and never changed afterwards. */
const juce::StringArray& getModulationDestinations();
