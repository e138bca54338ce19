/*
 * Detects which instruction-set levels the running processor offers and lets an environment
 * variable cap them. processor() queries the framework once, plus the processor's own
 * identification for the rest of x86-64-v3. current() applies the cap to that result once, and
 * describeCurrent() builds a one-time text from both. Each result is held in a function-local
 * static, so the environment is read on first call only and later changes to it are ignored.
 */
#include "engine/KernelCpuFeatures.h"

#include <cpuid.h>
#include <cstdio>
#include <string>
#include <cstdlib>
#include <cstring>
#include <juce_core/juce_core.h>

namespace
{
// The rest of x86-64-v3 beside AVX2 and FMA, from the processor's own identification (the
// framework reports none of them).
bool hasRestOfX86_64V3() noexcept
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Each __get_cpuid call returns 0 when the processor does not report that leaf; any such leaf
    // makes the whole check false.
    if (__get_cpuid (1, &a, &b, &c, &d) == 0)
        return false;
    const bool movbe = (c & (1u << 22)) != 0, f16c = (c & (1u << 29)) != 0;
    if (__get_cpuid_count (7, 0, &a, &b, &c, &d) == 0)
        return false;
    const bool bmi1 = (b & (1u << 3)) != 0, bmi2 = (b & (1u << 8)) != 0;
    if (__get_cpuid (0x80000001u, &a, &b, &c, &d) == 0)
        return false;
    const bool lzcnt = (c & (1u << 5)) != 0;
    return movbe && f16c && bmi1 && bmi2 && lzcnt;
}
} // namespace

KernelCpuFeatures KernelCpuFeatures::processor() noexcept
{
    static const KernelCpuFeatures features = []
    {
        KernelCpuFeatures f;
        f.avx2 = juce::SystemStats::hasAVX2();
        f.avx512f = juce::SystemStats::hasAVX512F();
        f.avx512dq = juce::SystemStats::hasAVX512DQ();
        f.avx = juce::SystemStats::hasAVX();
        // x86_64_v3 needs AVX2, FMA3 and all five extra flags together.
        f.x86_64_v3 = f.avx2 && juce::SystemStats::hasFMA3() && hasRestOfX86_64V3();
        f.avx512vl = juce::SystemStats::hasAVX512VL();
        return f;
    }();
    return features;
}

KernelCpuFeatures KernelCpuFeatures::current() noexcept
{
    static const KernelCpuFeatures features = processor().cappedAt (std::getenv ("KESTRIMON_CPU_LEVEL"));
    return features;
}

KernelCpuFeatures KernelCpuFeatures::cappedAt (const char* level) const noexcept
{
    if (level == nullptr)
        return *this;

    auto f = *this;
    // Only the exact strings "avx2" and "sse" cap anything; any other value leaves the features as
    // detected.
    const bool avx2Cap = std::strcmp (level, "avx2") == 0, sseCap = std::strcmp (level, "sse") == 0;
    // Both caps drop all three AVX-512 flags; "sse" also drops AVX, AVX2 and x86-64-v3, so
    // levelName then gives "sse".
    if (avx2Cap || sseCap)
        f.avx512f = f.avx512dq = f.avx512vl = false;
    if (sseCap)
        f.avx = f.avx2 = f.x86_64_v3 = false;
    return f;
}

const char* KernelCpuFeatures::levelName() const noexcept
{
    // AVX-512F alone is enough for "avx512", whatever DQ and VL say.
    if (avx512f)
        return "avx512";
    if (avx2)
        return "avx2";
    return avx ? "avx" : "sse";
}

const char* KernelCpuFeatures::describeCurrent() noexcept
{
    static const auto text = []
    {
        const auto now = current(), own = processor();
        const char* cap = std::getenv ("KESTRIMON_CPU_LEVEL");
        char line[160] = {};
        // %.40s bounds the echoed variable so the whole line fits the 160-byte buffer.
        if (cap != nullptr && *cap != 0)
            std::snprintf (line, sizeof (line), "%s (KESTRIMON_CPU_LEVEL=%.40s; processor %s)", now.levelName(), cap,
                           own.levelName());
        else
            std::snprintf (line, sizeof (line), "%s (processor's own)", now.levelName());
        return std::string (line);
    }();
    // The pointer stays valid for the rest of the process because text is static.
    return text.c_str();
}

bool KernelCpuFeatures::operator== (const KernelCpuFeatures& o) const noexcept
{
    return avx2 == o.avx2 && avx512f == o.avx512f && avx512dq == o.avx512dq && avx == o.avx && x86_64_v3 == o.x86_64_v3
           && avx512vl == o.avx512vl;
}
