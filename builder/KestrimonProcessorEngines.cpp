#include "builder/CornerEnginePreparation.h"
#include "core/KestrimonProcessor.h"

void KestrimonProcessor::prepareCornerEngines (PreparedIR& ir, int corner, const std::function<bool()>& shouldCancel)
{
    const auto settings = getCornerEngineSettings (corner);

    // Only Evolve's sends excite the processed path: with Evolve off its engines' running state
    // stays fresh zero pages until Evolve comes on (see makeDeferredResident's callers).
    {
        const StretchEngine::DeferredResidency deferral (getRawParameter ("evolve") > 0.5f ? nullptr : this);
        ::prepareCornerEngines (ir, corner, settings, shouldCancel);
    }
    if (ir.rawEngine != nullptr)
        ir.rawEngine->makeResident (true);   // not yet handed to the audio side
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
    settings.shareAnalysis = true;
    return settings;
}
