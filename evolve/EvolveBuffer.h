#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

/** One fish of a captured school: its loop audio, genes, place, loop phase, seed and lock.

    `audio` holds the 16 corner taps (corner c's left and right on channels 2c and 2c + 1). A
    loop of L samples sits between two 64-sample guards: samples 0..63 repeat the last 64 loop
    samples, 64..63 + L hold the loop from its origin, 64 + L..127 + L repeat the first 64, so
    a reader interpolating across the loop's seam never wraps. An empty slot has no channels. */
struct EvolveBufferSlot
{
    juce::AudioBuffer<float> audio;
    float dna[11] {};            // genes in FishDna order, each -1..1
    float position[3] {};        // x, y, z in the unit cube
    double phase = 0.0;          // playback position within the loop, 0..1
    uint32_t seed = 0;           // the fish's mutation seed
    uint8_t locked = 0;          // Keep Fish
    uint8_t captured = 0;        // the fish holds captured audio
};

/** One captured state of the Evolve school and the unit every preset, sound and Freeze-capture
    file carries: 256 fish slots, the twenty Evolve settings stored with it, the held spectrum
    of the capture analyser, the preset state tree written beside it and the rate it was made at.

    It moves between a file job and the audio thread: the file job that owns it stores it in
    EvolveEngine::pendingBuffer and waits for `status`; the audio side alone touches it while it
    is pending, either installing it into the fish (`loadIntoEngine` set) or filling it from
    them, and hands it back by setting the status (release; the owner reads it with acquire).
    The engine never frees a buffer.

    Threads: made and filled by a file job (builder thread); construction allocates (the held
    spectrum's 229,600 bytes and, with allocateAudio, up to 256 × 16 loops); afterwards the
    audio thread only, until the status leaves 0. Destroy it through EvolveBufferPtr, never on
    the audio thread. */
struct EvolveBuffer
{
    static constexpr int32_t pending = 0;
    static constexpr int32_t complete = 1;
    static constexpr int32_t failed = -1;

    static constexpr int maxFish = 256;
    static constexpr int numChannels = 16;       // eight corners, stereo
    static constexpr int guardSamples = 64;      // on each side of a loop
    static constexpr int numSettings = 20;
    static constexpr int fishCountSetting = 16;  // settings[16] is the fish count as a float
    static constexpr int spectralHoldSetting = 19;
    static constexpr int heldRows = 8;
    static constexpr int heldBinsPerRow = 1025;
    static constexpr int heldRecordCount = heldRows * heldBinsPerRow; // 8,200
    static constexpr int heldRecordFloats = 7;

    /** One held-spectrum bin: magnitudes of channels 0 and 1, the real parts of their unit
        phasors, the imaginary parts, and the bin's frequency in Hz (28 bytes). */
    using HeldBin = std::array<float, heldRecordFloats>;

    /** All 256 slots empty; fishCount clamped to 1..256; settings 0 except settings[16] =
        fishCount; the held spectrum zeroed (8,200 records, not marked present), its row count 8
        and both flags 1; hasAudio set; tempo 120; generation, direction, progress and status 0.
        With allocateAudio every slot i < fishCount gets 16 cleared channels of
        slotCapacity (i, sampleRate) samples. */
    explicit EvolveBuffer (double sampleRate = 48000.0, bool allocateAudio = false, int fishCount = 64);

    /** The loop length of fish i at a rate: max (512, trunc (((i mod 8) × 0.08 ÷ 7 + 0.1) ×
        rate)), the length the fish themselves use. */
    static int loopLength (int fish, double sampleRate) noexcept;
    /** The raw length trunc (((i mod 8) × 0.08 ÷ 7 + 0.1) × rate), before the 512 floor. */
    static int rawLoopLength (int fish, double sampleRate) noexcept;
    /** The samples a slot holds at a rate: 640 when the raw loop length is at most 512, else
        that length + 128 (the loop and its two guards). */
    static int slotCapacity (int fish, double sampleRate) noexcept;

    /** Gives slot i its 16 channels of slotCapacity (i, sampleRate) samples, cleared. */
    void allocateSlot (int fish);

    /** Swaps the two preset-state blocks: a Freeze save moves the preset state into a second
        buffer for the preset file and puts it back afterwards. No allocation. */
    void swapPresetState (EvolveBuffer& other) noexcept;

    std::array<EvolveBufferSlot, maxFish> slots;

    int32_t fishCount = 64;
    float settings[numSettings] {};

    uint8_t hasHeldSpectrum = 0;
    std::vector<HeldBin> heldSpectrum;    // exactly heldRecordCount records, row by row
    int32_t heldRowCount = heldRows;
    uint64_t heldFrameStamp = 0;
    uint8_t heldValid = 1;                // the held set carries a spectrum worth using
    uint8_t heldFrozen = 1;               // the held set is a frozen (held) spectrum

    juce::MemoryBlock presetState;        // the state tree in its binary form; may be empty

    uint8_t hasAudio = 1;
    double sampleRate = 48000.0;          // the rate the buffer's audio was made at
    double tempo = 120.0;
    int32_t generation = 0;               // the engine's evolveGeneration at capture
    bool loadIntoEngine = false;          // install into the fish (else capture them into it)
    int32_t progress = 0;                 // next slot to fill while capturing
    std::atomic<int32_t> status { pending };

    EvolveBuffer (const EvolveBuffer&) = delete;
    EvolveBuffer& operator= (const EvolveBuffer&) = delete;
};

/** Frees a buffer: its preset state, held spectrum and slot audio, then the object. Builder or
    message thread; never the audio thread. */
void deleteEvolveBuffer (EvolveBuffer* buffer) noexcept;

struct EvolveBufferDeleter
{
    void operator() (EvolveBuffer* buffer) const noexcept { deleteEvolveBuffer (buffer); }
};

using EvolveBufferPtr = std::unique_ptr<EvolveBuffer, EvolveBufferDeleter>;
