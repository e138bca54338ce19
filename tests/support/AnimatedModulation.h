#pragma once

// A state in which all four LFOs move several destinations at once: free and host-synced,
// one LFO modulating another's rate, the motion path on and the sequencer heard. The render
// tests and the block trace share it, so that both exercise the modulated reads at every
// rate (8x control pass, host-rate tables, 2x master stages).

#include "core/KestrimonProcessor.h"
#include "ProcessorAccess.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrimon::test
{
/** Sets one parameter by its plain value; false when the ID does not exist. */
inline bool setPlainParameter (KestrimonProcessor& processor, const juce::String& id, float plain)
{
    auto* parameter = processor.getParameterState().getParameter (id);
    if (parameter == nullptr)
        return false;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    return true;
}

/** Routes the LFOs; call before preparation or between blocks. False when an ID is missing. */
inline bool routeLfosToSeveralDestinations (KestrimonProcessor& processor)
{
    struct Route
    {
        int lfo;       // 1..4
        int route;     // 1..8
        const char* destination;
        float amount;
    };
    static constexpr Route routes[] {
        { 1, 1, "x", 0.7f },         { 1, 2, "decay", 0.5f },      { 1, 3, "harmonics", 0.6f }, { 1, 4, "stretch3", -0.4f },
        { 2, 1, "y", -0.6f },        { 2, 2, "mix", 0.3f },        { 2, 3, "release", 0.5f },   { 2, 4, "vectorlevel", -0.4f },
        { 3, 1, "z", 0.5f },         { 3, 2, "stretch", 0.3f },    { 3, 3, "depth", 0.5f },     { 3, 4, "rate", 0.4f },
        { 4, 1, "lfo1rate", 0.5f },  { 4, 2, "seqswing", 0.6f },   { 4, 3, "harmonics2", 0.8f }, { 4, 4, "volume5", -0.5f },
    };

    bool ok = true;
    for (const auto& r : routes)
    {
        const int destination = processor.getDestinationIndex (r.destination);
        const juce::String lfo ("lfo" + juce::String (r.lfo));
        ok = ok && destination >= 0
             && setPlainParameter (processor, lfo + "target" + (r.route > 1 ? juce::String (r.route) : juce::String()), (float) (destination + 1))
             && setPlainParameter (processor, lfo + "amount" + juce::String (r.route), r.amount);
    }

    // Free sine at 3 Hz, synced triangle over one beat, free square at 0.7 Hz, synced saw.
    const struct { const char* id; float value; } controls[] {
        { "lfo1rate", 3.0f },  { "lfo1depth", 0.8f }, { "lfo1shape", 0.0f },
        { "lfo2sync", 1.0f },  { "lfo2division", 2.0f }, { "lfo2shape", 1.0f }, { "lfo2depth", 0.7f },
        { "lfo3rate", 0.7f },  { "lfo3depth", 0.6f }, { "lfo3shape", 3.0f },
        { "lfo4sync", 1.0f },  { "lfo4division", 3.0f }, { "lfo4shape", 2.0f }, { "lfo4depth", 0.5f },
        { "mode", 1.0f },      { "depth", 0.4f },     { "rate", 0.5f },
        { "sequence", 1.0f },  { "evolvesingularity", 0.3f },
    };
    for (const auto& c : controls)
        ok = ok && setPlainParameter (processor, c.id, c.value);

    // The waves' playing forms are built by the builder thread whenever it gets to them, and
    // the audio thread fades over to each new one: build them here, with the builder stopped,
    // so that every run plays the same forms from the same block.
    KestrimonProcessorTestAccess::stopBuilder (processor);
    for (int l = 0; l < KestrimonProcessor::numLfos; ++l)
        processor.getLfoShape (l).refreshBandLimited ((int) processor.getRawParameter (("lfo" + juce::String (l + 1) + "shape").toRawUTF8()));
    KestrimonProcessorTestAccess::startBuilder (processor);
    return ok;
}
} // namespace kestrimon::test
