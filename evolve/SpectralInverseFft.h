#pragma once

#include <array>
#include <complex>

/** The inverse real transform of 2,048 points that the spectral voices run once per hop.

    It does the framework's fallback transform (juce::dsp::FFT of order 11 on this platform)
    operation for operation, so its output is bit-identical to performRealOnlyInverseTransform,
    but it keeps one immutable twiddle table for the whole process instead of one per voice
    (512 voices per instance), and it takes no lock: the framework's transform serialises
    every call on a spin lock of its own, which workers sharing one object would contend on.

    Threads: get() builds the table on its first call (allocates once per process; call it
    where no audio runs). perform may then run on any number of threads at once: it only reads
    the table, allocates nothing and uses 16 KB of the caller's stack. */
class SpectralInverseFft
{
public:
    static constexpr int order = 11;
    static constexpr int size = 1 << order;

    static const SpectralInverseFft& get();

    /** d[0..size + 2): bins 0..size/2 as (re, im) pairs; d[0..2·size) is working space. On
        return d[0..size) holds the real signal scaled by 1/size. */
    void performRealOnlyInverse (float* d) const noexcept;

private:
    using Complex = std::complex<float>;
    struct Factor
    {
        int radix = 1, length = 1;
    };

    SpectralInverseFft();

    void perform (const Complex* input, Complex* output, int stride, int strideIn, const Factor* factor) const noexcept;
    void butterfly2 (Complex* data, int stride, int length) const noexcept;
    void butterfly4 (Complex* data, int stride, int length) const noexcept;

    Factor factors[32];
    std::array<Complex, size> twiddles {};
};
