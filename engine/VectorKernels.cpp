/*
 * Numeric kernels for audio DSP, each in SSE, AVX2 and AVX-512 variants plus a portable scalar
 * twin: plain and paired dot products, complex multiply-accumulate over split real/imaginary
 * spectra (one product or a list of them), conversion between interleaved complex pairs and split
 * arrays, an eight-band weighted dot product for two channels, and a two-factor bilinear
 * crossfade. KernelCpuFeatures::current detects the CPU once, optionally lowered by the
 * KESTRIMON_CPU_LEVEL environment variable. Each select function then maps those features through
 * pick to one variant's function pointer. Callers keep that pointer and call it directly, so the
 * CPU check is not repeated per call.
 */
#include "engine/VectorKernels.h"

// GCC 12's AVX-512 intrinsics pass _mm512_undefined_ps() as the ignored merge source of
// unmasked operations, which -Wuninitialized reports at every use.
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#include <juce_core/juce_core.h>
#include <cstdlib>
#include <cstring>

// Per-function target attributes let the compiler emit AVX2 instructions inside these functions
// only, while the rest of the translation unit stays at the baseline; whether such code ever runs
// is decided solely by the selectors below.
#define KESTRIMON_TARGET_AVX2 __attribute__ ((target ("avx2")))
// The AVX-512 variants also enable FMA, which only the weighted band kernel uses (through
// _mm512_fmadd_ps); the complex kernels keep separate multiplies and adds.
#define KESTRIMON_TARGET_AVX512 __attribute__ ((target ("avx512f,avx512dq,fma")))

namespace
{
// Band weights below this skip the band entirely in every weighted band variant: its samples are
// not read and it adds nothing, rather than a tiny weighted contribution.
constexpr float bandWeightFloor = 1.0e-4f;

// Horizontal sums in registers, lanes added as (l0 + l2) + (l1 + l3) after folding wider
// registers in half.
inline float sumLanesSse (__m128 v) noexcept
{
    // t holds l0 + l2 and l1 + l3 in its two low lanes; the shuffle brings lane 1 down so the
    // final add_ss gives (l0 + l2) + (l1 + l3).
    const __m128 t = _mm_add_ps (v, _mm_movehl_ps (v, v));
    return _mm_cvtss_f32 (_mm_add_ss (t, _mm_shuffle_ps (t, t, 1)));
}

KESTRIMON_TARGET_AVX2 inline float sumLanesAvx2 (__m256 v) noexcept
{
    // Adds the upper 128-bit half onto the lower one lane by lane, then finishes exactly like the
    // SSE sum.
    const __m128 s = _mm_add_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
    const __m128 t = _mm_add_ps (s, _mm_movehl_ps (s, s));
    return _mm_cvtss_f32 (_mm_add_ss (t, _mm_shuffle_ps (t, t, 1)));
}

KESTRIMON_TARGET_AVX512 inline float sumLanesAvx512 (__m512 v) noexcept
{
    // 0x4E swaps the 256-bit halves, so each 128-bit block j becomes block j plus block j + 2 (mod
    // 4); 0xB1 then swaps neighbouring blocks, leaving the sum of all four blocks in block 0 for
    // the 4-lane fold.
    const __m512 a = _mm512_add_ps (v, _mm512_shuffle_f32x4 (v, v, 0x4E));
    const __m512 b = _mm512_add_ps (a, _mm512_shuffle_f32x4 (a, a, 0xB1));
    const __m128 s = _mm512_castps512_ps128 (b);
    const __m128 t = _mm_add_ps (s, _mm_movehl_ps (s, s));
    return _mm_cvtss_f32 (_mm_add_ss (t, _mm_shuffle_ps (t, t, 1)));
}
} // namespace

//==============================================================================
KernelCpuFeatures KernelCpuFeatures::current() noexcept
{
    // A function-local static, so detection and capping run once, on the first call, with
    // thread-safe initialisation guaranteed by the language; later changes to the environment
    // variable have no effect.
    static const KernelCpuFeatures features = []
    {
        KernelCpuFeatures f;
        f.avx2 = juce::SystemStats::hasAVX2();
        f.avx512f = juce::SystemStats::hasAVX512F();
        f.avx512dq = juce::SystemStats::hasAVX512DQ();
        // The cap is applied to the detected flags, so the variable can only lower the chosen
        // level, never enable instructions the CPU lacks.
        return f.cappedAt (std::getenv ("KESTRIMON_CPU_LEVEL"));
    }();
    return features;
}

// Null means no cap. Only the exact strings avx2 and sse change anything; any other value returns
// the features unchanged. Flags are only ever cleared, so capping at avx2 on an SSE-only CPU still
// yields SSE.
KernelCpuFeatures KernelCpuFeatures::cappedAt (const char* level) const noexcept
{
    if (level == nullptr)
        return *this;

    auto f = *this;
    if (std::strcmp (level, "avx2") == 0)
    {
        f.avx512f = f.avx512dq = false;
    }
    else if (std::strcmp (level, "sse") == 0)
    {
        f.avx2 = f.avx512f = f.avx512dq = false;
    }
    return f;
}

namespace
{
enum class KernelLevel { sse, avx2, avx512 };

KernelLevel levelFor (KernelCpuFeatures f) noexcept
{
    // AVX-512 is chosen only when both F and DQ are present; a CPU with F alone falls back to AVX2
    // if it has that, otherwise to SSE.
    if (f.avx512f && f.avx512dq)
        return KernelLevel::avx512;
    if (f.avx2)
        return KernelLevel::avx2;
    return KernelLevel::sse;
}

template <typename Fn>
Fn pick (KernelCpuFeatures f, Fn sse, Fn avx2, Fn avx512) noexcept
{
    // The sse case breaks out of the switch, so the final return serves it.
    switch (levelFor (f))
    {
        case KernelLevel::avx512: return avx512;
        case KernelLevel::avx2:   return avx2;
        case KernelLevel::sse:    break;
    }
    return sse;
}
} // namespace

DotKernel selectDotKernel (KernelCpuFeatures f) noexcept
{
    // Each selector passes its variants to pick in the same sse, avx2, avx512 order; the scalar
    // twins are never returned by a selector.
    return pick<DotKernel> (f, dotProductSse, dotProductAvx2, dotProductAvx512);
}
DualDotKernel selectDualDotKernel (KernelCpuFeatures f) noexcept
{
    return pick<DualDotKernel> (f, dualDotProductSse, dualDotProductAvx2, dualDotProductAvx512);
}
ComplexMultiplyAccumulateKernel selectComplexMultiplyAccumulateKernel (KernelCpuFeatures f) noexcept
{
    return pick<ComplexMultiplyAccumulateKernel> (f, complexMultiplyAccumulateSse, complexMultiplyAccumulateAvx2,
                                                  complexMultiplyAccumulateAvx512);
}
ComplexMultiplyAccumulateTermsKernel selectComplexMultiplyAccumulateTermsKernel (KernelCpuFeatures f) noexcept
{
    return pick<ComplexMultiplyAccumulateTermsKernel> (f, complexMultiplyAccumulateTermsSse, complexMultiplyAccumulateTermsAvx2,
                                                       complexMultiplyAccumulateTermsAvx512);
}
SplitComplexKernel selectSplitComplexKernel (KernelCpuFeatures f) noexcept
{
    return pick<SplitComplexKernel> (f, splitComplexSse, splitComplexAvx2, splitComplexAvx512);
}
InterleaveComplexKernel selectInterleaveComplexKernel (KernelCpuFeatures f) noexcept
{
    return pick<InterleaveComplexKernel> (f, interleaveComplexSse, interleaveComplexAvx2, interleaveComplexAvx512);
}
WeightedBandDotKernel selectWeightedBandDotKernel (KernelCpuFeatures f) noexcept
{
    return pick<WeightedBandDotKernel> (f, weightedBandDotSse, weightedBandDotAvx2, weightedBandDotAvx512);
}
CrossfadeKernel selectCrossfadeKernel (KernelCpuFeatures f) noexcept
{
    return pick<CrossfadeKernel> (f, twoFactorCrossfadeSse, twoFactorCrossfadeAvx2, twoFactorCrossfadeAvx512);
}

// The overloads without arguments use the process-wide features from current(), including any
// KESTRIMON_CPU_LEVEL cap.
DotKernel selectDotKernel() noexcept                 { return selectDotKernel (KernelCpuFeatures::current()); }
DualDotKernel selectDualDotKernel() noexcept         { return selectDualDotKernel (KernelCpuFeatures::current()); }
ComplexMultiplyAccumulateKernel selectComplexMultiplyAccumulateKernel() noexcept
{
    return selectComplexMultiplyAccumulateKernel (KernelCpuFeatures::current());
}
ComplexMultiplyAccumulateTermsKernel selectComplexMultiplyAccumulateTermsKernel() noexcept
{
    return selectComplexMultiplyAccumulateTermsKernel (KernelCpuFeatures::current());
}
SplitComplexKernel selectSplitComplexKernel() noexcept { return selectSplitComplexKernel (KernelCpuFeatures::current()); }
InterleaveComplexKernel selectInterleaveComplexKernel() noexcept
{
    return selectInterleaveComplexKernel (KernelCpuFeatures::current());
}
WeightedBandDotKernel selectWeightedBandDotKernel() noexcept { return selectWeightedBandDotKernel (KernelCpuFeatures::current()); }
CrossfadeKernel selectCrossfadeKernel() noexcept     { return selectCrossfadeKernel (KernelCpuFeatures::current()); }

//==============================================================================
// Dot product

float dotProductScalar (const float* a, const float* b, int n) noexcept
{
    // Mirrors the SSE order: four 4-lane accumulators over groups of 16.
    float acc[4][4] = {};
    int i = 0;
    // Only full groups of 16 are handled here. acc[q][l] plays the role of lane l of SSE
    // accumulator q, so each partial sum sees the same additions in the same order.
    for (; i + 16 <= n; i += 16)
        for (int q = 0; q < 4; ++q)
            for (int l = 0; l < 4; ++l)
                acc[q][l] = acc[q][l] + a[i + 4 * q + l] * b[i + 4 * q + l];
    float s[4];
    // Combines the accumulators lane by lane as ((1 + 0) + 2) + 3, the order the SSE variant uses,
    // then combines the lanes as (0 + 2) + (1 + 3), like sumLanesSse.
    for (int l = 0; l < 4; ++l)
        s[l] = ((acc[1][l] + acc[0][l]) + acc[2][l]) + acc[3][l];
    float sum = (s[0] + s[2]) + (s[1] + s[3]);
    // Leftover elements are added one at a time after the grouped sum. For n = 20: one group of
    // 16, then elements 16 to 19. For n < 16 everything goes through this loop, and n <= 0 returns
    // 0.
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

float dotProductSse (const float* a, const float* b, int n) noexcept
{
    __m128 acc0 = _mm_setzero_ps(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    int i = 0;
    // Four independent accumulators, each covering four of the 16 elements per step, so
    // consecutive adds do not wait on each other.
    for (; i + 16 <= n; i += 16)
    {
        acc0 = _mm_add_ps (acc0, _mm_mul_ps (_mm_loadu_ps (a + i), _mm_loadu_ps (b + i)));
        acc1 = _mm_add_ps (acc1, _mm_mul_ps (_mm_loadu_ps (a + i + 4), _mm_loadu_ps (b + i + 4)));
        acc2 = _mm_add_ps (acc2, _mm_mul_ps (_mm_loadu_ps (a + i + 8), _mm_loadu_ps (b + i + 8)));
        acc3 = _mm_add_ps (acc3, _mm_mul_ps (_mm_loadu_ps (a + i + 12), _mm_loadu_ps (b + i + 12)));
    }
    // The accumulators are combined before the horizontal sum; the tail is then added
    // sequentially.
    float sum = sumLanesSse (_mm_add_ps (_mm_add_ps (_mm_add_ps (acc1, acc0), acc2), acc3));
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

KESTRIMON_TARGET_AVX2 float dotProductAvx2 (const float* a, const float* b, int n) noexcept
{
    // Two 8-lane accumulators per 16 elements. The grouping of additions differs from the SSE and
    // scalar variants, so results can differ from theirs in the last bits.
    __m256 acc0 = _mm256_setzero_ps(), acc1 = acc0;
    int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        acc0 = _mm256_add_ps (acc0, _mm256_mul_ps (_mm256_loadu_ps (a + i), _mm256_loadu_ps (b + i)));
        acc1 = _mm256_add_ps (acc1, _mm256_mul_ps (_mm256_loadu_ps (a + i + 8), _mm256_loadu_ps (b + i + 8)));
    }
    float sum = sumLanesAvx2 (_mm256_add_ps (acc0, acc1));
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

KESTRIMON_TARGET_AVX512 float dotProductAvx512 (const float* a, const float* b, int n) noexcept
{
    __m512 acc = _mm512_setzero_ps();
    int i = 0;
    // One 16-lane accumulator and one load pair per 16 elements; the tail is the same sequential
    // loop as in the other variants.
    for (; i + 16 <= n; i += 16)
        acc = _mm512_add_ps (acc, _mm512_mul_ps (_mm512_loadu_ps (a + i), _mm512_loadu_ps (b + i)));
    float sum = sumLanesAvx512 (acc);
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

//==============================================================================
// Dual dot product

std::pair<float, float> dualDotProductScalar (const float* x1, const float* x2, const float* k, int n) noexcept
{
    // Each result is exactly the single dot product of that row computed by the same variant.
    return { dotProductScalar (x1, k, n), dotProductScalar (x2, k, n) };
}

std::pair<float, float> dualDotProductSse (const float* x1, const float* x2, const float* k, int n) noexcept
{
    return { dotProductSse (x1, k, n), dotProductSse (x2, k, n) };
}

KESTRIMON_TARGET_AVX2 std::pair<float, float> dualDotProductAvx2 (const float* x1, const float* x2, const float* k, int n) noexcept
{
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, b0 = a0, b1 = a0;
    int i = 0;
    // Each 16 elements of k are loaded once and used for both rows. Per row, the accumulators,
    // lane fold and tail match dotProductAvx2, so s1 and s2 equal two separate calls.
    for (; i + 16 <= n; i += 16)
    {
        const __m256 k0 = _mm256_loadu_ps (k + i), k1 = _mm256_loadu_ps (k + i + 8);
        a0 = _mm256_add_ps (a0, _mm256_mul_ps (_mm256_loadu_ps (x1 + i), k0));
        a1 = _mm256_add_ps (a1, _mm256_mul_ps (_mm256_loadu_ps (x1 + i + 8), k1));
        b0 = _mm256_add_ps (b0, _mm256_mul_ps (_mm256_loadu_ps (x2 + i), k0));
        b1 = _mm256_add_ps (b1, _mm256_mul_ps (_mm256_loadu_ps (x2 + i + 8), k1));
    }
    float s1 = sumLanesAvx2 (_mm256_add_ps (a0, a1));
    float s2 = sumLanesAvx2 (_mm256_add_ps (b0, b1));
    for (; i < n; ++i)
    {
        s1 += x1[i] * k[i];
        s2 += x2[i] * k[i];
    }
    return { s1, s2 };
}

KESTRIMON_TARGET_AVX512 std::pair<float, float> dualDotProductAvx512 (const float* x1, const float* x2, const float* k, int n) noexcept
{
    __m512 a = _mm512_setzero_ps(), b = a;
    int i = 0;
    // Same sharing of k for AVX-512; per row the operations match dotProductAvx512.
    for (; i + 16 <= n; i += 16)
    {
        const __m512 kk = _mm512_loadu_ps (k + i);
        a = _mm512_add_ps (a, _mm512_mul_ps (_mm512_loadu_ps (x1 + i), kk));
        b = _mm512_add_ps (b, _mm512_mul_ps (_mm512_loadu_ps (x2 + i), kk));
    }
    float s1 = sumLanesAvx512 (a);
    float s2 = sumLanesAvx512 (b);
    for (; i < n; ++i)
    {
        s1 += x1[i] * k[i];
        s2 += x2[i] * k[i];
    }
    return { s1, s2 };
}

//==============================================================================
// Complex multiply-accumulate: product first, then the scale, then the accumulation, in
// every variant, so all of them agree bit for bit.

void complexMultiplyAccumulateScalar (float* accRe, float* accIm, const float* aRe, const float* aIm,
                                      const float* bRe, const float* bIm, float scale, int n) noexcept
{
    // Forms the complex product (aRe + i aIm)(bRe + i bIm), multiplies it by scale, then adds it
    // to the accumulators; n <= 0 leaves them untouched.
    for (int i = 0; i < n; ++i)
    {
        const float re = aRe[i] * bRe[i] - aIm[i] * bIm[i];
        const float im = aIm[i] * bRe[i] + aRe[i] * bIm[i];
        accRe[i] = accRe[i] + re * scale;
        accIm[i] = accIm[i] + im * scale;
    }
}

void complexMultiplyAccumulateSse (float* accRe, float* accIm, const float* aRe, const float* aIm,
                                   const float* bRe, const float* bIm, float scale, int n) noexcept
{
    const __m128 s = _mm_set1_ps (scale);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 ar = _mm_loadu_ps (aRe + i), ai = _mm_loadu_ps (aIm + i);
        const __m128 br = _mm_loadu_ps (bRe + i), bi = _mm_loadu_ps (bIm + i);
        const __m128 re = _mm_sub_ps (_mm_mul_ps (ar, br), _mm_mul_ps (ai, bi));
        const __m128 im = _mm_add_ps (_mm_mul_ps (ai, br), _mm_mul_ps (ar, bi));
        _mm_storeu_ps (accRe + i, _mm_add_ps (_mm_loadu_ps (accRe + i), _mm_mul_ps (re, s)));
        _mm_storeu_ps (accIm + i, _mm_add_ps (_mm_loadu_ps (accIm + i), _mm_mul_ps (im, s)));
    }
    // Fewer than four bins remain; they go through the scalar twin on offset pointers, so the tail
    // uses the same operations.
    complexMultiplyAccumulateScalar (accRe + i, accIm + i, aRe + i, aIm + i, bRe + i, bIm + i, scale, n - i);
}

KESTRIMON_TARGET_AVX2 void complexMultiplyAccumulateAvx2 (float* accRe, float* accIm, const float* aRe, const float* aIm,
                                                          const float* bRe, const float* bIm, float scale, int n) noexcept
{
    const __m256 s = _mm256_set1_ps (scale);
    int i = 0;
    // Eight bins per step; the leftover bins below repeat the scalar formula inline.
    for (; i + 8 <= n; i += 8)
    {
        const __m256 ar = _mm256_loadu_ps (aRe + i), ai = _mm256_loadu_ps (aIm + i);
        const __m256 br = _mm256_loadu_ps (bRe + i), bi = _mm256_loadu_ps (bIm + i);
        const __m256 re = _mm256_sub_ps (_mm256_mul_ps (ar, br), _mm256_mul_ps (ai, bi));
        const __m256 im = _mm256_add_ps (_mm256_mul_ps (ai, br), _mm256_mul_ps (ar, bi));
        _mm256_storeu_ps (accRe + i, _mm256_add_ps (_mm256_loadu_ps (accRe + i), _mm256_mul_ps (re, s)));
        _mm256_storeu_ps (accIm + i, _mm256_add_ps (_mm256_loadu_ps (accIm + i), _mm256_mul_ps (im, s)));
    }
    for (; i < n; ++i)
    {
        const float re = aRe[i] * bRe[i] - aIm[i] * bIm[i];
        const float im = aIm[i] * bRe[i] + aRe[i] * bIm[i];
        accRe[i] = accRe[i] + re * scale;
        accIm[i] = accIm[i] + im * scale;
    }
}

KESTRIMON_TARGET_AVX512 void complexMultiplyAccumulateAvx512 (float* accRe, float* accIm, const float* aRe, const float* aIm,
                                                              const float* bRe, const float* bIm, float scale, int n) noexcept
{
    const __m512 s = _mm512_set1_ps (scale);
    int i = 0;
    // Sixteen bins per step, then the same inline scalar tail.
    for (; i + 16 <= n; i += 16)
    {
        const __m512 ar = _mm512_loadu_ps (aRe + i), ai = _mm512_loadu_ps (aIm + i);
        const __m512 br = _mm512_loadu_ps (bRe + i), bi = _mm512_loadu_ps (bIm + i);
        const __m512 re = _mm512_sub_ps (_mm512_mul_ps (ar, br), _mm512_mul_ps (ai, bi));
        const __m512 im = _mm512_add_ps (_mm512_mul_ps (ai, br), _mm512_mul_ps (ar, bi));
        _mm512_storeu_ps (accRe + i, _mm512_add_ps (_mm512_loadu_ps (accRe + i), _mm512_mul_ps (re, s)));
        _mm512_storeu_ps (accIm + i, _mm512_add_ps (_mm512_loadu_ps (accIm + i), _mm512_mul_ps (im, s)));
    }
    for (; i < n; ++i)
    {
        const float re = aRe[i] * bRe[i] - aIm[i] * bIm[i];
        const float im = aIm[i] * bRe[i] + aRe[i] * bIm[i];
        accRe[i] = accRe[i] + re * scale;
        accIm[i] = accIm[i] + im * scale;
    }
}

//==============================================================================
// Complex multiply-accumulate of a list of products. Per bin and term the operations of the
// single-product kernels above, terms in list order: the same bits as calling one of them per
// term. Each variant holds a group of bins' sums in registers while it runs through the terms,
// so the sums are loaded and stored once per group instead of once per term.

void complexMultiplyAccumulateTermsScalar (float* accRe, float* accIm, const ComplexProductTerm* terms, int termCount,
                                           int first, int n) noexcept
{
    // Bins [first, first + n) are absolute indices into the accumulators and into every term's
    // arrays. Each bin's sums are read once, every term is added in list order, and the sums are
    // written once; with termCount 0 the accumulators are rewritten unchanged.
    for (int i = first; i < first + n; ++i)
    {
        float sumRe = accRe[i], sumIm = accIm[i];
        for (int t = 0; t < termCount; ++t)
        {
            const ComplexProductTerm& p = terms[t];
            const float re = p.aRe[i] * p.bRe[i] - p.aIm[i] * p.bIm[i];
            const float im = p.aIm[i] * p.bRe[i] + p.aRe[i] * p.bIm[i];
            sumRe = sumRe + re * p.scale;
            sumIm = sumIm + im * p.scale;
        }
        accRe[i] = sumRe;
        accIm[i] = sumIm;
    }
}

void complexMultiplyAccumulateTermsSse (float* accRe, float* accIm, const ComplexProductTerm* terms, int termCount,
                                        int first, int n) noexcept
{
    // Sixteen bins (four vectors of each part) at a time; the rest as the scalar twin.
    int i = first;
    const int end = first + n;
    // i stays an absolute bin index, so the scalar call below takes i and end - i directly.
    // Example: first = 0, n = 40 handles bins 0 to 31 here and bins 32 to 39 in the scalar twin.
    for (; i + 16 <= end; i += 16)
    {
        __m128 sumRe[4], sumIm[4];
        for (int v = 0; v < 4; ++v)
        {
            sumRe[v] = _mm_loadu_ps (accRe + i + 4 * v);
            sumIm[v] = _mm_loadu_ps (accIm + i + 4 * v);
        }
        for (int t = 0; t < termCount; ++t)
        {
            const ComplexProductTerm& p = terms[t];
            const __m128 s = _mm_set1_ps (p.scale);
            // Within a term the four vectors are independent, so their multiplies and adds can
            // overlap.
            for (int v = 0; v < 4; ++v)
            {
                const int at = i + 4 * v;
                const __m128 ar = _mm_loadu_ps (p.aRe + at), ai = _mm_loadu_ps (p.aIm + at);
                const __m128 br = _mm_loadu_ps (p.bRe + at), bi = _mm_loadu_ps (p.bIm + at);
                const __m128 re = _mm_sub_ps (_mm_mul_ps (ar, br), _mm_mul_ps (ai, bi));
                const __m128 im = _mm_add_ps (_mm_mul_ps (ai, br), _mm_mul_ps (ar, bi));
                sumRe[v] = _mm_add_ps (sumRe[v], _mm_mul_ps (re, s));
                sumIm[v] = _mm_add_ps (sumIm[v], _mm_mul_ps (im, s));
            }
        }
        for (int v = 0; v < 4; ++v)
        {
            _mm_storeu_ps (accRe + i + 4 * v, sumRe[v]);
            _mm_storeu_ps (accIm + i + 4 * v, sumIm[v]);
        }
    }
    complexMultiplyAccumulateTermsScalar (accRe, accIm, terms, termCount, i, end - i);
}

KESTRIMON_TARGET_AVX2 void complexMultiplyAccumulateTermsAvx2 (float* accRe, float* accIm, const ComplexProductTerm* terms,
                                                               int termCount, int first, int n) noexcept
{
    // Sixteen bins (two vectors of each part) at a time, leaving registers for the products.
    int i = first;
    const int end = first + n;
    // Same grouping as the SSE variant, but as two 8-wide vectors per part. The two halves are
    // written out by hand so the four sums stay in named registers.
    for (; i + 16 <= end; i += 16)
    {
        __m256 sumRe0 = _mm256_loadu_ps (accRe + i), sumRe1 = _mm256_loadu_ps (accRe + i + 8);
        __m256 sumIm0 = _mm256_loadu_ps (accIm + i), sumIm1 = _mm256_loadu_ps (accIm + i + 8);
        for (int t = 0; t < termCount; ++t)
        {
            const ComplexProductTerm& p = terms[t];
            const __m256 s = _mm256_set1_ps (p.scale);
            {
                const __m256 ar = _mm256_loadu_ps (p.aRe + i), ai = _mm256_loadu_ps (p.aIm + i);
                const __m256 br = _mm256_loadu_ps (p.bRe + i), bi = _mm256_loadu_ps (p.bIm + i);
                const __m256 re = _mm256_sub_ps (_mm256_mul_ps (ar, br), _mm256_mul_ps (ai, bi));
                const __m256 im = _mm256_add_ps (_mm256_mul_ps (ai, br), _mm256_mul_ps (ar, bi));
                sumRe0 = _mm256_add_ps (sumRe0, _mm256_mul_ps (re, s));
                sumIm0 = _mm256_add_ps (sumIm0, _mm256_mul_ps (im, s));
            }
            {
                const __m256 ar = _mm256_loadu_ps (p.aRe + i + 8), ai = _mm256_loadu_ps (p.aIm + i + 8);
                const __m256 br = _mm256_loadu_ps (p.bRe + i + 8), bi = _mm256_loadu_ps (p.bIm + i + 8);
                const __m256 re = _mm256_sub_ps (_mm256_mul_ps (ar, br), _mm256_mul_ps (ai, bi));
                const __m256 im = _mm256_add_ps (_mm256_mul_ps (ai, br), _mm256_mul_ps (ar, bi));
                sumRe1 = _mm256_add_ps (sumRe1, _mm256_mul_ps (re, s));
                sumIm1 = _mm256_add_ps (sumIm1, _mm256_mul_ps (im, s));
            }
        }
        _mm256_storeu_ps (accRe + i, sumRe0);
        _mm256_storeu_ps (accRe + i + 8, sumRe1);
        _mm256_storeu_ps (accIm + i, sumIm0);
        _mm256_storeu_ps (accIm + i + 8, sumIm1);
    }
    // Bins past the last full group of 16 go through the scalar twin.
    complexMultiplyAccumulateTermsScalar (accRe, accIm, terms, termCount, i, end - i);
}

namespace
{
// The group's sums are named variables, not an array: GCC keeps an array of vectors in
// registers but also stores it to the stack on every term.
template <int V, int K, bool Masked>
KESTRIMON_TARGET_AVX512 inline __m512 loadGroupVector (const float* p, __mmask16 lastMask) noexcept
{
    // Only the last vector of a masked group uses a zeroing masked load. Lanes outside lastMask
    // read as 0 and their memory is not accessed, so a group may end exactly at the last valid
    // bin.
    if constexpr (Masked && K == V - 1)
        return _mm512_maskz_loadu_ps (lastMask, p);
    else
        return _mm512_loadu_ps (p);
}

template <int V, int K, bool Masked>
KESTRIMON_TARGET_AVX512 inline void storeGroupVector (float* p, __m512 v, __mmask16 lastMask) noexcept
{
    // Vectors at K >= V are not part of the group and are never stored.
    if constexpr (K < V)
    {
        if constexpr (Masked && K == V - 1)
            _mm512_mask_storeu_ps (p, lastMask, v);
        else
            _mm512_storeu_ps (p, v);
    }
}

template <int V, int K, bool Masked>
KESTRIMON_TARGET_AVX512 inline void loadGroupSums (__m512& sumRe, __m512& sumIm, const float* accRe, const float* accIm,
                                                   int at, __mmask16 lastMask) noexcept
{
    if constexpr (K < V)
    {
        sumRe = loadGroupVector<V, K, Masked> (accRe + at + 16 * K, lastMask);
        sumIm = loadGroupVector<V, K, Masked> (accIm + at + 16 * K, lastMask);
    }
    else
    {
        // Register pairs beyond the group are zeroed so that all five fixed pairs are initialised.
        // These pairs are never stored.
        sumRe = sumIm = _mm512_setzero_ps();
    }
}

template <int V, int K, bool Masked>
KESTRIMON_TARGET_AVX512 inline void addGroupProduct (__m512& sumRe, __m512& sumIm, const ComplexProductTerm& p, __m512 s,
                                                     int at, __mmask16 lastMask) noexcept
{
    // For K >= V the whole product is compiled away.
    if constexpr (K < V)
    {
        const int b = at + 16 * K;
        const __m512 ar = loadGroupVector<V, K, Masked> (p.aRe + b, lastMask);
        const __m512 ai = loadGroupVector<V, K, Masked> (p.aIm + b, lastMask);
        const __m512 br = loadGroupVector<V, K, Masked> (p.bRe + b, lastMask);
        const __m512 bi = loadGroupVector<V, K, Masked> (p.bIm + b, lastMask);
        const __m512 re = _mm512_sub_ps (_mm512_mul_ps (ar, br), _mm512_mul_ps (ai, bi));
        const __m512 im = _mm512_add_ps (_mm512_mul_ps (ai, br), _mm512_mul_ps (ar, bi));
        sumRe = _mm512_add_ps (sumRe, _mm512_mul_ps (re, s));
        sumIm = _mm512_add_ps (sumIm, _mm512_mul_ps (im, s));
    }
}

/** Bins [at, at + 16 V) through every term (V <= 5), the sums in registers; when Masked, lanes
    outside lastMask in the last vector are neither read nor written. With Extra, bin at + 16 V
    goes along as a scalar (cheaper than a mostly empty vector: the 65th bin of a 128-point
    spectrum). Inlined: the full groups of a long spectrum with one term would otherwise pay a
    call per 64 bins. */
template <int V, bool Masked, bool Extra = false>
KESTRIMON_TARGET_AVX512 inline __attribute__ ((always_inline)) void multiplyAccumulateTermGroupAvx512 (float* accRe, float* accIm,
                                                                       const ComplexProductTerm* terms, int termCount,
                                                                       int at, __mmask16 lastMask) noexcept
{
    // V is capped at 5 because exactly five named register pairs are written out below.
    static_assert (V >= 1 && V <= 5);
    __m512 re0, im0, re1, im1, re2, im2, re3, im3, re4, im4;
    loadGroupSums<V, 0, Masked> (re0, im0, accRe, accIm, at, lastMask);
    loadGroupSums<V, 1, Masked> (re1, im1, accRe, accIm, at, lastMask);
    loadGroupSums<V, 2, Masked> (re2, im2, accRe, accIm, at, lastMask);
    loadGroupSums<V, 3, Masked> (re3, im3, accRe, accIm, at, lastMask);
    loadGroupSums<V, 4, Masked> (re4, im4, accRe, accIm, at, lastMask);
    // extraBin is the bin just past the vector part; it is read and written only when Extra is
    // set.
    const int extraBin = at + 16 * V;
    float extraRe = 0.0f, extraIm = 0.0f;
    if constexpr (Extra)
    {
        extraRe = accRe[extraBin];
        extraIm = accIm[extraBin];
    }
    // Per term: the same product, scale and add as the single-product kernels, so each lane gets
    // the scalar result bit for bit.
    for (int t = 0; t < termCount; ++t)
    {
        const ComplexProductTerm& p = terms[t];
        const __m512 s = _mm512_set1_ps (p.scale);
        addGroupProduct<V, 0, Masked> (re0, im0, p, s, at, lastMask);
        addGroupProduct<V, 1, Masked> (re1, im1, p, s, at, lastMask);
        addGroupProduct<V, 2, Masked> (re2, im2, p, s, at, lastMask);
        addGroupProduct<V, 3, Masked> (re3, im3, p, s, at, lastMask);
        addGroupProduct<V, 4, Masked> (re4, im4, p, s, at, lastMask);
        if constexpr (Extra)
        {
            const int k = extraBin;
            const float re = p.aRe[k] * p.bRe[k] - p.aIm[k] * p.bIm[k];
            const float im = p.aIm[k] * p.bRe[k] + p.aRe[k] * p.bIm[k];
            extraRe = extraRe + re * p.scale;
            extraIm = extraIm + im * p.scale;
        }
    }
    // The stores mirror the loads; for K >= V, storeGroupVector does nothing.
    storeGroupVector<V, 0, Masked> (accRe + at, re0, lastMask);
    storeGroupVector<V, 0, Masked> (accIm + at, im0, lastMask);
    storeGroupVector<V, 1, Masked> (accRe + at + 16, re1, lastMask);
    storeGroupVector<V, 1, Masked> (accIm + at + 16, im1, lastMask);
    storeGroupVector<V, 2, Masked> (accRe + at + 32, re2, lastMask);
    storeGroupVector<V, 2, Masked> (accIm + at + 32, im2, lastMask);
    storeGroupVector<V, 3, Masked> (accRe + at + 48, re3, lastMask);
    storeGroupVector<V, 3, Masked> (accIm + at + 48, im3, lastMask);
    storeGroupVector<V, 4, Masked> (accRe + at + 64, re4, lastMask);
    storeGroupVector<V, 4, Masked> (accIm + at + 64, im4, lastMask);
    if constexpr (Extra)
    {
        accRe[extraBin] = extraRe;
        accIm[extraBin] = extraIm;
    }
}
} // namespace

KESTRIMON_TARGET_AVX512 void complexMultiplyAccumulateTermsAvx512 (float* accRe, float* accIm,
                                                                   const ComplexProductTerm* terms, int termCount,
                                                                   int first, int n) noexcept
{
    // Groups of 64 bins; the last group takes the remaining 1 to 80 bins, its last vector
    // masked (element-wise lanes give the scalar results), or four vectors and one scalar bin
    // for 65, so a lone bin past a group rides along with it instead of making a pass of its
    // own through the terms.
    int i = first;
    const int end = first + n;
    // Loops while more than 80 bins remain, so after any full group the remainder is 17 to 80
    // bins. Example: n = 257 takes three 64-bin groups and leaves 65 for the Extra path; n = 144
    // takes one group and leaves 80 for five full vectors.
    for (; end - i > 80; i += 64)
        multiplyAccumulateTermGroupAvx512<4, false> (accRe, accIm, terms, termCount, i, 0xFFFF);
    const int left = end - i;
    // Reached only when n <= 0 from the start.
    if (left <= 0)
        return;
    // 65 bins are four full vectors plus one bin, done as a scalar lane instead of a fifth vector
    // with only one of 16 lanes in use.
    if (left == 65)
    {
        multiplyAccumulateTermGroupAvx512<4, false, true> (accRe, accIm, terms, termCount, i, 0xFFFF);
        return;
    }
    // Example: left = 70 gives vectors = 5; the last vector holds 70 - 64 = 6 bins, so lastMask =
    // (1 << 6) - 1 = 0x3F. For left = 64 the last vector is full, and (1u << 16) - 1 equals
    // 0xFFFF.
    const int vectors = (left + 15) / 16;
    const auto lastMask = static_cast<__mmask16> ((1u << (left - 16 * (vectors - 1))) - 1u);
    // Here left is 1 to 80 and not 65, so vectors is 1 to 5, and the default case stands for 5.
    switch (vectors)
    {
        case 1:  multiplyAccumulateTermGroupAvx512<1, true> (accRe, accIm, terms, termCount, i, lastMask); break;
        case 2:  multiplyAccumulateTermGroupAvx512<2, true> (accRe, accIm, terms, termCount, i, lastMask); break;
        case 3:  multiplyAccumulateTermGroupAvx512<3, true> (accRe, accIm, terms, termCount, i, lastMask); break;
        case 4:  multiplyAccumulateTermGroupAvx512<4, true> (accRe, accIm, terms, termCount, i, lastMask); break;
        default: multiplyAccumulateTermGroupAvx512<5, true> (accRe, accIm, terms, termCount, i, lastMask); break;
    }
}

//==============================================================================
// Interleaved pairs to split arrays and back: the transforms read and write pairs, the
// multiply-accumulate works on split spectra.

void splitComplexScalar (const float* pairs, float* re, float* im, int n) noexcept
{
    // Pair k is stored as re, im at floats 2k and 2k + 1.
    for (int k = 0; k < n; ++k)
    {
        re[k] = pairs[2 * k];
        im[k] = pairs[2 * k + 1];
    }
}

void splitComplexSse (const float* pairs, float* re, float* im, int n) noexcept
{
    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        // a holds r0 i0 r1 i1 and b holds r2 i2 r3 i3. The even-position shuffle gives r0 r1 r2
        // r3; the odd-position one gives i0 i1 i2 i3.
        const __m128 a = _mm_loadu_ps (pairs + 2 * k), b = _mm_loadu_ps (pairs + 2 * k + 4);
        _mm_storeu_ps (re + k, _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0)));
        _mm_storeu_ps (im + k, _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1)));
    }
    // Remaining bins go through the scalar twin on offset pointers; n <= 0 does nothing.
    splitComplexScalar (pairs + 2 * k, re + k, im + k, n - k);
}

KESTRIMON_TARGET_AVX2 void splitComplexAvx2 (const float* pairs, float* re, float* im, int n) noexcept
{
    int k = 0;
    for (; k + 8 <= n; k += 8)
    {
        // a covers pairs 0 to 3 and b pairs 4 to 7. Per 128-bit half, the real shuffle gives r0 r1
        // r4 r5 in the low half and r2 r3 r6 r7 in the high half.
        const __m256 a = _mm256_loadu_ps (pairs + 2 * k), b = _mm256_loadu_ps (pairs + 2 * k + 8);
        // Per 128-bit half: a's two values then b's two; the 64-bit permute puts them in order.
        const __m256 r = _mm256_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0));
        const __m256 i = _mm256_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1));
        // As 64-bit elements the vector is [r0r1, r4r5, r2r3, r6r7]; the permute (3,1,2,0) takes
        // elements 0, 2, 1, 3, giving r0 to r7 in order.
        _mm256_storeu_ps (re + k, _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (r), _MM_SHUFFLE (3, 1, 2, 0))));
        _mm256_storeu_ps (im + k, _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (i), _MM_SHUFFLE (3, 1, 2, 0))));
    }
    splitComplexScalar (pairs + 2 * k, re + k, im + k, n - k);
}

KESTRIMON_TARGET_AVX512 void splitComplexAvx512 (const float* pairs, float* re, float* im, int n) noexcept
{
    // Indices 0 to 15 pick from the first source and 16 to 31 from the second. even gathers the
    // real parts of 16 pairs spread over a and b; odd gathers the imaginary parts.
    const __m512i even = _mm512_setr_epi32 (0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd = _mm512_setr_epi32 (1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    int k = 0;
    for (; k + 16 <= n; k += 16)
    {
        const __m512 a = _mm512_loadu_ps (pairs + 2 * k), b = _mm512_loadu_ps (pairs + 2 * k + 16);
        _mm512_storeu_ps (re + k, _mm512_permutex2var_ps (a, even, b));
        _mm512_storeu_ps (im + k, _mm512_permutex2var_ps (a, odd, b));
    }
    splitComplexScalar (pairs + 2 * k, re + k, im + k, n - k);
}

void interleaveComplexScalar (const float* re, const float* im, float* pairs, int n) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        pairs[2 * k] = re[k];
        pairs[2 * k + 1] = im[k];
    }
}

void interleaveComplexSse (const float* re, const float* im, float* pairs, int n) noexcept
{
    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        const __m128 r = _mm_loadu_ps (re + k), i = _mm_loadu_ps (im + k);
        // unpacklo gives r0 i0 r1 i1 and unpackhi gives r2 i2 r3 i3, the next eight floats in pair
        // order.
        _mm_storeu_ps (pairs + 2 * k, _mm_unpacklo_ps (r, i));
        _mm_storeu_ps (pairs + 2 * k + 4, _mm_unpackhi_ps (r, i));
    }
    interleaveComplexScalar (re + k, im + k, pairs + 2 * k, n - k);
}

KESTRIMON_TARGET_AVX2 void interleaveComplexAvx2 (const float* re, const float* im, float* pairs, int n) noexcept
{
    int k = 0;
    for (; k + 8 <= n; k += 8)
    {
        const __m256 r = _mm256_loadu_ps (re + k), i = _mm256_loadu_ps (im + k);
        // Unpacks work per 128-bit half: low = r0 i0 r1 i1 | r4 i4 r5 i5 and high = r2 i2 r3 i3 |
        // r6 i6 r7 i7. 0x20 joins the two low halves (pairs 0 to 3); 0x31 joins the two high
        // halves (pairs 4 to 7).
        const __m256 low = _mm256_unpacklo_ps (r, i), high = _mm256_unpackhi_ps (r, i);
        _mm256_storeu_ps (pairs + 2 * k, _mm256_permute2f128_ps (low, high, 0x20));
        _mm256_storeu_ps (pairs + 2 * k + 8, _mm256_permute2f128_ps (low, high, 0x31));
    }
    interleaveComplexScalar (re + k, im + k, pairs + 2 * k, n - k);
}

KESTRIMON_TARGET_AVX512 void interleaveComplexAvx512 (const float* re, const float* im, float* pairs, int n) noexcept
{
    // Alternates re lane j (index j) with im lane j (index 16 + j); low covers lanes 0 to 7 and
    // high covers lanes 8 to 15.
    const __m512i low = _mm512_setr_epi32 (0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i high = _mm512_setr_epi32 (8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    int k = 0;
    for (; k + 16 <= n; k += 16)
    {
        const __m512 r = _mm512_loadu_ps (re + k), i = _mm512_loadu_ps (im + k);
        _mm512_storeu_ps (pairs + 2 * k, _mm512_permutex2var_ps (r, low, i));
        _mm512_storeu_ps (pairs + 2 * k + 16, _mm512_permutex2var_ps (r, high, i));
    }
    interleaveComplexScalar (re + k, im + k, pairs + 2 * k, n - k);
}

//==============================================================================
// Weighted band dot product

std::pair<float, float> weightedBandDotScalar (const WeightedBandChannels* bands, const float* weights,
                                               const float* k, int offset, int n) noexcept
{
    float left = 0.0f, right = 0.0f;
    // Always eight bands. For each kept band, the two channel dot products run over n taps
    // starting at offset, and each is weighted and summed in band order.
    for (int b = 0; b < 8; ++b)
    {
        if (weights[b] < bandWeightFloor)
            continue;
        // Here the weight multiplies the finished dot product, while the AVX2 and AVX-512 variants
        // fold the weight into k first, so their results can differ from this one in the last
        // bits.
        left += weights[b] * dotProductScalar (bands[b].left + offset, k, n);
        right += weights[b] * dotProductScalar (bands[b].right + offset, k, n);
    }
    return { left, right };
}

std::pair<float, float> weightedBandDotSse (const WeightedBandChannels* bands, const float* weights,
                                            const float* k, int offset, int n) noexcept
{
    float left = 0.0f, right = 0.0f;
    for (int b = 0; b < 8; ++b)
    {
        if (weights[b] < bandWeightFloor)
            continue;
        left += weights[b] * dotProductSse (bands[b].left + offset, k, n);
        right += weights[b] * dotProductSse (bands[b].right + offset, k, n);
    }
    return { left, right };
}

KESTRIMON_TARGET_AVX2 std::pair<float, float> weightedBandDotAvx2 (const WeightedBandChannels* bands, const float* weights,
                                                                   const float* k, int offset, int n) noexcept
{
    // Four independent sums per channel (taps i, i + 8, i + 16, i + 24 of each 32): a single
    // chain per channel would wait on every add.
    __m256 l0 = _mm256_setzero_ps(), l1 = l0, l2 = l0, l3 = l0, r0 = l0, r1 = l0, r2 = l0, r3 = l0;
    // All eight bands accumulate into the same eight registers. The weight is folded into k once
    // per 8 taps and that product is shared by both channels.
    for (int b = 0; b < 8; ++b)
    {
        if (weights[b] < bandWeightFloor)
            continue;
        const __m256 w = _mm256_set1_ps (weights[b]);
        const float* left = bands[b].left + offset;
        const float* right = bands[b].right + offset;
        int i = 0;
        // Example n = 48: one 32-tap step here, then the 16-tap half-group below feeding only l0,
        // l1, r0 and r1.
        for (; i + 32 <= n; i += 32)
        {
            const __m256 k0 = _mm256_mul_ps (_mm256_loadu_ps (k + i), w);
            const __m256 k1 = _mm256_mul_ps (_mm256_loadu_ps (k + i + 8), w);
            const __m256 k2 = _mm256_mul_ps (_mm256_loadu_ps (k + i + 16), w);
            const __m256 k3 = _mm256_mul_ps (_mm256_loadu_ps (k + i + 24), w);
            l0 = _mm256_add_ps (l0, _mm256_mul_ps (_mm256_loadu_ps (left + i), k0));
            l1 = _mm256_add_ps (l1, _mm256_mul_ps (_mm256_loadu_ps (left + i + 8), k1));
            l2 = _mm256_add_ps (l2, _mm256_mul_ps (_mm256_loadu_ps (left + i + 16), k2));
            l3 = _mm256_add_ps (l3, _mm256_mul_ps (_mm256_loadu_ps (left + i + 24), k3));
            r0 = _mm256_add_ps (r0, _mm256_mul_ps (_mm256_loadu_ps (right + i), k0));
            r1 = _mm256_add_ps (r1, _mm256_mul_ps (_mm256_loadu_ps (right + i + 8), k1));
            r2 = _mm256_add_ps (r2, _mm256_mul_ps (_mm256_loadu_ps (right + i + 16), k2));
            r3 = _mm256_add_ps (r3, _mm256_mul_ps (_mm256_loadu_ps (right + i + 24), k3));
        }
        if (i < n) // n is a multiple of 16: one half-group left
        {
            const __m256 k0 = _mm256_mul_ps (_mm256_loadu_ps (k + i), w);
            const __m256 k1 = _mm256_mul_ps (_mm256_loadu_ps (k + i + 8), w);
            l0 = _mm256_add_ps (l0, _mm256_mul_ps (_mm256_loadu_ps (left + i), k0));
            l1 = _mm256_add_ps (l1, _mm256_mul_ps (_mm256_loadu_ps (left + i + 8), k1));
            r0 = _mm256_add_ps (r0, _mm256_mul_ps (_mm256_loadu_ps (right + i), k0));
            r1 = _mm256_add_ps (r1, _mm256_mul_ps (_mm256_loadu_ps (right + i + 8), k1));
        }
    }
    // The four sums per channel are combined pairwise and folded once, after every band has been
    // added.
    return { sumLanesAvx2 (_mm256_add_ps (_mm256_add_ps (l0, l1), _mm256_add_ps (l2, l3))),
             sumLanesAvx2 (_mm256_add_ps (_mm256_add_ps (r0, r1), _mm256_add_ps (r2, r3))) };
}

KESTRIMON_TARGET_AVX512 std::pair<float, float> weightedBandDotAvx512 (const WeightedBandChannels* bands, const float* weights,
                                                                       const float* k, int offset, int n) noexcept
{
    __m512 l = _mm512_setzero_ps(), r = l;
    // n = 64 runs fully unrolled with k held in four registers; any other n takes the generic loop
    // below, 16 taps at a time.
    if (n == 64)
    {
        // The usual case: k stays in registers across the eight bands, and each channel keeps
        // four independent sums (one per 16 taps), so the fused multiply-adds of a band do not
        // wait on each other: one chain per channel made the kernel latency-bound.
        __m512 l0 = l, l1 = l, l2 = l, l3 = l, r0 = l, r1 = l, r2 = l, r3 = l;
        const __m512 k0 = _mm512_loadu_ps (k), k1 = _mm512_loadu_ps (k + 16);
        const __m512 k2 = _mm512_loadu_ps (k + 32), k3 = _mm512_loadu_ps (k + 48);
// Expands once per band with b as a literal, unrolling the eight bands; the weight test still
// skips bands below the floor.
#define KESTRIMON_BAND64(b)                                                                        \
    if (weights[b] >= bandWeightFloor)                                                             \
    {                                                                                              \
        const __m512 w = _mm512_set1_ps (weights[b]);                                              \
        const float* lp = bands[b].left + offset;                                                  \
        const float* rp = bands[b].right + offset;                                                 \
        const __m512 w0 = _mm512_mul_ps (k0, w), w1 = _mm512_mul_ps (k1, w);                       \
        const __m512 w2 = _mm512_mul_ps (k2, w), w3 = _mm512_mul_ps (k3, w);                       \
        l0 = _mm512_fmadd_ps (_mm512_loadu_ps (lp), w0, l0);                                       \
        l1 = _mm512_fmadd_ps (_mm512_loadu_ps (lp + 16), w1, l1);                                  \
        l2 = _mm512_fmadd_ps (_mm512_loadu_ps (lp + 32), w2, l2);                                  \
        l3 = _mm512_fmadd_ps (_mm512_loadu_ps (lp + 48), w3, l3);                                  \
        r0 = _mm512_fmadd_ps (_mm512_loadu_ps (rp), w0, r0);                                       \
        r1 = _mm512_fmadd_ps (_mm512_loadu_ps (rp + 16), w1, r1);                                  \
        r2 = _mm512_fmadd_ps (_mm512_loadu_ps (rp + 32), w2, r2);                                  \
        r3 = _mm512_fmadd_ps (_mm512_loadu_ps (rp + 48), w3, r3);                                  \
    }
        KESTRIMON_BAND64 (0)
        KESTRIMON_BAND64 (1)
        KESTRIMON_BAND64 (2)
        KESTRIMON_BAND64 (3)
        KESTRIMON_BAND64 (4)
        KESTRIMON_BAND64 (5)
        KESTRIMON_BAND64 (6)
        KESTRIMON_BAND64 (7)
#undef KESTRIMON_BAND64
        return { sumLanesAvx512 (_mm512_add_ps (_mm512_add_ps (l0, l1), _mm512_add_ps (l2, l3))),
                 sumLanesAvx512 (_mm512_add_ps (_mm512_add_ps (r0, r1), _mm512_add_ps (r2, r3))) };
    }

    // One accumulator per channel across all bands and taps.
    for (int b = 0; b < 8; ++b)
    {
        if (weights[b] < bandWeightFloor)
            continue;
        const __m512 w = _mm512_set1_ps (weights[b]);
        const float* left = bands[b].left + offset;
        const float* right = bands[b].right + offset;
        for (int i = 0; i + 16 <= n; i += 16)
        {
            const __m512 kw = _mm512_mul_ps (_mm512_loadu_ps (k + i), w);
            l = _mm512_fmadd_ps (_mm512_loadu_ps (left + i), kw, l);
            r = _mm512_fmadd_ps (_mm512_loadu_ps (right + i), kw, r);
        }
    }
    return { sumLanesAvx512 (l), sumLanesAvx512 (r) };
}

//==============================================================================
// Two-factor crossfade

namespace
{
// Bilinear mix: x interpolates a0 toward a1 and b0 toward b1, then y weighs the two results by 1 -
// y and y.
inline float crossfadeOne (float a0, float a1, float b0, float b1, float x, float y) noexcept
{
    return (a0 + (a1 - a0) * x) * (1.0f - y) + (b0 + (b1 - b0) * x) * y;
}
} // namespace

void twoFactorCrossfadeScalar (float* out, const float* a0, const float* a1, const float* b0, const float* b1,
                               float x, float y, int n) noexcept
{
    // Mirrors the SSE variant: the y = 0 and y = 1 shortcuts over whole groups of four.
    const int vectorPart = n - n % 4;
    for (int i = 0; i < n; ++i)
    {
        // The shortcuts apply only when y is exactly 0 or 1 and never read the unused pair. A
        // non-finite sample in that pair therefore leaves these elements unaffected, whereas the
        // full formula would pass it through as 0 times infinity.
        if (i < vectorPart && y == 0.0f)
            out[i] = a0[i] + (a1[i] - a0[i]) * x;
        else if (i < vectorPart && y == 1.0f)
            out[i] = b0[i] + (b1[i] - b0[i]) * x;
        else
            out[i] = crossfadeOne (a0[i], a1[i], b0[i], b1[i], x, y);
    }
}

void twoFactorCrossfadeSse (float* out, const float* a0, const float* a1, const float* b0, const float* b1,
                            float x, float y, int n) noexcept
{
    // 1 - y is computed once and broadcast; it is the same float that crossfadeOne computes in the
    // tail.
    const __m128 vx = _mm_set1_ps (x), vy = _mm_set1_ps (y), vmy = _mm_set1_ps (1.0f - y);
    int i = 0;
    // y is tested once per call, not per element. Each branch handles whole groups of four and
    // leaves i at the first tail element.
    if (y == 0.0f)
    {
        for (; i + 4 <= n; i += 4)
        {
            const __m128 p = _mm_loadu_ps (a0 + i), q = _mm_loadu_ps (a1 + i);
            _mm_storeu_ps (out + i, _mm_add_ps (p, _mm_mul_ps (_mm_sub_ps (q, p), vx)));
        }
    }
    else if (y == 1.0f)
    {
        for (; i + 4 <= n; i += 4)
        {
            const __m128 p = _mm_loadu_ps (b0 + i), q = _mm_loadu_ps (b1 + i);
            _mm_storeu_ps (out + i, _mm_add_ps (p, _mm_mul_ps (_mm_sub_ps (q, p), vx)));
        }
    }
    else
    {
        for (; i + 4 <= n; i += 4)
        {
            const __m128 pa = _mm_loadu_ps (a0 + i), qa = _mm_loadu_ps (a1 + i);
            const __m128 pb = _mm_loadu_ps (b0 + i), qb = _mm_loadu_ps (b1 + i);
            const __m128 a = _mm_add_ps (pa, _mm_mul_ps (_mm_sub_ps (qa, pa), vx));
            const __m128 b = _mm_add_ps (pb, _mm_mul_ps (_mm_sub_ps (qb, pb), vx));
            _mm_storeu_ps (out + i, _mm_add_ps (_mm_mul_ps (a, vmy), _mm_mul_ps (b, vy)));
        }
    }
    // A tail of up to three elements, using the full formula whatever y is.
    for (; i < n; ++i)
        out[i] = crossfadeOne (a0[i], a1[i], b0[i], b1[i], x, y);
}

KESTRIMON_TARGET_AVX2 void twoFactorCrossfadeAvx2 (float* out, const float* a0, const float* a1, const float* b0,
                                                   const float* b1, float x, float y, int n) noexcept
{
    const __m256 vx = _mm256_set1_ps (x), vy = _mm256_set1_ps (y), vmy = _mm256_set1_ps (1.0f - y);
    int i = 0;
    // Same scheme as the SSE variant at eight elements per step, so the shortcuts cover a multiple
    // of 8. For n = 12 with y = 0, elements 8 to 11 take the full formula here but the shortcut in
    // the SSE and scalar variants.
    if (y == 0.0f)
    {
        for (; i + 8 <= n; i += 8)
        {
            const __m256 p = _mm256_loadu_ps (a0 + i), q = _mm256_loadu_ps (a1 + i);
            _mm256_storeu_ps (out + i, _mm256_add_ps (p, _mm256_mul_ps (_mm256_sub_ps (q, p), vx)));
        }
    }
    else if (y == 1.0f)
    {
        for (; i + 8 <= n; i += 8)
        {
            const __m256 p = _mm256_loadu_ps (b0 + i), q = _mm256_loadu_ps (b1 + i);
            _mm256_storeu_ps (out + i, _mm256_add_ps (p, _mm256_mul_ps (_mm256_sub_ps (q, p), vx)));
        }
    }
    else
    {
        for (; i + 8 <= n; i += 8)
        {
            const __m256 pa = _mm256_loadu_ps (a0 + i), qa = _mm256_loadu_ps (a1 + i);
            const __m256 pb = _mm256_loadu_ps (b0 + i), qb = _mm256_loadu_ps (b1 + i);
            const __m256 a = _mm256_add_ps (pa, _mm256_mul_ps (_mm256_sub_ps (qa, pa), vx));
            const __m256 b = _mm256_add_ps (pb, _mm256_mul_ps (_mm256_sub_ps (qb, pb), vx));
            _mm256_storeu_ps (out + i, _mm256_add_ps (_mm256_mul_ps (a, vmy), _mm256_mul_ps (b, vy)));
        }
    }
    // The tail expression is written out and is identical to crossfadeOne.
    for (; i < n; ++i)
        out[i] = (a0[i] + (a1[i] - a0[i]) * x) * (1.0f - y) + (b0[i] + (b1[i] - b0[i]) * x) * y;
}

KESTRIMON_TARGET_AVX512 void twoFactorCrossfadeAvx512 (float* out, const float* a0, const float* a1, const float* b0,
                                                       const float* b1, float x, float y, int n) noexcept
{
    const __m512 vx = _mm512_set1_ps (x), vy = _mm512_set1_ps (y), vmy = _mm512_set1_ps (1.0f - y);
    int i = 0;
    // Sixteen elements per step; with y = 0, only a0 and a1 are read in the vector part.
    if (y == 0.0f)
    {
        for (; i + 16 <= n; i += 16)
        {
            const __m512 p = _mm512_loadu_ps (a0 + i), q = _mm512_loadu_ps (a1 + i);
            _mm512_storeu_ps (out + i, _mm512_add_ps (p, _mm512_mul_ps (_mm512_sub_ps (q, p), vx)));
        }
    }
    else if (y == 1.0f)
    {
        for (; i + 16 <= n; i += 16)
        {
            const __m512 p = _mm512_loadu_ps (b0 + i), q = _mm512_loadu_ps (b1 + i);
            _mm512_storeu_ps (out + i, _mm512_add_ps (p, _mm512_mul_ps (_mm512_sub_ps (q, p), vx)));
        }
    }
    else
    {
        for (; i + 16 <= n; i += 16)
        {
            const __m512 pa = _mm512_loadu_ps (a0 + i), qa = _mm512_loadu_ps (a1 + i);
            const __m512 pb = _mm512_loadu_ps (b0 + i), qb = _mm512_loadu_ps (b1 + i);
            const __m512 a = _mm512_add_ps (pa, _mm512_mul_ps (_mm512_sub_ps (qa, pa), vx));
            const __m512 b = _mm512_add_ps (pb, _mm512_mul_ps (_mm512_sub_ps (qb, pb), vx));
            _mm512_storeu_ps (out + i, _mm512_add_ps (_mm512_mul_ps (a, vmy), _mm512_mul_ps (b, vy)));
        }
    }
    // Up to fifteen tail elements, with the same full formula as the other variants' tails.
    for (; i < n; ++i)
        out[i] = (a0[i] + (a1[i] - a0[i]) * x) * (1.0f - y) + (b0[i] + (b1[i] - b0[i]) * x) * y;
}
