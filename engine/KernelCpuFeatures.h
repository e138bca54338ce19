#pragma once

/**
    The processor features that choose the plug-in's vector code: the one decision every kernel
    selection, every per-target copy of a loop and every wide path consults.

    KESTRIMON_CPU_LEVEL in the environment caps them at a level: "avx2" leaves out AVX-512,
    "sse" leaves out AVX as well (the plain SSE2 encoding an x86-64 processor without AVX runs);
    "avx512", unset, empty or any other value: the processor's own features. A cap never adds a
    feature the processor lacks. With a cap, the plug-in, the tests, the benchmarks and the
    tools take the same code a processor of that level takes alone, so that path can be
    measured and tested on a newer processor.
*/
struct KernelCpuFeatures
{
    bool avx2 = false;
    bool avx512f = false;
    bool avx512dq = false;
    bool avx = false;        // the VEX encoding of 128-bit code
    bool x86_64_v3 = false;  // all a copy built for arch=x86-64-v3 may use: AVX2, FMA, BMI1/2, F16C, LZCNT, MOVBE
    bool avx512vl = false;

    /** The running processor's features capped at KESTRIMON_CPU_LEVEL. Determined once per
        process, on first call (any thread; allocates nothing after that), so every object of
        the process chooses alike. */
    static KernelCpuFeatures current() noexcept;

    /** The running processor's features, without the cap (determined once per process). */
    static KernelCpuFeatures processor() noexcept;

    /** These features with every level above the one named left out ("avx512", "avx2", "sse";
        nullptr, an empty or an unknown name: unchanged). */
    KernelCpuFeatures cappedAt (const char* level) const noexcept;

    /** The widest level these features reach: "avx512" (AVX-512F), "avx2", "avx" or "sse". */
    const char* levelName() const noexcept;

    /** One line for reports: the level the code runs at, with the processor's own level and
        the cap when one applies ("avx2 (KESTRIMON_CPU_LEVEL=avx2; processor avx512)"). */
    static const char* describeCurrent() noexcept;

    bool operator== (const KernelCpuFeatures& other) const noexcept;
    bool operator!= (const KernelCpuFeatures& other) const noexcept { return ! (*this == other); }
};
