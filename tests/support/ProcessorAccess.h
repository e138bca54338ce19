#pragma once

#include "core/KestrimonProcessor.h"

/** Lets tests set the audio-thread tables that the LFO pass normally writes. */
struct KestrimonProcessorTestAccess
{
    static ModulationTables& tables (KestrimonProcessor& p) { return p.modulation; }
    static std::vector<ModulationDestination>& destinations (KestrimonProcessor& p) { return p.destinations; }
};
