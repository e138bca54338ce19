#pragma once

#include "builder/CornerEngineReuse.h"
#include "builder/CornerInputKey.h"
#include "builder/CornerSource.h"
#include "builder/CornerSourceLoader.h"
#include "builder/NamedThreadPool.h"
#include "builder/PreparedIR.h"
#include "builder/SampleFolderScan.h"
#include "builder/WetCalibration.h"
#include "core/LFOShape.h"
#include "core/BlockSettings.h"
#include "core/HostAutomation.h"
#include "core/HostAutomationLanes.h"
#include "core/CornerBlend.h"
#include "core/LevelMeter.h"
#include "core/LfoClock.h"
#include "core/StepSequencer.h"
#include "core/LinearSmoother.h"
#include "core/RealtimeTaskPool.h"
#include "core/RowHelperPolicy.h"
#include "core/RenderTrace.h"
#include "core/ModulationDestination.h"
#include "core/ModulationTables.h"
#include "core/VectorMotion.h"
#include "core/VectorPathTables.h"
#include "engine/BlockDelayLine.h"
#include "engine/CornerCorrelation.h"
#include "engine/CornerFilter.h"
#include "engine/HarmonicSaturator.h"
#include "engine/MelBandDynamics.h"
#include "engine/SootheBank.h"
#include "engine/SootheChain.h"
#include "engine/StereoOversampler.h"
#include "engine/StepActionProcessor.h"
#include "engine/TailFreeze.h"
#include "engine/WetOffset.h"
#include "evolve/EvolveBuffer.h"
#include "evolve/EvolveEngine.h"
#include "evolve/SchoolSequencerState.h"
#include "state/EditorQueries.h"
#include "state/EmbeddedAudioTexts.h"
#include "state/RecentHostState.h"
#include "state/UndoHistory.h"
#include "video/SocialVideoRecorder.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

/** The plug-in's audio processor and the root of ownership of one plug-in instance.

    Threads: constructed and destroyed on the thread the host creates the instance on (normally
    the message thread); processBlock runs on the host's audio thread and takes none of the
    three critical sections (undoLock, cornersLock, fileLock), which the message and builder
    threads enter in that order when nested. The juce::Thread base is the impulse-response
    builder "Kestrimon IR builder". */
class KestrimonProcessor : public juce::AudioProcessor,
                           public kestrimon::HostAutomation,
                           private juce::Thread,
                           private juce::AudioProcessorValueTreeState::Listener,
                           private juce::AudioProcessorParameter::Listener
{
public:
    static constexpr int numCorners = 8;
    static constexpr int numLfos = 4;
    static constexpr int numRoutes = 8;
    static constexpr int numSteps = 16;

    /** A corner's impulse prepared off the audio thread (built by the builder, promoted by the
        audio thread, freed on the retired-impulse pool). */
    using PreparedIR = ::PreparedIR;

    /** multithreaded: the eight corner rows run on the real-time task pool. */
    explicit KestrimonProcessor (bool multithreaded = true);
    ~KestrimonProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "Kestrimon"; }
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock;         // the double-precision forms stay the framework's
    using juce::AudioProcessor::processBlockBypassed;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    /** Infinite while any corner's tail is frozen or Evolve sounds; else 75 s. */
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    /** The one program is "Default": hosts list it, and a nameless one fails the VST3
        conformance checks. */
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    //==============================================================================
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Message thread: asks the builder to load an audio file into corner 0..7 (others ignored).
        Takes cornersLock; wakes the builder after releasing it. */
    void requestCornerSource (int corner, const juce::String& path);

    /** Builder thread and its jobs: true when a build that captured these request counters and
        trim fractions must be abandoned. Takes cornersLock. */
    bool isBuildStale (const std::array<uint64_t, numCorners>& requestCounters,
                       const std::array<float, numCorners>& startFractions,
                       const std::array<float, numCorners>& endFractions) const;

    /** Builder thread: frees the records the audio thread handed back, on the retired-impulse
        pool. Returns at once while any corner crossfades. */
    void retirePreparedIRs();

    /** Builds the raw and processed engines and the wet calibration gain into a prepared
        impulse; an empty cancel test never cancels. Builder side; allocates. */
    void prepareCornerEngines (PreparedIR& ir, int corner, const std::function<bool()>& shouldCancel);
    /** What preparing corner `corner`'s engines reads now (rate, stretch ratio, decay).
        Builder or preparing thread; allocates a little. */
    CornerEngineSettings getCornerEngineSettings (int corner) const;

    /** The real-time task pool's job body for row 0..31. Audio thread or a worker; no lock,
        no allocation. */
    void runRealtimeRow (int row) noexcept;

    /** Audio thread, at a sub-block start while no row runs: takes the newly published
        impulses of every ready corner at once and starts their crossfades. Never waits for the
        builder (a busy hand-over flag postpones it to the next sub-block); frees nothing. */
    void promotePreparedIRs() noexcept;

    /** Diagnostics: from the next block on, the block routine and the pool's rows record their
        stages into trace (null: no more). Any thread; the trace must outlive the blocks that
        record into it (detach it, then let a block pass, before destroying it). */
    void setRenderTrace (RenderTrace* trace) noexcept { renderTrace.store (trace, std::memory_order_release); }

    /** Wakes the builder thread from its timed wait. Any thread. */
    void wakeBuilder() noexcept { builderWakeCount.fetch_add (1, std::memory_order_relaxed); wakeBuilderThread(); }

    //==============================================================================
    // Host automation and grouped edits, called by the VST3 wrapper's hooks.
    void beginHostBlock (int numSamples) override;
    bool takeParameterQueue (juce::AudioProcessorParameter& parameter, Steinberg::Vst::IParamValueQueue* queue,
                             int pointCount, kestrimon::HostPointReadFunction readPoint) override;
    bool applyControllerValue (juce::AudioProcessorParameter& parameter, float normalisedValue) override;
    void endHostBlock() override;
    bool isGroupEditActive() const override { return editScopeDepth.load() > 0; }
    bool isApplyingHostValue() const override { return automationSource == &hostLanes; }

    /** Brackets one editing operation: its parameter changes reach the host as one group edit.
        Scopes nest; only the outermost close notifies the host and wakes the builder. Message
        thread. */
    class EditScope
    {
    public:
        EditScope (EditScope&& other) noexcept : processor (other.processor), began (std::exchange (other.began, false)) {}
        ~EditScope() { if (began) end(); }
        /** Closes the scope (once). */
        void end();
        /** False when the processor refused the scope (its sentence is in the status text). */
        bool isOpen() const noexcept { return began; }

    private:
        friend class KestrimonProcessor;
        EditScope (KestrimonProcessor& p, bool b) noexcept : processor (p), began (b) {}
        KestrimonProcessor& processor;
        bool began;
    };

    /** Opens an edit scope labelled for the undo history: the outermost scope records every
        parameter and the eight corners, and its close pushes one undo step of what changed
        (held back until corner files it asked for have loaded). Refused, with a status
        sentence, while a previous step still waits for its files or a corner file loads.
        Message thread; takes the undo and corners locks. */
    EditScope beginEditScope (const juce::String& label);

    //==============================================================================
    // Undo history (KestrimonProcessorUndo.cpp). Message thread unless noted; undo lock.

    /** Pushes the pending step once no scope is open, no random pick and no corner file is
        outstanding. Message thread and every builder pass. */
    void commitPendingSnapshot();
    /** Apply the newest step's before (undo) or after (redo) state as one grouped host edit;
        false while a step is pending or the stack is empty. No file is read. */
    bool undo();
    bool redo();
    bool canUndo() const;
    bool canRedo() const;
    juce::String getUndoDescription() const;
    juce::String getRedoDescription() const;
    /** Direction 0 applies the before state, 1 the after state. Caller holds the undo lock. */
    void applySnapshot (const UndoSnapshot& snapshot, int direction);
    /** Copies of the eight corners sharing their audio. Takes the corners lock. */
    void captureCornerSources (std::array<CornerSource, numCorners>& targets);
    /** A copy of corner 0..7 sharing its audio (the first copy moves the corner's own audio
        into its shared form). Message or builder thread; takes the corners lock. */
    void copyCornerSource (int corner, CornerSource& target);
    /** Empties both stacks, drops the pending step and clears the random-sample mask. */
    void clearUndoHistory();

    //==============================================================================
    // Editing operations and editor queries (KestrimonProcessorEditing.cpp). Message thread.

    /** Built-in noise corners, every parameter at its default, seeded DNA, sine LFOs; nothing
        while a file job runs. Clears the undo history. */
    void loadInitPreset();
    /** Noise corners and the spaces' parameters at their defaults; DNA, school pattern, preset
        name and status stay. Clears the undo history. */
    void resetSpaces();
    std::vector<IRShapePoint> getIRShape (int corner) const;
    /** Keeps the first 16 finite points, clamped; the corner is prepared again. */
    void setIRShape (int corner, const std::vector<IRShapePoint>& points);
    /** Routes LFO 0..3 to a destination on its first free route ("None" clears its targets;
        "cloud" destinations are refused). */
    void addLfoRoute (int lfo, const juce::String& destination);
    bool setLfoRouteBypass (int lfo, int route, const juce::String& destination, bool bypass);
    bool removeLfoRoute (int lfo, int route, const juce::String& destination);
    /** LFO 0..3 plays the custom curve through these points. */
    void setLfoCustomPoints (int lfo, const std::vector<LfoNode>& points);
    std::vector<LfoNode> getLfoShapePoints (int lfo);
    /** LFO 0..3's Snap switch of the wave editor (saved with the state as "lfoSnap" + n). The
        processor never changes it itself. Any thread; lock-free. */
    bool isLfoSnapOn (int lfo) const noexcept;
    /** Stores the Snap switch by atomic exchange; when it changed, tells the host that state
        other than parameters changed. Other indices are ignored. Message thread. */
    void setLfoSnap (int lfo, bool on);
    /** LFO 0..3's display phase in cycles (0..1) at the end of the last sub-block, as the audio
        thread published it (0 before the first block). Any thread; lock-free. */
    double getLfoPhase (int lfo) const noexcept;
    ModulationState getModulationState (const juce::String& parameterId) const;
    /** Sets a plain value and notifies the host, without a gesture; unknown IDs are ignored. */
    void setParameterValue (const juce::String& parameterId, float plainValue);
    CornerView getCornerView (int corner) const;
    juce::String getStatusMessage() const;
    /** Replaces the status sentence (the editor's refusals of its own, e.g. a chooser's
        failure). Takes fileLock. */
    void setStatusMessage (const juce::String& message);
    /** The active preset file's name, or "Unsaved sound". */
    juce::String getPresetDisplayName() const;
    /** The file a corner's audio should come from (kept while that file is missing). */
    juce::String getMissingImpulsePath (int corner) const;

    //==============================================================================
    // File jobs (state/KestrimonProcessorFileJobs.cpp): the one pending load or save of a
    // preset, sound or Evolve buffer, run by the builder thread.

    /** Message thread: queues a load or save of a preset or sound (preset or portable) or of a
        bare Evolve buffer; the builder runs it and leaves its outcome in the status text. False
        while a job runs (status untouched), or for a buffer save without a complete capture.
        Takes fileLock; wakes the builder. */
    bool requestFileJob (const juce::File& target, bool save, bool preset, bool portable,
                         std::optional<juce::String> description = std::nullopt);
    /** Message thread: saves over the active preset when it is this file and may be written
        ("Choose Save as to save a writable copy." otherwise). Takes fileLock. */
    bool overwriteActivePreset (const juce::File& file);
    /** Any thread: a file job has been accepted and has not finished. */
    bool isFileJobBusy() const noexcept { return fileJobBusy.load (std::memory_order_acquire); }
    /** The per-user lock guarding one preset path across instances and processes:
        "KestrimonPresetFile-" and the lower-case hex of the 64-bit polynomial hash (× 101 per
        code point) of the lower-cased full path. */
    static juce::String presetFileLockName (const juce::File& file);
    /** The Freeze capture saved beside a preset: "<name>.Freeze.ktevolve" in its folder. */
    static juce::File companionCaptureFile (const juce::File& preset);

    //==============================================================================
    // Randomisation (KestrimonProcessorRandomise.cpp). Message thread; each one undo step.

    void randomiseSequence();
    /** corner -1: every corner and the global settings; 0..7: that corner only. */
    void randomiseSoundsAndSettings (int corner);
    /** False when the chosen sections offer no destination (or the scope was refused). */
    bool randomiseModulation();
    /** The modulation dice's settings (kept in the state): routes per LFO (clamped to 1..8 when
        used) and the bit set of destination sections. */
    void setRandomModulationSettings (bool enabled, int routes, int sections);
    bool isRandomModulationEnabled() const noexcept { return randomModulationEnabled.load(); }
    int getRandomModulationRoutes() const noexcept { return randomModulationRoutes.load(); }
    int getRandomModulationSections() const noexcept { return randomModulationSections.load(); }

    /** Builder wake-ups requested so far (any thread). */
    int64_t getBuilderWakeCount() const noexcept { return builderWakeCount.load (std::memory_order_relaxed); }
    const HostAutomationLanes& getHostLanes() const noexcept { return hostLanes; }
    // Read by the host tests' hooks (any thread, lock-free).
    LevelMeter::Snapshot getMeterSnapshot() const noexcept { return levelMeter.getSnapshot(); }
    uint64_t getPromotedRequest (int corner) const noexcept { return promotedRequests[(size_t) corner].load (std::memory_order_relaxed); }
    bool isCornerCrossfading (int corner) const noexcept { return ((crossfadeMask.load (std::memory_order_relaxed) >> corner) & 1) != 0; }

    //==============================================================================
    // Parameter lookup and modulated reads. Lookups hash the ID once; they never allocate.

    /** Any thread: the parameter's plain value; 0 for an unknown ID. */
    float getRawParameter (const char* id) const noexcept;
    /** The sub-block's modulated value of a modulated destination, else the plain value. Audio
        thread; the builder may call it and then reads the last sub-block's value. */
    float getModulatedParameter (const char* id) const noexcept;
    /** Audio thread, inside a sub-block: destination i's value at a fractional host-sample
        position after host automation and LFO routes; value NaN means the parameter's own. */
    double getDestinationValueAt (int destination, double position, double value) const noexcept;
    /** Audio thread: the routes' combined scale and offset on the normalised value. */
    void getRouteModulation (float& scale, float& offset, int destination, double position) const noexcept;
    bool isDestinationAnimated (int destination) const noexcept;
    /** What getDestinationValueAt gives for a destination that isDestinationAnimated says
        nothing moves: the smoothed value, or the plain one when that is not finite. Lets the
        8x loops skip the call for the still ones. */
    float getStillDestinationValue (int destination, float smoothed) const noexcept
    {
        return std::isfinite (smoothed) ? smoothed : loadCell (destinations[(size_t) destination].rawValue);
    }
    bool isCornerTempoSynced (int corner) const noexcept;
    bool isSpectralHoldActive() const noexcept;

    /** The vector motion settings the editor's pad draws from (shape, phase step, centre and
        depth of the current block). Any thread; no lock, no allocation. */
    VectorMotionSettings getVectorMotionSettings() const noexcept;
    const VectorPathTables& getVectorPathTables() const noexcept { return *vectorPaths; }

    /** Index of an ID in `destinations`, or -1. Any thread. */
    int getDestinationIndex (const char* id) const noexcept;
    const std::vector<ModulationDestination>& getDestinations() const noexcept { return destinations; }
    const ParameterValueMap& getParameterValueMap() const noexcept { return parameterValues; }
    EvolveEngine& getEvolveEngine() noexcept { return *evolveEngine; }
    /** The processor's video recorder (it lives as long as the processor); which thread may
        call what is in its header. */
    kestrimon::SocialVideoRecorder& getVideoRecorder() noexcept { return videoRecorder; }
    /** Any thread: the vector position of the last audio block's end; the tempo last taken
        from the host; whether the host played with a valid position. No lock. */
    std::array<float, 3> getPublishedVectorPosition() const noexcept
    {
        return { publishedVectorX.load (std::memory_order_relaxed), publishedVectorY.load (std::memory_order_relaxed),
                 publishedVectorZ.load (std::memory_order_relaxed) };
    }
    double getHostTempo() const noexcept { return hostTempo.load (std::memory_order_relaxed); }
    /** Any thread: the host's position in quarter notes at the last block (meaningful while
        isHostPlayingWithPosition). No lock. */
    double getHostQuarterNotes() const noexcept { return positionQuarterNotes.load (std::memory_order_relaxed); }
    bool isHostPlayingWithPosition() const noexcept { return playingWithPosition.load (std::memory_order_relaxed); }
    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return parameters; }

    //==============================================================================
    // State tree (message or builder thread).

    /** The complete state tree "KESTRIMON"; with embedAudio the corners' audio is embedded. */
    juce::ValueTree writeStateTree (bool embedAudio);
    /** The parameter tree's copy with every plain value as its cell holds it now (the host
        automation lanes write cells the tree has not flushed yet). Allocates. */
    juce::ValueTree copyParameterState();
    /** Applies a state tree; a refused tree (wrong type, failed check) changes nothing. */
    void readStateTree (juce::ValueTree tree, bool applySampleFolders, bool fromHost);

    /** Copy of corner c's source slot (sharing its audio). Takes cornersLock. */
    CornerSource getCornerSource (int corner) const;
    juce::String getActivePresetFile() const;
    juce::String getEvolveBufferPath() const;

    /** SHA-256 of the reference-only state tree without the editor, Evolve buffer and bar
        properties: 64 lower-case hex digits. Builder or message thread; allocates. */
    juce::String computePresetFingerprint();

    /** Before a path preset is written: makes every file-backed "IR" entry of a tree that
        writeStateTree (false) just made name an existing file (re-rooted onto the installed
        expansion, or found among scannedFiles by name and bit-identical audio for a corner
        whose audio came from no file). False with the sentence in error at the first entry it
        cannot resolve. Builder thread; takes cornersLock; reads audio files. */
    bool resolveImpulseFiles (juce::ValueTree& tree, juce::String& error,
                              const juce::Array<juce::File>& scannedFiles = {});

    /** LFO 0..3's wave (the editor draws its custom curve through it). */
    LFOShape& getLfoShape (int lfo) noexcept { return lfoShapes[(size_t) juce::jlimit (0, numLfos - 1, lfo)]; }

    //==============================================================================
    // Sample folders (message or builder thread; each takes cornersLock itself unless noted).

    /** Keeps the valid, distinct paths as the folders to scan and restarts the scan; with
        remember the builder also writes them to SampleFolders.xml. */
    void setSampleFolders (const std::vector<juce::String>& folders, bool remember);
    /** The same for one folder; an empty path clears the selection. */
    void setSampleFolder (const juce::String& folder, bool remember);
    /** The folders to scan and whether they follow the installed expansion. */
    std::vector<juce::String> getSampleFolders() const;
    bool isUsingDefaultSampleFolders() const;
    /** Asks the builder to refresh the default folder list and rescan it when it follows the
        installed expansion. No lock; wakes the builder. */
    void requestSampleRescan();
    /** Asks the builder for a random file from the scanned folders for each corner whose bit is
        set (bit c = corner c, others ignored); the picks wait for a running scan, and locked
        corners get none. The caller brackets it in its edit scope. Any thread; no lock, no
        allocation. */
    void requestRandomSamples (int cornerMask) noexcept;
    /** What the editor shows of the sample folders: a copy taken under cornersLock. */
    SampleFolderState getSampleFolderState() const;
    void setActivePresetIdentity (const juce::String& file, const juce::String& fingerprint);
    /** Records the active preset file and its clean fingerprint (fileLock) and puts the file
        first in RecentSounds.json. Builder thread after a file job; writes a small file. */
    void setActivePresetFile (const juce::File& file, const juce::String& fingerprint);
    /** The recent preset and sound files, newest first (at most 8). Any thread; reads a file. */
    std::vector<juce::String> getRecentSounds() const;

    //==============================================================================
    // Values published for the editor, which polls them (written by the audio or message thread).
    std::atomic<int> editorWidth { 1260 }, editorHeight { 900 }, editorCorner { 0 };
    std::atomic<float> editorZoom { 0.0f };
    std::atomic<bool> editorLFOTab { false };
    std::atomic<bool> editorEvolveTab { true };
    std::atomic<int> currentSequencerStep { -1 };
    std::array<std::atomic<float>, numCorners> publishedCornerWeights {};
    std::array<std::atomic<float>, numLfos> publishedLfoValues {};
    std::atomic<bool> modulationLive { false };
    std::atomic<double> currentSampleRate { 48000.0 };
    /** The output peak of the last block (linear). Any thread. */
    float getOutputMeterLevel() const noexcept { return publishedOutputPeak.load (std::memory_order_relaxed); }

private:
    void run() override; // the builder loop
    /** Wakes the builder from its timed wait without taking a lock (a futex word, not the
        thread's event), so that a real-time worker ending a crossfade may call it. Any thread. */
    void wakeBuilderThread() noexcept;
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    void processAudioBlock (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept;
    void readPlayHead (BlockSettings& settings) noexcept;
    bool isEvolveModulationActive() const noexcept;
    /** Hands what the engine plays to lanes that start a new ramp (before renderSubBlock). */
    void writeBackLaneStartValues() noexcept;
    /** Sets the engine's own smoothers to the lane values of a sub-block of n samples. */
    void syncSmoothersToLanes (int n, bool bypassed) noexcept;
    /** The render step of one sub-block [offset, offset + n) of the host buffer. */
    void renderBlock (juce::AudioBuffer<float>& buffer, int offset, int n, const BlockSettings& settings) noexcept;
    /** The LFO pass of a sub-block: LFO tables, route amounts and the modulated flags that every
        modulated read of the sub-block uses. First step of the render step. */
    void advanceModulation (int n, double ppqAtSubBlockStart, double bpm, bool playing, bool hasPosition) noexcept;
    /** After the LFO pass: the route table of each modulated destination (genes aside, at most
        ModulationTables::routeTableCapacity), every 8x position of the sub-block. */
    void buildRouteTables (int n) noexcept;
    void fillRouteTable (float* scale, float* offset, const ModulationDestination& d, int destination, int entries) const noexcept;
    /** The route table's scale and offset at a whole 8x position of this sub-block, and the
        table's slot; -1 (and nothing written) when the destination has no table or the
        position is not one. */
    int readRouteTable (float& scale, float& offset, int destination, double position) const noexcept;
    /** Preparation: each destination's inline range conversion, where that gives the
        parameter's own bits. Message thread. */
    void prepareDestinationRanges();
    static bool matchesParameterConversion (const PlainRangeConversion& range, const juce::RangedAudioParameter& parameter) noexcept;
    /** Render-step stages (audio thread, no lock, no allocation). */
    void prepareCornerExcitations (int n) noexcept;
    /** Per 8x sample: the vector point, corner weights, linger and wet-unity gain into the
        control records. */
    void runControlPass (int n, const BlockSettings& settings, const float* similarity, bool wetUnityOn) noexcept;
    /** Sums the corners' 8x outputs with the control records' weights into the 8x wet block. */
    void mixCorners (int n, juce::dsp::AudioBlock<float>& wet8x) noexcept;
    void runMasterChain (int n, const BlockSettings& settings) noexcept;
    /** The Evolve layer's parts of the render step (KestrimonProcessorEvolve.cpp). */
    bool needsEvolveCapture (bool evolveOn) const noexcept;
    void feedStepShuffle (int n, bool shuffleOn) noexcept;
    void handOverEvolveModulation (int n) noexcept;
    /** The hand-over and the school step; true when Evolve ran this sub-block (its busy flag
        is then the school step's answer). */
    bool runEvolveSchoolStep (int n, const BlockSettings& settings, bool evolveOn) noexcept;
    /** The spectral batch, then the fish batch (claimed, when the pool runs it) up to the rows
        helpers still run, right after the corner rows; finishEvolveRows, after the corner mix
        and the wet levels, waits for those, runs the fish inline without the pool, and mixes
        the layer in. Each ends its own laps. */
    void beginEvolveRows (int n, RenderTrace::Laps& laps) noexcept;
    void finishEvolveRows (int n, RenderTrace::Laps& laps) noexcept;
    /** Row body of the spectral and fish batches. */
    void runEvolveRow (int row) noexcept;
    void runOutputStage (juce::AudioBuffer<float>& buffer, int offset, int n, const BlockSettings& settings) noexcept;
    void prepareSmoothers (double sampleRate);
    /** prepareToPlay's synchronous rebuild of one corner on the calling thread (no other
        thread of the processor runs). Allocates; builder exceptions propagate. */
    void rebuildCornerSynchronously (int corner, double sampleRate, int maxSubBlock);
    /** Every destination's latency compensation, in samples at eight times the rate. */
    void prepareModulationDelays (double inputLatency, double mixLatency, double wetLatency);
    /** Ends corner c's crossfade once it has run its 10 ms: the outgoing engines go to the
        retire slot and the builder is woken. Audio thread or the corner's row. */
    void finishCornerCrossfade (int corner) noexcept;
    /** Frees every prepared impulse in the hand-over slots on the calling thread; only while
        neither the builder nor the audio thread runs. */
    void freeAllPreparedIRs() noexcept;

    // Corner rows: one corner's engines and crossfade for one sub-block (rowInputs.n samples).
    // Each touches only its own corner's state; audio thread or a worker; no lock, no
    // allocation. A missing engine makes its path silent.
    void processCornerRow (int corner) noexcept;
    void processCornerRowDeferred (int corner) noexcept;
    /** The crossfade between the outgoing and the new engines' outputs (10 ms smoothstep after
        the new engines' 864-sample delay). */
    void applyCornerCrossfade (int corner) noexcept;
    /** The corner chain after the engines: crossfade, feedback ring, tail freezes, the processed
        path's soothe chain, then at eight times the rate the filters, saturator, volume,
        wet-unity gain and pan into cornerMix8x. */
    void processCornerChain (int corner) noexcept;
    /** True when every engine a deferred row of corner c would run can already produce n
        samples; false when an engine is missing. */
    bool cornerCanProduce (int corner, int n) const noexcept;
    void addOversamplingStages();
    void buildLookupTables();
    /** The end of buildLookupTables: finds blockCells. */
    void bindBlockCells();
    float* requireRawValue (const juce::String& id) const;
    int requireDestination (const juce::String& id) const;
    void writeSchoolState (juce::ValueTree& tree);
    void readSchoolState (const juce::ValueTree& tree);
    /** The "LFOCURVE" and "LFONODES" children (each LFO's own lock). */
    void writeLfoCurves (juce::ValueTree& tree);
    void readLfoCurves (juce::ValueTree& tree);
    /** The "IR" children: copied under cornersLock, encoded after it is released. */
    void writeImpulseEntries (juce::ValueTree& tree, bool embedAudio);
    /** Reads and removes every "IR" child; decodes outside cornersLock, applies under it. A
        text the corners already hold (embeddedTexts) is not decoded again. */
    void readImpulseEntries (juce::ValueTree& tree, const juce::File& expansion, EmbeddedAudioKeyCache& keys);
    void loadSampleFolderSelection();
    /** Sets the eight corner slots to the built-in noise impulses and bumps their request
        counters. Caller holds cornersLock, or runs before any other thread exists. */
    void resetCornersToNoise();
    /** Caller holds cornersLock, or runs before any other thread exists. */
    void setSampleFolderList (const std::vector<juce::String>& folders);

    // The builder's sample-folder step: default-list refresh, remembering a chosen list, one
    // scan slice of about 8 ms, then the random picks. Builder thread; the corners lock is
    // held only for short reads and writes, never across the file system.
    void scanSampleFolders();
    void refreshDefaultSampleFolders (bool rescan);
    void rememberSampleFolders (const std::vector<juce::String>& folders);
    void advanceSampleScan (const std::vector<juce::String>& folders, int64_t request);
    void serveRandomSamples (int mask);
    bool isSampleScanPending() const;

    // The builder loop's file-job step and its parts. Builder thread; fileLock only for short
    // reads and writes, never across file access or readStateTree.
    struct FileJobRequest
    {
        juce::File target;
        bool save = false;
        bool preset = false;     // a state tree inside (preset or portable sound)
        bool portable = false;   // audio embedded, no folder or path references
        std::optional<juce::String> description;
    };
    void runFileJob();
    /** Phase 1: reads or assembles the job buffer. False when the job has been finished. */
    bool loadFileJob (const FileJobRequest& job);
    bool assembleFileJob (const FileJobRequest& job);
    /** Phase 2: writes the file or completes the load once the audio side served the buffer. */
    void completeFileJob (const FileJobRequest& job);
    /** Ends the job: frees the job buffer, sets the status sentence, clears busy. */
    void finishFileJob (const juce::String& message);
    /** Hands a buffer waiting for the audio side back as cancelled (preparation, deactivation). */
    void cancelPendingEvolveBuffer() noexcept;

    /** How a builder pass ends: at once while random picks wait, else asleep until woken or
        for 4 ms while a scan is pending, 75 ms otherwise. Builder thread. */
    struct BuilderIdleWait
    {
        bool picksPending = false;
        bool scanPending = false;
        int waitMs = 0;
        double scanStepMs = 0.0; // time the pass spent in scanSampleFolders
    };
    void sleepAfterPass (uint32_t wakeSeen, double scanStepMs);

    // The builder loop's steps.
    struct BuildPass;
    void loadPendingCornerSources (NamedThreadPool& pool, int workers);
    bool takeBuildSnapshot (BuildPass& pass);
    /** Takes each changed corner whose input key equals the key of what it last built out of
        the pass: its new request and trims count as built, and the record installed or waiting
        answers for them. Takes the hand-over flag, then cornersLock. */
    void skipUnchangedCorners (BuildPass& pass);
    bool isSnapshotStale (const BuildPass& pass) const;
    /** Corner i's request or trims differ from the pass's snapshot. Caller holds cornersLock. */
    bool hasCornerMovedOn (const BuildPass& pass, size_t i) const;
    void runPreparationJobs (BuildPass& pass);
    void computeSimilarity (BuildPass& pass, NamedThreadPool& pool, int workers);
    void publishPreparedIRs (BuildPass& pass);
    // Tests only, empty otherwise: called with the corner just before a preparation job builds
    // its engines, so a test can make one corner's preparation throw. Set under cornersLock;
    // each pass takes its own copy with the snapshot.
    std::function<void (int corner)> preparationFaultForTests;

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;

    std::atomic<bool> randomModulationEnabled { false };
    std::atomic<int> randomModulationRoutes { 4 };
    std::atomic<int> randomModulationSections { 3 };
    std::atomic<bool> fileJobBusy { false };

    // Render values published for the editor.
    std::atomic<float> publishedVectorX { 0.5f }, publishedVectorY { 0.5f }, publishedVectorZ { 0.5f };
    std::atomic<float> publishedOutputPeak { 0.0f }, publishedWetRms { 0.0f };
    std::array<std::atomic<float>, 3> publishedSootheReductions {};

    SchoolSequencerState schoolState;
    kestrimon::SocialVideoRecorder videoRecorder;

    std::atomic<double> publishedMotionPhase { 0.0 };

    // Transport values of the current block (audio thread).
    // Written by the audio thread, read by the builder and the editor: relaxed atomics.
    std::atomic<bool> tempoValid { false };
    std::atomic<double> hostTempo { 120.0 };
    std::atomic<double> positionQuarterNotes { 0.0 };
    std::atomic<bool> playingWithPosition { false };

    HostAutomationLanes hostLanes; // one lane per parameter from the end of construction
    std::array<int, 4> masterLaneIndices { -1, -1, -1, -1 }; // output, soothe, lowsoothe, subsoothe

    juce::CriticalSection fileLock; // file jobs, preset identity, status text
    FileJobRequest fileJob;                                      // fileLock
    juce::String statusText, activePresetFile, cleanPresetFingerprint, evolveBufferPath; // fileLock
    juce::String saveFingerprint; // builder thread: the state a save wrote
    EvolveBufferPtr fileJobBuffer; // builder thread: what the running job reads or fills
    std::atomic<bool> audioActive { false }; // between prepareToPlay and releaseResources
    // Whether the step actions' captures have been made resident since the last preparation.
    // Builder thread (and prepareToPlay while the builder is stopped).
    bool stepCapturesResident = false;
    // The same for the processed path's tail freezes, which run only while Evolve excites it.
    bool processedFreezesResident = false;

    std::unique_ptr<EvolveEngine> evolveEngineOwner; // 64-byte aligned by its type
    EvolveEngine* evolveEngine = nullptr;

    std::array<std::atomic<bool>, numLfos> lfoSnap {};

    ParameterValueMap parameterValues;

    /** A parameter the audio thread reads by name every block: its value cell and its
        modulation destination (-1 when it has none). */
    struct NamedCell
    {
        const float* cell = nullptr;
        int destination = -1;
    };
    /** Those parameters, looked up once in the constructor (before any other thread can see
        the processor) and never changed after: a read is a load instead of a hash of the ID. */
    struct BlockCells
    {
        NamedCell mode, shape, sequence, division, divisionfeel, seqclock, seqdivision, seqfeel, seqrate,
            soothe, lowsoothe, subsoothe, x, y, z, rate, depth, release, seqsmooth, mix, harmonics, output,
            evolve, wetunity, evolvesingularity, globalbpmsync, evolvestepshuffle, evolvespectralhold,
            vectorlevel, evolvemix, evolvelisten, wetoffsetsync, wetoffset, wetoffsetdivision;
    };
    BlockCells blockCells;
    /** getRawParameter and getModulatedParameter of a parameter in blockCells. */
    static float readCell (const NamedCell& c) noexcept { return loadCell (c.cell); }
    float readModulatedCell (const NamedCell& c) const noexcept;
    // Every ranged parameter by a view of the ID text it owns (a state read snaps thousands).
    std::unordered_map<std::string_view, juce::RangedAudioParameter*> rangedParametersById;

    juce::CriticalSection undoLock; // undo history and randomisation
    std::atomic<int> editScopeDepth { 0 };
    UndoHistory undoHistory;        // undoLock
    /** One host edit: gesture, normalised value with notification, gesture end. */
    static void writeWithGesture (juce::RangedAudioParameter& parameter, float normalised);
    bool writeWithGesture (const juce::String& parameterId, float normalised);
    void writePlainWithGesture (const juce::String& parameterId, float plainValue);
    void resetLfoShapesToSine();
    bool isCornerLocked (int corner) const noexcept;
    /** The destinations the modulation dice may route to, in section order. */
    std::vector<juce::String> getRandomModulationCandidates() const;

    juce::CriticalSection cornersLock; // corners, sources, sample-folder list
    std::array<CornerSource, numCorners> corners;
    EmbeddedAudioTexts embeddedTexts;  // cornersLock; the state texts of the corners' audio
    RecentHostState recentHostState;   // the host state block read last (its own lock)
    std::vector<juce::String> folderList;
    juce::String firstFolder;
    bool defaultFoldersInUse = false;
    std::optional<std::vector<juce::String>> foldersToRemember; // written to the store by the builder
    int64_t scanRequestCount = 0;
    bool scanPending = false;
    int foundFileCount = 0;
    juce::String scanMessage;
    int64_t completedScanRequest = 0;        // written by the builder only
    std::vector<juce::String> foundFiles;    // the last completed scan's files
    std::atomic<int> randomiseMask { 0 };    // bit c: pick a random file for corner c
    std::atomic<bool> rescanRequested { false };
    std::unique_ptr<SampleScanState> sampleScan; // the scan in progress (builder thread only)
    juce::Random sampleRandom;                   // seeded randomly; the picks (under cornersLock)
    std::atomic<double> sampleScanSliceMs { SampleScanState::sliceMilliseconds }; // tests shorten it
    // Tests watch how each builder pass ends through this; the function outlives the builder.
    std::atomic<const std::function<void (const BuilderIdleWait&)>*> builderIdleObserverForTests { nullptr };

    // Impulse hand-over. The builder exchanges records into incomingIRs under publishFlag; the
    // audio thread takes them by exchange and parks what it replaced in retiredIRs, which the
    // builder hands to the retired-impulse pool. Nothing is freed on the audio thread.
    std::array<std::atomic<PreparedIR*>, numCorners> incomingIRs {};
    std::array<std::atomic<PreparedIR*>, numCorners> retiredIRs {};
    std::array<std::unique_ptr<PreparedIR>, numCorners> liveIRs;
    std::atomic<int> crossfadeMask { 0 };   // bit i: corner i crossfades (audio thread writes)
    std::atomic<bool> isPrepared { false };
    WetCalibration::References wetReferences;                      // cornersLock
    std::array<uint64_t, numCorners> builtGenerations {};           // cornersLock
    std::array<float, numCorners> builtStarts {}, builtEnds {};     // cornersLock
    std::array<ContentDigest, numCorners> referenceDigests {};      // cornersLock; what wetReferences came from, when prepareToPlay built it
    // cornersLock; cornerInputKey of what builtGenerations names (empty: unknown, build again).
    std::array<std::optional<ContentDigest>, numCorners> builtKeys {};
    CornerAudioDigests builderAudioDigests; // builder thread, or prepareToPlay while it is stopped
    NamedThreadPool retiredIRPool { "Kestrimon retired IRs", 1, juce::Thread::Priority::low };
    std::array<LFOShape, numLfos> lfoShapes;
    std::atomic<int> publishFlag { 0 }; // spin flag of the impulse hand-over
    std::array<std::atomic<uint64_t>, numCorners> promotedRequests {};
    std::array<double, numCorners> processedDurations {};

    // The engines each corner plays now (a crossfade's outgoing pair lives in liveIRs) and the
    // values promotion publishes with them.
    std::array<StretchEnginePtr, numCorners> rawEngines, processedEngines;
    std::array<CornerBuildRecord, numCorners> installedBuilds {};   // what rawEngines came from; promotion invalidates
    std::array<float, numCorners> wetCalibrationGains {};
    std::array<std::atomic<float>, numCorners> referenceGains {};
    std::array<std::array<std::atomic<float>, numCorners>, numCorners> similarityMatrix {};
    std::array<int, numCorners> crossfadeCounters {};  // samples into the crossfade, from -864

    // Per-corner chain stages and buffers (sized by prepareToPlay for the sub-block limit).
    std::array<TailFreeze, numCorners> tailFreezesA, tailFreezesB;     // processed, raw path
    std::unique_ptr<SootheChain[]> cornerSoothe { new SootheChain[numCorners] };
    std::array<CornerFilter, numCorners> cornerFiltersA, cornerFiltersB; // processed, raw path
    std::array<std::array<HarmonicSaturator, 2>, numCorners> cornerSaturators;
    std::array<HarmonicSaturator, 2> inputSaturators;
    std::array<juce::AudioBuffer<float>, numCorners> rawOutputs, rawOutgoing, processedOutputs, processedOutgoing,
                                                      deferredRawInputs, deferredProcessedInputs;
    juce::AudioBuffer<float> cornerMix8x, cornerOutputs, processedCornerOutputs;
    // Channel pointers of the buffers that all eight rows write at once, each its own corner's
    // two channels, taken at preparation: AudioBuffer's own accessors also write its shared
    // "is clear" flag, which concurrent rows must not do.
    struct SharedRowChannels
    {
        std::array<float*, 2 * numCorners> mix8x {}, feedback {}, outputs {}, processedOutputs {};
    } rowChannels;
    juce::AudioBuffer<float> inputBuffer, delayedDryBuffer, wetBuffer, masterWorkBuffer;

    // Master stages.
    SootheBank mainSoothe, lowSoothe, subSoothe;
    WetOffset wetOffset;
    MelBandDynamics melBandDynamics;
    std::unique_ptr<StepActionProcessor> stepActions { std::make_unique<StepActionProcessor>() };
    LevelMeter levelMeter;
    int stepRingDelay = 0;
    int reportedLatency = 0;

    const std::shared_ptr<const VectorPathTables> vectorPaths = VectorPathTables::shared(); // the process's, read-only

    // Render-step state (audio thread; sized and reset by preparation).
    static constexpr int maxSubBlockSamples = 256;
    struct ControlRecord
    {
        float weights[numCorners];        // normalised held weights used for the mix
        float targetWeights[numCorners];  // crossfaded weights before the linger
        float unityGain;                  // wet-unity gain of this sample
        bool lingering;
    };
    std::vector<ControlRecord> controlRecords;   // one per 8x sample of the sub-block
    std::array<float, numCorners> heldWeights {};
    CornerCorrelation cornerCorrelation;
    LinearSmoother wetUnitySmoother;                  // 8x, 20 ms
    LinearSmoother mixNormaliser { 1.0f };            // 8x, 20 ms
    LinearSmoother matchGainSmoother { 1.0f };        // 8x, 20 ms
    LinearSmoother singularitySmoother;               // 1x, 80 ms
    LinearSmoother listenSmoother;                    // 1x, 40 ms
    LinearSmoother vectorLevelSmoother { 1.0f };      // 1x, 40 ms
    LinearSmoother evolveMixSmoother;                 // 1x, 80 ms
    bool releaseRampFast = false;
    std::array<float, maxSubBlockSamples> singularityGains {}, evolveLevels {}, listenAmounts {}, inputGate {};
    std::array<std::array<float, maxSubBlockSamples>, 2 * numCorners> feedbackScratch {};
    std::array<StereoSample, maxSubBlockSamples> throwTail {};
    std::array<double, 2 * maxSubBlockSamples> wetOffsetTable {};
    std::array<std::array<float, 2 * maxSubBlockSamples>, 3> sootheLaneTables {};
    juce::AudioBuffer<float> evolveSendRing;     // 16 channels x 512, like the feedback ring
    int ringPosition = 0;                        // shared read position of both rings
    int64_t holdoverCounter = 0;                 // samples the processed path keeps running
    bool evolveBusy = false;
    std::array<std::array<double, 2>, 2> outputHighpassState {}; // per side: the two SVF integrators
    double outputHighpassG = 0.0;
    float outputPeak = 0.0f;
    VectorPathPoint lastVectorPoint { 0.5f, 0.5f, 0.5f };

    LfoClock lfoClock;

    /** The sequencer's per-sample reads of the step, smooth, swing and humanize parameters. */
    struct SequencerReads final : StepSequencerReads
    {
        explicit SequencerReads (const KestrimonProcessor& p) noexcept : owner (p) {}
        float rawStepValue (int step) const noexcept override { return loadCell (owner.stepValues[(size_t) step]); }
        bool isStepAnimated (int step) const noexcept override { return owner.isDestinationAnimated (owner.stepIndices[(size_t) step]); }
        bool isStepModulated (int step) const noexcept override { return owner.destinations[(size_t) owner.stepIndices[(size_t) step]].modulated; }
        double stepValueAt (int step, double t) const noexcept override { return owner.getDestinationValueAt (owner.stepIndices[(size_t) step], t, nan()); }
        double seqSmoothAt (double t, double base) const noexcept override { return owner.getDestinationValueAt (owner.mainIndices.seqsmooth, t, base); }
        bool isSeqSmoothAnimated() const noexcept override { return owner.isDestinationAnimated (owner.mainIndices.seqsmooth); }
        double seqSwingAt (double t) const noexcept override { return owner.getDestinationValueAt (owner.mainIndices.seqswing, t, nan()); }
        double seqHumanizeAt (double t) const noexcept override { return owner.getDestinationValueAt (owner.mainIndices.seqhumanize, t, nan()); }
        static double nan() noexcept { return std::numeric_limits<double>::quiet_NaN(); }
        const KestrimonProcessor& owner;
    };
    StepSequencer sequencer;
    SequencerReads sequencerReads { *this };

    RealtimeTaskPool<32> taskPool;
    // Helpers a batch may wake: one fewer than the CPUs the process may run on (set at
    // preparation). More helpers than cores only queue behind the audio thread.
    int realtimeHelperLimit = 0;
    // How many helpers batches wake: the fewest with which the sub-blocks are expected to end
    // well inside their time, by their measured work (audio thread; prepared with the pool).
    RowHelperPolicy rowHelperPolicy;

    /** Audio thread: the helpers a batch wakes when its own rule allows `most`: as many as the
        helper policy asks for, never more than `most` or realtimeHelperLimit. */
    int batchHelpers (int most) const noexcept { return std::min (rowHelperPolicy.helpers (most), realtimeHelperLimit); }
    /** Audio thread: finishes the claimed batch and counts its costs into the helper policy;
        spinUs > 0 spins that long for the helpers' last rows before the wait may sleep. */
    void finishClaimedRows (int spinUs = 0) noexcept;
    /** Audio thread: a whole claimed batch of `rows` pool rows, waking batchHelpers (most);
        followOnSpinUs > 0 keeps them awake that long afterwards for a batch that follows.
        Returns the helpers it woke. */
    int runClaimedRows (int rows, int most, int followOnSpinUs = 0) noexcept;
    /** Audio thread: how long helpers of a batch that another batch follows in the same
        sub-block of n samples wait for it awake, in microseconds. */
    int followOnSpinUs (int n) const noexcept;
    static constexpr double followOnSpinShare = 0.06;
    /** How long this thread spins for the last rows of a batch whose helpers spin
        followOnSpinUs for the next one, before its wait may sleep. Pure. */
    static int lastRowsSpinUs (int followOnSpinUs) noexcept;
    static constexpr int chainedBatchMaxSamples = 64;
    // Helpers the last sub-block's fish batch woke, 0 when it ran none: the batches before the
    // next fish batch wake as many and keep them awake for it (audio thread).
    int chainedFishHelpers = 0;

    std::atomic<RenderTrace*> renderTrace { nullptr };   // set by a diagnostic tool
    RenderTrace* blockTrace = nullptr;                     // this block's: audio thread, read by the rows after a kick

    /** What the render step hands the corner rows for one sub-block. */
    enum class RowBatch { none, spectral, fish, corners, deferredCorners };
    struct CornerRowInputs
    {
        int n = 0;                                                         // 1..sub-block limit
        std::array<std::array<float, 256>, numCorners> stretchRatios {};   // per corner, n ratios
        std::array<bool, numCorners> stretchAnimated {};
        std::array<float, 256> decays {};                                  // seconds, shared
        std::array<float, 256> releases {};                                // seconds, shared
        bool decayAnimated = false;
        bool processedPathActive = false;
        bool evolveCapture = false;
        std::array<float, 8 * 256 + 1> wetUnity {};                        // 0 off .. 1 on, per 8x sample
        int feedbackWritePosition = 0;
        RowBatch batch = RowBatch::none;
        int fishRows = 0, fishParticipants = 1;                            // fish batches
    } rowInputs;
    // Between beginEvolveRows and finishEvolveRows: a fish batch is due, and it is a claimed
    // batch in flight on the pool (audio thread).
    bool fishBatchPending = false, fishBatchClaimed = false;

    // The corners' processed outputs, read back by the render step 256 samples later.
    static constexpr int feedbackRingSize = 512;
    static constexpr int feedbackRingMask = feedbackRingSize - 1;
    juce::AudioBuffer<float> feedbackRing;  // 16 channels: 2c, 2c + 1 for corner c

    struct CornerSmoothers
    {
        LinearSmoother harmonics, volume, pan, referenceGain, feedbackGain;
    };
    std::array<CornerSmoothers, numCorners> cornerSmoothers;

public:
    /** Workers the render step wakes to take corner rows of a sub-block of n samples, beside
        the audio thread, which takes the rows left once its own work is done. Pure. */
    static int cornerRowHelpers (int n) noexcept;

private:

    // Raw value cells of "start", "end", "samplesync", "sourcebpm" per corner.
    std::array<float*, numCorners> startValues {}, endValues {}, sampleSyncValues {}, sourceBpmValues {};

    juce::AudioFormatManager formatManager;
    CornerSourceLoader sourceLoader { corners.data(), cornersLock, formatManager, [this] { return threadShouldExit(); } };

    std::vector<ModulationDestination> destinations;
    ModulationDestinationMap modulationDestinations;

    struct EvolveIndex { int destination = -1; juce::RangedAudioParameter* parameter = nullptr; };
    std::array<EvolveIndex, 14> evolveIndices {};
    std::array<float*, 14> evolveSettingCells {};   // raw values, in the same order
    int dnaDestinationBase = -1;                    // "dna1gene1"; the genes follow fish-major
    int vectorLevelIndex = -1, evolveMixIndex = -1;

    struct MainIndices
    {
        int x = -1, y = -1, z = -1, rate = -1, depth = -1, harmonics = -1, release = -1, seqsmooth = -1,
            mix = -1, stretch = -1, seqswing = -1, seqhumanize = -1, decay = -1, wetoffset = -1,
            wetoffsetdivision = -1;
    } mainIndices;

    std::array<int, numCorners> stretchIndices {};

    struct LfoPointers { float* rate = nullptr; float* depth = nullptr; float* sync = nullptr; float* division = nullptr; float* shape = nullptr; };
    std::array<LfoPointers, numLfos> lfoPointers {};
    struct RoutePointers { float* target = nullptr; float* amount = nullptr; float* bypass = nullptr; };
    std::array<std::array<RoutePointers, numRoutes>, numLfos> routePointers {};
    struct LfoIndices { int rate = -1, depth = -1, shape = -1, sync = -1, division = -1, feel = -1; };
    std::array<LfoIndices, numLfos> lfoIndices {};

    struct CornerTables
    {
        float* harmonics = nullptr; float* volume = nullptr; float* freeze = nullptr;
        int harmonicsIndex = -1, volumeIndex = -1, highpassIndex = -1, lowpassIndex = -1, panIndex = -1;
    };
    std::array<CornerTables, numCorners> cornerTables {};

    std::array<float*, numSteps> stepValues {};
    std::array<int, numSteps> stepIndices {};

    ModulationTables modulation;
    int subBlockLimit = 0;

    // Oversamplers and the dry path. The 8x ones use three half-band polyphase IIR stages, the
    // 2x ones one half-band equiripple FIR stage; all report whole-sample latencies. They give
    // the framework's oversampling bit for bit, left and right together.
    BlockDelayLine dryDelay;
    StereoOversampler inputOversampler, mixOversampler, wetOversampler, dryOversampler;
    std::array<std::unique_ptr<StereoOversampler>, numCorners> cornerOversamplersB, cornerOversamplersA;

    std::atomic<int64_t> builderWakeCount { 0 };
    std::atomic<int> stateReadsInProgress { 0 }; // readStateTree on any thread; the builder waits for their end
    std::atomic<uint32_t> builderWakeWord { 0 }; // bumped by every wake; the builder waits on it // wakes from parameter listeners (editor and tests read it)

public:
    /** Length of the next sub-block: at most the limit (3 ms, at most 128 samples, for a
        short cut), the samples left, and never across a multiple of 1,024 of the running
        sample counter. Pure; any thread. */
    static int nextSubBlockLength (int rest, int64_t runningCounter, int limit, bool shortCut, double sampleRate) noexcept;

private:
    // Block-rate smoothers, advanced by the render step at the rate in brackets.
    LinearSmoother xSmoother, ySmoother, zSmoother;   // 8×, 25 ms
    LinearSmoother rateSmoother;                      // 8×, 40 ms
    LinearSmoother depthSmoother;                     // 8×, 30 ms
    LinearSmoother releaseSmoother;                   // 8×, 40 ms (1 ms while animated)
    LinearSmoother sequenceAmountSmoother;            // 8×, 30 ms
    LinearSmoother wetGateSmoother { 1.0f };          // 1×, 40 ms
    LinearSmoother mixSmoother;                       // 2×, 25 ms
    LinearSmoother harmonicsSmoother;                 // 8×, 30 ms
    LinearSmoother outputGainSmoother { 1.0f };       // 1×, 25 ms
    LinearSmoother weightCrossfadeSmoother { 1.0f };  // 8×, 30 ms

    double motionPhase = 0.0;          // cycles, 0..1
    int storedMode = 0, storedShape = 0;
    std::array<float, numCorners> currentWeights {}, previousWeights {};
    int64_t runningSampleCounter = 0;

    const bool multithreaded;

    friend struct KestrimonProcessorTestAccess; // tests drive the audio-thread tables directly

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestrimonProcessor)
};
