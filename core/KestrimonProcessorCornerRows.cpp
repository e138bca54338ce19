#include "core/KestrimonProcessor.h"
#include "engine/StretchEngine.h"

#include <algorithm>
#include <cmath>

/*  The audio side of the corners: the real-time task pool's row body, the corner rows' engine
    stages and crossfade, and the promotion of impulses that the builder prepares. Audio thread
    and real-time workers only: nothing here locks, allocates or frees. */

namespace
{
/** 10 ms of the host rate, at least one sample: the audible part of a crossfade. */
int crossfadeLength (double rate) noexcept
{
    return std::max (1, (int) std::floor (0.01 * rate));
}

void clearPath (juce::AudioBuffer<float>& buffer, int n) noexcept
{
    buffer.clear (0, 0, n);
    buffer.clear (1, 0, n);
}
} // namespace

void KestrimonProcessor::runRealtimeRow (int row) noexcept
{
    // Row r (1..8) of a corner batch is corner r - 1, whichever thread takes it: a helper, or
    // the audio thread once its own work is done. The spectral and fish batches belong to the
    // Evolve layer.
    if (rowInputs.batch == RowBatch::spectral || rowInputs.batch == RowBatch::fish)
    {
        const RenderTrace::Scope trace (blockTrace, rowInputs.batch == RowBatch::spectral ? RenderTrace::Stage::spectralRow
                                                                                          : RenderTrace::Stage::fishRow, row);
        runEvolveRow (row);
        return;
    }
    const int corner = row - 1;
    if (corner < 0 || corner >= numCorners)
        return;
    const RenderTrace::Scope trace (blockTrace, RenderTrace::Stage::cornerRow, corner);
    if (rowInputs.batch == RowBatch::corners)
        processCornerRow (corner);
    else if (rowInputs.batch == RowBatch::deferredCorners)
        processCornerRowDeferred (corner);
}

void KestrimonProcessor::finishClaimedRows (int spinUs) noexcept
{
    taskPool.finishClaimedBatch (spinUs);
    rowHelperPolicy.noteBatch (taskPool.getLastHelperRowNs(), taskPool.getLastCallerRowNs(), taskPool.getLastCallerPoolNs());
}

int KestrimonProcessor::runClaimedRows (int rows, int most, int followOnSpinUs) noexcept
{
    const int helpers = batchHelpers (most);
    const int spinUs = helpers > 0 ? followOnSpinUs : 0;
    taskPool.beginClaimedBatch (rows, helpers, spinUs);
    // A batch follows at once: a sleeping wait here would delay its kick by a wake-up while
    // the helpers spin for it.
    finishClaimedRows (lastRowsSpinUs (spinUs));
    return helpers;
}

int KestrimonProcessor::followOnSpinUs (int n) const noexcept
{
    // The gap a helper bridges: the last rows still running elsewhere when it finds the batch
    // taken, then the audio thread's work between the two batches (the corner mix and the wet
    // levels), together a few per cent of the sub-block. A wake-up costs longer than a fish
    // row at small blocks; beyond the bound the helper sleeps and the next batch wakes it.
    // Above chainedBatchMaxSamples the gap outlasted the bound more often than not (a spin
    // mean near its 255 us bound at 256 samples) and the spins only added CPU: none there.
    if (n > chainedBatchMaxSamples)
        return 0;
    const double rate = currentSampleRate.load (std::memory_order_relaxed);
    const double us = rate > 0.0 ? followOnSpinShare * 1.0e6 * n / rate : 0.0;
    return juce::jlimit (1, decltype (taskPool)::maxFollowOnSpinUs, (int) std::lround (us));
}

int KestrimonProcessor::lastRowsSpinUs (int followOnSpinUs) noexcept
{
    // Half the helpers' spin, about one corner row at the block sizes that chain batches: the
    // rows helpers still run once this thread finds none left. Measured at 64 samples on a
    // busy machine, spinning the helpers' whole 80 us cost this thread more CPU than the
    // wake-ups it saved; half of it spent the least in the waits, caught the fish kick about
    // as often, and the row waits were shortest.
    return followOnSpinUs / 2;
}

void KestrimonProcessor::processCornerRow (int corner) noexcept
{
    const auto c = (size_t) corner;
    const int n = rowInputs.n;
    const float* ratios = rowInputs.stretchRatios[c].data();
    const float* decays = rowInputs.decays.data();
    const bool stretchAnimated = rowInputs.stretchAnimated[c];
    const bool decayAnimated = rowInputs.decayAnimated;
    const bool crossfading = liveIRs[c] != nullptr;

    // Input stage then output stage, in place; a missing engine leaves its path silent.
    auto run = [&] (StretchEngine* engine, juce::AudioBuffer<float>& buffer)
    {
        if (engine == nullptr)
        {
            clearPath (buffer, n);
            return;
        }
        const auto start = engine->samplesIn();
        engine->processInput (buffer, n, ratios, decays, stretchAnimated, decayAnimated);
        engine->processOutput (buffer, n, start);
    };

    run (rawEngines[c].get(), rawOutputs[c]);
    if (rowInputs.processedPathActive)
    {
        run (processedEngines[c].get(), processedOutputs[c]);
        if (crossfading)
        {
            if (auto* outgoing = liveIRs[c]->processedEngine.get())
                outgoing->process (processedOutgoing[c], n, ratios, decays, stretchAnimated, decayAnimated);
            else
                clearPath (processedOutgoing[c], n);
        }
    }
    if (crossfading)
        run (liveIRs[c]->rawEngine.get(), rawOutgoing[c]);

    processCornerChain (corner);
    finishCornerCrossfade (corner);
}

void KestrimonProcessor::processCornerRowDeferred (int corner) noexcept
{
    const auto c = (size_t) corner;
    const int n = rowInputs.n;
    const bool crossfading = liveIRs[c] != nullptr;
    const bool processed = rowInputs.processedPathActive;

    auto output = [n] (StretchEngine* engine, juce::AudioBuffer<float>& buffer)
    {
        if (engine != nullptr)
            engine->processOutput (buffer, n, engine->samplesIn());
        else
            clearPath (buffer, n);
    };

    // Output stages first: the render step defers only when every engine can produce n.
    output (rawEngines[c].get(), rawOutputs[c]);
    if (crossfading)
        output (liveIRs[c]->rawEngine.get(), rawOutgoing[c]);
    if (processed)
    {
        output (processedEngines[c].get(), processedOutputs[c]);
        if (crossfading)
            output (liveIRs[c]->processedEngine.get(), processedOutgoing[c]);
    }

    processCornerChain (corner);

    // Then the input stages: the render step starts the batch once the input exists.
    const float* ratios = rowInputs.stretchRatios[c].data();
    const float* decays = rowInputs.decays.data();
    const bool stretchAnimated = rowInputs.stretchAnimated[c];
    auto input = [&] (StretchEngine* engine, const juce::AudioBuffer<float>& buffer)
    {
        if (engine != nullptr)
            engine->processInput (buffer, n, ratios, decays, stretchAnimated, rowInputs.decayAnimated);
    };
    input (rawEngines[c].get(), deferredRawInputs[c]);
    if (crossfading)
        input (liveIRs[c]->rawEngine.get(), deferredRawInputs[c]);
    if (processed)
    {
        input (processedEngines[c].get(), deferredProcessedInputs[c]);
        if (crossfading)
            input (liveIRs[c]->processedEngine.get(), deferredProcessedInputs[c]);
    }

    finishCornerCrossfade (corner);
}

bool KestrimonProcessor::cornerCanProduce (int corner, int n) const noexcept
{
    const auto c = (size_t) corner;
    auto can = [n] (const StretchEnginePtr& engine) { return engine != nullptr && engine->canProduce (n); };
    if (! can (rawEngines[c]))
        return false;
    if (rowInputs.processedPathActive && ! can (processedEngines[c]))
        return false;
    if (const auto& live = liveIRs[c])
        if (! can (live->rawEngine) || (rowInputs.processedPathActive && ! can (live->processedEngine)))
            return false;
    return true;
}

void KestrimonProcessor::applyCornerCrossfade (int corner) noexcept
{
    const auto c = (size_t) corner;
    if (liveIRs[c] == nullptr)
        return;

    const int n = rowInputs.n;
    const float length = (float) crossfadeLength (currentSampleRate.load (std::memory_order_relaxed));
    const bool processed = rowInputs.processedPathActive;
    int counter = crossfadeCounters[c];

    for (int i = 0; i < n; ++i, ++counter)
    {
        // The counter starts at -864: the new engines' output lags their input by that much,
        // so the outgoing engines alone are heard until it reaches 0.
        const float w = juce::jlimit (0.0f, 1.0f, (float) counter / length);
        const float b = (3.0f - 2.0f * w) * w * w;
        for (int ch = 0; ch < 2; ++ch)
        {
            float* out = rawOutputs[c].getWritePointer (ch);
            const float* old = rawOutgoing[c].getReadPointer (ch);
            out[i] = (1.0f - b) * old[i] + b * out[i];
            if (processed)
            {
                float* pOut = processedOutputs[c].getWritePointer (ch);
                const float* pOld = processedOutgoing[c].getReadPointer (ch);
                pOut[i] = (1.0f - b) * pOld[i] + b * pOut[i];
            }
        }
    }
    crossfadeCounters[c] = counter;
}

void KestrimonProcessor::finishCornerCrossfade (int corner) noexcept
{
    const auto c = (size_t) corner;
    auto& live = liveIRs[c];
    if (live == nullptr || crossfadeCounters[c] < crossfadeLength (currentSampleRate.load (std::memory_order_relaxed)))
        return;

    wetCalibrationGains[c] = live->wetCalibrationGain;
    processedDurations[c] = live->processedDuration;

    // Into the retire slot before the mask bit clears: a builder that sees the mask at zero
    // also sees the object. It holds the outgoing engines and is freed by the builder's pool.
    retiredIRs[c].store (live.release(), std::memory_order_release);
    crossfadeMask.fetch_and (~(1 << corner), std::memory_order_acq_rel);
    wakeBuilderThread();
}

void KestrimonProcessor::promotePreparedIRs() noexcept
{
    // The builder holds the flag while it publishes; promotion simply tries again next time.
    if (publishFlag.exchange (1, std::memory_order_acquire) == 1)
        return;

    // New impulses only between crossfades, and only once the builder has taken every retired
    // object, so that a retire slot never has to hold two.
    bool idle = true;
    for (int c = 0; c < numCorners; ++c)
        if (liveIRs[(size_t) c] != nullptr || retiredIRs[(size_t) c].load (std::memory_order_acquire) != nullptr)
            idle = false;

    if (idle)
    {
        for (int corner = 0; corner < numCorners; ++corner)
        {
            const auto c = (size_t) corner;
            auto* ir = incomingIRs[c].exchange (nullptr, std::memory_order_acq_rel);
            if (ir == nullptr)
                continue;

            if (ir->rawEngine == nullptr || ir->processedEngine == nullptr)
            {
                // Never heard: handed back as it came, freed by the builder on its next pass.
                retiredIRs[c].store (ir, std::memory_order_release);
                continue;
            }

            // During the crossfade the larger of the old and new values holds.
            processedDurations[c] = std::max (processedDurations[c], ir->processedDuration);
            wetCalibrationGains[c] = std::max (wetCalibrationGains[c], ir->wetCalibrationGain);
            referenceGains[c].store (ir->referenceGain, std::memory_order_relaxed);
            for (size_t k = 0; k < (size_t) numCorners; ++k)
            {
                similarityMatrix[c][k].store (ir->similarity[k], std::memory_order_relaxed);
                similarityMatrix[k][c].store (ir->similarity[k], std::memory_order_relaxed);
            }

            // Pointer swaps: the record now carries the outgoing engines.
            std::swap (ir->rawEngine, rawEngines[c]);
            std::swap (ir->processedEngine, processedEngines[c]);
            installedBuilds[c].valid = false; // built elsewhere: the next preparation builds again
            liveIRs[c].reset (ir); // the slot was empty: nothing is freed
            crossfadeMask.fetch_or (1 << corner, std::memory_order_acq_rel);
            crossfadeCounters[c] = -StretchEngine::latencySamples;
            promotedRequests[c].store (ir->generation, std::memory_order_relaxed);
        }
    }

    publishFlag.store (0, std::memory_order_release);
}

void KestrimonProcessor::processCornerChain (int corner) noexcept
{
    const auto c = (size_t) corner;
    const int n = rowInputs.n;
    const int n8 = 8 * n;
    const bool processed = rowInputs.processedPathActive;
    auto& raw = rawOutputs[c];
    auto& proc = processedOutputs[c];
    auto& sm = cornerSmoothers[c];
    const auto& tables = cornerTables[c];
    const float* ratios = rowInputs.stretchRatios[c].data();
    const float* decays = rowInputs.decays.data();
    const float* releases = rowInputs.releases.data();
    const bool stretchAnimated = rowInputs.stretchAnimated[c];
    const bool decayAnimated = rowInputs.decayAnimated;

    applyCornerCrossfade (corner);

    // A rising feedback gain ramps, a falling one drops at once.
    if (processed)
    {
        float* ringL = rowChannels.feedback[(size_t) (2 * corner)];
        float* ringR = rowChannels.feedback[(size_t) (2 * corner + 1)];
        const float* inL = proc.getReadPointer (0);
        const float* inR = proc.getReadPointer (1);
        for (int i = 0; i < n; ++i)
        {
            const float gain = std::min (sm.feedbackGain.getNextValue(), sm.feedbackGain.getTargetValue());
            const float l = gain * inL[i], r = gain * inR[i];
            const int at = (rowInputs.feedbackWritePosition + i) & (feedbackRingSize - 1);
            ringL[at] = std::isfinite (l) ? l : 0.0f;
            ringR[at] = std::isfinite (r) ? r : 0.0f;
        }
    }

    const bool freezeOn = *tables.freeze > 0.5f;
    tailFreezesB[c].process (raw, n, freezeOn, ratios, decays, releases, stretchAnimated, decayAnimated);

    if (processed)
    {
        if (const int replaced = cornerSoothe[c].process (proc, n); replaced != 0)
            evolveEngine->nonFiniteCount.fetch_add (replaced, std::memory_order_relaxed);
        tailFreezesA[c].process (proc, n, freezeOn, ratios, decays, releases, stretchAnimated, decayAnimated);
    }
    else if (cornerSoothe[c].hasRunSinceReset())
    {
        cornerSoothe[c].reset(); // once, when the processed path goes quiet
    }

    sm.pan.setTargetValue (*destinations[(size_t) tables.panIndex].rawValue);
    const bool panActive = isDestinationAnimated (tables.panIndex) || sm.pan.getCurrentValue() != 0.0f
                           || sm.pan.getTargetValue() != 0.0f;

    juce::dsp::AudioBlock<float> rawBlock (raw.getArrayOfWritePointers(), 2, (size_t) n);
    auto rawUp = cornerOversamplersB[c]->processSamplesUp (rawBlock);
    juce::dsp::AudioBlock<float> procBlock (proc.getArrayOfWritePointers(), 2, (size_t) n);
    juce::dsp::AudioBlock<float> procUp;
    if (processed)
        procUp = cornerOversamplersA[c]->processSamplesUp (procBlock);

    sm.referenceGain.setTargetValue (referenceGains[c].load (std::memory_order_relaxed));

    const bool saturatorActive = sm.harmonics.getCurrentValue() > 0.000001f || sm.harmonics.getTargetValue() > 0.000001f
                                 || isDestinationAnimated (tables.harmonicsIndex);
    if (! saturatorActive)
        sm.harmonics.skip (n8);

    const float highpassRaw = *destinations[(size_t) tables.highpassIndex].rawValue;
    const float lowpassRaw = *destinations[(size_t) tables.lowpassIndex].rawValue;
    const bool highpassAnimated = isDestinationAnimated (tables.highpassIndex);
    const bool lowpassAnimated = isDestinationAnimated (tables.lowpassIndex);
    const bool filterActive = highpassAnimated || lowpassAnimated || highpassRaw > 20.01f || lowpassRaw < 19999.0f
                              || cornerFiltersB[c].isEngagedOrRamping();

    if (! panActive)
        sm.pan.skip (n8);

    float* mixL = rowChannels.mix8x[(size_t) (2 * corner)];
    float* mixR = rowChannels.mix8x[(size_t) (2 * corner + 1)];
    float* upL = rawUp.getChannelPointer (0);
    float* upR = rawUp.getChannelPointer (1);
    float* pUpL = processed ? procUp.getChannelPointer (0) : nullptr;
    float* pUpR = processed ? procUp.getChannelPointer (1) : nullptr;

    // The 8x samples run in short spans, each in passes: the control curves first, then the
    // filters, the saturator and the gains over the span. Every smoother and filter still
    // steps sample by sample in order, and every sample gets the same operations in the same
    // order as in one per-sample loop; the passes that do nothing are skipped, and the gain
    // pass is plain arithmetic that vectorises.
    const bool volumeAnimated = isDestinationAnimated (tables.volumeIndex);
    const bool harmonicsAnimated = isDestinationAnimated (tables.harmonicsIndex);
    const bool panAnimated = isDestinationAnimated (tables.panIndex);
    const bool capture = rowInputs.evolveCapture;
    const float* wetUnity = rowInputs.wetUnity.data();

    auto still = [this] (int destination, float value) noexcept { return getStillDestinationValue (destination, value); };

    constexpr int span = 64;
    float volume[span], unity[span], drive[span], gainL[span], gainR[span], highpass[span], lowpass[span];

    for (int k0 = 0; k0 < n8; k0 += span)
    {
        const int m = std::min (span, n8 - k0);
        auto position = [k0] (int j) { return (double) (k0 + j) / 8.0; };

        if (volumeAnimated)
            for (int j = 0; j < m; ++j)
                volume[j] = (float) getDestinationValueAt (tables.volumeIndex, position (j), sm.volume.getNextValue());
        else if (! sm.volume.isSmoothing())
            std::fill_n (volume, m, still (tables.volumeIndex, sm.volume.getTargetValue()));
        else
            for (int j = 0; j < m; ++j)
                volume[j] = still (tables.volumeIndex, sm.volume.getNextValue());

        if (sm.referenceGain.isSmoothing())
        {
            for (int j = 0; j < m; ++j)
                unity[j] = 1.0f + wetUnity[k0 + j] * (sm.referenceGain.getNextValue() - 1.0f);
        }
        else
        {
            const float excess = sm.referenceGain.getTargetValue() - 1.0f;
            for (int j = 0; j < m; ++j)
                unity[j] = 1.0f + wetUnity[k0 + j] * excess;
        }

        if (filterActive)
        {
            for (int j = 0; j < m; ++j)
            {
                highpass[j] = highpassAnimated ? (float) getDestinationValueAt (tables.highpassIndex, position (j), highpassRaw) : highpassRaw;
                lowpass[j] = lowpassAnimated ? (float) getDestinationValueAt (tables.lowpassIndex, position (j), lowpassRaw) : lowpassRaw;
            }
            for (int j = 0; j < m; ++j)
            {
                const int k = k0 + j;
                const auto out = cornerFiltersB[c].process (upL[k], upR[k], highpass[j], lowpass[j], highpassAnimated, lowpassAnimated);
                upL[k] = out.left;
                upR[k] = out.right;
            }
            if (processed)
                for (int j = 0; j < m; ++j)
                {
                    const int k = k0 + j;
                    const auto out = cornerFiltersA[c].process (pUpL[k], pUpR[k], highpass[j], lowpass[j], highpassAnimated, lowpassAnimated);
                    pUpL[k] = out.left;
                    pUpR[k] = out.right;
                }
        }

        if (panActive)
            for (int j = 0; j < m; ++j)
            {
                const double q = panAnimated ? getDestinationValueAt (tables.panIndex, position (j), sm.pan.getNextValue())
                                             : (double) still (tables.panIndex, sm.pan.getNextValue());
                gainL[j] = (float) std::sqrt (std::max (0.0, 1.0 - q));
                gainR[j] = (float) std::sqrt (std::max (0.0, 1.0 + q));
            }

        if (saturatorActive)
        {
            for (int j = 0; j < m; ++j)
                drive[j] = harmonicsAnimated ? (float) getDestinationValueAt (tables.harmonicsIndex, position (j), sm.harmonics.getNextValue())
                                             : still (tables.harmonicsIndex, sm.harmonics.getNextValue());
            HarmonicSaturator::processStereoSpan (cornerSaturators[c][0], cornerSaturators[c][1], upL + k0, upR + k0, drive, m);
        }

        // y = x * volume * unity * pan gain, in that order; a pan at rest is a gain of exactly 1.
        float* const yL = mixL + k0;
        float* const yR = mixR + k0;
        float* const xL = upL + k0;
        float* const xR = upR + k0;
        if (panActive)
            for (int j = 0; j < m; ++j)
            {
                yL[j] = xL[j] * volume[j] * unity[j] * gainL[j];
                yR[j] = xR[j] * volume[j] * unity[j] * gainR[j];
            }
        else
            for (int j = 0; j < m; ++j)
            {
                yL[j] = xL[j] * volume[j] * unity[j];
                yR[j] = xR[j] * volume[j] * unity[j];
            }
        if (capture)
        {
            std::copy_n (yL, m, xL);
            std::copy_n (yR, m, xR);
        }
        if (processed)
        {
            float* const pL = pUpL + k0;
            float* const pR = pUpR + k0;
            if (panActive)
                for (int j = 0; j < m; ++j)
                {
                    pL[j] = volume[j] * pL[j] * unity[j] * gainL[j];
                    pR[j] = volume[j] * pR[j] * unity[j] * gainR[j];
                }
            else
                for (int j = 0; j < m; ++j)
                {
                    pL[j] = volume[j] * pL[j] * unity[j];
                    pR[j] = volume[j] * pR[j] * unity[j];
                }
        }
    }

    auto copyOut = [corner, n] (const juce::AudioBuffer<float>& from, const std::array<float*, 2 * numCorners>& to)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            float* target = to[(size_t) (2 * corner + ch)];
            if (from.hasBeenCleared())
                std::fill (target, target + n, 0.0f);
            else
                std::copy (from.getReadPointer (ch), from.getReadPointer (ch) + n, target);
        }
    };
    if (rowInputs.evolveCapture)
    {
        cornerOversamplersB[c]->processSamplesDown (rawBlock);
        copyOut (raw, rowChannels.outputs);
    }
    if (processed)
    {
        cornerOversamplersA[c]->processSamplesDown (procBlock);
        copyOut (proc, rowChannels.processedOutputs);
    }
}
