/*
 * Remembers what a corner's installed engines were built from and rebuilds a prepared record from
 * them. digestOf hashes a fresh record's rates and both impulse buffers, of captures the gains of
 * a build once both engines exist, and renewCornerEngines resets the installed engines in place
 * and copies the remembered gains back into the record.
 */
#include "builder/CornerEngineReuse.h"

#include "builder/PreparedIR.h"

ContentDigest CornerBuildRecord::digestOf (const PreparedIR& ir, double processingRate)
{
    ContentDigestBuilder digest;
    digest.addValue (ir.sourceRate);
    digest.addValue (processingRate);
    // Take the digest before preparation: prepareCornerEngines empties these buffers, so a digest
    // taken afterwards would hash empty buffers.
    digest.addBuffer (ir.impulse);
    digest.addBuffer (ir.unshapedImpulse);
    return digest.getDigest();
}

CornerBuildRecord CornerBuildRecord::of (const PreparedIR& ir, const ContentDigest& digest)
{
    CornerBuildRecord record;
    record.valid = ir.rawEngine != nullptr && ir.processedEngine != nullptr;
    record.digest = digest;
    record.wetCalibrationGain = ir.wetCalibrationGain;
    record.processedDuration = ir.processedDuration;
    record.processedClonesRaw = ir.processedClonesRaw;
    return record;
}

void renewCornerEngines (PreparedIR& ir, int corner, const CornerEngineSettings& settings,
                         const CornerBuildRecord& installed, StretchEngine& raw, StretchEngine& processed)
{
    const auto seed = static_cast<std::int32_t> (corner);
    const auto decay = static_cast<double> (settings.decaySeconds);

    raw.renew (settings.stretchRatio, seed, decay);
    // The raw engine is renewed first because the clone is made from it.
    if (installed.processedClonesRaw)
        processed.renewAsCloneOf (raw, 0);
    else
        processed.renew (settings.stretchRatio, seed, decay);
    ir.processedClonesRaw = installed.processedClonesRaw;
    ir.wetCalibrationGain = installed.wetCalibrationGain;
    ir.processedDuration = installed.processedDuration;

    // A full build leaves only the engines; so does this one.
    ir.impulse = juce::AudioBuffer<float>();
    ir.unshapedImpulse = juce::AudioBuffer<float>();
    ir.processingRateImpulse = juce::AudioBuffer<float>();
}
