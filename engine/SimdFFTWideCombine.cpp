#include "engine/SimdFFTWideCombine.h"

#include <cstddef>

// Written over GCC's generic vectors of 4 and 8 floats, inlined into AVX2 entries that lower
// them to 256-bit code. The wide vectors never cross a call, so the note about their calling
// convention is noise here; GCC gives it at the end of the file, where no pragma reaches, so
// the file compiles alone without it (cmake/KestrimonSources.cmake).

#if KESTRIMON_SANITIZER_BUILD
 // As for the wide passes: instrumented builds keep plain encodings; the results are the same.
 #define KESTRIMON_COMBINE_AVX2
#else
 #define KESTRIMON_COMBINE_AVX2 __attribute__ ((target ("avx2")))
#endif
#define KESTRIMON_COMBINE_INLINE inline __attribute__ ((always_inline))

namespace simd_fft_combine
{
namespace pairs
{
typedef float f4 __attribute__ ((vector_size (16)));
typedef float f8 __attribute__ ((vector_size (32)));
typedef float f4a __attribute__ ((vector_size (16), aligned (16), may_alias));
typedef float f8u __attribute__ ((vector_size (32), aligned (4), may_alias));

// Group g's four floats at p (low half) beside group g + 1's at p + step (high half).
KESTRIMON_COMBINE_INLINE void loadPair (f8& v, const float* p, std::ptrdiff_t step) noexcept
{
    const f4 a = *reinterpret_cast<const f4a*> (p), b = *reinterpret_cast<const f4a*> (p + step);
    v = __builtin_shufflevector (a, b, 0, 1, 2, 3, 4, 5, 6, 7);
}

KESTRIMON_COMBINE_INLINE void storePair (float* p, std::ptrdiff_t step, const f8& v) noexcept
{
    *reinterpret_cast<f4a*> (p) = __builtin_shufflevector (v, v, 0, 1, 2, 3);
    *reinterpret_cast<f4a*> (p + step) = __builtin_shufflevector (v, v, 4, 5, 6, 7);
}

// A 4 x 4 transpose in each half, as _MM_TRANSPOSE4_PS does in one 128-bit vector.
KESTRIMON_COMBINE_INLINE void transpose (f8& r0, f8& r1, f8& r2, f8& r3) noexcept
{
    const f8 t0 = __builtin_shufflevector (r0, r1, 0, 8, 1, 9, 4, 12, 5, 13);
    const f8 t1 = __builtin_shufflevector (r2, r3, 0, 8, 1, 9, 4, 12, 5, 13);
    const f8 t2 = __builtin_shufflevector (r0, r1, 2, 10, 3, 11, 6, 14, 7, 15);
    const f8 t3 = __builtin_shufflevector (r2, r3, 2, 10, 3, 11, 6, 14, 7, 15);
    r0 = __builtin_shufflevector (t0, t1, 0, 1, 8, 9, 4, 5, 12, 13);
    r1 = __builtin_shufflevector (t0, t1, 2, 3, 10, 11, 6, 7, 14, 15);
    r2 = __builtin_shufflevector (t2, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    r3 = __builtin_shufflevector (t2, t3, 2, 3, 10, 11, 6, 7, 14, 15);
}

KESTRIMON_COMBINE_INLINE f8 reverse (const f8& v) noexcept
{
    return __builtin_shufflevector (v, v, 3, 2, 1, 0, 7, 6, 5, 4);
}

// The 128-bit step's complex products, operation for operation.
KESTRIMON_COMBINE_INLINE void cmul (f8& ar, f8& ai, const f8& br, const f8& bi) noexcept
{
    const f8 t = ar * bi;
    ar = (ar * br) - (ai * bi);
    ai = (ai * br) + t;
}

KESTRIMON_COMBINE_INLINE void cmulConj (f8& ar, f8& ai, const f8& br, const f8& bi) noexcept
{
    const f8 t = ar * bi;
    ar = (ar * br) + (ai * bi);
    ai = (ai * br) - t;
}

// Group g's four bins (re, im interleaved) from slot, group g + 1's from slot + step
// (8 ascending, -8 descending): whole 256-bit accesses, sorted by shuffles.
KESTRIMON_COMBINE_INLINE void storeBins (float* out, int slot, int step, const f8& re, const f8& im) noexcept
{
    const f8 lo = __builtin_shufflevector (re, im, 0, 8, 1, 9, 4, 12, 5, 13);
    const f8 hi = __builtin_shufflevector (re, im, 2, 10, 3, 11, 6, 14, 7, 15);
    *reinterpret_cast<f8u*> (out + slot) = __builtin_shufflevector (lo, hi, 0, 1, 2, 3, 8, 9, 10, 11);
    *reinterpret_cast<f8u*> (out + slot + step) = __builtin_shufflevector (lo, hi, 4, 5, 6, 7, 12, 13, 14, 15);
}

KESTRIMON_COMBINE_INLINE void loadBins (const float* in, int slot, int step, f8& re, f8& im) noexcept
{
    const f8 x = *reinterpret_cast<const f8u*> (in + slot), y = *reinterpret_cast<const f8u*> (in + slot + step);
    const f8 a = __builtin_shufflevector (x, y, 0, 1, 2, 3, 8, 9, 10, 11);
    const f8 b = __builtin_shufflevector (x, y, 4, 5, 6, 7, 12, 13, 14, 15);
    re = __builtin_shufflevector (a, b, 0, 2, 8, 10, 4, 6, 12, 14);
    im = __builtin_shufflevector (a, b, 1, 3, 9, 11, 5, 7, 13, 15);
}
} // namespace pairs

KESTRIMON_COMBINE_AVX2 void combineForwardPairs (const float* lanes, float* out, const float* e, int M, int gBegin, int gEnd) noexcept
{
    using namespace pairs;
    const f8 zero = {};
    for (int g = gBegin; g + 1 < gEnd; g += 2)
    {
        // One group's lane values span 32 floats, its twiddles 24.
        f8 r0, r1, r2, r3, i0, i1, i2, i3;
        if (g == 0)
            r0 = __builtin_shufflevector (f4 {}, *reinterpret_cast<const f4a*> (lanes + 4 * 7), 0, 1, 2, 3, 4, 5, 6, 7);
        else
            loadPair (r0, lanes + 4 * (8 * g - 1), 32);
        loadPair (r1, lanes + 4 * (8 * g + 1), 32);
        loadPair (r2, lanes + 4 * (8 * g + 3), 32);
        loadPair (r3, lanes + 4 * (8 * g + 5), 32);
        loadPair (i0, lanes + 4 * (8 * g), 32);
        loadPair (i1, lanes + 4 * (8 * g + 2), 32);
        loadPair (i2, lanes + 4 * (8 * g + 4), 32);
        loadPair (i3, lanes + 4 * (8 * g + 6), 32);
        transpose (r0, r1, r2, r3);
        transpose (i0, i1, i2, i3);

        const float* eg = e + 24 * g;
        f8 c1, s1, c2, s2, c3, s3;
        loadPair (c1, eg, 24);
        loadPair (s1, eg + 4, 24);
        cmul (r1, i1, c1, s1);
        loadPair (c2, eg + 8, 24);
        loadPair (s2, eg + 12, 24);
        cmul (r2, i2, c2, s2);
        loadPair (c3, eg + 16, 24);
        loadPair (s3, eg + 20, 24);
        cmul (r3, i3, c3, s3);

        const f8 ar = r0 + r2, ai = i0 + i2;
        const f8 br = r0 - r2, bi = i0 - i2;
        const f8 cr = r1 + r3, ci = i1 + i3;
        const f8 dr = r1 - r3, di = i1 - i3;

        storeBins (out, 8 * g, 8, ar + cr, ai + ci);
        storeBins (out, 8 * g + 2 * M, 8, br + di, bi - dr);
        storeBins (out, 4 * M - 8 * g - 6, -8, reverse (ar - cr), reverse (ci - ai));
        storeBins (out, 2 * M - 8 * g - 6, -8, reverse (br - di), reverse (zero - (bi + dr)));
    }
}

KESTRIMON_COMBINE_AVX2 void splitInversePairs (const float* in, float* lanes, const float* e, int M, int gBegin, int gEnd) noexcept
{
    using namespace pairs;
    const f8 zero = {};
    for (int g = gBegin; g + 1 < gEnd; g += 2)
    {
        f8 p0r, p0i, p1r, p1i, m2r, m2i, m3r, m3i;
        loadBins (in, 8 * g, 8, p0r, p0i);
        loadBins (in, 8 * g + 2 * M, 8, p1r, p1i);
        loadBins (in, 4 * M - 8 * g - 6, -8, m2r, m2i);   // X[2M - k0], t descending
        loadBins (in, 2 * M - 8 * g - 6, -8, m3r, m3i);   // X[M - k0], t descending
        const f8 p2r = reverse (m2r), p2i = zero - reverse (m2i);   // X[k0 + 2M]
        const f8 p3r = reverse (m3r), p3i = zero - reverse (m3i);   // X[k0 + 3M]

        const f8 er = p0r + p2r, ei = p0i + p2i;
        const f8 fr = p1r + p3r, fi = p1i + p3i;
        const f8 gr = p0r - p2r, gi = p0i - p2i;
        const f8 hr = p1r - p3r, hi = p1i - p3i;

        f8 z0r = er + fr, z0i = ei + fi;
        f8 z2r = er - fr, z2i = ei - fi;
        f8 z1r = gr - hi, z1i = gi + hr;
        f8 z3r = gr + hi, z3i = gi - hr;

        const float* eg = e + 24 * g;
        f8 c1, s1, c2, s2, c3, s3;
        loadPair (c1, eg, 24);
        loadPair (s1, eg + 4, 24);
        cmulConj (z1r, z1i, c1, s1);
        loadPair (c2, eg + 8, 24);
        loadPair (s2, eg + 12, 24);
        cmulConj (z2r, z2i, c2, s2);
        loadPair (c3, eg + 16, 24);
        loadPair (s3, eg + 20, 24);
        cmulConj (z3r, z3i, c3, s3);

        transpose (z0r, z1r, z2r, z3r);
        transpose (z0i, z1i, z2i, z3i);
        if (g == 0)
            *reinterpret_cast<f4a*> (lanes + 4 * 7) = __builtin_shufflevector (z0r, z0r, 4, 5, 6, 7);
        else
            storePair (lanes + 4 * (8 * g - 1), 32, z0r);
        storePair (lanes + 4 * (8 * g + 1), 32, z1r);
        storePair (lanes + 4 * (8 * g + 3), 32, z2r);
        storePair (lanes + 4 * (8 * g + 5), 32, z3r);
        storePair (lanes + 4 * (8 * g), 32, z0i);
        storePair (lanes + 4 * (8 * g + 2), 32, z1i);
        storePair (lanes + 4 * (8 * g + 4), 32, z2i);
        storePair (lanes + 4 * (8 * g + 6), 32, z3i);
    }
}
} // namespace simd_fft_combine
