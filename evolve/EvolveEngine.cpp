/*
 * Runs the engine-level work around the fish voices. Construction seeds genes, mutation seeds and
 * kernel choices. prepare rebuilds every rate-dependent buffer, smoother, analyser and voice and
 * fails any pending hand-over. Request counters, compared with their applied copies, drive
 * needsUpdate and the serve methods. Spectral analysis runs beginSpectralRows, then runSpectralRow
 * for each row, then finishSpectralRows. mixRowOutputs sums the rendered rows into row 0, follows
 * makeup gains and meters, and adds the result to the wet. Genes sit in a flat table that is read
 * and written as relaxed atomic 32-bit words.
 */
#include "evolve/EvolveEngine.h"
#include "evolve/EvolveBuffer.h"
#include "evolve/GrainTables.h"
#include "evolve/Hashes.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstring>

//==============================================================================
float EvolveModulationSlot::modulate (float v) const noexcept
{
    // Without a parameter there is no range to map through, so the value passes unchanged.
    if (parameter == nullptr)
        return v;
    // Scale and offset act in the parameter's normalised 0..1 space and clamp there. For example,
    // scale 0.5 and offset 0.25 turn a fully-up value (1.0) into 0.75, which is then mapped back
    // to the parameter's range.
    const float normalised = std::clamp (scale * parameter->convertTo0to1 (v) + offset, 0.0f, 1.0f);
    return parameter->convertFrom0to1 (normalised);
}

float EvolveModulationSlot::apply (float v) const noexcept
{
    // An active lane's value replaces v before modulation.
    return modulate (laneActive ? laneValue : v);
}

float& EvolveSettings::continuous (int slot) noexcept
{
    switch (slot)
    {
        case 0:  return wash;
        case 1:  return variation;
        case 2:  return school;
        case 3:  return tuning;
        case 4:  return pan;
        case 5:  return formant;
        case 6:  return chorus;
        case 7:  return decay;
        case 8:  return release;
        case 9:  return size;
        case 10: return drift;
        case 11: return singularity;
        case 12: return collapse;
        // Slot 13 and any index outside 0..12 both map to mutation.
        default: return mutation;
    }
}

//==============================================================================
EvolveEngine::EvolveEngine()
{
    // Rows 0 and 2 of traitSummaries start at 1.
    for (auto& summaries : traitSummaries[0]) summaries.store (1.0f, std::memory_order_relaxed);
    for (auto& summaries : traitSummaries[2]) summaries.store (1.0f, std::memory_order_relaxed);
    for (auto& row : fishDisplay)
        row.fill (1.0f);

    // One zeroed allocation for the 256 voices; prepare sizes their loops.
    voiceBlock.reset (new FishVoice[numFish]);
    // voices is a raw alias of the block that voiceBlock owns, so it is valid for the engine's
    // lifetime.
    voices = voiceBlock.get();

    // Kernels are chosen once here, not per block.
    bandDotKernel = selectWeightedBandDotKernel();
    crossfadeKernel = selectCrossfadeKernel();
    dualDotKernel = selectDualDotKernel();
    useFishLoopFor (KernelCpuFeatures::current());

    // The random stream continues from where seeding stopped, so later randomise draws do not
    // repeat the seeded genes.
    dnaRandomState = writeSeededDna();

    for (int f = 0; f < numFish; ++f)
    {
        locks[(size_t) f].store (0, std::memory_order_relaxed);
        // Default seeds depend only on the fish index.
        mutationSeeds[(size_t) f].store (defaultMutationSeed (f), std::memory_order_relaxed);
    }
}

EvolveEngine::~EvolveEngine() = default;

uint32_t EvolveEngine::writeSeededDna() noexcept
{
    // One xorshift32 stream, genes 0..9 in −0.65..0.65, Size neutral: identical between
    // instances and runs, so a fresh school always sounds the same.
    uint32_t state = dnaSeed;
    for (int f = 0; f < numFish; ++f)
    {
        // Draws numGenes - 1 genes per fish; the last gene is set to 0 below.
        for (int g = 0; g < numGenes - 1; ++g)
        {
            state = xorshift32 (state);
            // The state maps to [−1, 1), then scales to ±0.65. A state of 0x80000000 gives 0.5 × 2
            // − 1 = 0.
            setGene (f, g, ((float) state * 0x1p-32f * 2.0f - 1.0f) * 0.65f);
        }
        setGene (f, numGenes - 1, 0.0f);
    }
    // The final state seeds dnaRandomState.
    return state;
}

void EvolveEngine::prepare (double rate, int blockSize)
{
    // A hand-over cannot outlive a change of rate or block size: hand it back as failed.
    if (auto* pending = pendingBuffer.exchange (nullptr, std::memory_order_acq_rel))
        pending->status.store (EvolveBuffer::failed, std::memory_order_release);

    touchGrainTables();
    sampleRate = rate;
    // The floor of 1 keeps every per-block vector and buffer non-empty.
    maxBlock = std::max (1, blockSize);
    sampleCounter = previousSampleCounter = 0;

    // The mix level ramps over 80 ms from 0, so the layer fades in after prepare.
    mixLevel.reset ((int) std::floor (0.08 * rate));
    mixLevel.setCurrentAndTargetValue (0.0f);

    soothe.prepare (rate, maxBlock, 0.5f, 0.25f);

    rowEnvelopes.setSize (numRows, maxBlock);
    rowEnvelopes.clear();
    envelopeMax.assign ((size_t) maxBlock, 0.0f);
    makeupGainsA.assign ((size_t) maxBlock, 1.0f);
    makeupGainsB.assign ((size_t) maxBlock, 1.0f);
    // Builds a periodic Hann window over 40 ms (1920 samples at 48 kHz). Dividing by windowLength
    // rather than windowLength − 1 makes sample 0 zero and puts the peak of 1 at windowLength / 2.
    const int windowLength = std::max (1, (int) (0.04 * rate));
    hannWindow.resize ((size_t) windowLength);
    for (int i = 0; i < windowLength; ++i)
        hannWindow[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / windowLength));

    // Each coefficient is the per-sample gain of a one-pole that covers 1 − 1/e of a step in 3 ms
    // or 1 ms. At 48 kHz the 3 ms one is 1 − exp(−1/144) ≈ 0.0069.
    onePole3ms = (float) (1.0 - std::exp (-1.0 / (0.003 * rate)));
    onePole1ms = (float) (1.0 - std::exp (-1.0 / (0.001 * rate)));
    elapsedSeconds = 0.0;
    lastEvolveOn = false;
    anyFishSounding = false;
    evolveActive.store (false, std::memory_order_relaxed);

    smoothedSettings = EvolveSettings {};
    effectiveSettings = EvolveSettings {};
    // Copying the current counts means requests made before prepare are not served after it.
    appliedMutate = mutateRequests.load (std::memory_order_acquire);
    appliedCapture = captureRequests.load (std::memory_order_acquire);
    appliedRandomise = randomiseRequests.load (std::memory_order_acquire);
    appliedStop = stopRequests.load (std::memory_order_acquire);

    const float centre[3] = { 0.5f, 0.5f, 0.5f };
    school.reset (centre);
    stepShuffle.reset();

    // Two channels per row for each of the five row buffers.
    for (auto* buffer : { &rowOutput, &rowSide, &rowEnergyA, &rowEnergyB, &rowScratch })
    {
        buffer->setSize (2 * numRows, maxBlock);
        buffer->clear();
    }
    // Sixteen send channels per row; mixRowOutputs adds them into the 16 of sendSum.
    rowSends.setSize (16 * numRows, maxBlock);
    rowSends.clear();
    // The fish rows write these through raw channel pointers from several workers; mark them
    // as holding data here, on one thread, so nothing downstream skips them as clear.
    for (auto* buffer : { &rowOutput, &rowSide, &rowEnergyA, &rowEnergyB, &rowScratch, &rowSends, &rowEnvelopes })
        buffer->getArrayOfWritePointers();
    sendSum.setSize (16, maxBlock);
    sendSum.clear();
    sendSumDirty = false;
    nextRowStates = {};
    currentRowStates = {};
    rowRecords = {};

    for (auto& v : displayValues) v.store (0.0f, std::memory_order_relaxed);
    for (auto& v : rowPeakMaxima) v.store (0.0f, std::memory_order_relaxed);
    // Makeup tracking starts over at unity gain with a 6 ms ramp.
    referenceA = meanA = referenceB = meanB = 0.0;
    for (auto* makeup : { &makeupA, &makeupB })
    {
        makeup->setCurrentAndTargetValue (1.0f);
        makeup->reset ((int) std::floor (0.006 * rate));
    }
    makeupDisplay.store (1.0f, std::memory_order_relaxed);
    outputRms.store (0.0f, std::memory_order_relaxed);
    outputPeak.store (0.0f, std::memory_order_relaxed);
    for (int r = 0; r < numRows; ++r)
    {
        rowCompleted[(size_t) r].store (0, std::memory_order_relaxed);
        rowCapturing[(size_t) r].store (0, std::memory_order_relaxed);
        rowWaiting[(size_t) r].store (0, std::memory_order_relaxed);
        rowProgress[(size_t) r].store (0.0f, std::memory_order_relaxed);
    }
    nonFiniteCount.store (0, std::memory_order_relaxed);

    std::memset (routingMatrix, 0, sizeof routingMatrix);

    // One drift analyser per fish row, new for this rate.
    for (int r = 0; r < numRows; ++r)
    {
        // Allocates a fresh analyser per row, so prepare must run off the audio thread.
        rowAnalysers[(size_t) r] = std::make_unique<FishRowAnalyser>();
        rowAnalysers[(size_t) r]->prepare (rate, r);
    }

    // Every fish voice: loops, delay lines, effects, resonators and smoothers for this rate.
    for (int f = 0; f < numFish; ++f)
    {
        // Each voice is prepared with its fish's current genes, seeded or loaded.
        float dna[numGenes];
        for (int g = 0; g < numGenes; ++g)
            dna[g] = getGene (f, g);
        voices[f].prepare (f, rate, dna);
        const auto& placed = school.getPublishedFish()[(size_t) f];
        for (int j = 0; j < 3; ++j)
            schoolPositions[f][j] = voices[f].position[j] = placed.position[j];
        radii[f] = 1.0f;
    }

    // The spectral hold and every fish's two spectral voices, once the voices know the rate.
    analysersReset = lastSpectralEngine = false;
    prepareSpectralVoices();
    // All fresh zero pages again; every fish runs until an owner asks for residency.
    effectsResidentFish = captureResidentFish = singularityResidentFish = spectralResidentFish = 0;
    for (auto* count : { &runnableFish, &captureRunnableFish, &singularityRunnableFish, &spectralRunnableFish })
        count->store (numFish, std::memory_order_relaxed);
    blockRunnableFish = blockCaptureFish = blockSingularityFish = blockSpectralRunnableFish = numFish;
    singularityStarted.store (false, std::memory_order_relaxed);
}

void EvolveEngine::makeResidentFor (bool evolveOn, bool spectralEngine, int fishCount, bool singularityOn) noexcept
{
    const int count = std::clamp (fishCount, 1, numFish);
    // singularityStarted latches: once singularity has run, its loops stay resident even after it
    // is switched off.
    singularityOn = singularityOn || singularityStarted.load (std::memory_order_relaxed);
    if (evolveOn)
    {
        // Each counter continues from its last value, so a fish is made resident at most once per
        // prepare. A lower count never releases pages.
        for (; effectsResidentFish < count; ++effectsResidentFish)
            voices[effectsResidentFish].makeEffectsResident();
        // Only the Grain engine captures; the Spectral one keeps the capture loops out of memory.
        if (! spectralEngine)
            for (; captureResidentFish < count; ++captureResidentFish)
                voices[captureResidentFish].makeCaptureLoopsResident();
        else
            for (; spectralResidentFish < count; ++spectralResidentFish)
                voices[spectralResidentFish].makeSpectralVoicesResident();
        if (singularityOn)
            for (; singularityResidentFish < count; ++singularityResidentFish)
                voices[singularityResidentFish].makeSingularityLoopsResident();
    }
    // Release: a fish the audio thread sees as runnable has its pages in.
    runnableFish.store (effectsResidentFish, std::memory_order_release);
    captureRunnableFish.store (captureResidentFish, std::memory_order_release);
    singularityRunnableFish.store (singularityResidentFish, std::memory_order_release);
    spectralRunnableFish.store (spectralResidentFish, std::memory_order_release);
}

bool EvolveEngine::needsUpdate() const noexcept
{
    // True while any request is unserved, a buffer waits, Evolve was on last block, or any fish
    // still sounds.
    return mutateRequests.load (std::memory_order_acquire) != appliedMutate
        || captureRequests.load (std::memory_order_acquire) != appliedCapture
        || randomiseRequests.load (std::memory_order_acquire) != appliedRandomise
        || stopRequests.load (std::memory_order_acquire) != appliedStop
        || pendingBuffer.load (std::memory_order_acquire) != nullptr
        || lastEvolveOn || anyFishSounding;
}

void EvolveEngine::mutateSeeds() noexcept
{
    // Locked fish keep their mutation seed.
    for (int f = 0; f < numFish; ++f)
        if (locks[(size_t) f].load (std::memory_order_relaxed) == 0)
        {
            auto& seed = mutationSeeds[(size_t) f];
            // Advancing the generation with acq_rel lets readers that acquire it also see the new
            // seeds.
            seed.store (lowbias32 (seed.load (std::memory_order_relaxed) + 0x9E3779B9u), std::memory_order_relaxed);
        }
    evolveGeneration.fetch_add (1, std::memory_order_acq_rel);
}

void EvolveEngine::serveRandomise() noexcept
{
    // New DNA for every unlocked fish, all eleven genes from the engine's own stream.
    for (int f = 0; f < numFish; ++f)
    {
        // Locked fish keep both their DNA and their seed.
        if (locks[(size_t) f].load (std::memory_order_relaxed) != 0)
            continue;
        for (int g = 0; g < numGenes; ++g)
        {
            dnaRandomState = xorshift32 (dnaRandomState);
            // The full −1..1 range, wider than the ±0.65 used at seeding.
            setGene (f, g, (float) dnaRandomState * 0x1p-32f * 2.0f - 1.0f);
        }
        auto& seed = mutationSeeds[(size_t) f];
        seed.store (lowbias32 (seed.load (std::memory_order_relaxed) + 0x7F4A7C15u), std::memory_order_relaxed);
    }
    evolveGeneration.fetch_add (1, std::memory_order_acq_rel);
}

//==============================================================================
void EvolveEngine::updateStepShuffle (bool enabled, uint64_t seed, int step, float stepSeconds) noexcept
{
    stepShuffle.update (enabled, seed, step, stepSeconds);
    // Adds 2 / sampleRate seconds of pending time per call, about 41.7 µs at 48 kHz.
    stepShuffle.addPendingTime (2.0 / sampleRate);
}

void EvolveEngine::prepareSpectralVoices()
{
    captureAnalyser.prepare (sampleRate);
    liveAnalyser.prepare (sampleRate);
    // Spectra stay null until finishSpectralRows picks them.
    captureSpectrum = liveSpectrum = nullptr;
    shownFishCount.store (0, std::memory_order_relaxed);
    holdEngaged.store (false, std::memory_order_relaxed);
    holdPending.store (false, std::memory_order_relaxed);
    spectralHoldReady.store (false, std::memory_order_relaxed);
    spectralNeeded = false;
    spectralRestarts = 0;
    for (int f = 0; f < numFish; ++f)
        voices[f].prepareSpectralVoices();
}

bool EvolveEngine::beginSpectralRows() noexcept
{
    // With no spectral need, analysersReset clears so the next start resets the rings. The hold
    // state is still published for readers.
    if (! spectralNeeded)
    {
        analysersReset = false;
        captureSpectrum = liveSpectrum = nullptr;
        shownFishCount.store (0, std::memory_order_relaxed);
        spectralHoldReady.store (captureAnalyser.isHoldEngaged(), std::memory_order_release);
        return false;
    }

    // A (re)started analysis begins from empty rings; the voices see the restart and reset.
    if (! analysersReset)
    {
        captureAnalyser.reset();
        liveAnalyser.reset();
        // Only a start after the first one counts as a restart.
        if (spectralStarted)
            ++spectralRestarts;
        spectralStarted = true;
        analysersReset = true;
    }
    rawAnalysis = receivedSettings.evolveOn != 0;
    captureAnalyser.setHold (receivedSettings.holdOn != 0);
    liveAnalyser.setHold (false);
    return true;
}

void EvolveEngine::runSpectralRow (int row, const juce::AudioBuffer<float>* captureInput,
                                   const juce::AudioBuffer<float>* liveInput, int n) noexcept
{
    // Called once per row between beginSpectralRows and finishSpectralRows; both analysers take
    // the same row's block.
    captureAnalyser.pushInput (row, captureInput, n);
    liveAnalyser.pushInput (row, liveInput, n);
}

void EvolveEngine::finishSpectralRows() noexcept
{
    captureAnalyser.finishBlock();
    liveAnalyser.finishBlock();
    // chosenSet may return null, and then shownFishCount is 0.
    captureSpectrum = captureAnalyser.chosenSet();
    liveSpectrum = liveAnalyser.chosenSet();

    const bool engaged = captureAnalyser.isHoldEngaged();
    shownFishCount.store (captureSpectrum != nullptr ? receivedSettings.fishCount : 0, std::memory_order_relaxed);
    holdEngaged.store (engaged, std::memory_order_relaxed);
    // A requested hold that has not engaged yet shows as pending.
    holdPending.store (receivedSettings.holdOn != 0 && ! engaged, std::memory_order_relaxed);
    // The release store comes after the relaxed ones, so a reader that acquires spectralHoldReady
    // also sees them.
    spectralHoldReady.store (engaged, std::memory_order_release);
}

//==============================================================================
void EvolveEngine::mixRowOutputs (juce::AudioBuffer<float>& wet, int n, const float* level) noexcept
{
    // The resonator states the rows left this block become what their neighbours couple to
    // in the next.
    currentRowStates = nextRowStates;

    // The singularity sends of the rows that rendered.
    const int rows = std::clamp (renderedRows, 0, numRows);
    // Cleared so the next block counts its rendered rows afresh.
    renderedRows = 0;
    // Rows write their buffers through raw channel pointers, so the buffers' own "is clear"
    // flags mean nothing here: everything below works on pointers.
    if (sendSumDirty)
    {
        // sendSum is cleared only after a block that added into it, which saves 16 clears on
        // blocks where singularity is off.
        for (int ch = 0; ch < 16; ++ch)
            juce::FloatVectorOperations::clear (sendSum.getWritePointer (ch), n);
        sendSumDirty = false;
    }
    if (effectiveSettings.singularity > 1e-6f)
    {
        for (int r = 0; r < rows; ++r)
            for (int ch = 0; ch < 16; ++ch)
                juce::FloatVectorOperations::add (sendSum.getWritePointer (ch), rowSends.getReadPointer (16 * r + ch), n);
        sendSumDirty = true;
    }

    // A fish level above 1e-6 keeps the layer sounding after Evolve is switched off.
    anyFishSounding = false;
    // The scan stops at the first sounding fish.
    for (int f = 0; f < numFish && ! anyFishSounding; ++f)
        anyFishSounding = voices[f].level.getCurrentValue() > 1e-6f;
    const bool on = receivedSettings.evolveOn != 0;
    evolveActive.store (on || anyFishSounding, std::memory_order_relaxed);
    // With Evolve off and silent, the spectral and singularity blends snap to 0, so a restart
    // fades them in from silence.
    if (! on && ! anyFishSounding)
    {
        spectralNeeded = false;
        analysersReset = false;
        for (int f = 0; f < numFish; ++f)
        {
            voices[f].spectralBlend.setCurrentAndTargetValue (0.0f);
            voices[f].singularityBlend.setCurrentAndTargetValue (0.0f);
        }
    }

    // Every row into row 0.
    for (int r = 1; r < rows; ++r)
        for (int k = 0; k < 2; ++k)
        {
            // Rows 1 onward add into channels 0 and 1, so row 0 ends up carrying the whole sum.
            juce::FloatVectorOperations::add (rowOutput.getWritePointer (k), rowOutput.getReadPointer (2 * r + k), n);
            juce::FloatVectorOperations::add (rowSide.getWritePointer (k), rowSide.getReadPointer (2 * r + k), n);
        }

    // The rows' energies and peaks.
    double energySum = 0.0, sideEnergySum = 0.0;
    for (const auto& record : rowRecords)
    {
        energySum += record.energySum;
        sideEnergySum += record.sideEnergySum;
    }
    for (int r = 0; r < rows; ++r)
    {
        const auto& record = rowRecords[(size_t) r];
        const float peaks[3] = { record.peakA, record.peakB, record.peakC };
        // Peak maxima only ever rise here; prepare sets them back to 0.
        for (int p = 0; p < 3; ++p)
            if (peaks[p] > rowPeakMaxima[(size_t) p].load (std::memory_order_relaxed))
                rowPeakMaxima[(size_t) p].store (peaks[p], std::memory_order_relaxed);
    }

    // Energy of the summed energy pairs.
    double energyA = 0.0, energyB = 0.0;
    // rowScratch is reused as workspace; its channels 0..3 are cleared right below.
    auto* sums = rowScratch.getArrayOfWritePointers(); // channels 0..3: the sums of pairs A and B
    for (int ch = 0; ch < 4; ++ch)
        juce::FloatVectorOperations::clear (sums[ch], n);
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < 2; ++k)
        {
            juce::FloatVectorOperations::add (sums[k], rowEnergyA.getReadPointer (2 * r + k), n);
            juce::FloatVectorOperations::add (sums[2 + k], rowEnergyB.getReadPointer (2 * r + k), n);
        }
    for (int s = 0; s < n; ++s)
    {
        // Energies accumulate in double so long blocks of small samples keep their precision.
        energyA += (double) sums[0][s] * sums[0][s] + (double) sums[1][s] * sums[1][s];
        energyB += (double) sums[2][s] * sums[2][s] + (double) sums[3][s] * sums[3][s];
    }

    // A non-finite sum silences the block.
    if (! (std::isfinite (energySum) && std::isfinite (sideEnergySum) && std::isfinite (energyA) && std::isfinite (energyB)))
    {
        nonFiniteCount.fetch_add (1, std::memory_order_relaxed);
        outputRms.store (0.0f, std::memory_order_relaxed);
        return;
    }

    // Makeup: bring the summed voices back to the level the rows played at alone.
    const double k = 1.0 - std::exp (-(double) n / (0.006 * sampleRate));
    const double fish = (double) receivedSettings.fishCount;
    referenceA += (energySum / n - referenceA) * k;
    meanA += (energyA / n - meanA) * k;
    referenceB += (sideEnergySum / n - referenceB) * k;
    meanB += (energyB / n - meanB) * k;
    auto makeupTarget = [fish] (double reference, double mean)
    {
        // Makeup is sqrt(fish × per-row reference / summed mean), clamped to 1..8. With 16 fish
        // and a reference of a quarter of the mean, the target is sqrt(4) = 2. A mean at or below
        // 1e-30 gives 1.
        return mean > 1e-30 ? (float) std::clamp (std::sqrt (fish * reference / mean), 1.0, 8.0) : 1.0f;
    };
    makeupA.setTargetValue (makeupTarget (referenceA, meanA));
    makeupB.setTargetValue (makeupTarget (referenceB, meanB));

    // The loudest row envelope per sample.
    bool audible = false;
    float* envelope = envelopeMax.data();
    juce::FloatVectorOperations::clear (envelope, n);
    for (int r = 0; r < rows; ++r)
        juce::FloatVectorOperations::max (envelope, envelope, rowEnvelopes.getReadPointer (r), n);
    // A block counts as audible if any sample of the loudest envelope exceeds 1e-8.
    for (int s = 0; s < n; ++s)
        audible = audible || envelope[s] > 1e-8f;

    // The soothe chain runs only on sound; a silent block resets it once.
    if (audible)
    {
        // soothe's return value is added to the non-finite counter.
        nonFiniteCount.fetch_add (soothe.process (rowOutput, n, &rowSide, envelopeMax.data()), std::memory_order_relaxed);
        if (! anyFishSounding && soothe.hasRunSinceReset())
            soothe.reset();
    }
    else
    {
        if (soothe.hasRunSinceReset())
            soothe.reset();
        // A silent block zeroes the output, so no leftover signal reaches the wet.
        juce::FloatVectorOperations::clear (rowOutput.getWritePointer (0), n);
        juce::FloatVectorOperations::clear (rowOutput.getWritePointer (1), n);
    }

    // Into the wet at the Evolve level (×0.70710677: the two sides of the voices' pan).
    const float* out0 = rowOutput.getReadPointer (0);
    const float* out1 = rowOutput.getReadPointer (1);
    float* wet0 = wet.getWritePointer (0);
    float* wet1 = wet.getWritePointer (1);
    float peak = 0.0f;
    double energy = 0.0;
    for (int s = 0; s < n; ++s)
    {
        // A caller-supplied level replaces the smoother, and then mixLevel does not advance. A
        // level of 1 gives g = 0.7071.
        const float g = (level != nullptr ? level[s] : mixLevel.getNextValue()) * 0.70710677f;
        const float l = g * out0[s];
        const float r = g * out1[s];
        wet0[s] += l;
        wet1[s] += r;
        peak = std::max ({ peak, std::abs (l), std::abs (r) });
        energy += (double) l * l + (double) r * r;
    }

    // Meters.
    makeupDisplay.store (makeupA.getCurrentValue(), std::memory_order_relaxed);
    // RMS over both channels, that is 2n samples.
    outputRms.store ((float) std::sqrt (energy / (2.0 * n)), std::memory_order_relaxed);
    // The peak meter decays by a factor of 0.94 per block unless a louder peak arrives.
    outputPeak.store (std::max (0.94f * outputPeak.load (std::memory_order_relaxed), peak), std::memory_order_relaxed);
}

EvolveEngine::RowStats EvolveEngine::collectRowStats() const noexcept
{
    RowStats stats;
    float progress = 0.0f;
    for (int r = 0; r < numRows; ++r)
    {
        stats.completed += rowCompleted[(size_t) r].load (std::memory_order_relaxed);
        stats.capturing += rowCapturing[(size_t) r].load (std::memory_order_relaxed);
        stats.waiting += rowWaiting[(size_t) r].load (std::memory_order_relaxed);
        progress += rowProgress[(size_t) r].load (std::memory_order_relaxed);
    }
    // Mean progress across all rows.
    stats.progress = progress * (1.0f / numRows);
    return stats;
}

int EvolveEngine::fishRowCount (int activeFish) noexcept
{
    // Ceiling of activeFish / fishPerRow, clamped to 1..numRows, so zero fish still yields one
    // row.
    return std::clamp ((activeFish + fishPerRow - 1) / fishPerRow, 1, numRows);
}

int EvolveEngine::fishBatchParticipants (int activeFish) noexcept
{
    const int rows = fishRowCount (activeFish);
    // Above 96 fish every row takes part; otherwise at most 8.
    return activeFish > 96 ? rows : std::min (rows, 8);
}

//==============================================================================
float EvolveEngine::getGene (int fish, int gene) const noexcept
{
    // Genes are stored fish by fish, numGenes per fish.
    const auto* cell = &geneTable[(size_t) (numGenes * fish + gene)];
    // Reads the float's bits with a relaxed atomic load, so the value read is whole but carries no
    // ordering with other data.
    uint32_t bits = __atomic_load_n (reinterpret_cast<const uint32_t*> (cell), __ATOMIC_RELAXED);
    float value;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

void EvolveEngine::setGene (int fish, int gene, float value) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    // The old value returned by the exchange is discarded; only the atomic write of the new bits
    // matters.
    __atomic_exchange_n (reinterpret_cast<uint32_t*> (geneCell (fish, gene)), bits, __ATOMIC_RELAXED);
}

uint32_t EvolveEngine::defaultMutationSeed (int fish) noexcept
{
    // Depends only on the fish index, so every engine starts with the same seeds.
    return lowbias32 ((uint32_t) fish + 6634009u);
}
