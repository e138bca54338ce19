/*
 * Gives tests direct reach into a KestrimonProcessor's members, so they can read or overwrite the
 * audio thread's tables, the builder thread's controls, the corner engines and the render step's
 * intermediate buffers, and drive single stages (promotion, crossfades, corner rows, the control
 * pass) one at a time. Most accessors return live references with no synchronisation, so the
 * caller must know which thread owns each field. The helpers that name cornersLock or fileLock
 * take it themselves. A common order is stopBuilder, then the edits or single stages, then
 * startBuilder, so that nothing races the test's writes.
 */
#pragma once

#include "core/KestrimonProcessor.h"

/** Lets tests set the audio-thread tables that the LFO pass normally writes. */
struct KestrimonProcessorTestAccess
{
    static ModulationTables& tables (KestrimonProcessor& p) { return p.modulation; }
    static std::vector<ModulationDestination>& destinations (KestrimonProcessor& p) { return p.destinations; }
    // Returned by reference so a test can move the processor's running sample position, for
    // example to set where a tempo-synced pass begins.
    static int64_t& runningSampleCounter (KestrimonProcessor& p) { return p.runningSampleCounter; }
    static double hostTempo (const KestrimonProcessor& p) { return p.hostTempo; }
    static bool tempoValid (const KestrimonProcessor& p) { return p.tempoValid; }
    // The smoother's target, not its current value: right after an edit this already shows the new
    // level while the audio still ramps towards it.
    static float outputGainTarget (const KestrimonProcessor& p) { return p.outputGainSmoother.getTargetValue(); }
    static float mixTarget (const KestrimonProcessor& p) { return p.mixSmoother.getTargetValue(); }
    static HostAutomationLanes& lanes (KestrimonProcessor& p) { return p.hostLanes; }
    // Unlike the gain and mix readers, this reads the current value, so it shows how far the
    // weight crossfade has come.
    static float weightCrossfade (const KestrimonProcessor& p) { return p.weightCrossfadeSmoother.getCurrentValue(); }
    static bool evolveModulationActive (const KestrimonProcessor& p) { return p.isEvolveModulationActive(); }
    // The atomic slot itself is returned, so a test can load, store or exchange the pointer with
    // the memory order it needs, as the builder and audio sides do.
    static std::atomic<PreparedIR*>& incoming (KestrimonProcessor& p, int corner) { return p.incomingIRs[(size_t) corner]; }
    static std::atomic<PreparedIR*>& retired (KestrimonProcessor& p, int corner) { return p.retiredIRs[(size_t) corner]; }
    static void wakeBuilder (KestrimonProcessor& p) { p.wakeBuilder(); }
    /** Runs edit on corner c's slot under the corners lock. */
    template <typename Edit>
    static void editCorner (KestrimonProcessor& p, int corner, Edit&& edit)
    {
        // edit runs while cornersLock is held, so anything else that takes this lock waits until
        // edit returns; keep edit short.
        const juce::ScopedLock sl (p.cornersLock);
        edit (p.corners[(size_t) corner]);
    }
    static SchoolSequencerState& schoolState (KestrimonProcessor& p) { return p.schoolState; }
    // The string is copied while fileLock is held, so the caller gets a stable value even while
    // other threads update the status.
    static juce::String statusText (KestrimonProcessor& p) { const juce::ScopedLock sl (p.fileLock); return p.statusText; }
    // The atomic is read once here; the value can change right after the call returns.
    static int randomSampleMask (const KestrimonProcessor& p) { return p.randomiseMask.load(); }
    /** Stops the builder thread, so that only the calling thread commits undo steps. */
    static void stopBuilder (KestrimonProcessor& p) { static_cast<juce::Thread&> (p).stopThread (60000); }
    // Restarts the builder at low priority after stopBuilder; calling it while the builder still
    // runs does not start a second thread.
    static void startBuilder (KestrimonProcessor& p) { static_cast<juce::Thread&> (p).startThread (juce::Thread::Priority::low); }
    static void clearRandomSampleMask (KestrimonProcessor& p) { p.randomiseMask.store (0); }
    // The sample-folder scan: its slice length and how each builder pass ends.
    using BuilderIdleWait = KestrimonProcessor::BuilderIdleWait;
    // Stored atomically, so it can be changed while the builder runs; the scan reads it between
    // slices.
    static void setScanSliceMs (KestrimonProcessor& p, double ms) { p.sampleScanSliceMs.store (ms); }
    static void watchBuilderIdle (KestrimonProcessor& p, const std::function<void (const BuilderIdleWait&)>* observer)
    {
        // Only the pointer is stored. The std::function must outlive the watch, and storing
        // nullptr ends it.
        p.builderIdleObserverForTests.store (observer);
    }
    template <typename Action>
    static void underCornersLock (KestrimonProcessor& p, Action&& action)
    {
        const juce::ScopedLock sl (p.cornersLock);
        action();
    }
    // Lets a test claim or release the file-job slot by hand, for example to block further jobs
    // while it checks some state.
    static void setFileJobBusy (KestrimonProcessor& p, bool busy) { p.fileJobBusy.store (busy); }
    /** The builder's file-job step, run on the calling thread (stop the builder first). */
    static void runFileJob (KestrimonProcessor& p) { p.runFileJob(); }
    // Written under fileLock, the same lock statusText reads under.
    static void setActivePresetFile (KestrimonProcessor& p, const juce::String& file) { const juce::ScopedLock sl (p.fileLock); p.activePresetFile = file; }

    // Preparation and the corners' engines.
    static int subBlockLimit (const KestrimonProcessor& p) { return p.subBlockLimit; }
    static RowHelperPolicy& rowHelperPolicy (KestrimonProcessor& p) { return p.rowHelperPolicy; }
    // The dry path's current delay, which the processor sets during preparation.
    static float dryDelay (KestrimonProcessor& p) { return p.dryDelay.getDelay(); }
    static int stepRingDelay (const KestrimonProcessor& p) { return p.stepRingDelay; }
    static bool isPrepared (const KestrimonProcessor& p) { return p.isPrepared.load(); }
    static bool builderRunning (const KestrimonProcessor& p) { return p.isThreadRunning(); }
    static StretchEnginePtr& rawEngine (KestrimonProcessor& p, int corner) { return p.rawEngines[(size_t) corner]; }
    static StretchEnginePtr& processedEngine (KestrimonProcessor& p, int corner) { return p.processedEngines[(size_t) corner]; }
    // The raw path's freeze is kept in tailFreezesB and the processed path's in tailFreezesA.
    static const TailFreeze& rawTailFreeze (KestrimonProcessor& p, int corner) { return p.tailFreezesB[(size_t) corner]; }
    static const TailFreeze& processedTailFreeze (KestrimonProcessor& p, int corner) { return p.tailFreezesA[(size_t) corner]; }
    static const CornerBuildRecord& installedBuild (const KestrimonProcessor& p, int corner) { return p.installedBuilds[(size_t) corner]; }
    static float referenceGain (const KestrimonProcessor& p, int corner) { return p.referenceGains[(size_t) corner].load(); }
    // Each matrix cell is atomic, so one cell can be read while the builder writes others; reading
    // a whole row this way can mix values from two updates.
    static float similarity (const KestrimonProcessor& p, int row, int column) { return p.similarityMatrix[(size_t) row][(size_t) column].load(); }
    // Unlocked reference to the live value; use wetReferencesNow while the builder may write it.
    static const WetCalibration::References& wetReferences (const KestrimonProcessor& p) { return p.wetReferences; }
    /** A copy taken under the corners lock, safe while the builder runs. */
    static WetCalibration::References wetReferencesNow (KestrimonProcessor& p)
    {
        const juce::ScopedLock sl (p.cornersLock);
        // The return copies the references before the lock is released, so the copy reflects one
        // complete update.
        return p.wetReferences;
    }
    /** Called with the corner just before a preparation job builds its engines; may throw. */
    static void setPreparationFault (KestrimonProcessor& p, std::function<void (int corner)> fault)
    {
        const juce::ScopedLock sl (p.cornersLock);
        // Stored under cornersLock so that a preparation job, which reads it under the same lock,
        // never sees a half-assigned std::function.
        p.preparationFaultForTests = std::move (fault);
    }
    static const std::vector<ModulationDestination>& destinationList (const KestrimonProcessor& p) { return p.destinations; }
    static int rawOutputSamples (const KestrimonProcessor& p, int corner) { return p.rawOutputs[(size_t) corner].getNumSamples(); }
    static int cornerMixSamples (const KestrimonProcessor& p) { return p.cornerMix8x.getNumSamples(); }
    static const MelBandDynamics& melBandDynamics (const KestrimonProcessor& p) { return p.melBandDynamics; }
    static StereoOversampler& inputOversampler (KestrimonProcessor& p) { return p.inputOversampler; }
    static const StepActionProcessor& stepActions (const KestrimonProcessor& p) { return *p.stepActions; }

    // Promotion and the corner rows, driven as the render step will drive them.
    static void promote (KestrimonProcessor& p) { p.promotePreparedIRs(); }
    // Sets up rowInputs as a render step would before processing corner rows. Only n and the
    // processed-path flag vary; every corner's stretch ratios become 1 (no stretch) and every
    // decay becomes 2.
    static void setRowInputs (KestrimonProcessor& p, int n, bool processedPathActive)
    {
        p.rowInputs.n = n;
        p.rowInputs.processedPathActive = processedPathActive;
        // Fills each corner's whole 256-entry ratio table, not just the first n entries.
        for (auto& ratios : p.rowInputs.stretchRatios)
            ratios.fill (1.0f);
        p.rowInputs.decays.fill (2.0f);
    }
    static void crossfade (KestrimonProcessor& p, int corner) { p.applyCornerCrossfade (corner); }
    static void finishCrossfade (KestrimonProcessor& p, int corner) { p.finishCornerCrossfade (corner); }
    static void processCornerRow (KestrimonProcessor& p, int corner) { p.processCornerRow (corner); }
    static bool canProduce (const KestrimonProcessor& p, int corner, int n) { return p.cornerCanProduce (corner, n); }
    static juce::AudioBuffer<float>& rawOutputs (KestrimonProcessor& p, int corner) { return p.rawOutputs[(size_t) corner]; }
    static juce::AudioBuffer<float>& rawOutgoing (KestrimonProcessor& p, int corner) { return p.rawOutgoing[(size_t) corner]; }
    static juce::AudioBuffer<float>& processedOutputs (KestrimonProcessor& p, int corner) { return p.processedOutputs[(size_t) corner]; }
    static bool crossfading (const KestrimonProcessor& p, int corner)
    {
        // True while the corner still holds a live IR being faded out, or while its bit in
        // crossfadeMask is set. For corner 3 the bit is 1 << 3 = 8, so a mask of 9 marks corners 0
        // and 3.
        return p.liveIRs[(size_t) corner] != nullptr || (p.crossfadeMask.load() & (1 << corner)) != 0;
    }
    static std::atomic<int>& crossfadeMask (KestrimonProcessor& p) { return p.crossfadeMask; }
    static std::atomic<int>& publishFlag (KestrimonProcessor& p) { return p.publishFlag; }
    static uint64_t promotedRequest (const KestrimonProcessor& p, int corner) { return p.promotedRequests[(size_t) corner].load(); }
    static float wetCalibrationGain (const KestrimonProcessor& p, int corner) { return p.wetCalibrationGains[(size_t) corner]; }
    static void processCornerChain (KestrimonProcessor& p, int corner) { p.processCornerChain (corner); }
    static HarmonicSaturator& cornerSaturator (KestrimonProcessor& p, int corner, int channel) { return p.cornerSaturators[(size_t) corner][(size_t) channel]; }
    static HarmonicSaturator& inputSaturator (KestrimonProcessor& p, int channel) { return p.inputSaturators[(size_t) channel]; }
    static void processCornerRowDeferred (KestrimonProcessor& p, int corner) { p.processCornerRowDeferred (corner); }
    /** Runs one corner batch on the real-time task pool, as the render step will. */
    static void runCornerBatch (KestrimonProcessor& p)
    {
        // batch must be set before the workers are woken so that each worker reads corners and
        // processes its corner row; setting it afterwards would let them see none.
        p.rowInputs.batch = KestrimonProcessor::RowBatch::corners;
        p.taskPool.kickWorkers (KestrimonProcessor::numCorners);
        // Waits for all numCorners workers to finish, so the row outputs are complete when this
        // returns.
        p.taskPool.waitForWorkers (KestrimonProcessor::numCorners);
        // Reset only after the wait, so a worker still running never sees the batch change under
        // it.
        p.rowInputs.batch = KestrimonProcessor::RowBatch::none;
    }
    static const auto& taskPool (const KestrimonProcessor& p) { return p.taskPool; }
    static juce::AudioBuffer<float>& deferredRawInputs (KestrimonProcessor& p, int corner) { return p.deferredRawInputs[(size_t) corner]; }
    // Fills all 256 per-sample wet-unity entries with one value, so every corner row in the next
    // batch uses the same gain.
    static void setWetUnity (KestrimonProcessor& p, float value) { p.rowInputs.wetUnity.fill (value); }
    static void setEvolveCapture (KestrimonProcessor& p, bool on) { p.rowInputs.evolveCapture = on; }
    static const juce::AudioBuffer<float>& cornerMix8x (const KestrimonProcessor& p) { return p.cornerMix8x; }
    static juce::AudioBuffer<float>& processedCornerOutputs (KestrimonProcessor& p) { return p.processedCornerOutputs; }
    // Lets a test check that a corner's soothe stage actually ran after its last reset, not just
    // that its output looks plausible.
    static bool sootheRanSinceReset (const KestrimonProcessor& p, int corner) { return p.cornerSoothe[(size_t) corner].hasRunSinceReset(); }

    // The render step and its control pass.
    static const juce::AudioBuffer<float>& inputBuffer (const KestrimonProcessor& p) { return p.inputBuffer; }
    static const juce::AudioBuffer<float>& delayedDryBuffer (const KestrimonProcessor& p) { return p.delayedDryBuffer; }
    /** After a render step: the master chain's wet/dry mix at the host rate, before the output stage. */
    static const juce::AudioBuffer<float>& masterMix (const KestrimonProcessor& p) { return p.wetBuffer; }
    /** The wet offsets (ms) per 2x sample of the last sub-block whose governing offset was animated. */
    static const std::array<double, 512>& wetOffsetTable (const KestrimonProcessor& p) { return p.wetOffsetTable; }
    static float publishedWetRms (const KestrimonProcessor& p) { return p.publishedWetRms.load(); }
    static juce::AudioBuffer<float>& feedbackRing (KestrimonProcessor& p) { return p.feedbackRing; }
    static juce::AudioBuffer<float>& evolveSendRing (KestrimonProcessor& p) { return p.evolveSendRing; }
    // The write index shared by the feedback and evolve-send rings.
    static int ringPosition (const KestrimonProcessor& p) { return p.ringPosition; }
    // Returned by reference so a test can preset the holdover count instead of rendering until it
    // runs out.
    static int64_t& holdoverCounter (KestrimonProcessor& p) { return p.holdoverCounter; }
    static bool processedPathActive (const KestrimonProcessor& p) { return p.rowInputs.processedPathActive; }
    static double processedDuration (const KestrimonProcessor& p, int corner) { return p.processedDurations[(size_t) corner]; }
    static const std::array<float, 256>& stretchRatios (const KestrimonProcessor& p, int corner) { return p.rowInputs.stretchRatios[(size_t) corner]; }
    static float wetUnityAt (const KestrimonProcessor& p, int s) { return p.rowInputs.wetUnity[(size_t) s]; }
    static const std::array<float, 256>& decays (const KestrimonProcessor& p) { return p.rowInputs.decays; }
    static const std::array<float, 256>& releases (const KestrimonProcessor& p) { return p.rowInputs.releases; }
    static const std::array<float, 256>& singularityGains (const KestrimonProcessor& p) { return p.singularityGains; }
    static const std::array<float, 256>& listenAmounts (const KestrimonProcessor& p) { return p.listenAmounts; }
    static float publishedLfoValue (const KestrimonProcessor& p, int lfo) { return p.publishedLfoValues[(size_t) lfo].load(); }
    // Same effect as setWetUnity: every entry of the wet-unity table gets value.
    static void setWetUnityTable (KestrimonProcessor& p, float value) { p.rowInputs.wetUnity.fill (value); }
    /** Control record s of the last control pass: weights, targetWeights, unityGain, lingering. */
    static const auto& controlRecord (const KestrimonProcessor& p, int s) { return p.controlRecords[(size_t) s]; }
    // These three weight arrays are returned by reference, so a test can seed the control pass's
    // starting weights before runControlPass.
    static std::array<float, 8>& heldWeights (KestrimonProcessor& p) { return p.heldWeights; }
    static std::array<float, 8>& previousWeights (KestrimonProcessor& p) { return p.previousWeights; }
    static std::array<float, 8>& currentWeights (KestrimonProcessor& p) { return p.currentWeights; }
    // Writable so that a test can start the motion at a known phase and predict the path that
    // follows.
    static double& motionPhase (KestrimonProcessor& p) { return p.motionPhase; }
    static VectorPathPoint lastVectorPoint (const KestrimonProcessor& p) { return p.lastVectorPoint; }
    static LinearSmoother& xSmoother (KestrimonProcessor& p) { return p.xSmoother; }
    static LinearSmoother& ySmoother (KestrimonProcessor& p) { return p.ySmoother; }
    static LinearSmoother& zSmoother (KestrimonProcessor& p) { return p.zSmoother; }
    static LinearSmoother& rateSmoother (KestrimonProcessor& p) { return p.rateSmoother; }
    static LinearSmoother& depthSmoother (KestrimonProcessor& p) { return p.depthSmoother; }
    static LinearSmoother& releaseSmoother (KestrimonProcessor& p) { return p.releaseSmoother; }
    static LinearSmoother& sequenceAmountSmoother (KestrimonProcessor& p) { return p.sequenceAmountSmoother; }
    static LinearSmoother& weightCrossfadeSmoother (KestrimonProcessor& p) { return p.weightCrossfadeSmoother; }
    // Like the smoothers above, returned by reference so a test can set its current and target
    // values before a control pass.
    static LinearSmoother& mixNormaliser (KestrimonProcessor& p) { return p.mixNormaliser; }
    /** Runs the 8x control pass of one sub-block of n host samples, as the render step does. */
    static void runControlPass (KestrimonProcessor& p, int n, const BlockSettings& settings, const float* similarity, bool wetUnityOn)
    {
        // Forwards to the private pass unchanged; the results can be read afterwards through
        // controlRecord and the weight arrays.
        p.runControlPass (n, settings, similarity, wetUnityOn);
    }
};
