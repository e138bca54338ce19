#include "builder/CornerEnginePreparation.h"
#include "core/KestrimonProcessor.h"

void KestrimonProcessor::prepareCornerEngines (PreparedIR& ir, int corner, const std::function<bool()>& shouldCancel)
{
    ::prepareCornerEngines (ir, corner, getCornerEngineSettings (corner), shouldCancel);
}

CornerEngineSettings KestrimonProcessor::getCornerEngineSettings (int corner) const
{
    const auto n = juce::String (corner + 1);
    CornerEngineSettings settings;
    settings.processingRate = currentSampleRate.load();
    // The builder reads the last sub-block's modulated values and the last block's tempo
    // without synchronisation; a value one block old only decides where a ramp starts.
    settings.stretchRatio = computeCornerStretchRatio (getModulatedParameter (("stretch" + n).toRawUTF8()),
                                                       getModulatedParameter ("stretch"),
                                                       isCornerTempoSynced (corner),
                                                       loadCell (sourceBpmValues[(size_t) corner]),
                                                       hostTempo.load (std::memory_order_relaxed));
    settings.decaySeconds = getModulatedParameter ("decay");
    return settings;
}
