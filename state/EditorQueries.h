#pragma once

#include "builder/CornerSource.h"

#include <juce_core/juce_core.h>

#include <array>

/** What the editor shows of one corner: a copy taken under the corners lock. */
struct CornerView
{
    juce::String name;
    juce::String status;                                    // the load or preparation error, empty when none
    std::array<float, CornerSource::overviewSize> overview {};
    double durationSeconds = 0.0;
    bool loading = false;                                   // a file loads or its impulse is being built
};

/** How the LFOs touch one modulation destination, for the editor's rings and overlay. */
struct ModulationState
{
    int routedMask = 0;    // bit i: LFO i + 1 routes to the destination
    int bypassedMask = 0;  // bit i: every route of LFO i + 1 to it is bypassed
    float base = 0.0f;     // the parameter's value, normalised
    float live = 0.0f;     // the value the audio used in its last block, normalised
};
