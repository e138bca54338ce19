#include "core/AudioCallbackCounter.h"
#include "core/HostTestHooks.h"
#include "core/KestrimonProcessor.h"

#include <cmath>

double getDivisionBeats (int division, int feel) noexcept
{
    static constexpr double beats[8] = { 0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 16.0, 32.0 };
    const double b = beats[juce::jlimit (0, 7, division)];
    return feel == 1 ? b * 1.5 : (feel == 2 ? b * 0.6666666666666666 : b);
}

int KestrimonProcessor::nextSubBlockLength (int rest, int64_t runningCounter, int limit, bool shortCut, double sampleRate) noexcept
{
    int cap = limit;
    if (shortCut)
        cap = std::min (cap, juce::jlimit (1, 128, (int) std::floor (0.003 * sampleRate)));
    const int align = 1024 - (int) (runningCounter % 1024);
    return std::min ({ rest, cap, align });
}

bool KestrimonProcessor::isEvolveModulationActive() const noexcept
{
    if (readCell (blockCells.evolve) < 0.5f && ! evolveEngine->needsUpdate())
        return false;

    // Only Evolve settings (other than its level) and genes are read once per sub-block, so
    // only their modulation asks for short sub-blocks.
    auto isEvolveTarget = [] (const juce::String& id)
    {
        return id.startsWith ("dna") || (id.startsWith ("evolve") && id != "evolvemix");
    };

    const int numDestinations = (int) destinations.size();
    for (const auto& lfo : routePointers)
        for (const auto& route : lfo)
        {
            const int index = (int) loadCell (route.target) - 1;
            if (index >= 0 && index < numDestinations && loadCell (route.bypass) < 0.5f && std::abs (loadCell (route.amount)) > 1e-6f
                && isEvolveTarget (destinations[(size_t) index].id))
                return true;
        }

    int modulatedCount = 0;
    const int* modulated = lfoClock.getModulatedDestinations (modulatedCount);
    for (int k = 0; k < modulatedCount; ++k)
        if (isEvolveTarget (destinations[(size_t) modulated[k]].id))
            return true;

    return false;
}

void KestrimonProcessor::readPlayHead (BlockSettings& settings) noexcept
{
    settings.bpm = 120.0;
    settings.ppqPosition = 0.0;
    settings.isPlaying = true;
    settings.hasPpqPosition = false;
    bool tempoIsValid = false;

    if (auto* hostPlayHead = getPlayHead())
    {
        if (const auto position = hostPlayHead->getPosition())
        {
            if (const auto bpm = position->getBpm(); bpm.hasValue() && std::isfinite (*bpm) && *bpm >= 1.0 && *bpm <= 1000.0)
            {
                settings.bpm = *bpm;
                tempoIsValid = true;
            }
            if (const auto ppq = position->getPpqPosition(); ppq.hasValue() && std::isfinite (*ppq) && std::abs (*ppq) <= 1e9)
            {
                settings.ppqPosition = *ppq;
                settings.hasPpqPosition = true;
            }
            settings.isPlaying = position->getIsPlaying();
        }
    }

    tempoValid.store (tempoIsValid, std::memory_order_relaxed);
    hostTempo.store (settings.bpm, std::memory_order_relaxed);
    positionQuarterNotes.store (settings.ppqPosition, std::memory_order_relaxed);
    playingWithPosition.store (settings.isPlaying && settings.hasPpqPosition, std::memory_order_relaxed);
}

void KestrimonProcessor::processAudioBlock (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept
{
    const int numSamples = buffer.getNumSamples();

    // Only stereo is processed; anything less is silenced without counting in. So is a block
    // before the first preparation: nothing is sized yet, and a zero sub-block limit would
    // never advance through the block.
    if (buffer.getNumChannels() < 2 || ! isPrepared.load (std::memory_order_acquire))
    {
        buffer.clear();
        return;
    }

    // Counted in for the whole routine, so the builder holds its large transforms back until
    // the block is done.
    const AudioCallbackScope callbackScope;
    // The pool's workers take this thread's class: real-time only when it is (a compare per
    // block; a scheduler query when the host's thread changes).
    if (multithreaded)
        taskPool.followCallingThread();
    blockTrace = renderTrace.load (std::memory_order_acquire);
    if (blockTrace != nullptr)
        blockTrace->beginBlock();
    const RenderTrace::Scope traceBlock (blockTrace, RenderTrace::Stage::block);
    BlockSettings settings;
    {
        const juce::ScopedNoDenormals noDenormals;

        // Channels beyond the stereo pair are not processed: they leave silent.
        for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
            buffer.clear (ch, 0, numSamples);

        const double sampleRate = currentSampleRate.load (std::memory_order_relaxed);

        // Snapshot of the block-rate settings, and the smoothers' targets.
        settings.mode = (int) readModulatedCell (blockCells.mode);
        settings.shape = (int) readModulatedCell (blockCells.shape);
        settings.sequenceOn = readModulatedCell (blockCells.sequence) > 0.5f;
        settings.soothe = readCell (blockCells.soothe);
        settings.lowSoothe = readCell (blockCells.lowsoothe);
        settings.subSoothe = readCell (blockCells.subsoothe);
        settings.bypassed = bypassed;

        xSmoother.setTargetValue (readCell (blockCells.x));
        ySmoother.setTargetValue (readCell (blockCells.y));
        zSmoother.setTargetValue (readCell (blockCells.z));
        rateSmoother.setTargetValue (readCell (blockCells.rate));
        depthSmoother.setTargetValue (readCell (blockCells.depth));
        {
            const float release = readCell (blockCells.release);
            releaseSmoother.setTargetValue (release < 1e-4f ? 0.0f : (float) std::exp (-1.0 / (8.0 * sampleRate * (double) release)));
        }
        sequenceAmountSmoother.setTargetValue (settings.sequenceOn ? 1.0f : 0.0f);
        sequencer.seqSmoothSmoother.setTargetValue (readCell (blockCells.seqsmooth));
        wetGateSmoother.setTargetValue (bypassed ? 0.0f : 1.0f);
        mixSmoother.setTargetValue (bypassed ? 0.0f : readCell (blockCells.mix));
        harmonicsSmoother.setTargetValue (readCell (blockCells.harmonics));
        {
            const float d = readCell (blockCells.output);
            outputGainSmoother.setTargetValue (bypassed ? 1.0f : (d > -100.0f ? (float) std::pow (10.0, 0.05 * (double) d) : 0.0f));
        }

        // The host's tempo and position; the clocks below need both.
        readPlayHead (settings);
        const double bpm = settings.bpm;

        // Synced clocks are compared with the host's beat where the vector is heard.
        double correctedPosition = settings.ppqPosition;
        if (settings.isPlaying)
            correctedPosition -= (destinations[(size_t) mainIndices.x].modulationDelay / 8.0) * bpm / (60.0 * sampleRate);

        // Motion clock: in synced mode the phase follows the host's beat, and a jump of more
        // than 5 % of a cycle counts as a resync.
        bool resync = false;
        if (settings.mode == 2)
        {
            settings.motionSynced = true;
            const double beats = getDivisionBeats ((int) readModulatedCell (blockCells.division), (int) readModulatedCell (blockCells.divisionfeel));
            settings.motionIncrement = settings.isPlaying ? bpm / (60.0 * sampleRate * 8.0 * beats) : 0.0;
            if (settings.hasPpqPosition)
            {
                const double cycles = correctedPosition / beats;
                const double f = cycles - std::floor (cycles);
                double delta = f - motionPhase;
                delta -= std::round (delta);
                resync = std::abs (delta) > 0.05;
                motionPhase = f;
            }
        }

        // Sequencer clock: synced to the host's beat, or free at its own rate.
        if (readModulatedCell (blockCells.seqclock) < 0.5f)
        {
            const double beats = getDivisionBeats ((int) readModulatedCell (blockCells.seqdivision), (int) readModulatedCell (blockCells.seqfeel));
            settings.sequencerIncrement = settings.isPlaying ? bpm / (60.0 * sampleRate * 8.0 * beats) : 0.0;
            if (settings.hasPpqPosition)
            {
                const double cycles = correctedPosition / beats;
                const double whole = std::floor (cycles);
                sequencer.cycleIndex = (int64_t) whole;
                sequencer.phase = cycles - whole;
            }
            settings.samplesPerStep = beats * 8.0 * sampleRate * 60.0 / (bpm * 16.0);
        }
        else
        {
            const double r = readModulatedCell (blockCells.seqrate);
            settings.sequencerIncrement = r / (8.0 * sampleRate);
            settings.samplesPerStep = 8.0 * sampleRate / (std::max (r, 0.02) * 16.0);
        }

        // A new path, mode or a jump of the host clock blends the corner weights over.
        if (settings.mode != storedMode || settings.shape != storedShape || resync)
        {
            previousWeights = currentWeights;
            weightCrossfadeSmoother.setCurrentAndTargetValue (0.0f);
            weightCrossfadeSmoother.setTargetValue (1.0f);
            storedMode = settings.mode;
            storedShape = settings.shape;
        }

        // Sub-blocks, never across a multiple of 1,024 samples. Each starts by taking the
        // impulses the builder has published (no row runs yet) and the host's lanes.
        for (int offset = 0; offset < numSamples;)
        {
            const bool shortCut = isEvolveModulationActive() || hostLanes.needsShortSubBlocks();
            const int n = nextSubBlockLength (numSamples - offset, runningSampleCounter, subBlockLimit, shortCut, sampleRate);
            promotePreparedIRs();
            if (! hostLanes.getActiveLanes().empty())
                writeBackLaneStartValues();
            hostLanes.renderSubBlock (offset, n);
            hostLanes.lanesMoving = hostLanes.anyListedLaneMoving();
            kestrimon::HostTestHooks::subBlockRendered (*this, n);
            // The helper policy weighs each sub-block's work against its duration.
            if (multithreaded)
                rowHelperPolicy.beginSubBlock (RealtimeTaskPool<32>::threadCpuNs(), RealtimeTaskPool<32>::steadyNs());
            renderBlock (buffer, offset, n, settings);
            if (multithreaded)
                rowHelperPolicy.endSubBlock (RealtimeTaskPool<32>::threadCpuNs(), RealtimeTaskPool<32>::steadyNs(), n);
            syncSmoothersToLanes (n, bypassed);
            runningSampleCounter += n;
            offset += n;
        }
    }
    // The scope counts this routine out and wakes waiters when it was the last.
}

void KestrimonProcessor::prepareSmoothers (double sampleRate)
{
    const double r8 = 8.0 * sampleRate, r2 = 2.0 * sampleRate;
    auto snap = [] (LinearSmoother& s, double rate, double seconds, float value)
    {
        s.reset (rate, seconds);
        s.setCurrentAndTargetValue (value);
    };
    snap (xSmoother, r8, 0.025, getRawParameter ("x"));
    snap (ySmoother, r8, 0.025, getRawParameter ("y"));
    snap (zSmoother, r8, 0.025, getRawParameter ("z"));
    snap (rateSmoother, r8, 0.040, getRawParameter ("rate"));
    snap (depthSmoother, r8, 0.030, getRawParameter ("depth"));
    snap (sequenceAmountSmoother, r8, 0.030, getRawParameter ("sequence") > 0.5f ? 1.0f : 0.0f);
    snap (wetGateSmoother, sampleRate, 0.040, 1.0f);
    snap (mixSmoother, r2, 0.025, getRawParameter ("mix"));
    snap (harmonicsSmoother, r8, 0.030, getRawParameter ("harmonics"));
    {
        const float d = getRawParameter ("output");
        snap (outputGainSmoother, sampleRate, 0.025, d > -100.0f ? (float) std::pow (10.0, 0.05 * (double) d) : 0.0f);
    }
    snap (weightCrossfadeSmoother, r8, 0.030, 1.0f);
    snap (releaseSmoother, r8, 0.040, 0.0f);
    releaseRampFast = false;
    snap (wetUnitySmoother, r8, 0.020, getRawParameter ("wetunity"));
    snap (matchGainSmoother, r8, 0.020, 1.0f);
    snap (listenSmoother, sampleRate, 0.040, 0.0f);
    snap (vectorLevelSmoother, sampleRate, 0.040, getRawParameter ("vectorlevel"));
    snap (evolveMixSmoother, sampleRate, 0.080, 0.0f);
}
