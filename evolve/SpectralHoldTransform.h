#pragma once

#include <cstdint>
#include <vector>

/** The spectral hold's forward transform of 2048 real samples: the framework's fallback FFT
    (juce::dsp::FFT::performRealOnlyForwardTransform on this platform) to the bit, faster.

    The hold's frequencies feed the voices' phase accumulators and peak picking, so a transform
    that rounds otherwise, however slightly, moves the Spectral engine's output far more than a
    low bit (see SpectralHoldTest). This one does the framework's operations on the same values:
    its twiddle table built by the same formulas, its factor order (radix 4 five times, then
    radix 2), its decimation-in-time data order and its complex products (re·re − im·im,
    re·im + im·re, no fused multiply-adds); only breadth first instead of depth first, eight
    complex values per AVX-512 vector. Outputs agree bit for bit for finite results (the
    framework's complex product takes a slower library path only when a product is NaN in both
    parts, i.e. for overflowing inputs).

    Without AVX-512 (F and DQ) available() is false and the hold keeps the framework's
    transform. Tables: built on first use (allocates once per process; prepare calls tables()
    before audio runs), then read-only. forward() is real-time safe: no allocation, lock or
    system call (the framework's fallback takes a spin lock per transform). */
class SpectralHoldTransform
{
public:
    static constexpr int size = 2048;

    /** Whether this processor runs the transform (AVX-512 F and DQ). */
    static bool available() noexcept;

    /** The shared tables; builds them on first call (allocates; not for the audio thread). */
    struct Tables
    {
        std::vector<int32_t> order;  // input sample of each leaf position (decimation in time)
        std::vector<float> twiddles; // 2·size floats: the framework's forward twiddle table
        // Per radix-4 pass, the twiddles of its three products per column, as (re, im) pairs.
        std::vector<float> passTwiddles[5][3];
    };
    static const Tables& tables();

    /** `data`: 2·size floats, the first `size` real samples in; all `size` complex bins out,
        interleaved (re, im), as the framework's real-only forward transform leaves them.
        `work`: 2·size floats of scratch. Only where available(). */
    static void forward (float* data, float* work) noexcept;
};
