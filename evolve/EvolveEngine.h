#pragma once

#include "core/LinearSmoother.h"
#include "engine/SootheChain.h"
#include "engine/VectorKernels.h"
#include "evolve/FishRowAnalyser.h"
#include "evolve/FishVoice.h"
#include "evolve/SchoolMotion.h"
#include "evolve/SpectralHold.h"
#include "evolve/StepShuffle.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace juce { class RangedAudioParameter; }
struct EvolveBuffer;

/** Route modulation and host-automation override of one Evolve setting or DNA gene for the
    current block, written by the render step before the school step. At rest: no parameter,
    scale 1, offset 0, no lane. */
struct EvolveModulationSlot
{
    juce::RangedAudioParameter* parameter = nullptr; // set while modulated or automated
    float scale = 1.0f;
    float offset = 0.0f;
    bool laneActive = false;
    float laneValue = 0.0f;

    /** The effective value of plain value v: the lane value first when a lane is active, then,
        with a parameter, convertFrom0to1 (clamp (scale × convertTo0to1 (v) + offset, 0, 1)). */
    float apply (float v) const noexcept;
    /** The route modulation of v alone (no lane override). */
    float modulate (float v) const noexcept;
};

/** The Evolve parameter values of one block, copied as a block (68 bytes). */
struct EvolveSettings
{
    static constexpr int numContinuous = 14;

    int32_t fishCount = 64;      // "evolvefish"
    float wash = 0.0f;
    uint8_t evolveOn = 0;        // "evolve" > 0.5
    uint8_t spectralEngine = 0;  // "evolveengine" > 0.5 (Spectral rather than Grain)
    uint8_t holdOn = 0;          // "evolvespectralhold" > 0.5
    uint8_t pad = 0;
    float mix = 0.3f;            // "evolvemix"
    float variation = 0.0f, drift = 0.0f, school = 0.5f, tuning = 0.0f, pan = 0.0f, formant = 0.0f,
          chorus = 0.0f, decay = 3.0f, release = 0.5f, mutation = 0.0f, size = 1.0f, singularity = 0.0f,
          collapse = 0.0f;

    /** The continuous setting of modulation slot s (0..13), in the slot order: wash,
        variation, school, tuning, pan, formant, chorus, decay, release, size, drift,
        singularity, collapse, mutation. */
    float& continuous (int slot) noexcept;
    float continuous (int slot) const noexcept { return const_cast<EvolveSettings&> (*this).continuous (slot); }
};
static_assert (sizeof (EvolveSettings) == 68, "EvolveSettings travels as a 68-byte block");

/** The Evolve layer: the school of up to 256 fish, each a grain voice under eleven DNA genes.

    The engine owns what the layer needs at audio time: the DNA gene table that the 2,816 "dna"
    host parameters live in, the per-fish locks and mutation seeds, the request counters other
    threads bump, the step shuffle, the fish rows' output buffers and their mix (makeup gains,
    the engine's own soothe chain, the Evolve level) and the values the editor polls. The
    processor owns one (64-byte aligned), constructs it with itself, prepares it in
    prepareToPlay and drives it from its render step once per sub-block.

    Threads:
    - construction and prepare: the message thread while no audio runs (prepare allocates);
    - the render-step calls (updateStepShuffle, stepSchool, renderFishRow, mixRowOutputs,
      collectRowStats): the audio thread, and renderFishRow on the real-time workers, each row
      touching only its own buffers; no lock, no allocation, no free;
    - other threads write only gene cells (atomic exchange), lock bytes, `selectedFish`, the
      request counters (atomic increment) and `pendingBuffer` (atomic store, see
      exchangeEvolveBuffer), and read the published values without locks. */
class alignas (64) EvolveEngine
{
public:
    static constexpr int numFish = 256;
    static constexpr int numGenes = 11; // FishDna order: Position X, Y, Z, Tuning, Pan, Formant,
                                        // Chorus, Decay, Wash, Behavior, Size
    static constexpr int numRows = 32;  // fish rows of eight fish
    static constexpr int fishPerRow = 8;
    static constexpr uint32_t dnaSeed = 17839u;

    EvolveEngine();
    ~EvolveEngine();

    /** Message thread, from prepareToPlay after the corners are rebuilt, audio stopped.
        Cancels a pending buffer hand-over (status failed), builds the shared grain tables if
        needed, sizes every buffer for blockSize samples and resets the settings, meters,
        makeup gains, step shuffle and request bookkeeping (requests made before are dropped).
        Allocates. */
    void prepare (double sampleRate, int blockSize);

    /** Makes resident what the state will have the real-time threads write, of what prepare
        leaves as untouched zero pages (so that an instance keeps out of memory what it never
        uses). With Evolve on, for fish 0..fishCount − 1: the effect buffers; under the Grain
        engine the capture loops; under the Spectral engine the two spectral voices; with
        singularityOn (or once a block has run the singularity layer, which a route modulation
        can do at a setting of 0) the singularity loops. What it has made resident stays so
        until the next prepare, and a call with nothing new to do returns at once.

        From the first call after prepare on, the fish rows run a fish only as far as its pages
        are resident, so the real-time threads never take those page faults when the school
        grows, the engine changes or the singularity layer starts: a fish without its effect
        buffers stays silent and captures nothing; without its capture loops it is not armed
        and captures nothing (it plays what it holds); without its spectral voices its spectral
        layers stay silent; without its singularity loops its singularity layer records
        nothing. A later call lets it go on. Without a call (an engine driven on its own) every
        fish runs every layer.

        The preparing thread after prepare(), or the builder thread, never both at once; blocks
        in the kernel, allocates nothing. */
    void makeResidentFor (bool evolveOn, bool spectralEngine, int fishCount, bool singularityOn) noexcept;

    /** Audio thread (or any thread while no audio runs): false only when every request
        counter equals its applied copy, no buffer is pending, and Evolve was neither on nor
        sounding at the last block. While true the
        render step keeps the layer running with "evolve" off and keeps sub-blocks short. */
    bool needsUpdate() const noexcept;

    //==============================================================================
    // Requests from the message thread (atomic; served by the next school step).
    void requestMutate() noexcept    { mutateRequests.fetch_add (1, std::memory_order_release); }
    void requestCapture() noexcept   { captureRequests.fetch_add (1, std::memory_order_release); }
    void requestRandomise() noexcept { randomiseRequests.fetch_add (1, std::memory_order_release); }
    void requestStop() noexcept      { stopRequests.fetch_add (1, std::memory_order_release); }

    /** Any thread (atomic gene writes): the DNA every fresh school starts from, the same on
        every run. Returns the generator's state after the last gene. */
    uint32_t writeSeededDna() noexcept;

    /** Any thread: seed := lowbias32 (seed + 0x9E3779B9) of every unlocked fish, then
        `evolveGeneration` + 1. */
    void mutateSeeds() noexcept;

    //==============================================================================
    // The render step's calls (audio thread).

    /** At each host sample of a sub-block, with the step-shuffle switch (sequencer on, evolve
        on, "evolvestepshuffle" on), the sequencer's cycle index, its step and the step's length
        in seconds; then advances the shuffle clock by two sample periods (the render step's
        call counts twice). */
    void updateStepShuffle (bool enabled, uint64_t seed, int step, float stepSeconds) noexcept;

    /** The school step of one sub-block of n samples, while the corner rows run: serves the
        requests, smooths and modulates the settings, glides the step shuffle, decides the
        active fish, gives each its genes and traits, moves the school, arms captures and sets
        every fish's corner and send weights and the singularity routing. settings'
        evolveOn is cleared for the block a stop request arrives in. vectorPoint: the vector
        point of the sub-block's last oversampled sample; motionClock: the motion rate in
        cycles per second. Returns whether the layer is still active (busy). */
    bool stepSchool (EvolveSettings& settings, const float vectorPoint[3], float motionClock, int n) noexcept;

    /** Serves the buffer waiting in `pendingBuffer`, if any; called by the school step once
        per block before anything else. Returns true only in the block in which a loaded buffer
        was installed.

        Thread: the audio thread only (inside stepSchool, before the fish rows run). Never
        blocks, allocates, frees or locks; the other side never calls it.

        - A buffer made for another sample rate (exact comparison) is handed back with status
          failed (−1) and nothing in the engine changes.
        - Install (loadIntoEngine set): waits, block after block, until every fish still fading
          out an old loop is below 1e-8; then, in one block, each stored fish i < fishCount takes
          its slot: the slot's loop storage is swapped (not copied) with the fish's next capture
          buffer and plays from the stored phase, the old loop fading out; genes, lock, seed
          and position follow the slot, the school restarts around the stored positions, and
          a stored held spectrum becomes the capture analyser's engaged hold. Status complete.
          The buffer leaves holding the fish's old storage, for its owner to free.
        - Capture (loadIntoEngine clear): fills one slot per block (fish `progress`, which the
          buffer must have allocated at the engine's rate), the held spectrum with the first
          when settings[19] > 0.5 and one is held; status complete after fishCount blocks.

        The hand-over, for the thread that owns the buffer (a file job): make and fill the
        buffer, store it into `pendingBuffer` (release) only while that holds null, then wait
        until `status` (acquire) leaves pending; the engine never keeps or frees the buffer.
        prepare hands a waiting buffer back as failed, so a waiter is never stranded. */
    bool exchangeEvolveBuffer() noexcept;

    /** Renders the eight fish of fish row `row` for n samples into the row buffers. Row
        workers and the audio thread; different rows at once. cornerOutputs: 16 channels at
        the host rate; processedCornerOutputs may be null. */
    void renderFishRow (int row, const juce::AudioBuffer<float>& cornerOutputs, int n,
                        const juce::AudioBuffer<float>* processedCornerOutputs) noexcept;

    /** The spectral hold's analysers for the rate (allocates), with the spectrum pointers,
        the hold display and the restart count cleared, then every fish's two spectral voices
        (identities f and f + 256) with their blends at 0. Message thread, from prepare, after
        the voices are prepared. */
    void prepareSpectralVoices();

    /** Audio thread, before the spectral batch of a block with Evolve on: returns false (and
        clears the spectrum pointers and the shown count) when no spectrum is needed; else
        resets both analysers when the analysis (re)starts, sets the raw-analysis switch and
        hands the capture analyser the hold request ("evolvespectralhold"). */
    bool beginSpectralRows() noexcept;

    /** Pushes row `row` (corner row 0..7) of the sub-block into the two spectral-hold
        analysers: captureInput feeds the capture analyser, liveInput the live one (null: no
        input). Row workers and the audio thread; the eight rows at once. */
    void runSpectralRow (int row, const juce::AudioBuffer<float>* captureInput,
                         const juce::AudioBuffer<float>* liveInput, int n) noexcept;

    /** Audio thread, after the spectral batch: finishes the block on both analysers, chooses
        the spectra the fish rows read (held while engaged, else live once ready, else none)
        and publishes the hold display. */
    void finishSpectralRows() noexcept;

    /** Whether the fish batch and the spectral batch have row bodies to run. */
    bool rendersFishRows() const noexcept     { return true; }
    bool rendersSpectralRows() const noexcept { return true; }

    /** Adds the fish rows' output into channels 0 and 1 of wet over n samples at the per-sample
        Evolve level (null: the engine's own mix smoother), through the makeup gains and the
        engine's soothe chain, and publishes the meters and the activity flag. */
    void mixRowOutputs (juce::AudioBuffer<float>& wet, int n, const float* level) noexcept;

    struct RowStats
    {
        int completed = 0;   // fish that finished a capture
        int capturing = 0;
        int waiting = 0;     // fish armed and waiting for sound to capture
        float progress = 0.0f;
    };
    /** Sums of the per-row capture counters over the 32 rows, progress averaged. Any thread. */
    RowStats collectRowStats() const noexcept;

    /** The collapse amount a voice ramps to: above 0.999 taken as 1, below 1e-5 as 0. */
    static float collapseAmountFor (float collapse) noexcept;

    /** Fish rows for an active fish count: clamp ((count + 7) ÷ 8, 1, 32). */
    static int fishRowCount (int activeFish) noexcept;
    /** Threads sharing those rows (the audio thread included): every row its own above 96
        fish, else at most 8. */
    static int fishBatchParticipants (int activeFish) noexcept;

    /** The singularity sends of the last block: 16 channels, corner c's at 2c and 2c + 1. */
    const juce::AudioBuffer<float>& getSingularitySends() const noexcept { return sendSum; }

    //==============================================================================
    // The gene table.

    /** Gene cell of fish 0..255, gene 0..10: index 11 × fish + gene. */
    float* geneCell (int fish, int gene) noexcept { return &geneTable[(size_t) (numGenes * fish + gene)]; }
    float getGene (int fish, int gene) const noexcept;
    /** Any thread: an atomic 32-bit exchange, so concurrent readers never see a torn value. */
    void setGene (int fish, int gene, float value) noexcept;

    /** The mutation seed a fish has when nothing else set it: lowbias32 (fish + 6,634,009). */
    static uint32_t defaultMutationSeed (int fish) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    const EvolveSettings& getSmoothedSettings() const noexcept  { return smoothedSettings; }
    const EvolveSettings& getEffectiveSettings() const noexcept { return effectiveSettings; }
    const EvolveSettings& getReceivedSettings() const noexcept  { return receivedSettings; }
    const StepShuffle& getStepShuffle() const noexcept          { return stepShuffle; }
    float getMakeupTarget (int which) const noexcept { return (which == 0 ? makeupA : makeupB).getTargetValue(); }

    //==============================================================================
    // Members, public: the processor reaches several of them directly.

    // Modulation of the fourteen continuous settings and of every gene, this block.
    std::array<EvolveModulationSlot, EvolveSettings::numContinuous> settingSlots {};
    std::array<EvolveModulationSlot, numFish * numGenes> geneSlots {};

    // The DNA table, fish-major, −1..1: the only store of gene values (the "dna" parameters
    // point at its cells; every write is an atomic exchange).
    alignas (64) std::array<float, numFish * numGenes> geneTable {};
    // Each gene's route-modulated value at the block's end and whether it is modulated.
    std::array<float, numFish * numGenes> modulatedGenes {};
    std::array<uint8_t, numFish * numGenes> geneModulated {};

    std::array<std::atomic<uint8_t>, numFish> locks {};           // "Keep Fish": untouched by mutate and randomise
    std::array<std::atomic<uint32_t>, numFish> mutationSeeds {};  // seeds of the mutation offsets
    std::array<std::array<std::atomic<float>, 3>, numFish> fishPositions {}; // for the editor

    // Requests, bumped by other threads and compared by stepSchool with the applied copies
    // (appliedMutate and the rest, below).
    std::atomic<int32_t> mutateRequests { 0 }, captureRequests { 0 }, randomiseRequests { 0 }, stopRequests { 0 };
    std::atomic<int32_t> evolveGeneration { 0 };
    std::atomic<int32_t> selectedFish { -1 };
    std::atomic<int32_t> activeFishCount { 64 };

    // Per-fish trait summaries for the editor (initially 1, 0, 1).
    std::array<std::array<std::atomic<float>, numFish>, 3> traitSummaries {};

    // Published for the editor.
    std::atomic<bool> evolveActive { false };
    std::atomic<float> makeupDisplay { 1.0f };
    std::atomic<float> outputRms { 0.0f };
    std::atomic<float> outputPeak { 0.0f };
    std::array<std::atomic<float>, 3> rowPeakMaxima {};
    std::array<std::atomic<float>, 2> displayValues {};            // effective singularity, collapse
    std::array<std::atomic<int32_t>, numRows> rowCompleted {}, rowCapturing {}, rowWaiting {};
    std::array<std::atomic<float>, numRows> rowProgress {};

    std::atomic<int32_t> nonFiniteCount { 0 };                     // samples replaced by 0

    // The spectral hold's display.
    std::atomic<int32_t> shownFishCount { 0 };
    std::atomic<bool> holdEngaged { false }, holdPending { false };
    std::atomic<bool> spectralHoldReady { false };                 // the capture analyser holds an engaged spectrum

    // The buffer being installed into or captured from the fish (see exchangeEvolveBuffer);
    // null when idle. Stored by a file job, cleared by the audio thread or by prepare.
    std::atomic<EvolveBuffer*> pendingBuffer { nullptr };

    // The 256 fish voices in one allocation, and the pointer the audio road uses.
    std::unique_ptr<FishVoice[]> voiceBlock;
    FishVoice* voices = nullptr;
    FishVoice& getVoice (int fish) noexcept { return voices[fish]; }
    const FishVoice& getVoice (int fish) const noexcept { return voices[fish]; }

    SchoolMotion school;                                           // the fish's flocking around the vector point

    StepShuffle stepShuffle;                                       // corners the sequencer steps send the fish to

    // Clocks and the fish rows' one-pole coefficients.
    uint64_t getSampleCounter() const noexcept { return sampleCounter; }
    uint64_t sampleCounter = 0, previousSampleCounter = 0;
    double elapsedSeconds = 0.0;
    float onePole3ms = 0.0f, onePole1ms = 0.0f;

    bool lastEvolveOn = false;                                     // as of the last school step
    bool anyFishSounding = false;

    EvolveSettings smoothedSettings, effectiveSettings;           // the received settings smoothed, then modulated

    std::array<std::array<float, 6>, numFish> fishDisplay {};      // motion factors (traits 14..19)

    int32_t appliedMutate = 0, appliedCapture = 0, appliedRandomise = 0, appliedStop = 0; // requests served

    uint32_t dnaRandomState = dnaSeed;                             // the randomise stream
    EvolveSettings receivedSettings;

    float routingMatrix[8][8] {};                                  // singularity routing, [target][source]

    // Per-row records, written by each fish row, read by the mix (a cache line each: the
    // rows run on different workers).
    struct alignas (64) FishRowRecord
    {
        double energySum = 0.0, sideEnergySum = 0.0;
        float peakA = 0.0f, peakB = 0.0f, peakC = 0.0f;
        float envelope = 0.0f; // the row's private state begins here
    };
    std::array<FishRowRecord, numRows> rowRecords {};
    // Rows the fish batch rendered this block (fishRowCount of the active fish; 0 while no
    // batch runs). The mix reads only these rows' buffers: the others hold nothing new.
    int renderedRows = 0;

    // Makeup gains: reference and mean energies, the smoothers, and the per-sample gains.
    double referenceA = 0.0, meanA = 0.0, referenceB = 0.0, meanB = 0.0;
    LinearSmoother makeupA { 1.0f }, makeupB { 1.0f };
    std::vector<float> makeupGainsA, makeupGainsB;

    /** Any thread while no row renders: the copy of the per-sample fish loop for these
        processor features (compiled for x86-64-v3 where they have it, else plain x86-64; the
        same bits either way). The constructor takes KernelCpuFeatures::current(). */
    void useFishLoopFor (const KernelCpuFeatures& features) noexcept;
    bool usesFishLoopV3() const noexcept { return fishLoop == &EvolveEngine::renderFishOnX86_64V3; }

    // Kernels chosen by CPU features at construction.
    WeightedBandDotKernel bandDotKernel = nullptr;
    CrossfadeKernel crossfadeKernel = nullptr;

    std::vector<float> hannWindow;                                 // collapse heads' window: 40 ms, periodic

    // Row buffers (all sized to the block size by prepare).
    juce::AudioBuffer<float> rowOutput, rowSide, rowEnergyA, rowEnergyB, rowSends, sendSum, rowScratch;

    SootheChain soothe;                                            // amount 0.5, mix 0.25

    LinearSmoother mixLevel;                                       // the level when the render step gives none, 80 ms

    // The spectral-hold analysers: the corner taps (capture; its hold follows
    // "evolvespectralhold") and the processor's live wet input (live; never held).
    SpectralHold captureAnalyser, liveAnalyser;

    // The spectral rows' state: the spectra the fish rows read this block (null: none).
    const SpectrumSet* captureSpectrum = nullptr;
    const SpectrumSet* liveSpectrum = nullptr;
    bool spectralNeeded = false, analysersReset = false, lastSpectralEngine = false, spectralStarted = false;
    uint64_t spectralRestarts = 0;

    // Fish whose effect buffers, capture loops, singularity loops and spectral voices
    // makeResidentFor has faulted in since prepare (preparing or builder thread).
    int effectsResidentFish = 0, captureResidentFish = 0, singularityResidentFish = 0, spectralResidentFish = 0;
    // The same counts published to the audio thread, stored (release) once the pages are in and
    // loaded (acquire) by the school step into the block's copies that the rows read; all 256
    // from prepare until makeResidentFor first publishes.
    std::atomic<int32_t> runnableFish { numFish }, captureRunnableFish { numFish }, singularityRunnableFish { numFish },
                         spectralRunnableFish { numFish };
    int blockRunnableFish = numFish, blockCaptureFish = numFish, blockSingularityFish = numFish,
        blockSpectralRunnableFish = numFish;
    // Set by the school step once a block runs the singularity layer; the next makeResidentFor
    // then faults the singularity loops in (a route modulation can raise the layer at a setting
    // of 0). Cleared by prepare.
    std::atomic<bool> singularityStarted { false };

    // Row envelopes and their per-sample maximum.
    juce::AudioBuffer<float> rowEnvelopes;
    std::vector<float> envelopeMax;

    // The drift analysers of the 32 fish rows (made anew by prepare).
    std::array<std::unique_ptr<FishRowAnalyser>, numRows> rowAnalysers;

    // Row-state records: the next block's (written by the rows) and the current block's.
    struct alignas (64) RowState { std::array<uint8_t, 64> bytes {}; };
    std::array<RowState, numRows> nextRowStates {}, currentRowStates {};

    DualDotKernel dualDotKernel = nullptr;                         // chosen with the kernels above

    // Corner values the render step hands over every sub-block.
    bool rawAnalysis = false;                 // the capture analyser hears the raw corners
    float similarity[64] {};                  // the corner similarity matrix
    float lastWetUnity = 0.0f;

    /** The relaxed school positions of the last step (fish-major x, y, z). */
    const float (*getSchoolPositions() const noexcept)[3] { return schoolPositions; }

private:
    void serveRandomise() noexcept;
    /** The school step's placing of the first g fish under the effective settings m: genes,
        traits, motion, positions, weights and the singularity routing. */
    bool placeFish (const EvolveSettings& m, const float vectorPoint[3], float motionClock, float dt,
                    int g, bool captureNow, bool evolveOn) noexcept;
    /** Points each fish's source pointers at its own loops, or at an earlier fish's identical
        capture (same length, same capture start) that nobody writes this block. */
    void shareCaptures (int count) noexcept;
    /** exchangeEvolveBuffer's two directions, and the hand-back of a buffer with a status. */
    bool installEvolveBuffer (EvolveBuffer& b) noexcept;
    void captureFishInto (EvolveBuffer& b) noexcept;
    void handBack (EvolveBuffer& b, int32_t status) noexcept;
    /** The per-sample loop of one fish (inlined into its two copies below, one of which
        fishLoop points at). */
    void renderFish (FishVoice& voice, int f, int row, const float* const* taps, int n, int firstSound,
                     const float* const* liveWet, FishRowRecord& record) noexcept;
    void renderFishOnX86_64 (FishVoice& voice, int f, int row, const float* const* taps, int n, int firstSound,
                             const float* const* liveWet, FishRowRecord& record) noexcept;
    void renderFishOnX86_64V3 (FishVoice& voice, int f, int row, const float* const* taps, int n, int firstSound,
                               const float* const* liveWet, FishRowRecord& record) noexcept;
    using FishLoop = void (EvolveEngine::*) (FishVoice&, int, int, const float* const*, int, int, const float* const*,
                                             FishRowRecord&) noexcept;
    FishLoop fishLoop = &EvolveEngine::renderFishOnX86_64;

    float schoolPositions[numFish][3] {};
    float radii[numFish] {};
    // Per fish, bit b set: shareCaptures pointed sources[b] at another fish's loop.
    std::array<uint8_t, numFish> sharedSources {};

    bool sendSumDirty = false;

    double sampleRate = 48000.0;
    int maxBlock = 0;
};
