#pragma once

#include "core/LinearSmoother.h"
#include "engine/SimdFFT.h"
#include "platform/ZeroPageBlock.h"

#include <cstdint>

/** The wash of one fish voice: a spectral smear that keeps the voice's smoothed magnitude
    spectrum and lets every bin's phase drift at random, overlap-added at a hop of 256 over
    1024-point Hann frames, and crossfaded in by the smoothed wash amount.

    The 256 voices' processors are staggered (position (37·fish) mod 256) so they do not all
    transform in the same sample, and a processor whose amount and target are both 0 stops
    transforming (its output ring drains to silence within 1024 samples, after which the ring is
    left alone until the next frame).

    Its rings, spectra and the transform's work buffers (about 37 KB) live in fresh zero pages
    (ZeroPageBlock), so a voice that never runs keeps them out of resident memory; where a
    real-time thread will run it, makeResident comes first. The transform allocates nothing of
    its own, and the window is shared by every processor of the process.

    Threads: prepare on the message thread with audio stopped (allocates the transform and
    the pages); makeResident on any ordinary thread; reset and process on the row that renders
    the fish: no allocation, no lock. */
class WashProcessor
{
public:
    static constexpr int frameSize = 1024;
    static constexpr int hop = 256;
    static constexpr int bins = frameSize / 2 + 1;

    /** Allocates fresh zeroed rings and a transform that works in them, seeds the phase noise
        for `fish`, then staggers the hop. */
    void prepare (double rate, int fish);
    /** The same, choosing the spectral loop's form: AVX2 where allowed and the processor has it
        (both forms give the same bits). */
    void prepare (double rate, int fish, bool allowAvx2);
    bool usesAvx2() const noexcept { return useAvx2; }
    /** Faults the rings and spectra in without changing them. Not for the audio thread. */
    void makeResident() const noexcept { memory.populate(); }
    const ZeroPageBlock& getMemory() const noexcept { return memory; }
    /** Rings, spectrum and phases to 0 (the output ring drained), position 0, countdown 256. */
    void reset() noexcept;
    /** reset, then the fish's stagger. */
    void resetStaggered() noexcept;

    /** The block's target amount w (0..1): the smoother's target and the frame's smoothing. */
    void setTarget (float w) noexcept
    {
        target = w;
        amount.setTargetValue (w);
    }

    /** One stereo sample in place. */
    void process (float& left, float& right) noexcept
    {
        const float g = amount.getNextValue();
        auto& inputRing = buffers->inputRing;
        // The ring's frames were last written a block or more ago and have left the
        // first-level cache: ask for the ones a few samples on now.
        const int ahead = (position + prefetchSamples) & (frameSize - 1);
        __builtin_prefetch (&inputRing[0][ahead], 1, 3);
        __builtin_prefetch (&inputRing[1][ahead], 1, 3);
        inputRing[0][position] = left;
        inputRing[1][position] = right;
        // A drained output ring holds only the zeros its reads left behind: a resting wash
        // mixes in those zeros without touching the ring, and keeps its input ring filled so
        // a wash turned up again hears the last frame's worth of input.
        float wetL = 0.0f, wetR = 0.0f;
        if (drainedSamples < frameSize)
        {
            auto& outputRing = buffers->outputRing;
            __builtin_prefetch (&outputRing[0][ahead], 1, 3);
            __builtin_prefetch (&outputRing[1][ahead], 1, 3);
            wetL = outputRing[0][position];
            wetR = outputRing[1][position];
            outputRing[0][position] = 0.0f;
            outputRing[1][position] = 0.0f;
            ++drainedSamples;
        }
        position = (position + 1) & (frameSize - 1);
        left += g * (wetL - left);
        right += g * (wetR - right);
        if (countdown-- == 1)
        {
            countdown = hop;
            if (g > 1e-6f || target > 0.0f)
                processFrame();
        }
    }

    /** One spectral frame for both channels: it adds into the whole output ring, which then
        takes frameSize samples to drain. */
    void processFrame() noexcept;

    LinearSmoother amount { 0.0f };   // floor (0.1·rate) steps
    bool fastRamp = false;

    int getPosition() const noexcept { return position; }
    int getCountdown() const noexcept { return countdown; }

private:
    static constexpr int prefetchSamples = 32; // two cache lines ahead

    /** All zeros is the cleared state. */
    struct Buffers
    {
        alignas (16) float inputRing[2][frameSize];
        alignas (16) float outputRing[2][frameSize];
        float power[2][bins];
        float phase[2][bins];
        alignas (64) float buffer[frameSize + 2];
        alignas (16) float scratch[2][frameSize + 4]; // the in-place transforms' work rows
    };

    /** The fish's phase seed and hop stagger, leaving the buffers as they are. */
    void stagger() noexcept;

    /** One channel's bins: the smoothed power p, the drifting phase ph and the spectrum
        rebuilt in buffer from them, with b the power's smoothing. The AVX2 form does bins
        0..511 eight at a time with the same operations in the same order, and the last one as
        the baseline does. */
    void rebuildBins (float* p, float* ph, float b) noexcept;
    void rebuildBinsAvx2 (float* p, float* ph, float b) noexcept;

    SimdFFTHolder fft;
    ZeroPageBlock memory;
    Buffers* buffers = nullptr;     // in memory once prepared
    const float* window = nullptr;  // the shared periodic Hann window
    int32_t position = 0;
    int32_t countdown = hop;
    int32_t drainedSamples = frameSize; // positions read and zeroed since the last frame, up to frameSize
    uint32_t seed = 357937u;
    uint32_t state = 357937u;
    int staggerSamples = 0;
    double rate = 48000.0;
    float target = 0.0f;
    bool useAvx2 = false;
};
