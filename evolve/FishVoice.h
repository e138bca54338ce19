#pragma once

#include "core/LinearSmoother.h"
#include "engine/StereoSample.h"
#include "engine/VectorKernels.h"
#include "evolve/FishVoiceEffects.h"
#include "evolve/GrainReader.h"
#include "evolve/MultiplicativeSmoother.h"
#include "evolve/ResonatorBank.h"
#include "evolve/SpectralVoice.h"
#include "evolve/WashProcessor.h"
#include "platform/ZeroPageBlock.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstdint>

/** One fish of the school: a voice that captures a short loop of the eight corner taps,
    replays it as a repeating, decaying grain at its own pitch, blends the corners by the
    fish's place in the cube and runs the result through its own effects (collapse diffusion,
    drift resonators, wash, formant, pan and size). With the Spectral engine (or while a
    spectral blend is up) a spectral voice resynthesises the spectral hold's spectrum in place
    of the loop. A second layer, the singularity layer, captures the live wet
    input mixed by the fish's send weights and replays it the same way.

    The voice is a plain record: the school step writes its targets once per block (genes,
    traits, position, weights, levels, capture arming) and EvolveEngine::renderFishRow runs it
    sample by sample. Loops keep 64 guard samples on both sides (loop sample j at index
    j + 64, indices 0..63 mirror the loop's last 64 samples and L + 64..L + 127 its first 64),
    so a 64-tap read never wraps.

    Threads: prepare on the message thread with audio stopped (allocates); everything else on
    the audio thread (school step) or on the one row that renders this fish, never both at
    once: no allocation, no lock. */
struct FishVoice
{
    static constexpr int guard = 64;
    static constexpr int numGenes = 11;
    static constexpr int numTraits = 20;

    /** Trait block entries the voice reads. */
    enum Trait { pitchSemitones = 0, panOffset = 1, formantBase = 2, chorusDepth = 3, decaySeconds = 4,
                 releaseSeconds = 5, radius = 6, stereoSize = 7 };

    /** Ramp-mode bytes, one per smoother family. */
    enum Ramp { pitchRamp, singularityRatioRamp, panRamp, formantRamp, decayRamp, chorusRamp, sizeRamp,
                collapseRatioRamp, collapseAmountRamp, singularityGainRamp, loopNormRamp, numRamps };

    /** Loop length of fish i: max (512, int (((i mod 8) × 0.08 ÷ 7 + 0.1) × rate)). */
    static int loopLengthFor (int fish, double rate) noexcept;
    /** Crossfade length: max (128, int (0.015 × rate)). */
    static int crossfadeLengthFor (double rate) noexcept;

    /** The trait block of the trait inputs {pitch (semitones), pan, formant, chorus, decay
        (s), release (s), size, behavior}. Pure; single-precision powers. */
    static void mapTraits (const float inputs[8], float traits[numTraits]) noexcept;

    /** Sizes the loops and delay lines for fish `fish` at `rate` and puts every value at its
        prepared state; dnaRow: the fish's 11 genes. Allocates. */
    void prepare (int fish, double rate, const float* dnaRow);

    /** Writes samples from..from + count − 1 (count ≤ L) of the 16 corner-tap channels into
        the capture target (non-finite → 0) with the guard copies, the first at the write
        position; the position and fill count stay (advanceCapture moves them a sample at a
        time, so a capture can be written ahead for the rest of a block). */
    void writeCaptureFrames (const float* const* cornerTaps, int from, int count) noexcept;
    /** One captured sample: the write position advances (wrapping at L) and the fill count
        grows (at most L). */
    void advanceCapture() noexcept
    {
        if (++writePosition >= loopLength)
            writePosition = 0;
        filled = std::min (filled + 1, loopLength);
    }

    /** Writes one stereo frame into loop storage `channels` at write position w of a loop of
        L samples, guard copies included. */
    static void writeLoopFrame (float* const* channels, int numChannels, const float* values, int w, int length) noexcept;

    /** What a non-finite output leaves: filters, delay lines, wash and diffuser cleared, both
        spectral layers silent, the singularity loops forgotten, no loop, armed, level 0. */
    void resetAfterNonFinite() noexcept;

    int getLoopLength() const noexcept { return loopLength; }
    int getCrossfadeLength() const noexcept { return crossfadeLength; }
    bool isCaptured() const noexcept { return hasLoop; }

    /** The resonator bank for the rate (the CPU's AVX2 form where it has one), reset. No
        allocation. */
    void prepareResonators() noexcept { resonators.prepare (rate); }

    /** Spectral voice 0 (identity fish) and 1 (identity fish + 256) for the voice's rate, both
        reset in fresh zero pages; the restart count seen and both spectral blends (80 ms
        ramps) back to 0. Message thread, audio stopped; allocates (the pages' mappings). */
    void prepareSpectralVoices();
    /** Faults in what every running voice writes: the wash's, diffuser's and size stage's
        buffers (fresh zero pages after prepare). Blocks in the kernel; not for the audio
        thread. The loops have calls of their own: the Grain engine alone captures, and the
        singularity layer alone writes its loops. */
    void makeEffectsResident() const noexcept
    {
        wash.makeResident();
        diffuser.makeResident();
        sizeStage.makeResident();
    }
    /** Faults the three capture loops in (see makeEffectsResident). */
    void makeCaptureLoopsResident() const noexcept { loopMemory.populate(); }
    /** Faults the three singularity loops in (see makeEffectsResident). */
    void makeSingularityLoopsResident() const noexcept { singularityMemory.populate(); }
    /** Faults both spectral voices' pages in (see SpectralVoice::makeResident). */
    void makeSpectralVoicesResident() const noexcept
    {
        for (const auto& v : spectralVoices)
            v.makeResident();
    }

    bool resonatorsEnabled() const noexcept { return resonators.isEnabled(); }
    /** One stereo sample through the enabled bank, then one step of its coefficient ramps. */
    void processResonators (float& left, float& right) noexcept
    {
        resonators.process (left, right);
        resonators.stepRamp();
    }
    void resetResonators() noexcept { resonators.reset(); }
    void resetSpectralVoices() noexcept
    {
        for (auto& v : spectralVoices)
            v.reset();
    }
    /** Spectral voice `which` (0 capture, 1 live) for one sample: takes and clears its next
        output pair and, when a spectrum is present (set not null), counts the sample and
        synthesises a frame at the voice's hop. */
    StereoSample takeSpectralSample (int which, const SpectrumSet* set, const float weights[8], float pitch,
                                     float chorusAmount, float collapse, float decayTime) noexcept
    {
        const auto out = spectralVoices[which].next (set, weights, pitch, chorusAmount, collapse, decayTime);
        return { out.left, out.right };
    }
    /** Whether voice `which` has synthesised a frame and warmed up (2,560 samples). */
    bool spectralVoiceReady (int which) const noexcept
    {
        return spectralVoices[which].hasStarted() && spectralVoices[which].isWarm();
    }

    //==============================================================================
    // Capture loops and their bookkeeping. The capture loops refer to loopMemory, the
    // singularity loops to singularityMemory (each resident only once written, or made so by
    // EvolveEngine::makeResidentFor).
    ZeroPageBlock loopMemory, singularityMemory;
    juce::AudioBuffer<float> captureBuffers[3];
    int32_t captureTarget = 0, playingLoop = 1, fadingLoop = -1;
    int32_t fadingStart = 0, fadeCounter = 0, writePosition = 0, filled = 0;
    int32_t loopLength = 512, playingStart = 0, crossfadeLength = 128;
    bool hasLoop = false, captureArmed = false, capturing = false;
    int64_t captureStartTime = -1, playingStartTime = -1, fadingStartTime = -1;

    // Source pointers of each capture buffer (possibly another fish's identical capture).
    WeightedBandChannels sources[3][8] {};

    // Read positions of the playing and the fading loop, and the seconds played since the
    // first loop.
    double readPosition = 0.0, fadingReadPosition = 0.0, voiceTime = 0.0;

    // Genes (written by the school step).
    float smoothedGenes[numGenes] {}, geneOffsets[numGenes] {}, effectiveGenes[numGenes] {};
    float mutationTargets[numGenes] {};

    // Each smoother family's ramp mode (fast while modulated), indexed by Ramp.
    bool rampModes[numRamps] {};

    // Position, corner weights (smoothed per sample) and their targets.
    float position[3] { 0.5f, 0.5f, 0.5f };
    alignas (32) float cornerWeights[8] {};
    alignas (32) float cornerTargets[8] {};

    // The trait block.
    float traits[numTraits] { 0, 0, 0, 0, 3.0f, 0.5f, 1, 1.0f, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1 };

    // Stepped once per sample toward targets set once per block.
    LinearSmoother level, pan, formant, decay { 3.0f }, chorus, cornerNorm { 1.0f }, loopNorm { 1.0f }, size { 1.0f };

    // Effects.
    WashProcessor wash;
    FormantBank formantBank;
    SizeStage sizeStage;
    double rate = 48000.0;
    CollapseDiffuser diffuser;

    // Singularity send weights and their targets.
    alignas (32) float sendWeights[8] {};
    alignas (32) float sendTargets[8] {};

    // The drift resonators.
    ResonatorBank resonators;

    // The spectral voices: the capture analyser's spectrum (0) and the live one's (1).
    SpectralVoice spectralVoices[2];

    // The spectral-analysis restart last seen, and the spectral blends.
    uint64_t restartSeen = 0;
    LinearSmoother spectralBlend, singularityBlend;

    // Singularity loops (stereo).
    juce::AudioBuffer<float> singularityBuffers[3];
    int32_t singularityTarget = 0, singularityPlaying = 1, singularityFading = -1;
    int32_t singularityWrite = 0, singularityCount = 0, singularityFadeCounter = 0;
    bool singularityHasLoop = false;
    double singularityRead = 0.0, singularityFadingRead = 0.0;
    LinearSmoother singularityGain;

    // Read-speed ratios (pitch, collapse, singularity) and the collapse amount.
    MultiplicativeSmoother pitchRatio { 1.0 }, collapseRatio { 1.0 }, singularityRatio { 1.0 };
    LinearSmoother collapseAmount;

    // Collapse heads and the chorus oscillator.
    int32_t collapseHeadPhase = 0;
    double chorusOmega = 0.0, chorusSine = 0.0, chorusCosine = 1.0, chorusSinW = 0.0, chorusCosW = 1.0;
    uint64_t chorusCount = 0;

    // School-step private state.
    uint32_t offsetSeed = 0;
    bool offsetsValid = false;
    float decayGeneCached = 1e9f, decayPower = 1.0f, sizeGeneCached = 1e9f, sizePower = 1.0f;
    float traitInputs[8] {};
    bool traitsValid = false;
    bool moving = false;              // corner weights follow at the 1 ms rate
    int64_t captureIdentity[3] { -1, -1, -1 }; // capture start time of each buffer's loop

    // Grain reader cache.
    GrainReaderCache grainCache;
    float cachedLoopDecay = -1.0f;

    int32_t fishIndex = 0;
};
