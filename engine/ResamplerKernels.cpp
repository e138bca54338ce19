#include "engine/ResamplerKernels.h"

// GCC 12's AVX-512 intrinsics pass _mm512_undefined_ps() as the ignored merge source of
// unmasked operations, which -Wuninitialized reports at every use.
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#define KESTRIMON_RESAMPLER_AVX512 __attribute__ ((target ("avx512f,avx512dq,fma")))

namespace resampler_kernels
{
template <DualDotKernel single>
void eachAlone (const ResamplerRead* reads, int count, int n, float* out) noexcept
{
    for (int r = 0; r < count; ++r)
    {
        const auto y = single (reads[r].left, reads[r].right, reads[r].kernel, n);
        out[2 * r] = y.first;
        out[2 * r + 1] = y.second;
    }
}

/** The horizontal sums of eight accumulators v[0..7] into out[0..7], each lane sum exactly the
    one the single AVX-512 kernel makes: ((l0 + l8) + (l4 + l12)) + ((l2 + l10) + (l6 + l14))
    and so on, with the same pairs added at each step, only eight accumulators side by side. */
KESTRIMON_RESAMPLER_AVX512 inline void sumLanesOfEight (const __m512* v, float* out) noexcept
{
    // Halves: lanes 0-7 of w[j] are v[2j]'s l + l8 sums, lanes 8-15 v[2j + 1]'s.
    __m512 w[4];
    for (int j = 0; j < 4; ++j)
        w[j] = _mm512_add_ps (_mm512_shuffle_f32x4 (v[2 * j], v[2 * j + 1], 0x44),
                              _mm512_shuffle_f32x4 (v[2 * j], v[2 * j + 1], 0xEE));

    // Quarters: block q of x[m] holds accumulator 4m + q's four sums a_l + a_(l+4).
    __m512 x[2];
    for (int m = 0; m < 2; ++m)
        x[m] = _mm512_add_ps (_mm512_shuffle_f32x4 (w[2 * m], w[2 * m + 1], 0x88),
                              _mm512_shuffle_f32x4 (w[2 * m], w[2 * m + 1], 0xDD));

    // Pairs b_l + b_(l+2) in each block (x[0]'s in lanes 0-1, x[1]'s in lanes 2-3), then the
    // last sum into lanes 0 and 2.
    const __m512 t = _mm512_add_ps (_mm512_shuffle_ps (x[0], x[1], 0x44), _mm512_shuffle_ps (x[0], x[1], 0xEE));
    const __m512 s = _mm512_add_ps (t, _mm512_shuffle_ps (t, t, 0xB1));

    const __m512i order = _mm512_setr_epi32 (0, 4, 8, 12, 2, 6, 10, 14, 0, 0, 0, 0, 0, 0, 0, 0);
    _mm256_storeu_ps (out, _mm512_castps512_ps256 (_mm512_permutexvar_ps (order, s)));
}

/** Four reads at once; sharedKernel when all four use reads[0].kernel (one load per step). */
template <bool sharedKernel>
KESTRIMON_RESAMPLER_AVX512 void fourReadsAvx512 (const ResamplerRead* reads, int n, float* out) noexcept
{
    const float* l0 = reads[0].left;  const float* r0 = reads[0].right;  const float* k0 = reads[0].kernel;
    const float* l1 = reads[1].left;  const float* r1 = reads[1].right;  const float* k1 = reads[1].kernel;
    const float* l2 = reads[2].left;  const float* r2 = reads[2].right;  const float* k2 = reads[2].kernel;
    const float* l3 = reads[3].left;  const float* r3 = reads[3].right;  const float* k3 = reads[3].kernel;

    __m512 acc[8];
    for (auto& a : acc)
        a = _mm512_setzero_ps();

    int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        const __m512 c0 = _mm512_loadu_ps (k0 + i);
        const __m512 c1 = sharedKernel ? c0 : _mm512_loadu_ps (k1 + i);
        const __m512 c2 = sharedKernel ? c0 : _mm512_loadu_ps (k2 + i);
        const __m512 c3 = sharedKernel ? c0 : _mm512_loadu_ps (k3 + i);
        acc[0] = _mm512_add_ps (acc[0], _mm512_mul_ps (_mm512_loadu_ps (l0 + i), c0));
        acc[1] = _mm512_add_ps (acc[1], _mm512_mul_ps (_mm512_loadu_ps (r0 + i), c0));
        acc[2] = _mm512_add_ps (acc[2], _mm512_mul_ps (_mm512_loadu_ps (l1 + i), c1));
        acc[3] = _mm512_add_ps (acc[3], _mm512_mul_ps (_mm512_loadu_ps (r1 + i), c1));
        acc[4] = _mm512_add_ps (acc[4], _mm512_mul_ps (_mm512_loadu_ps (l2 + i), c2));
        acc[5] = _mm512_add_ps (acc[5], _mm512_mul_ps (_mm512_loadu_ps (r2 + i), c2));
        acc[6] = _mm512_add_ps (acc[6], _mm512_mul_ps (_mm512_loadu_ps (l3 + i), c3));
        acc[7] = _mm512_add_ps (acc[7], _mm512_mul_ps (_mm512_loadu_ps (r3 + i), c3));
    }
    sumLanesOfEight (acc, out);

    // The taps past the last 16, one by one after the lane sums as the single kernel does.
    for (int q = 0; q < 4; ++q)
    {
        const float* k = reads[q].kernel;
        float s1 = out[2 * q], s2 = out[2 * q + 1];
        for (int j = i; j < n; ++j)
        {
            s1 += reads[q].left[j] * k[j];
            s2 += reads[q].right[j] * k[j];
        }
        out[2 * q] = s1;
        out[2 * q + 1] = s2;
    }
}
} // namespace resampler_kernels

//==============================================================================
void dualDotBatchScalar (const ResamplerRead* reads, int count, int n, float* out) noexcept
{
    resampler_kernels::eachAlone<dualDotProductScalar> (reads, count, n, out);
}

void dualDotBatchSse (const ResamplerRead* reads, int count, int n, float* out) noexcept
{
    resampler_kernels::eachAlone<dualDotProductSse> (reads, count, n, out);
}

void dualDotBatchAvx2 (const ResamplerRead* reads, int count, int n, float* out) noexcept
{
    resampler_kernels::eachAlone<dualDotProductAvx2> (reads, count, n, out);
}

void dualDotBatchAvx512 (const ResamplerRead* reads, int count, int n, float* out) noexcept
{
    int r = 0;
    for (; r + 4 <= count; r += 4)
    {
        const auto* q = reads + r;
        const bool shared = q[1].kernel == q[0].kernel && q[2].kernel == q[0].kernel && q[3].kernel == q[0].kernel;
        if (shared)
            resampler_kernels::fourReadsAvx512<true> (q, n, out + 2 * r);
        else
            resampler_kernels::fourReadsAvx512<false> (q, n, out + 2 * r);
    }
    resampler_kernels::eachAlone<dualDotProductAvx512> (reads + r, count - r, n, out + 2 * r);
}

//==============================================================================
DualDotBatchKernel selectDualDotBatchKernel (KernelCpuFeatures f) noexcept
{
    const auto single = selectDualDotKernel (f);
    if (single == dualDotProductAvx512)
        return dualDotBatchAvx512;
    if (single == dualDotProductAvx2)
        return dualDotBatchAvx2;
    return dualDotBatchSse;
}

DualDotBatchKernel selectDualDotBatchKernel() noexcept
{
    return selectDualDotBatchKernel (KernelCpuFeatures::current());
}
