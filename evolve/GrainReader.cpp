#include "evolve/GrainReader.h"

#pragma GCC diagnostic push
// GCC 12's AVX-512 intrinsics pass _mm512_undefined_ps() as the ignored merge source of
// unmasked operations, which -Wuninitialized reports at every use.
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

namespace grain_pair_kernel
{
// The band-dot kernels' floor: a corner weighted below it is skipped.
constexpr float bandWeightFloor = 1.0e-4f;

// One accumulator set of weightedBandDotAvx512's 64-tap form folded to four lanes: the sums
// (a0 + a1) + (a2 + a3), then the 256-bit halves, then the 128-bit pairs, as its horizontal sum
// does them.
__attribute__ ((target ("avx512f,avx512dq,fma"))) inline __m128 foldToFour (__m512 a0, __m512 a1, __m512 a2, __m512 a3) noexcept
{
    const __m512 v = _mm512_add_ps (_mm512_add_ps (a0, a1), _mm512_add_ps (a2, a3));
    const __m512 a = _mm512_add_ps (v, _mm512_shuffle_f32x4 (v, v, 0x4E));
    const __m512 b = _mm512_add_ps (a, _mm512_shuffle_f32x4 (a, a, 0xB1));
    return _mm512_castps512_ps128 (b);
}
} // namespace grain_pair_kernel

__attribute__ ((target ("avx512f,avx512dq,fma")))
BandDotPair weightedBandPair64Avx512 (const WeightedBandChannels* bands, const float* weights, const float* k,
                                      int mainOffset, int tailOffset) noexcept
{
    using grain_pair_kernel::bandWeightFloor;
    // Per read and channel four independent sums, one per 16 taps, in weightedBandDotAvx512's
    // order; the weighted kernel k × w of a corner serves both reads.
    const __m512 zero = _mm512_setzero_ps();
    __m512 l0 = zero, l1 = zero, l2 = zero, l3 = zero, r0 = zero, r1 = zero, r2 = zero, r3 = zero;
    __m512 tl0 = zero, tl1 = zero, tl2 = zero, tl3 = zero, tr0 = zero, tr1 = zero, tr2 = zero, tr3 = zero;
    const __m512 k0 = _mm512_loadu_ps (k), k1 = _mm512_loadu_ps (k + 16);
    const __m512 k2 = _mm512_loadu_ps (k + 32), k3 = _mm512_loadu_ps (k + 48);
    for (int b = 0; b < 8; ++b)
    {
        if (! (weights[b] >= bandWeightFloor))
            continue;
        const __m512 w = _mm512_set1_ps (weights[b]);
        const __m512 w0 = _mm512_mul_ps (k0, w), w1 = _mm512_mul_ps (k1, w);
        const __m512 w2 = _mm512_mul_ps (k2, w), w3 = _mm512_mul_ps (k3, w);
        const float* lp = bands[b].left + mainOffset;
        const float* rp = bands[b].right + mainOffset;
        l0 = _mm512_fmadd_ps (_mm512_loadu_ps (lp), w0, l0);
        l1 = _mm512_fmadd_ps (_mm512_loadu_ps (lp + 16), w1, l1);
        l2 = _mm512_fmadd_ps (_mm512_loadu_ps (lp + 32), w2, l2);
        l3 = _mm512_fmadd_ps (_mm512_loadu_ps (lp + 48), w3, l3);
        r0 = _mm512_fmadd_ps (_mm512_loadu_ps (rp), w0, r0);
        r1 = _mm512_fmadd_ps (_mm512_loadu_ps (rp + 16), w1, r1);
        r2 = _mm512_fmadd_ps (_mm512_loadu_ps (rp + 32), w2, r2);
        r3 = _mm512_fmadd_ps (_mm512_loadu_ps (rp + 48), w3, r3);
        const float* tlp = bands[b].left + tailOffset;
        const float* trp = bands[b].right + tailOffset;
        tl0 = _mm512_fmadd_ps (_mm512_loadu_ps (tlp), w0, tl0);
        tl1 = _mm512_fmadd_ps (_mm512_loadu_ps (tlp + 16), w1, tl1);
        tl2 = _mm512_fmadd_ps (_mm512_loadu_ps (tlp + 32), w2, tl2);
        tl3 = _mm512_fmadd_ps (_mm512_loadu_ps (tlp + 48), w3, tl3);
        tr0 = _mm512_fmadd_ps (_mm512_loadu_ps (trp), w0, tr0);
        tr1 = _mm512_fmadd_ps (_mm512_loadu_ps (trp + 16), w1, tr1);
        tr2 = _mm512_fmadd_ps (_mm512_loadu_ps (trp + 32), w2, tr2);
        tr3 = _mm512_fmadd_ps (_mm512_loadu_ps (trp + 48), w3, tr3);
    }
    using grain_pair_kernel::foldToFour;
    const __m128 sl = foldToFour (l0, l1, l2, l3), sr = foldToFour (r0, r1, r2, r3);
    const __m128 tl = foldToFour (tl0, tl1, tl2, tl3), tr = foldToFour (tr0, tr1, tr2, tr3);
    // (s0 + s2) + (s1 + s3) per sum, four at once: lanes {L0, L1, R0, R1} + {L2, L3, R2, R3},
    // then the pairwise sums.
    const __m128 mainPairs = _mm_add_ps (_mm_movelh_ps (sl, sr), _mm_movehl_ps (sr, sl));
    const __m128 tailPairs = _mm_add_ps (_mm_movelh_ps (tl, tr), _mm_movehl_ps (tr, tl));
    alignas (16) float sums[4];
    _mm_store_ps (sums, _mm_hadd_ps (mainPairs, tailPairs));
    return { sums[0], sums[1], sums[2], sums[3] };
}

namespace grain_pair_kernel
{
// weightedBandDotAvx2's horizontal sum: lanes (l0 + l2) + (l1 + l3) after folding in half.
__attribute__ ((target ("avx2"))) inline float sumLanes (__m256 v) noexcept
{
    const __m128 s = _mm_add_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
    const __m128 t = _mm_add_ps (s, _mm_movehl_ps (s, s));
    return _mm_cvtss_f32 (_mm_add_ss (t, _mm_shuffle_ps (t, t, 1)));
}

// Sums q and q + 1 of weightedBandDotAvx2's four per channel (taps 8q .. 8q + 15 of each 32)
// for both reads, every band in order: the weighted kernel of a band serves both reads, and
// the eight sums of a half stay in registers, where all sixteen at once would not.
__attribute__ ((target ("avx2"), always_inline))
inline void pairHalfAvx2 (const WeightedBandChannels* bands, const float* weights, const float* k, int mainOffset,
                          int tailOffset, int q, __m256* sums) noexcept
{
    __m256 l0 = _mm256_setzero_ps(), l1 = l0, r0 = l0, r1 = l0, tl0 = l0, tl1 = l0, tr0 = l0, tr1 = l0;
    for (int b = 0; b < 8; ++b)
    {
        if (weights[b] < bandWeightFloor)
            continue;
        const __m256 w = _mm256_set1_ps (weights[b]);
        const float* lp = bands[b].left + mainOffset + 8 * q;
        const float* rp = bands[b].right + mainOffset + 8 * q;
        const float* tlp = bands[b].left + tailOffset + 8 * q;
        const float* trp = bands[b].right + tailOffset + 8 * q;
#pragma GCC unroll 2
        for (int i = 0; i < 64; i += 32)
        {
            const __m256 k0 = _mm256_mul_ps (_mm256_loadu_ps (k + i + 8 * q), w);
            const __m256 k1 = _mm256_mul_ps (_mm256_loadu_ps (k + i + 8 * q + 8), w);
            l0 = _mm256_add_ps (l0, _mm256_mul_ps (_mm256_loadu_ps (lp + i), k0));
            l1 = _mm256_add_ps (l1, _mm256_mul_ps (_mm256_loadu_ps (lp + i + 8), k1));
            r0 = _mm256_add_ps (r0, _mm256_mul_ps (_mm256_loadu_ps (rp + i), k0));
            r1 = _mm256_add_ps (r1, _mm256_mul_ps (_mm256_loadu_ps (rp + i + 8), k1));
            tl0 = _mm256_add_ps (tl0, _mm256_mul_ps (_mm256_loadu_ps (tlp + i), k0));
            tl1 = _mm256_add_ps (tl1, _mm256_mul_ps (_mm256_loadu_ps (tlp + i + 8), k1));
            tr0 = _mm256_add_ps (tr0, _mm256_mul_ps (_mm256_loadu_ps (trp + i), k0));
            tr1 = _mm256_add_ps (tr1, _mm256_mul_ps (_mm256_loadu_ps (trp + i + 8), k1));
        }
    }
    // (sum 0 + sum 1) and (sum 2 + sum 3) per read and channel, as the kernel adds them.
    sums[0] = _mm256_add_ps (l0, l1);
    sums[1] = _mm256_add_ps (r0, r1);
    sums[2] = _mm256_add_ps (tl0, tl1);
    sums[3] = _mm256_add_ps (tr0, tr1);
}
} // namespace grain_pair_kernel

__attribute__ ((target ("avx2")))
BandDotPair weightedBandPair64Avx2 (const WeightedBandChannels* bands, const float* weights, const float* k,
                                    int mainOffset, int tailOffset) noexcept
{
    using grain_pair_kernel::sumLanes;
    __m256 low[4], high[4];
    grain_pair_kernel::pairHalfAvx2 (bands, weights, k, mainOffset, tailOffset, 0, low);
    grain_pair_kernel::pairHalfAvx2 (bands, weights, k, mainOffset, tailOffset, 2, high);
    return { sumLanes (_mm256_add_ps (low[0], high[0])), sumLanes (_mm256_add_ps (low[1], high[1])),
             sumLanes (_mm256_add_ps (low[2], high[2])), sumLanes (_mm256_add_ps (low[3], high[3])) };
}
#pragma GCC diagnostic pop

WeightedBandPairKernel pairKernelFor (WeightedBandDotKernel bandDot) noexcept
{
    if (bandDot == &weightedBandDotAvx512)
        return &weightedBandPair64Avx512;
    if (bandDot == &weightedBandDotAvx2)
        return &weightedBandPair64Avx2;
    return nullptr;
}

GrainKernels GrainKernels::select() noexcept
{
    const auto bandDot = selectWeightedBandDotKernel();
    return { bandDot, selectDualDotKernel(), selectCrossfadeKernel(), &getSincTable(), pairKernelFor (bandDot) };
}
