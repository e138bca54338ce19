#pragma once

#include "core/KestrimonProcessor.h"

/** Lets tests set the audio-thread tables that the LFO pass normally writes. */
struct KestrimonProcessorTestAccess
{
    static ModulationTables& tables (KestrimonProcessor& p) { return p.modulation; }
    static std::vector<ModulationDestination>& destinations (KestrimonProcessor& p) { return p.destinations; }
    static int64_t& runningSampleCounter (KestrimonProcessor& p) { return p.runningSampleCounter; }
    static double hostTempo (const KestrimonProcessor& p) { return p.hostTempo; }
    static bool tempoValid (const KestrimonProcessor& p) { return p.tempoValid; }
    static float outputGainTarget (const KestrimonProcessor& p) { return p.outputGainSmoother.getTargetValue(); }
    static float mixTarget (const KestrimonProcessor& p) { return p.mixSmoother.getTargetValue(); }
    static float weightCrossfade (const KestrimonProcessor& p) { return p.weightCrossfadeSmoother.getCurrentValue(); }
    static bool evolveModulationActive (const KestrimonProcessor& p) { return p.isEvolveModulationActive(); }
    static std::atomic<PreparedIR*>& incoming (KestrimonProcessor& p, int corner) { return p.incomingIRs[(size_t) corner]; }
    static std::atomic<PreparedIR*>& retired (KestrimonProcessor& p, int corner) { return p.retiredIRs[(size_t) corner]; }
    static void wakeBuilder (KestrimonProcessor& p) { p.wakeBuilder(); }
};
