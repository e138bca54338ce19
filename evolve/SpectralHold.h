#pragma once

#include "evolve/SpectralHoldTransform.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

/** One bin of an analysed spectrum: the stored record of a held spectrum (an Evolve buffer
    carries these records float by float, so the layout is fixed: 7 floats, 28 bytes). */
struct SpectralBin
{
    float magnitude[2];   // left, right
    float phaseRe[2];     // unit phasor per channel, sign-alternated by (−1)^k so that the
    float phaseIm[2];     // phase refers to the centre of the analysis frame
    float frequencyHz;    // power-weighted instantaneous frequency over both channels
};
static_assert (sizeof (SpectralBin) == 28, "SpectralBin is stored as seven floats");

/** A spectrum of the eight corner rows: row r, bin k at r × 1025 + k. */
struct SpectrumSet
{
    static constexpr int numRows = 8;
    static constexpr int numBins = 1025;
    static constexpr int numRecords = numRows * numBins; // 8,200

    std::vector<SpectralBin> bins;  // numRecords records once prepared
    int32_t rows = numRows;
    uint64_t generation = 0;        // blocks in which any row produced a frame (the frame stamp)
    bool valid = true;
    bool held = false;              // true for a frozen copy

    /** The records again, one array per quantity (index r × 1025 + k), for the spectral
        voices, which mix the rows bin after bin and can then run over many bins at once:
        the squared magnitudes already in double, as the voices square them. Every writer of
        bins keeps them in step (refreshColumns); a copy of a set copies them too. */
    struct Columns
    {
        std::vector<double> powerL, powerR;                 // (double) magnitude²
        std::vector<float> phaseReL, phaseReR, phaseImL, phaseImR, frequencyHz;
    };
    Columns columns;

    const SpectralBin* row (int r) const noexcept { return bins.data() + (size_t) r * numBins; }
    SpectralBin* row (int r) noexcept { return bins.data() + (size_t) r * numBins; }

    /** Sizes bins (cleared records) and the columns. Allocates; not for the audio thread. */
    void allocate();
    /** Row r's columns from its records (r outside 0..7: every row). No allocation. */
    void refreshColumns (int r) noexcept;
    /** bins and columns from `other`, which has the same sizes. No allocation. */
    void copyFrom (const SpectrumSet& other) noexcept;
};

/** The phase-vocoder analyser behind the Spectral engine and the spectral hold ("Freeze").

    Eight stereo rows (the eight corners) are analysed with a 2048-point Hann-windowed
    transform every 512 samples into a live spectrum of magnitudes, unit phasors and
    instantaneous frequencies; on request a copy is frozen (the held spectrum) at a moment when
    the sound is steady (six loud frames in a row in every loud row) or just starting to fall
    (the total frame energy drops by more than 15 %), never over silence.

    Threads: construction, prepare and the held-spectrum install/export run while no analysis
    runs (message thread before audio, or the audio thread between blocks). Per block, on the
    audio thread: setHold, then pushInput for rows 0..7 (different rows may run at the same time
    on different real-time workers: each touches only its own ring, transform, scratch, counters
    and bins), then finishBlock. prepare allocates; nothing else allocates, locks or frees. */
class SpectralHold
{
public:
    static constexpr int numRows = SpectrumSet::numRows;
    static constexpr int fftOrder = 11;
    static constexpr int frameSize = 1 << fftOrder; // 2048
    static constexpr int numBins = SpectrumSet::numBins;
    static constexpr int hop = 512;
    static constexpr int loudFramesToSettle = 6;
    static constexpr double loudFrameEnergy = 4.194304e-6;  // one row's frame energy counted as loud
    static constexpr double presentEnergy = 3.3554432e-5;   // total frame energy worth freezing

    SpectralHold();
    ~SpectralHold();

    /** Message thread, audio stopped. Creates the transforms, sizes both sets (zeroed, live
        not held, held held), resets the rows and drops any held spectrum. Allocates. */
    void prepare (double sampleRate);

    /** Returns every row to filling (no frame until 2,048 new samples). Both sets stay. */
    void reset() noexcept;

    /** Audio thread, once per block before the rows: clears the new-frame flags; a new request
        freezes at once when the live spectrum is ready and energetic, else waits for
        finishBlock; a withdrawn request releases the held spectrum (it stays stored). */
    void setHold (bool on) noexcept;

    /** Appends n samples of channels 2·row and 2·row + 1 of `input` (silence when null,
        non-finite samples as 0) to the row's ring and analyses a frame at every 512th sample
        once the ring is full. Real-time workers, one row per thread. */
    void pushInput (int row, const juce::AudioBuffer<float>* input, int numSamples) noexcept;

    /** Audio thread, after all rows of the block: readiness, stability, the live set's
        generation and the freeze. Returns whether the total frame energy fell (> 15 %). */
    bool finishBlock() noexcept;

    // Readers (audio thread, between blocks).
    bool isReady() const noexcept          { return ready; }
    bool isStable() const noexcept         { return stable; }
    bool hasHeldSpectrum() const noexcept  { return heldValid; }
    bool isFrozen() const noexcept         { return frozen; }
    bool isHoldRequested() const noexcept  { return holdRequested; }
    /** A held spectrum exists and is in use. */
    bool isHoldEngaged() const noexcept    { return heldValid && frozen; }
    const SpectrumSet& getLiveSet() const noexcept { return liveSet; }
    const SpectrumSet& getHeldSet() const noexcept { return heldSet; }
    /** The set the fish voice: the held one while engaged, else the live one once ready,
        else none. */
    const SpectrumSet* chosenSet() const noexcept;

    /** Installs a stored held spectrum (8,200 records, as an Evolve buffer carries them) with
        its frame stamp: the rows reset, the held set takes the records and the hold is engaged.
        Audio thread between blocks (or while no audio runs); copies, does not allocate. A record
        count other than 8,200 installs nothing and drops the held spectrum. */
    void installHeldSpectrum (const SpectralBin* records, size_t count, uint64_t frameStamp) noexcept;
    /** Marks the held spectrum not ready (nothing to install). */
    void dropHeldSpectrum() noexcept { heldValid = frozen = false; }

    double getSampleRate() const noexcept { return rate; }

    /** Where AVX-512 (F and DQ) exists, prepare puts the analysis' per-bin loop on it, eight
        bins at a time with the same results as the scalar loop (the arctangent, the library's
        in the scalar loop, is taken from a vector one only where that cannot change the stored
        frequency); false keeps the scalar loop (tests compare the two). While no analysis runs. */
    void setVectorBins (bool on) noexcept { vectorBins = on && SpectralHoldTransform::available(); }
    bool usesVectorBins() const noexcept { return vectorBins; }

private:
    void analyseFrame (int row) noexcept;
    void freeze() noexcept;

    float* ring (int row, int ch) noexcept { return rings.data() + ((size_t) row * 2 + (size_t) ch) * frameSize; }

    std::array<std::unique_ptr<juce::dsp::FFT>, numRows> ffts;
    std::vector<float> rings;        // [8][2][2048]
    std::vector<float> previousRe;   // [8][2][1025]
    std::vector<float> previousIm;
    std::vector<float> window;       // periodic Hann, 2048
    std::vector<float> scratch;      // [8][4096]
    std::vector<float> transformWork; // [8][4096] for the hold's own transform
    bool ownTransform = false;       // SpectralHoldTransform (the framework's FFT to the bit), where it runs
    bool vectorBins = false;         // the AVX-512 per-bin analysis (set by prepare)
    SpectrumSet liveSet, heldSet;

    std::array<int32_t, numRows> writePositions {}, fillCounts {}, hopCountdowns {}, loudFrames {};
    std::array<bool, numRows> hasFrame {}, newFrame {};
    std::array<double, numRows> frameEnergies {};

    bool stable = false, ready = false, heldValid = false, frozen = false, holdRequested = false, energyPresent = false;
    double rate = 48000.0;
    double previousTotalEnergy = 0.0;
};
