#include "core/KestrimonProcessor.h"
#include "core/Maths.h"
#include "engine/StretchEngine.h"

#include <algorithm>
#include <cmath>

/*  The render step: one sub-block of at most 256 samples, in the order every engine depends
    on. Corner rows run on the real-time workers while this thread runs the control pass;
    everything else runs here at the host rate, at 8x (input saturation, vector, corner mix)
    or at 2x (master chain). Audio thread only: no lock, no allocation, no system call other
    than the pool's wake-ups. */

namespace
{
using kestrimon::maths::finiteOrZero;
} // namespace

void KestrimonProcessor::renderBlock (juce::AudioBuffer<float>& buffer, int offset, int n, const BlockSettings& settings) noexcept
{
    const double fs = currentSampleRate.load (std::memory_order_relaxed);
    const bool bypassed = settings.bypassed;
    const int n8 = 8 * n;
    const bool evolveOn = readCell (blockCells.evolve) > 0.5f;
    const RenderTrace::Scope traceSubBlock (blockTrace, RenderTrace::Stage::subBlock);
    RenderTrace::Laps laps (blockTrace);

    // A destination that nothing moves in this sub-block reads as getDestinationValueAt
    // returns it then (the smoothed value, the raw one when that is not finite), without the
    // call; `animated` is isDestinationAnimated (i), fixed for the sub-block.
    auto readDestinationAt = [this] (int i, bool animated, double position, float smoothed) noexcept
    {
        if (animated)
            return (float) getDestinationValueAt (i, position, smoothed);
        return getStillDestinationValue (i, smoothed);
    };

    // Wet unity: the switch's smoothed value at every 8x position of the sub-block.
    wetUnitySmoother.setTargetValue (readCell (blockCells.wetunity));
    if (wetUnitySmoother.isSmoothing())
        for (int k = 0; k <= n8; ++k)
            rowInputs.wetUnity[(size_t) k] = wetUnitySmoother.getNextValue();
    else
        std::fill (rowInputs.wetUnity.begin(), rowInputs.wetUnity.begin() + n8 + 1, wetUnitySmoother.getTargetValue());
    const bool wetUnityOn = rowInputs.wetUnity[0] > 0.0f || rowInputs.wetUnity[(size_t) n8] > 0.0f;
    float similarity[numCorners * numCorners] {};
    if (wetUnityOn)
        for (int i = 0; i < numCorners; ++i)
            for (int k = 0; k < numCorners; ++k)
                similarity[i * numCorners + k] = similarityMatrix[(size_t) i][(size_t) k].load (std::memory_order_relaxed);

    // The LFO pass, before any modulated read of this sub-block.
    {
        const double p = settings.ppqPosition + (settings.isPlaying ? (double) offset * settings.bpm / (60.0 * fs) : 0.0);
        advanceModulation (n, p, settings.bpm, settings.isPlaying, settings.hasPpqPosition);
    }

    // Targets of the per-corner smoothers the corner rows step.
    for (int c = 0; c < numCorners; ++c)
    {
        const auto& tables = cornerTables[(size_t) c];
        cornerSmoothers[(size_t) c].harmonics.setTargetValue (loadCell (tables.harmonics));
        cornerSmoothers[(size_t) c].volume.setTargetValue (loadCell (tables.volume));
    }

    // Decay and release, shared by all corners.
    {
        const auto& m = mainIndices;
        rowInputs.decayAnimated = isDestinationAnimated (m.decay);
        const bool releaseAnimated = isDestinationAnimated (m.release);
        LinearSmoother::setRampMode (releaseSmoother, releaseAnimated, 8.0 * fs, 0.04, releaseRampFast);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float decay = loadCell (destinations[(size_t) m.decay].rawValue);
        const float release = loadCell (destinations[(size_t) m.release].rawValue);
        for (int i = 0; i < n; ++i)
        {
            rowInputs.decays[(size_t) i] = rowInputs.decayAnimated ? (float) getDestinationValueAt (m.decay, i, nan) : decay;
            rowInputs.releases[(size_t) i] = releaseAnimated ? (float) getDestinationValueAt (m.release, i, nan) : release;
        }
    }

    // Singularity gain of the corner excitations.
    {
        const bool on = ! bypassed && (evolveOn || evolveBusy);
        const int index = evolveIndices[11].destination; // "evolvesingularity"
        singularitySmoother.setTargetValue (on ? readCell (blockCells.evolvesingularity) : 0.0f);
        for (int i = 0; i < n; ++i)
        {
            const float v = singularitySmoother.getNextValue();
            const double g = (on && index >= 0) ? getDestinationValueAt (index, i, v) : (double) v;
            singularityGains[(size_t) i] = (float) juce::jlimit (0.0, 1.0, g);
        }
    }

    // Stretch ratio per corner and sample.
    {
        const bool globalSync = readCell (blockCells.globalbpmsync) > 0.5f;
        const int global = mainIndices.stretch;
        const bool globalAnimated = isDestinationAnimated (global);
        const float globalRaw = loadCell (destinations[(size_t) global].rawValue);
        // The global curve is read once per sample, at the first corner that needs it.
        double globalValues[maxSubBlockSamples];
        bool haveGlobalValues = false;
        for (int c = 0; c < numCorners; ++c)
        {
            const auto cc = (size_t) c;
            const double base = (globalSync || loadCell (sampleSyncValues[cc]) > 0.5f)
                                    ? (double) loadCell (sourceBpmValues[cc]) / settings.bpm
                                    : 1.0;
            const int own = stretchIndices[cc];
            const bool animated = globalAnimated || isDestinationAnimated (own);
            rowInputs.stretchAnimated[cc] = animated;
            auto& ratios = rowInputs.stretchRatios[cc];
            if (! animated)
            {
                const double r = (double) globalRaw * base * (double) loadCell (destinations[(size_t) own].rawValue);
                std::fill (ratios.begin(), ratios.begin() + n, (float) juce::jlimit (0.0625, 6.25, r));
                continue;
            }
            const double nan = std::numeric_limits<double>::quiet_NaN();
            if (! haveGlobalValues)
            {
                for (int i = 0; i < n; ++i)
                    globalValues[i] = getDestinationValueAt (global, i, nan);
                haveGlobalValues = true;
            }
            for (int i = 0; i < n; ++i)
            {
                const double r = globalValues[i] * base * getDestinationValueAt (own, i, nan);
                ratios[(size_t) i] = (float) juce::jlimit (0.0625, 6.25, r);
            }
        }
    }

    // Excitations of the processed path, and whether it runs.
    prepareCornerExcitations (n);

    // Batch set-up. A deferred batch runs each row's output stage before its input stage,
    // straight from the corner inputs instead of copies; that needs every engine involved to
    // have n samples in hand already.
    bool deferred = multithreaded;
    for (int c = 0; c < numCorners && deferred; ++c)
        deferred = cornerCanProduce (c, n);
    rowInputs.evolveCapture = needsEvolveCapture (evolveOn);
    rowInputs.n = n;
    rowInputs.batch = deferred ? RowBatch::deferredCorners : RowBatch::corners;
    laps.end (RenderTrace::Stage::setup);

    // The sequencer's input side: the Hold/Catch gate and the Throw tail, made before the
    // input because each corner's input is gated by the one and takes the other.
    sequencer.beginSubBlock (n, settings, sequencerReads, *stepActions);
    const int throwCorner = sequencer.renderInputSide (n, settings, sequencerReads,
                                                       destinations[(size_t) mainIndices.x].modulationDelay,
                                                       (double) inputOversampler.getLatencyInSamples(), *stepActions,
                                                       inputGate.data(), throwTail.data());

    // The input, the dry path and each corner's input.
    for (int ch = 0; ch < 2; ++ch)
        if (buffer.hasBeenCleared())
            inputBuffer.clear (ch, 0, n);
        else
            inputBuffer.copyFrom (ch, 0, buffer, ch, offset, n);
    {
        const bool silentInput = buffer.hasBeenCleared();
        const float* in[2] = { inputBuffer.getReadPointer (0), inputBuffer.getReadPointer (1) };
        float* dry[2] = { delayedDryBuffer.getWritePointer (0), delayedDryBuffer.getWritePointer (1) };
        dryDelay.process (silentInput ? nullptr : in, dry, n);

        juce::dsp::AudioBlock<float> inputBlock (inputBuffer.getArrayOfWritePointers(), 2, (size_t) n);
        auto up = inputOversampler.processSamplesUp (inputBlock);
        float* l = up.getChannelPointer (0);
        float* r = up.getChannelPointer (1);
        const int harmonics = mainIndices.harmonics;
        const bool harmonicsAnimated = isDestinationAnimated (harmonics);
        // The drives a span at a time, then the saturators over each run of one drive.
        for (int s0 = 0; s0 < n8; s0 += 64)
        {
            const int m = std::min (64, n8 - s0);
            float drives[64];
            for (int j = 0; j < m; ++j)
                drives[j] = readDestinationAt (harmonics, harmonicsAnimated, (s0 + j) * 0.125, harmonicsSmoother.getNextValue());
            HarmonicSaturator::processStereoSpan (inputSaturators[0], inputSaturators[1], l + s0, r + s0, drives, m);
        }
        inputOversampler.processSamplesDown (inputBlock);

        // The sequencer's Hold and Catch gate the corners' input; Throw adds its tail to one.
        for (int c = 0; c < numCorners; ++c)
            for (int ch = 0; ch < 2; ++ch)
            {
                const float* source = inputBuffer.getReadPointer (ch);
                float* out = deferredRawInputs[(size_t) c].getWritePointer (ch);
                for (int i = 0; i < n; ++i)
                    out[i] = source[i] * inputGate[(size_t) i];
                if (c == throwCorner)
                    for (int i = 0; i < n; ++i)
                        out[i] += ch == 0 ? throwTail[(size_t) i].left : throwTail[(size_t) i].right;
            }
    }

    // A batch that is not deferred works in place on copies of the inputs.
    if (! deferred)
    {
        auto copyInto = [n] (juce::AudioBuffer<float>& to, const juce::AudioBuffer<float>& from)
        {
            for (int ch = 0; ch < 2; ++ch)
                if (from.hasBeenCleared())
                    to.clear (ch, 0, n);
                else
                    to.copyFrom (ch, 0, from, ch, 0, n);
        };
        for (int c = 0; c < numCorners; ++c)
        {
            const auto cc = (size_t) c;
            copyInto (rawOutputs[cc], deferredRawInputs[cc]);
            copyInto (processedOutputs[cc], deferredProcessedInputs[cc]);
            if (liveIRs[cc] != nullptr)
            {
                copyInto (rawOutgoing[cc], deferredRawInputs[cc]);
                copyInto (processedOutgoing[cc], deferredProcessedInputs[cc]);
            }
        }
    }

    laps.end (RenderTrace::Stage::input);

    // Start the batch once the input exists. Helpers kicked before the input (to hide their
    // wake-up behind the input stage) arrived while it was still being made, fell asleep on it
    // and needed a second wake and wake-up on the block's critical path: at 256 that cost more
    // CPU and a longer tail than it hid. At small blocks, while the fish batch follows (it did
    // in the last sub-block), its helpers are woken here instead: they take corner rows and
    // stay awake for the fish, so that batch pays no wake-up. Without workers the rows run
    // here, in corner order (each row traces itself).
    int cornerWaitSpinUs = 0;   // the chained batch's spin, for this thread's wait for the corner rows
    if (multithreaded)
    {
        const int fishHelpers = followOnSpinUs (n) > 0 ? std::min (batchHelpers (chainedFishHelpers), numCorners) : 0;
        chainedFishHelpers = 0;   // set again by this sub-block's fish batch
        const int helpers = std::max (batchHelpers (cornerRowHelpers (n)), fishHelpers);
        const int spinUs = fishHelpers > 0 ? followOnSpinUs (n) : 0;
        cornerWaitSpinUs = lastRowsSpinUs (spinUs);
        taskPool.beginClaimedBatch (numCorners, helpers, spinUs);
    }
    else
        for (int row = 1; row <= numCorners; ++row)
            runRealtimeRow (row);
    if (multithreaded)
        laps.end (RenderTrace::Stage::kick);
    else
        laps.skip();

    // The oversampled control pass, while the rows run.
    // The wet buffer is not cleared: nothing reads it before the corner mix's down-sampling
    // writes all of it. The corner mix writes every 8x sample: up-sampling a silent
    // wet buffer first would only fill the block with zeros (its filters rest on silence
    // either way).
    juce::dsp::AudioBlock<float> wetBlock (wetBuffer.getArrayOfWritePointers(), 2, (size_t) n);
    auto wet8x = mixOversampler.getUpsampledBlock ((size_t) n);
    normaliseCornerCorrelation (cornerCorrelation);
    runControlPass (n, settings, similarity, wetUnityOn);
    feedStepShuffle (n, settings.sequenceOn && evolveOn && readCell (blockCells.evolvestepshuffle) > 0.5f);
    laps.end (RenderTrace::Stage::controlPass);

    // The Evolve layer's modulation and its school step, overlapping the rows.
    std::copy (similarity, similarity + numCorners * numCorners, evolveEngine->similarity);
    evolveEngine->lastWetUnity = rowInputs.wetUnity[(size_t) n8];
    const bool evolveRan = runEvolveSchoolStep (n, settings, evolveOn);
    laps.end (RenderTrace::Stage::schoolStep);

    // The rows nobody has taken run here; then the rows have finished. While helpers spin for
    // the fish batch, this thread spins for the corners' last rows too: asleep, its wake-up
    // would delay the fish kick and lengthen every helper's spin.
    if (multithreaded)
    {
        finishClaimedRows (cornerWaitSpinUs);
        laps.end (RenderTrace::Stage::rowWait);
    }
    rowInputs.batch = RowBatch::none;

    // The Evolve rows start now that the corners' outputs exist: the fish batch's helpers,
    // still awake from the corner rows, get it at once, and this thread mixes the corners
    // while they end the last fish rows; finishEvolveRows ends them after the wet levels.
    const bool evolveRows = evolveRan && evolveBusy;
    if (evolveRows)
        beginEvolveRows (n, laps);

    // Corner mix at 8x, back to the host rate.
    mixCorners (n, wet8x);
    mixOversampler.processSamplesDown (wetBlock);
    laps.end (RenderTrace::Stage::cornerMix);

    // Catch suspends the wet spectrally, Vector Space silences it.
    {
        float* wl = wetBuffer.getWritePointer (0);
        float* wr = wetBuffer.getWritePointer (1);
        for (int i = 0; i < n; ++i)
            sequencer.applyWetSide (i, wl[i], wr[i], *stepActions);
    }

    // Vector level, Evolve level and listen.
    {
        vectorLevelSmoother.setTargetValue (readCell (blockCells.vectorlevel));
        evolveMixSmoother.setTargetValue (readCell (blockCells.evolvemix));
        listenSmoother.setTargetValue ((! bypassed && evolveOn && readCell (blockCells.evolvelisten) > 0.5f) ? 1.0f : 0.0f);
        const bool evolveRunning = evolveBusy;
        const bool evolveMixAnimated = evolveRunning && isDestinationAnimated (evolveMixIndex);
        const bool vectorLevelAnimated = isDestinationAnimated (vectorLevelIndex);
        float* wl = wetBuffer.getWritePointer (0);
        float* wr = wetBuffer.getWritePointer (1);
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
        {
            // Only the fish rows read the Evolve level, and they mix only while Evolve is busy;
            // otherwise the smoother holds and nothing needs the per-sample value.
            if (evolveRunning)
                evolveLevels[(size_t) i] = readDestinationAt (evolveMixIndex, evolveMixAnimated, i, evolveMixSmoother.getNextValue());
            const float listen = juce::jlimit (0.0f, 1.0f, listenSmoother.getNextValue());
            listenAmounts[(size_t) i] = listen;
            const float level = readDestinationAt (vectorLevelIndex, vectorLevelAnimated, i, vectorLevelSmoother.getNextValue()) * (1.0f - listen);
            wl[i] *= level;
            wr[i] *= level;
            sum += (double) wl[i] * wl[i] + (double) wr[i] * wr[i];
        }
        publishedWetRms.exchange ((float) std::sqrt (sum / (2.0 * n)));
    }

    laps.end (RenderTrace::Stage::wetLevels);

    // The end of the Evolve rows, and the Evolve mix, while Evolve runs and is busy.
    if (evolveRows)
        finishEvolveRows (n, laps);

    // Master chain at 2x, output stage, mel-band dynamics.
    runMasterChain (n, settings);
    laps.end (RenderTrace::Stage::masterChain);
    runOutputStage (buffer, offset, n, settings);
    {
        float* channels[2] = { buffer.getWritePointer (0, offset), buffer.getWritePointer (1, offset) };
        melBandDynamics.process (channels, 2, n, bypassed);
    }

    // Meter and editor values.
    {
        const float* l = buffer.getReadPointer (0, offset);
        const float* r = buffer.getReadPointer (1, offset);
        float peak = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            levelMeter.pushSample (l[i], r[i]);
            peak = std::max ({ peak, std::abs (l[i]), std::abs (r[i]) });
        }
        outputPeak = std::max (outputPeak * 0.92f, peak);
        publishedOutputPeak.store (outputPeak, std::memory_order_relaxed);
        publishedMotionPhase.store (motionPhase, std::memory_order_relaxed);
        publishedVectorX.store (lastVectorPoint.x, std::memory_order_relaxed);
        publishedVectorY.store (lastVectorPoint.y, std::memory_order_relaxed);
        publishedVectorZ.store (lastVectorPoint.z, std::memory_order_relaxed);
        currentSequencerStep.store (sequencer.getCurrentStep (settings.sequenceOn), std::memory_order_relaxed);
        for (int c = 0; c < numCorners; ++c)
            publishedCornerWeights[(size_t) c].store (currentWeights[(size_t) c], std::memory_order_relaxed);
    }
    laps.end (RenderTrace::Stage::outputStage);
}

int KestrimonProcessor::cornerRowHelpers (int n) noexcept
{
    // A corner row costs about 0.6 us per sample here (37 us at 64 samples). Waking a worker
    // costs the audio thread a system call (about 25 us under this machine's hypervisor) and the
    // worker a wake-up of 75-150 us (p99 250-600 us on a busy machine), and its row then runs on
    // a cold cache. Measured with the block trace (default state, rendering thread real-time,
    // batches started once the input exists): at 64 one or two helpers saved little of the mean
    // block for 1.1-1.6x the process's CPU, so none joins; at 128 one helper and at 256
    // three cut the mean block by a third at about the single thread's CPU. Above that, one
    // helper per 64 samples keeps each participant's share well above its wake-up. The audio
    // thread takes whatever rows are left when its own work is done, so a late helper never
    // holds up a block by more than the row it took. This is the most a batch wakes: the
    // helper policy (RowHelperPolicy) wakes fewer, or none, where the sub-blocks' work needs fewer.
    return juce::jlimit (0, numCorners - 1, n / 64 - 1);
}

void KestrimonProcessor::prepareCornerExcitations (int n) noexcept
{
    const double fs = currentSampleRate.load (std::memory_order_relaxed);

    // The sub-block's n ring cells from ringPosition on, as at most two contiguous spans (the
    // ring wraps at most once, n <= 256 < 512), so each loop below runs over plain arrays.
    const int firstSpan = std::min (n, feedbackRingSize - ringPosition);
    const int spanStarts[2] = { 0, firstSpan };
    const int spanEnds[2] = { firstSpan, n };
    const int spanRing[2] = { ringPosition, 0 };

    // Feedback of the corners' processed outputs, written 256 samples ago.
    for (int ch = 0; ch < 2 * numCorners; ++ch)
    {
        float* out = feedbackScratch[(size_t) ch].data();
        for (int span = 0; span < 2; ++span)
        {
            float* ring = feedbackRing.getWritePointer (ch) + spanRing[span];
            float* to = out + spanStarts[span];
            for (int i = 0; i < spanEnds[span] - spanStarts[span]; ++i)
            {
                to[i] = finiteOrZero (ring[i]);
                ring[i] = 0.0f;
            }
        }
    }
    rowInputs.feedbackWritePosition = (ringPosition - 256) & feedbackRingMask;

    bool excitationPresent = false;
    const auto& routing = evolveEngine->routingMatrix;
    const float* gains = singularityGains.data();
    for (int c = 0; c < numCorners; ++c)
    {
        const auto cc = (size_t) c;
        // Every sample of the target is written below.
        auto& target = deferredProcessedInputs[cc];

        // The loudest decay compensation of the engines that play decides how much feedback
        // the corner can take without running away.
        float peak = 0.0f;
        auto addPeak = [&peak] (const StretchEngine* engine)
        {
            if (engine != nullptr)
                for (float v : engine->decayCompensation())
                    peak = std::max (peak, v);
        };
        addPeak (processedEngines[cc].get());
        if (liveIRs[cc] != nullptr)
            addPeak (liveIRs[cc]->processedEngine.get());
        cornerSmoothers[cc].feedbackGain.setTargetValue (0.55f / std::max (peak * wetCalibrationGains[cc] * 10.0f, 1.0f));

        // A corner that no other corner feeds skips the eight-term sum (it would add zeros).
        float row[numCorners];
        bool fedBack = false;
        for (int j = 0; j < numCorners; ++j)
        {
            row[j] = routing[c][j];
            fedBack = fedBack || row[j] != 0.0f;
        }

        for (int k = 0; k < 2; ++k)
        {
            float* out = target.getWritePointer (k);
            bool present = false;
            for (int span = 0; span < 2; ++span)
            {
                const int from = spanStarts[span];
                const int length = spanEnds[span] - from;
                float* send = evolveSendRing.getWritePointer (2 * c + k) + spanRing[span];
                float* to = out + from;
                const float* g = gains + from;
                if (fedBack)
                {
                    for (int i = 0; i < length; ++i)
                    {
                        float e = finiteOrZero (send[i]);
                        send[i] = 0.0f;
                        for (int j = 0; j < numCorners; ++j)
                            e += feedbackScratch[(size_t) (2 * j + k)][(size_t) (from + i)] * row[j];
                        present |= e != 0.0f;
                        to[i] = e * g[i];
                    }
                }
                else
                {
                    for (int i = 0; i < length; ++i)
                    {
                        const float e = finiteOrZero (send[i]);
                        send[i] = 0.0f;
                        present |= e != 0.0f;
                        to[i] = e * g[i];
                    }
                }
            }
            excitationPresent = excitationPresent || present;
        }
    }

    // The processed path keeps running while any corner's tail could still carry the
    // excitation: the longest processed impulse at the slowest stretch, plus one block.
    double holdSeconds = 0.0;
    const double blockSeconds = (double) getBlockSize() / fs;
    bool anyFreeze = false;
    for (int c = 0; c < numCorners; ++c)
    {
        holdSeconds = std::max (holdSeconds, blockSeconds + processedDurations[(size_t) c] * 6.25 + 0.1);
        anyFreeze = anyFreeze || loadCell (cornerTables[(size_t) c].freeze) > 0.5f;
    }
    if (excitationPresent || (holdoverCounter > 0 && anyFreeze))
        holdoverCounter = (int64_t) std::ceil (holdSeconds * fs);
    rowInputs.processedPathActive = holdoverCounter > 0;
    if (holdoverCounter > 0)
        holdoverCounter = std::max<int64_t> (0, holdoverCounter - n);

    ringPosition = (ringPosition + n) & feedbackRingMask;
}

void KestrimonProcessor::runMasterChain (int n, const BlockSettings& settings) noexcept
{
    const int n2 = 2 * n;
    const bool bypassed = settings.bypassed;

    // Both paths up to 2x; the work buffer holds the wet path.
    juce::dsp::AudioBlock<float> wetBlock (wetBuffer.getArrayOfWritePointers(), 2, (size_t) n);
    auto wet2x = wetOversampler.processSamplesUp (wetBlock);
    juce::dsp::AudioBlock<float> dryBlock (delayedDryBuffer.getArrayOfWritePointers(), 2, (size_t) n);
    auto dry2x = dryOversampler.processSamplesUp (dryBlock);
    for (int ch = 0; ch < 2; ++ch)
        std::copy (wet2x.getChannelPointer ((size_t) ch), wet2x.getChannelPointer ((size_t) ch) + n2,
                   masterWorkBuffer.getWritePointer (ch));

    // Soothe banks, with their automation lanes at 2x where they move.
    SootheBank* banks[3] = { &mainSoothe, &lowSoothe, &subSoothe };
    const float amounts[3] = { settings.soothe, settings.lowSoothe, settings.subSoothe };
    for (int b = 0; b < 3; ++b)
    {
        const int lane = masterLaneIndices[(size_t) b + 1];
        const float* table = nullptr;
        if (lane >= 0 && hostLanes.lanesMoving && hostLanes.isMoving (lane))
        {
            auto& t = sootheLaneTables[(size_t) b];
            for (int j = 0; j < n2; ++j)
                t[(size_t) j] = hostLanes.getValueAt (lane, j * 0.5, amounts[b]);
            table = t.data();
        }
        banks[b]->process (masterWorkBuffer, n2, amounts[b], nullptr, table);
        publishedSootheReductions[(size_t) b].store (banks[b]->getReductionDb(), std::memory_order_relaxed);
    }

    // Wet offset: a fixed time, or a note division at the host's tempo.
    {
        const bool sync = readCell (blockCells.wetoffsetsync) > 0.5f;
        const int governing = sync ? mainIndices.wetoffsetdivision : mainIndices.wetoffset;
        if (isDestinationAnimated (governing))
        {
            static constexpr double beats[8] = { 0.0625, 0.125, 0.25, 0.5, 1.0, 2.0, 4.0, 8.0 };
            const double nan = std::numeric_limits<double>::quiet_NaN();
            const double beatMs = 60000.0 / juce::jlimit (20.0, 999.0, settings.bpm);
            for (int j = 0; j < n2; ++j)
            {
                const double v = getDestinationValueAt (governing, j * 0.5, nan);
                wetOffsetTable[(size_t) j] = sync ? beats[juce::jlimit (0, 7, (int) std::round (v))] * beatMs
                                                  : juce::jlimit (0.0, 5000.0, v);
            }
            wetOffset.processModulated (masterWorkBuffer, n2, wetOffsetTable.data());
        }
        else
        {
            wetOffset.process (masterWorkBuffer, n2,
                               wetOffsetMilliseconds (readCell (blockCells.wetoffset), sync,
                                                      (int) readCell (blockCells.wetoffsetdivision), settings.bpm));
        }
    }

    // Wet/dry mix; listening to the Evolve layer forces the mix to wet.
    {
        const float* workL = masterWorkBuffer.getReadPointer (0);
        const float* workR = masterWorkBuffer.getReadPointer (1);
        const float* dryL = dry2x.getChannelPointer (0);
        const float* dryR = dry2x.getChannelPointer (1);
        float* outL = wet2x.getChannelPointer (0);
        float* outR = wet2x.getChannelPointer (1);
        // A mix nothing moves in this sub-block reads without the per-sample call.
        const bool mixAnimated = ! bypassed && isDestinationAnimated (mainIndices.mix);
        for (int j = 0; j < n2; ++j)
        {
            float m = mixSmoother.getNextValue();
            if (mixAnimated)
                m = (float) getDestinationValueAt (mainIndices.mix, j * 0.5, m);
            else if (! bypassed)
                m = getStillDestinationValue (mainIndices.mix, m);
            const float listen = listenAmounts[(size_t) (j / 2)];
            const float mm = m + (1.0f - m) * listen;
            outL[j] = workL[j] * mm + dryL[j] * (1.0f - mm);
            outR[j] = workR[j] * mm + dryR[j] * (1.0f - mm);
        }
        wetOversampler.processSamplesDown (wetBlock);
    }
}

void KestrimonProcessor::runOutputStage (juce::AudioBuffer<float>& buffer, int offset, int n, const BlockSettings& settings) noexcept
{
    const bool bypassed = settings.bypassed;
    const int outputLane = masterLaneIndices[0];
    const bool laneGain = ! bypassed && outputLane >= 0 && hostLanes.lanesMoving && hostLanes.isMoving (outputLane);

    // 20 Hz high-pass: trapezoidal state-variable filter, states in double.
    const double g = outputHighpassG;
    const double k = std::sqrt (2.0);
    const double a1 = 1.0 / (1.0 + g * (g + k));
    const double a2 = g * a1;
    const double a3 = g * a2;

    const float* wl = wetBuffer.getReadPointer (0);
    const float* wr = wetBuffer.getReadPointer (1);
    float* outL = buffer.getWritePointer (0, offset);
    float* outR = buffer.getWritePointer (1, offset);

    for (int i = 0; i < n; ++i)
    {
        float gain = outputGainSmoother.getNextValue();
        if (laneGain)
        {
            const float db = hostLanes.getValueAt (outputLane, i, 0.0f);
            gain = db > -100.0f ? (float) std::pow (10.0, 0.05 * (double) db) : 0.0f;
        }
        const float a = wetGateSmoother.getNextValue();

        float y[2];
        const float x[2] = { wl[i], wr[i] };
        for (int side = 0; side < 2; ++side)
        {
            auto& s = outputHighpassState[(size_t) side];
            const double v0 = (double) x[side];
            const double v3 = v0 - s[1];
            const double v1 = a1 * s[0] + a2 * v3;
            const double v2 = s[1] + a2 * s[0] + a3 * v3;
            s[0] = 2.0 * v1 - s[0];
            s[1] = 2.0 * v2 - s[1];
            const float hp = (float) (v0 - k * v1 - v2);
            y[side] = x[side] + (hp - x[side]) * a;
        }

        // Step actions act on the output together with the step record of that audio.
        const auto processed = stepActions->process ({ y[0], y[1] }, sequencer.pushOutputEvent (i));
        outL[i] = processed.left * gain;
        outR[i] = processed.right * gain;
    }
}
