#include "builder/PreparedIR.h"
#include "builder/WetCalibration.h"
#include "core/CornerBlend.h"
#include "core/KestrimonProcessor.h"
#include "engine/StretchEngine.h"
#include "platform/MachineFacts.h"

#include <algorithm>
#include <cmath>

/*  Preparation: runs on the host's preparing thread while no block is processed. It stops every
    thread that could touch the engines, rebuilds the eight corners here, reports the latency
    and starts the threads again. Everything the audio thread uses is sized from the sub-block
    limit, so the audio thread never allocates. */

void KestrimonProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // A take records what the old device played; it ends here.
    videoRecorder.stopForAudioDeviceChange();

    // From here until the workers and the builder restart, this thread is the only one of the
    // processor's threads that touches corners and engines.
    signalThreadShouldExit();
    wakeBuilderThread();
    stopThread (-1);
    taskPool.stop();

    freeAllPreparedIRs();
    crossfadeMask.store (0);
    crossfadeCounters.fill (0);
    isPrepared.store (false);
    runningSampleCounter = 0;

    levelMeter.prepare (sampleRate);
    modulationLive.store (false);
    currentSampleRate.store (sampleRate);

    const int n = std::max (std::min (maximumBlockSize, 256), 1);
    subBlockLimit = n;
    hostLanes.prepare (sampleRate, n);

    motionPhase = 0.0;
    sequencer.phase = 0.0;

    inputBuffer.setSize (2, n);
    delayedDryBuffer.setSize (2, n);
    cornerMix8x.setSize (16, 8 * n);
    // Written here, so that the first block does not fault its fresh pages in (the rows write
    // it before anything reads it).
    cornerMix8x.clear();
    wetBuffer.setSize (2, n);
    processedCornerOutputs.setSize (16, n);
    processedCornerOutputs.clear();
    cornerOutputs.setSize (16, n);
    cornerOutputs.clear();

    for (auto* os : { &inputOversampler, &mixOversampler, &wetOversampler })
    {
        os->reset();
        os->initProcessing ((size_t) n);
    }

    masterWorkBuffer.setSize (2, 2 * n);
    controlRecords.assign ((size_t) (8 * n), ControlRecord {});

    // The output high-pass starts from rest.
    outputHighpassState = {};
    outputHighpassG = std::tan (juce::MathConstants<double>::pi * 20.0 / sampleRate);
    outputPeak = 0.0f;
    publishedOutputPeak.store (0.0f);
    publishedWetRms.store (0.0f);

    const double masterRate = 2.0 * sampleRate;
    mainSoothe.prepare (masterRate, 2, std::min (0.44 * sampleRate, 20000.0));
    lowSoothe.prepare (masterRate, 0, 20000.0);
    subSoothe.prepare (masterRate, 1, 20000.0);

    dryOversampler.reset();
    dryOversampler.initProcessing ((size_t) n);

    // The oversamplers use integer latency, so these are whole numbers of samples.
    const float li = inputOversampler.getLatencyInSamples();
    const float lm = mixOversampler.getLatencyInSamples();
    const float lw = wetOversampler.getLatencyInSamples();
    const int b = (int) std::roundf (lm + li + lw) + StretchEngine::latencySamples;

    melBandDynamics.prepare (sampleRate);
    const int latency = b + melBandDynamics.getLookahead() + melBandDynamics.getLimiterHold();

    dryDelay.prepare (4096, n);
    dryDelay.setDelay ((float) b - lw);

    // Reported before the rebuild, which may take a while, so the host sees it early.
    reportedLatency = latency;
    setLatencySamples (latency);

    for (int corner = 0; corner < numCorners; ++corner)
        rebuildCornerSynchronously (corner, sampleRate, n);

    wetOffset.prepare (sampleRate);

    stepActions->prepare (sampleRate);
    stepCapturesResident = getRawParameter ("sequence") > 0.5f;
    if (stepCapturesResident)
        stepActions->makeCapturesResident();
    stepRingDelay = (int) std::roundf (lw + lm);

    // Only now, with every corner's new reference in place, is each row complete. The matrix
    // is symmetric, bit for bit, so each pair is computed once.
    {
        WetCalibration::References references;
        {
            const juce::ScopedLock sl (cornersLock);
            references = wetReferences;
        }
        for (int i = 0; i < numCorners; ++i)
        {
            referenceGains[(size_t) i].store (computeReferenceGain (references[(size_t) i].get()));
            for (int k = i; k < numCorners; ++k)
            {
                const float similarity = computeCornerSimilarity (references, i, k);
                similarityMatrix[(size_t) i][(size_t) k].store (similarity);
                similarityMatrix[(size_t) k][(size_t) i].store (similarity);
            }
        }
    }

    isPrepared.store (true);

    evolveEngine->prepare (sampleRate, n);
    evolveEngine->makeResidentFor (getRawParameter ("evolve") > 0.5f, getRawParameter ("evolveengine") > 0.5f,
                                   (int) getRawParameter ("evolvefish"), getRawParameter ("evolvesingularity") > 0.0f);
    // Only Evolve's sends excite the processed path: its engines and tail freezes become
    // resident with Evolve (here, or later by the builder).
    processedFreezesResident = getRawParameter ("evolve") > 0.5f;
    if (processedFreezesResident)
    {
        StretchEngine::makeDeferredResident (this);
        for (auto& freeze : tailFreezesA)
            freeze.makeResident (true);
    }

    feedbackRing.setSize (16, feedbackRingSize);
    feedbackRing.clear();
    evolveSendRing.setSize (16, feedbackRingSize);
    evolveSendRing.clear();
    ringPosition = 0;
    rowInputs.feedbackWritePosition = 0;
    for (auto* s : { &cornerSmoothers[0].feedbackGain, &cornerSmoothers[1].feedbackGain, &cornerSmoothers[2].feedbackGain,
                     &cornerSmoothers[3].feedbackGain, &cornerSmoothers[4].feedbackGain, &cornerSmoothers[5].feedbackGain,
                     &cornerSmoothers[6].feedbackGain, &cornerSmoothers[7].feedbackGain, &singularitySmoother })
    {
        s->reset ((int) std::floor (0.08 * sampleRate));
        s->setCurrentAndTargetValue (0.0f);
    }
    for (int ch = 0; ch < 2 * numCorners; ++ch)
    {
        rowChannels.mix8x[(size_t) ch] = cornerMix8x.getWritePointer (ch);
        rowChannels.feedback[(size_t) ch] = feedbackRing.getWritePointer (ch);
        rowChannels.outputs[(size_t) ch] = cornerOutputs.getWritePointer (ch);
        rowChannels.processedOutputs[(size_t) ch] = processedCornerOutputs.getWritePointer (ch);
    }
    holdoverCounter = 0;
    rowInputs.processedPathActive = false; // no row of the new set-up sees the old run's path or capture
    rowInputs.evolveCapture = false;
    evolveBusy = false;
    rowInputs.batch = RowBatch::none;

    // The engines' running state read once more, after the hundreds of megabytes the rebuild
    // and Evolve went through and before the threads start (the builder may replace engines):
    // without it the first block after a preparation ran at about twice a usual block on this
    // VM, also with the audio thread on another core. The state is resident by now (raw
    // engines from construction, processed ones with Evolve just above), so a read of each
    // resident page does it: populating it again cost several times as much at every
    // activation. Processed engines still waiting for Evolve stay fresh.
    for (int c = 0; c < numCorners; ++c)
    {
        if (rawEngines[(size_t) c] != nullptr)
            rawEngines[(size_t) c]->readResidentState();
        if (processedFreezesResident && processedEngines[(size_t) c] != nullptr)
            processedEngines[(size_t) c]->readResidentState();
    }

    audioActive.store (true);

    // Workers first, then the builder; neither touches the values set after them.
    realtimeHelperLimit = std::max (0, getMachineFacts().schedulableCpus - 1);
    rowHelperPolicy.prepare (sampleRate);
    if (multithreaded)
        taskPool.start (*this);
    startThread (juce::Thread::Priority::low);

    prepareModulationDelays ((double) li, (double) lm, (double) lw);

    modulation.prepare (n, (int) destinations.size());
    prepareDestinationRanges();
    lfoClock.prepare (sampleRate, n, getRawParameter ("seqswing"), destinations, modulation);
    for (auto& shape : lfoShapes)
        shape.setCrossfadeRate (8.0 * sampleRate);

    prepareSmoothers (sampleRate);

    // The vector starts where its parameters are, with nothing to blend from.
    {
        float weights[numCorners];
        getCornerWeights (getRawParameter ("x"), getRawParameter ("y"), getRawParameter ("z"), weights);
        for (int i = 0; i < numCorners; ++i)
        {
            currentWeights[(size_t) i] = previousWeights[(size_t) i] = heldWeights[(size_t) i] = weights[i];
            publishedCornerWeights[(size_t) i].store (weights[i]);
        }
        lastVectorPoint = { getRawParameter ("x"), getRawParameter ("y"), getRawParameter ("z") };

        // The wet-unity normaliser starts at the gain of the point it starts from.
        float similarity[numCorners * numCorners];
        for (int i = 0; i < numCorners; ++i)
            for (int k = 0; k < numCorners; ++k)
                similarity[i * numCorners + k] = similarityMatrix[(size_t) i][(size_t) k].load();
        mixNormaliser.reset ((int) std::floor (8.0 * sampleRate * 0.02));
        mixNormaliser.setCurrentAndTargetValue (getWetUnityTarget (weights, similarity));
        cornerCorrelation.prepare (sampleRate);
        sequencer.prepare (sampleRate, stepRingDelay, getRawParameter ("seqswing"), getRawParameter ("seqhumanize"),
                           getRawParameter ("seqsmooth"), lastVectorPoint);
        storedMode = (int) getRawParameter ("mode");
        storedShape = (int) getRawParameter ("shape");
    }

    // The saturators' anti-aliasing histories start again from silence.
    inputSaturators.fill (HarmonicSaturator());
    for (auto& pair : cornerSaturators)
        pair.fill (HarmonicSaturator());

    const double r8 = 8.0 * sampleRate;
    for (int i = 0; i < numCorners; ++i)
    {
        auto& sm = cornerSmoothers[(size_t) i];
        const auto& tables = cornerTables[(size_t) i];
        auto snap = [] (LinearSmoother& s, double steps, float value)
        {
            s.reset ((int) std::floor (steps));
            s.setCurrentAndTargetValue (value);
        };
        snap (sm.harmonics, r8 * 0.04, *tables.harmonics);
        snap (sm.volume, r8 * 0.04, *tables.volume);
        snap (sm.referenceGain, r8 * 0.02, referenceGains[(size_t) i].load());
        snap (sm.pan, r8 * 0.04, *destinations[(size_t) tables.panIndex].rawValue);
    }
}

void KestrimonProcessor::rebuildCornerSynchronously (int corner, double sampleRate, int maxSubBlock)
{
    const auto c = (size_t) corner;

    CornerSource source;
    {
        const juce::ScopedLock sl (cornersLock);
        source = corners[c]; // shares the audio
        promotedRequests[c].store (source.requestCounter);
    }

    const float start = *startValues[c];
    const float end = *endValues[c];

    // The record is a local owner: an exception from a builder service frees it on the way out.
    auto ir = PreparedIR::create (source, start, end);
    ir->generation = source.requestCounter;

    // Preparing again with the same impulse at the same rate (as hosts do on every activation)
    // renews the installed engines in place and keeps the reference: what a full build would
    // give, without unmapping the old engines' memory and faulting in new. Nothing renders
    // them now: the host prepares with processing stopped, the block routine renders nothing
    // until isPrepared, and the workers and the builder are stopped.
    const auto digest = CornerBuildRecord::digestOf (*ir, sampleRate);
    const bool reuse = installedBuilds[c].matches (digest) && rawEngines[c] != nullptr && processedEngines[c] != nullptr;
    WetCalibration::ReferencePtr reference;
    if (reuse)
    {
        const juce::ScopedLock sl (cornersLock);
        if (referenceDigests[c] == digest)
            reference = wetReferences[c];
    }
    if (reference == nullptr)
        reference = buildWetReference (*ir, sampleRate);
    const auto key = cornerInputKey (builderAudioDigests.digestOf (corner, source), source, start, end, sampleRate);

    {
        const juce::ScopedLock sl (cornersLock);
        wetReferences[c] = reference;
        referenceDigests[c] = digest;
        // The builder would otherwise rebuild this very impulse as soon as it restarts.
        builtGenerations[c] = source.requestCounter;
        builtStarts[c] = start;
        builtEnds[c] = end;
        builtKeys[c].reset(); // known once the engines below exist
    }
    // The analysis reads the reference gain; the similarity rows are made once every corner's
    // reference is in place (prepareToPlay).
    ir->referenceGain = computeReferenceGain (reference.get());

    if (reuse)
    {
        // Residency as it was: a processed engine still waiting for Evolve stays listed (and
        // untouched), one that played stays resident.
        renewCornerEngines (*ir, corner, getCornerEngineSettings (corner), installedBuilds[c], *rawEngines[c], *processedEngines[c]);
    }
    else
    {
        prepareCornerEngines (*ir, corner, {});
        installedBuilds[c] = CornerBuildRecord::of (*ir, digest);
        // Installed at once, without a crossfade: nothing plays during preparation.
        rawEngines[c] = std::move (ir->rawEngine);
        processedEngines[c] = std::move (ir->processedEngine);
    }
    {
        const juce::ScopedLock sl (cornersLock);
        builtKeys[c] = key;
    }
    processedDurations[c] = ir->processedDuration;
    wetCalibrationGains[c] = ir->wetCalibrationGain;

    for (auto* buffers : { &rawOutputs, &rawOutgoing, &processedOutputs, &processedOutgoing,
                           &deferredRawInputs, &deferredProcessedInputs })
    {
        (*buffers)[c].setSize (2, maxSubBlock);
        (*buffers)[c].clear();
    }

    tailFreezesA[c].prepare (sampleRate);
    cornerSoothe[c].prepare (sampleRate, maxSubBlock, 0.7f, 1.0f);
    cornerFiltersA[c].prepare (8.0 * sampleRate);
    tailFreezesB[c].prepare (sampleRate);
    tailFreezesB[c].makeResident (true);
    cornerFiltersB[c].prepare (8.0 * sampleRate);

    for (auto* os : { cornerOversamplersB[c].get(), cornerOversamplersA[c].get() })
    {
        os->reset();
        os->initProcessing ((size_t) maxSubBlock);
    }
}

void KestrimonProcessor::prepareModulationDelays (double li, double lm, double lw)
{
    const double engineDelay = (double) StretchEngine::latencySamples;
    for (auto& d : destinations)
    {
        const auto& id = d.id;
        double delay;
        if (id == "harmonics")
            delay = 0.5 * li;
        else if (id == "decay" || id.startsWith ("stretch"))
            delay = li;
        else if (id == "mix" || id == "wetoffset" || id == "wetoffsetdivision")
            delay = lm + li + engineDelay + 0.5 * lw;
        else if (id.startsWith ("lfo") || id.startsWith ("cloud"))
            delay = 0.0;
        else
            delay = li + engineDelay + 0.5 * lm;
        d.modulationDelay = 8.0 * delay; // samples at eight times the rate
    }
}

void KestrimonProcessor::freeAllPreparedIRs() noexcept
{
    for (int i = 0; i < numCorners; ++i)
    {
        delete incomingIRs[(size_t) i].exchange (nullptr);
        delete retiredIRs[(size_t) i].exchange (nullptr);
        liveIRs[(size_t) i].reset();
    }
}

void KestrimonProcessor::releaseResources()
{
    // The builder, the workers, the engines and the prepared impulses stay as they are.
    videoRecorder.stopForAudioDeviceChange();
    // No audio serves a buffer hand-over from here on: a file job waiting for one ends now.
    audioActive.store (false);
    cancelPendingEvolveBuffer();
    melBandDynamics.reset();
    for (auto* os : { &inputOversampler, &mixOversampler, &wetOversampler, &dryOversampler })
        os->reset();
    for (auto& os : cornerOversamplersB)
        os->reset();
    for (auto& os : cornerOversamplersA)
        os->reset();
}
