#pragma once

#include "engine/SimdFFT.h"
#include "engine/VectorKernels.h"
#include "evolve/SpectralHold.h"
#include "platform/ZeroPageBlock.h"

#include <algorithm>
#include <array>
#include <cstdint>

/** Turns a spectrum of the spectral hold into one fish's audio: every 512 samples it mixes the
    eight rows of the spectrum by the fish's corner weights, smooths magnitudes, frequencies and
    phases over time, transposes the spectrum by the fish's pitch with phase-locked peak
    shifting (each peak's region of bins moves with it, spread over neighbouring bins by an
    8-tap Lanczos kernel), bounds the output gain to 2 and overlap-adds the inverse transform
    (the program's SimdFFT, unscaled, scaled by 1/N here) into an output ring read one sample
    at a time.

    Its rings and spectra (about 98 KB) live in fresh zero pages (ZeroPageBlock): a voice
    that never runs takes no resident memory for them. The first write faults each page in;
    where a real-time thread will run the voice, makeResident() must come first. Each voice
    has its own transform object (under 1 KB: the transform writes its own state, and a fish's
    voices run on whichever worker renders its row), transforming in place in the voice's
    transform buffer with 16 KB of the caller's stack as scratch; the transform's plan and the
    synthesis window are shared by every voice of the process.

    Each fish holds two: the first voices the capture analyser's spectrum, the second the live
    analyser's. Identities (fish index, or fish index + 256) stagger the voices' hops and
    vibrato phases.

    Threads: prepare (maps the zero pages) where no audio runs; makeResident on any ordinary
    thread while the voice lives; everything else on the fish's row worker: no allocation, no
    lock, no free. The spectrum set is only read, while no analysis runs. */
class SpectralVoice
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int frameSize = 1 << fftOrder;  // 2048
    static constexpr int numBins = frameSize / 2 + 1;
    static constexpr int hop = 512;
    static constexpr int warmUpSamples = 2560;       // five hops: the overlap-add has filled

    struct StereoSample
    {
        float left = 0.0f, right = 0.0f;
    };

    SpectralVoice() noexcept = default;

    /** Rate and identity, fresh zero pages for the rings and spectra and the voice's
        transform (allocates; throws std::bad_alloc when the system refuses them), then reset.
        Builds the shared sine, Lanczos, window and transform tables if no one has yet. */
    void prepare (double sampleRate, int identity);

    /** Faults the rings and spectra in without changing them, so that a real-time thread
        never takes a page fault on them. May block in the kernel; not for the audio thread. */
    void makeResident() const noexcept { memory.populate(); }
    const ZeroPageBlock& getMemory() const noexcept { return memory; }

    /** Silent and unstarted: rings, spectra and smoothing cleared, phasors (1, 0), warm-up 0,
        the first hop staggered to 512 + (37 × identity) mod 512 samples. Touches the rings and
        spectra only when a frame has been made since they were last clear. */
    void reset() noexcept;

    /** One frame from `set` with the eight corner weights (ignored for a single-row set), the
        transposition pitch (ratio), chorus depth 0..1 (vibrato of ±0.4 % at 1), collapse
        (halves the ratio per unit; the ratio stays in 0.125..4) and the decay in seconds (the
        magnitudes' release and, for a held set, the one smoothing time). A spectrum without
        peaks (silence, zero weights) clears the next output sample and makes no frame. */
    void synthesiseFrame (const SpectrumSet& set, const float weights[8], float pitch, float chorus, float collapse,
                          float decaySeconds) noexcept;

    /** Takes and clears the output pair at the ring position and advances the position. */
    StereoSample takeSample() noexcept
    {
        auto& rings = buffers->rings;
        StereoSample out { rings[0][(size_t) position], rings[1][(size_t) position] };
        rings[0][(size_t) position] = rings[1][(size_t) position] = 0.0f;
        position = (position + 1) & (frameSize - 1);
        return out;
    }

    /** Counts one sample of a present spectrum: the warm-up (saturating) and the hop. True when
        a frame is due now. */
    bool countSample() noexcept
    {
        warmUp = std::min (warmUp + 1, warmUpSamples);
        if (--hopCountdown < 1)
        {
            hopCountdown = hop;
            return true;
        }
        return false;
    }

    /** One sample as the fish row runs the voice: take the output sample, then, when a
        spectrum is present (set not null), count it and synthesise a frame at the hop. */
    StereoSample next (const SpectrumSet* set, const float weights[8], float pitch, float chorus, float collapse,
                       float decaySeconds) noexcept
    {
        const auto out = takeSample();
        if (set != nullptr && countSample())
            synthesiseFrame (*set, weights, pitch, chorus, collapse, decaySeconds);
        return out;
    }

    /** The code for these processor features: with AVX-512 (F and DQ) the per-bin loops
        (smoothing, peak search, transposition, phase locking, the Lanczos spread) run their
        hand-written AVX-512 twins, with AVX2 alone the smoothing its AVX2 form (the AVX-512 one's
        body at half the width); the row mix, the gain and the overlap-add run the copy compiled
        for AVX-512F, AVX2 or plain SSE; the transform as SimdFFT::useKernelsFor. All give the
        same bits. prepare takes KernelCpuFeatures::current(). Any thread while no frame runs. */
    void useKernelsFor (const KernelCpuFeatures& features) noexcept;

    /** Whether the per-bin loops run their AVX-512 twins. */
    bool usesVectorBins() const noexcept { return vectorBins; }
    /** The copy of the row mix, gain and overlap-add loops in use: 0 SSE, 1 AVX2, 2 AVX-512F. */
    int getBinLoopCopy() const noexcept { return binLoopCopy; }
    /** Whether the smoothing runs its AVX2 form (AVX2 without AVX-512). */
    bool usesAvx2Smoothing() const noexcept { return avx2Bins; }

    bool hasStarted() const noexcept { return started; }
    bool isWarm() const noexcept { return warmUp >= warmUpSamples; }
    int getWarmUp() const noexcept { return warmUp; }
    int getIdentity() const noexcept { return identity; }

private:
    struct Phasor
    {
        float re, im;
    };
    static constexpr Phasor unitPhasor { 1.0f, 0.0f };

    /** The in-place transform's buffer: N + 2 floats, rounded up to whole 64-byte lines. */
    static constexpr int transformFloats = frameSize + 16;

    /** Everything per voice that is large; all zeros is the cleared state (the phasors, whose
        cleared value is (1, 0), are set by the first frame after a reset instead). */
    struct Buffers
    {
        std::array<std::array<float, frameSize>, 2> rings;
        alignas (64) std::array<float, transformFloats> transform;
        std::array<std::array<float, numBins>, 2> magnitudes;
        std::array<std::array<Phasor, numBins>, 2> smoothedPhasors;
        std::array<Phasor, numBins> synthesisPhasors;
        std::array<std::array<Phasor, numBins>, 2> outputSpectra;
        std::array<float, numBins> smoothedFrequencies;
        std::array<float, numBins> mixedPower;
        std::array<int32_t, numBins> owners;
        std::array<int32_t, numBins> peaks;
        std::array<int32_t, numBins> wholeShifts;
        std::array<int32_t, numBins> fractionalShifts;
    };

    ZeroPageBlock memory;
    Buffers* buffers = nullptr;     // in memory once prepared
    SimdFFTHolder fft;              // its data and spare buffer: buffers->transform
    const float* window = nullptr;  // the shared synthesis window
    bool written = false;           // a frame has written the buffers since they were clear
    bool phasorsPending = false;    // the phasors still hold the zeros, not (1, 0)
    int32_t position = 0;
    int32_t hopCountdown = hop;
    int32_t warmUp = 0;
    int32_t identity = 0;
    double rate = 48000.0;
    double time = 0.0;
    bool started = false;
    bool vectorBins = false;        // the AVX-512 bin loops (set by prepare)
    int binLoopCopy = 0;            // index of the loops' copy for the features chosen
    bool avx2Bins = false;          // the AVX2 smoothing (set by prepare)
};
