#include "engine/SimdFFTWidePasses.h"

#include <cstddef>
#include <type_traits>

// The kernels are written once over GCC's generic vectors of 4 or 8 floats and inlined into an
// AVX2 entry, which lowers them to 128- and 256-bit code. The wide vectors never cross a call,
// so the note about their calling convention is noise here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

#if KESTRIMON_SANITIZER_BUILD
 // As the 128-bit passes: instrumented builds keep plain encodings; the results are the same.
 #define KESTRIMON_WIDE_AVX2
#else
 #define KESTRIMON_WIDE_AVX2 __attribute__ ((target ("avx2"), flatten))
#endif
#define KESTRIMON_WIDE_INLINE inline __attribute__ ((always_inline))
#define KESTRIMON_WIDE_LAMBDA __attribute__ ((always_inline))

namespace simd_fft_passes
{
namespace wide
{
typedef float f4 __attribute__ ((vector_size (16)));
typedef float f8 __attribute__ ((vector_size (32)));

template <int G> struct Groups;
template <> struct Groups<1> { using V = f4; };
template <> struct Groups<2> { using V = f8; };

template <int G> using Vec = typename Groups<G>::V;
template <int G> using Width = std::integral_constant<int, G>;

// Group g of the result is p[g * step].
// Group g of the result is p[g * step]. (Wide vectors go in and out of the helpers by reference:
// by value their calling convention would depend on the instruction set, which the compiler
// warns about.)
template <int G>
KESTRIMON_WIDE_INLINE void gather (Vec<G>& v, const __m128* p, std::ptrdiff_t step) noexcept
{
    if constexpr (G == 1)
        v = (f4) p[0];
    else
        v = __builtin_shufflevector ((f4) p[0], (f4) p[step], 0, 1, 2, 3, 4, 5, 6, 7);
}

// p[g * step] = group g of v.
template <int G>
KESTRIMON_WIDE_INLINE void scatter (__m128* p, std::ptrdiff_t step, const Vec<G>& v) noexcept
{
    if constexpr (G == 1)
    {
        p[0] = (__m128) v;
    }
    else
    {
        p[0] = (__m128) __builtin_shufflevector (v, v, 0, 1, 2, 3);
        p[step] = (__m128) __builtin_shufflevector (v, v, 4, 5, 6, 7);
    }
}

// Complex values of consecutive groups: real parts at p[g step], imaginary parts one after.
// Dir 0: the step is a row's (groups gathered piece by piece); Dir 2 or -2: the groups are
// consecutive units of a row, ascending or descending, read and written as whole 256-bit vectors
// and sorted by shuffles, which halves the memory operations.
typedef float f8x __attribute__ ((vector_size (32), aligned (16), may_alias));

template <int G, int Dir>
KESTRIMON_WIDE_INLINE void loadComplex (Vec<G>& re, Vec<G>& im, const __m128* p, std::ptrdiff_t step) noexcept
{
    if constexpr (G == 2 && Dir != 0)
    {
        const f8 a = *reinterpret_cast<const f8x*> (p), b = *reinterpret_cast<const f8x*> (p + Dir);
        re = __builtin_shufflevector (a, b, 0, 1, 2, 3, 8, 9, 10, 11);
        im = __builtin_shufflevector (a, b, 4, 5, 6, 7, 12, 13, 14, 15);
    }
    else
    {
        gather<G> (re, p, step);
        gather<G> (im, p + 1, step);
    }
}

template <int G, int Dir>
KESTRIMON_WIDE_INLINE void storeComplex (__m128* p, std::ptrdiff_t step, const Vec<G>& re, const Vec<G>& im) noexcept
{
    if constexpr (G == 2 && Dir != 0)
    {
        *reinterpret_cast<f8x*> (p) = __builtin_shufflevector (re, im, 0, 1, 2, 3, 8, 9, 10, 11);
        *reinterpret_cast<f8x*> (p + Dir) = __builtin_shufflevector (re, im, 4, 5, 6, 7, 12, 13, 14, 15);
    }
    else
    {
        scatter<G> (p, step, re);
        scatter<G> (p + 1, step, im);
    }
}

// Initialiser lists of one repeated value compile to broadcasts; element by element writes
// would not.
template <int G>
KESTRIMON_WIDE_INLINE void splat (Vec<G>& v, float x) noexcept
{
    if constexpr (G == 1)
        v = f4 { x, x, x, x };
    else
        v = f8 { x, x, x, x, x, x, x, x };
}

// The twiddle pairs (cos, sin) of the groups: group g takes w[g Step], w[g Step + 1] in all
// four lanes (Step 0: rows sharing their twiddles). The pairs are loaded together and spread by
// shuffles; built value by value, the compiler goes through the stack.
typedef float f4u __attribute__ ((vector_size (16), aligned (4)));

template <int G, int Step>
KESTRIMON_WIDE_INLINE void twiddles (Vec<G>& c, Vec<G>& s, const float* w) noexcept
{
    if constexpr (G == 1 || Step == 0)
    {
        float c0 = w[0], s0 = w[1];
        // Keeps the two loads apart: paired, they would go through the stack.
        asm ("" : "+x" (c0), "+x" (s0));
        splat<G> (c, c0);
        splat<G> (s, s0);
    }
    else
    {
        static_assert (Step == 2, "groups of consecutive units");
        const f4u p = *reinterpret_cast<const f4u*> (w);
        c = __builtin_shufflevector (p, p, 0, 0, 0, 0, 2, 2, 2, 2);
        s = __builtin_shufflevector (p, p, 1, 1, 1, 1, 3, 3, 3, 3);
    }
}

// The 128-bit passes' complex products, operation for operation.
template <typename V>
KESTRIMON_WIDE_INLINE void cmulConj (V& ar, V& ai, const V& br, const V& bi) noexcept
{
    const V t = ar * bi;
    ar = (ar * br) + (ai * bi);
    ai = (ai * br) - t;
}

template <typename V>
KESTRIMON_WIDE_INLINE void cmul (V& ar, V& ai, const V& br, const V& bi) noexcept
{
    const V t = ar * bi;
    ar = (ar * br) - (ai * bi);
    ai = (ai * br) + t;
}

// The products with the twiddle pair (cos, sin) at w (group g: w + g Step).
template <int G, int Step>
KESTRIMON_WIDE_INLINE void rotateConj (Vec<G>& ar, Vec<G>& ai, const float* w) noexcept
{
    Vec<G> br, bi;
    twiddles<G, Step> (br, bi, w);
    cmulConj (ar, ai, br, bi);
}

template <int G, int Step>
KESTRIMON_WIDE_INLINE void rotate (Vec<G>& ar, Vec<G>& ai, const float* w) noexcept
{
    Vec<G> br, bi;
    twiddles<G, Step> (br, bi, w);
    cmul (ar, ai, br, bi);
}

// Rows [kBegin, kEnd): f (width, k) with rows k .. k + width - 1, G rows at a time when
// pairRows, the rest one by one.
template <int G, typename F>
KESTRIMON_WIDE_INLINE void forRows (int kBegin, int kEnd, bool pairRows, F&& f) noexcept
{
    int k = kBegin;
    if constexpr (G == 2)
        if (pairRows)
            for (; k + 1 < kEnd; k += 2)
                f (Width<2>(), k);
    for (; k < kEnd; ++k)
        f (Width<1>(), k);
}

// The middle units (columns i - 1, i for i in [iBegin, iEnd), step 2) of rows [kBegin, kEnd):
// G consecutive units of a row at a time, the rest one by one.
// f (width, twiddleStep, k, i, iStep): group g is column i + g iStep.
template <int G, typename F>
KESTRIMON_WIDE_INLINE void forMiddleUnits (int kBegin, int kEnd, int iBegin, int iEnd, F&& f) noexcept
{
    for (int k = kBegin; k < kEnd; ++k)
    {
        int i = iBegin;
        for (; i + 2 * (G - 1) < iEnd; i += 2 * G)
            f (Width<G>(), std::integral_constant<int, 2>(), k, i, 2);
        for (; i < iEnd; i += 2)
            f (Width<1>(), std::integral_constant<int, 0>(), k, i, 0);
    }
}

// Whether a pass pairs rows in its first and last units: only when a row is that single unit
// (row length 1). Then the pass has no other work for the wide vectors, and one side of it holds
// the rows side by side. Longer rows lie apart and pairing them measured no faster.
KESTRIMON_WIDE_INLINE bool pairRows (int ido) noexcept
{
    return ido == 1;
}

//==============================================================================
template <int G>
KESTRIMON_WIDE_INLINE void radf2 (int ido, int l1, const __m128* cc, __m128* ch, const float* wa1, const PassSpan& span) noexcept
{
    auto CC = [=] (int i, int k, int j) { return cc + (i + ido * (k + l1 * j)); };
    auto CH = [=] (int i, int j, int k) { return ch + (i + ido * (j + 2 * k)); };
    const std::ptrdiff_t inRow = ido, outRow = 2 * ido;

    if (span.uBegin == 0)
        forRows<G> (span.kBegin, span.kEnd, pairRows (ido), [&] (auto width, int k) KESTRIMON_WIDE_LAMBDA {
            constexpr int W = decltype (width)::value;
            Vec<W> a, b;
            gather<W> (a, CC (0, k, 0), inRow);
            gather<W> (b, CC (0, k, 1), inRow);
            scatter<W> (CH (0, 0, k), outRow, a + b);
            scatter<W> (CH (ido - 1, 1, k), outRow, a - b);
        });
    if (ido < 2)
        return;
    if (ido != 2)
    {
        forMiddleUnits<G> (span.kBegin, span.kEnd, 2 * (span.uBegin > 1 ? span.uBegin : 1),
                           ido < 2 * span.uEnd ? ido : 2 * span.uEnd,
                           [&] (auto width, auto twStep, int k, int i, int iStep) KESTRIMON_WIDE_LAMBDA {
            constexpr int W = decltype (width)::value, T = decltype (twStep)::value;
            const std::ptrdiff_t in = iStep, out = iStep, rev = -iStep;
            const int ic = ido - i;
            Vec<W> tr2, ti2, br, bi;
            loadComplex<W, T> (tr2, ti2, CC (i - 1, k, 1), in);
            rotateConj<W, T> (tr2, ti2, wa1 + i - 2);
            loadComplex<W, T> (br, bi, CC (i - 1, k, 0), in);
            storeComplex<W, T> (CH (i - 1, 0, k), out, br + tr2, bi + ti2);
            storeComplex<W, -T> (CH (ic - 1, 1, k), rev, br - tr2, ti2 - bi);
        });
        if (ido % 2 == 1)
            return;
    }
    if (span.uEnd == unitsPerRow (ido))
        forRows<G> (span.kBegin, span.kEnd, pairRows (ido), [&] (auto width, int k) KESTRIMON_WIDE_LAMBDA {
            constexpr int W = decltype (width)::value;
            Vec<W> minusOne, a, b;
            splat<W> (minusOne, -1.0f);
            gather<W> (a, CC (ido - 1, k, 1), inRow);
            gather<W> (b, CC (ido - 1, k, 0), inRow);
            scatter<W> (CH (0, 1, k), outRow, minusOne * a);
            scatter<W> (CH (ido - 1, 0, k), outRow, b);
        });
}

template <int G>
KESTRIMON_WIDE_INLINE void radb2 (int ido, int l1, const __m128* cc, __m128* ch, const float* wa1, const PassSpan& span) noexcept
{
    auto CC = [=] (int i, int j, int k) { return cc + (i + ido * (j + 2 * k)); };
    auto CH = [=] (int i, int k, int j) { return ch + (i + ido * (k + l1 * j)); };
    const std::ptrdiff_t inRow = 2 * ido, outRow = ido;

    if (span.uBegin == 0)
        forRows<G> (span.kBegin, span.kEnd, pairRows (ido), [&] (auto width, int k) KESTRIMON_WIDE_LAMBDA {
            constexpr int W = decltype (width)::value;
            Vec<W> a, b;
            gather<W> (a, CC (0, 0, k), inRow);
            gather<W> (b, CC (ido - 1, 1, k), inRow);
            scatter<W> (CH (0, k, 0), outRow, a + b);
            scatter<W> (CH (0, k, 1), outRow, a - b);
        });
    if (ido < 2)
        return;
    if (ido != 2)
    {
        forMiddleUnits<G> (span.kBegin, span.kEnd, 2 * (span.uBegin > 1 ? span.uBegin : 1),
                           ido < 2 * span.uEnd ? ido : 2 * span.uEnd,
                           [&] (auto width, auto twStep, int k, int i, int iStep) KESTRIMON_WIDE_LAMBDA {
            constexpr int W = decltype (width)::value, T = decltype (twStep)::value;
            const std::ptrdiff_t in = iStep, rev = -iStep, out = iStep;
            const int ic = ido - i;
            Vec<W> a, b, c, d;
            loadComplex<W, T> (a, c, CC (i - 1, 0, k), in);
            loadComplex<W, -T> (b, d, CC (ic - 1, 1, k), rev);
            storeComplex<W, T> (CH (i - 1, k, 0), out, a + b, c - d);
            auto tr2 = a - b;
            auto ti2 = c + d;
            rotate<W, T> (tr2, ti2, wa1 + i - 2);
            storeComplex<W, T> (CH (i - 1, k, 1), out, tr2, ti2);
        });
        if (ido % 2 == 1)
            return;
    }
    if (span.uEnd == unitsPerRow (ido))
        forRows<G> (span.kBegin, span.kEnd, pairRows (ido), [&] (auto width, int k) KESTRIMON_WIDE_LAMBDA {
            constexpr int W = decltype (width)::value;
            Vec<W> two, minusTwo, a, b;
            splat<W> (two, 2.0f);
            splat<W> (minusTwo, -2.0f);
            gather<W> (a, CC (ido - 1, 0, k), inRow);
            gather<W> (b, CC (0, 1, k), inRow);
            scatter<W> (CH (ido - 1, k, 0), outRow, two * a);
            scatter<W> (CH (ido - 1, k, 1), outRow, minusTwo * b);
        });
}

template <int G>
KESTRIMON_WIDE_INLINE void radf4 (int ido, int l1, const __m128* cc, __m128* ch, const float* wa1, const float* wa2,
                                  const float* wa3, const PassSpan& span) noexcept
{
    auto CC = [=] (int i, int k, int j) { return cc + (i + ido * (k + l1 * j)); };
    auto CH = [=] (int i, int j, int k) { return ch + (i + ido * (j + 4 * k)); };
    const std::ptrdiff_t inRow = ido, outRow = 4 * ido;

    if (span.uBegin == 0)
        forRows<G> (span.kBegin, span.kEnd, pairRows (ido), [&] (auto width, int k) KESTRIMON_WIDE_LAMBDA {
            constexpr int W = decltype (width)::value;
            Vec<W> a0, a1;
            gather<W> (a0, CC (0, k, 0), inRow);
            gather<W> (a1, CC (0, k, 1), inRow);
            Vec<W> a2, a3;
            gather<W> (a2, CC (0, k, 2), inRow);
            gather<W> (a3, CC (0, k, 3), inRow);
            const auto tr1 = a1 + a3, tr2 = a0 + a2;
            scatter<W> (CH (0, 0, k), outRow, tr1 + tr2);
            scatter<W> (CH (ido - 1, 3, k), outRow, tr2 - tr1);
            scatter<W> (CH (ido - 1, 1, k), outRow, a0 - a2);
            scatter<W> (CH (0, 2, k), outRow, a3 - a1);
        });
    if (ido < 2)
        return;
    if (ido != 2)
    {
        forMiddleUnits<G> (span.kBegin, span.kEnd, 2 * (span.uBegin > 1 ? span.uBegin : 1),
                           ido < 2 * span.uEnd ? ido : 2 * span.uEnd,
                           [&] (auto width, auto twStep, int k, int i, int iStep) KESTRIMON_WIDE_LAMBDA {
            constexpr int W = decltype (width)::value, T = decltype (twStep)::value;
            const std::ptrdiff_t in = iStep, out = iStep, rev = -iStep;
            const int ic = ido - i;
            Vec<W> cr2, ci2;
            loadComplex<W, T> (cr2, ci2, CC (i - 1, k, 1), in);
            rotateConj<W, T> (cr2, ci2, wa1 + i - 2);
            Vec<W> cr3, ci3;
            loadComplex<W, T> (cr3, ci3, CC (i - 1, k, 2), in);
            rotateConj<W, T> (cr3, ci3, wa2 + i - 2);
            Vec<W> cr4, ci4;
            loadComplex<W, T> (cr4, ci4, CC (i - 1, k, 3), in);
            rotateConj<W, T> (cr4, ci4, wa3 + i - 2);
            const auto tr1 = cr2 + cr4, tr4 = cr4 - cr2;
            const auto ti1 = ci2 + ci4, ti4 = ci2 - ci4;
            Vec<W> c0i, c0r;
            loadComplex<W, T> (c0r, c0i, CC (i - 1, k, 0), in);
            const auto ti2 = c0i + ci3, ti3 = c0i - ci3;
            const auto tr2 = c0r + cr3, tr3 = c0r - cr3;
            storeComplex<W, T> (CH (i - 1, 0, k), out, tr1 + tr2, ti1 + ti2);
            storeComplex<W, -T> (CH (ic - 1, 3, k), rev, tr2 - tr1, ti1 - ti2);
            storeComplex<W, T> (CH (i - 1, 2, k), out, ti4 + tr3, tr4 + ti3);
            storeComplex<W, -T> (CH (ic - 1, 1, k), rev, tr3 - ti4, tr4 - ti3);
        });
        if (ido % 2 == 1)
            return;
    }
    if (span.uEnd == unitsPerRow (ido))
        forRows<G> (span.kBegin, span.kEnd, pairRows (ido), [&] (auto width, int k) KESTRIMON_WIDE_LAMBDA {
            constexpr int W = decltype (width)::value;
            Vec<W> minusHalfSqrt2;
            splat<W> (minusHalfSqrt2, -0.707106769f);
            Vec<W> a, b;
            gather<W> (a, CC (ido - 1, k, 1), inRow);
            gather<W> (b, CC (ido - 1, k, 3), inRow);
            Vec<W> c, d;
            gather<W> (c, CC (ido - 1, k, 0), inRow);
            gather<W> (d, CC (ido - 1, k, 2), inRow);
            const auto ti1 = minusHalfSqrt2 * (a + b);
            const auto tr1 = minusHalfSqrt2 * (b - a);
            scatter<W> (CH (ido - 1, 0, k), outRow, tr1 + c);
            scatter<W> (CH (ido - 1, 2, k), outRow, c - tr1);
            scatter<W> (CH (0, 1, k), outRow, ti1 - d);
            scatter<W> (CH (0, 3, k), outRow, ti1 + d);
        });
}

template <int G>
KESTRIMON_WIDE_INLINE void radb4 (int ido, int l1, const __m128* cc, __m128* ch, const float* wa1, const float* wa2,
                                  const float* wa3, const PassSpan& span) noexcept
{
    auto CC = [=] (int i, int j, int k) { return cc + (i + ido * (j + 4 * k)); };
    auto CH = [=] (int i, int k, int j) { return ch + (i + ido * (k + l1 * j)); };
    const std::ptrdiff_t inRow = 4 * ido, outRow = ido;

    if (span.uBegin == 0)
        forRows<G> (span.kBegin, span.kEnd, pairRows (ido), [&] (auto width, int k) KESTRIMON_WIDE_LAMBDA {
            constexpr int W = decltype (width)::value;
            Vec<W> two, e1, c2;
            splat<W> (two, 2.0f);
            Vec<W> a, b;
            gather<W> (a, CC (0, 0, k), inRow);
            gather<W> (b, CC (ido - 1, 3, k), inRow);
            const auto tr1 = a - b, tr2 = a + b;
            gather<W> (e1, CC (ido - 1, 1, k), inRow);
            gather<W> (c2, CC (0, 2, k), inRow);
            const auto tr3 = two * e1;
            const auto tr4 = two * c2;
            scatter<W> (CH (0, k, 0), outRow, tr2 + tr3);
            scatter<W> (CH (0, k, 1), outRow, tr1 - tr4);
            scatter<W> (CH (0, k, 2), outRow, tr2 - tr3);
            scatter<W> (CH (0, k, 3), outRow, tr1 + tr4);
        });
    if (ido < 2)
        return;
    if (ido != 2)
    {
        forMiddleUnits<G> (span.kBegin, span.kEnd, 2 * (span.uBegin > 1 ? span.uBegin : 1),
                           ido < 2 * span.uEnd ? ido : 2 * span.uEnd,
                           [&] (auto width, auto twStep, int k, int i, int iStep) KESTRIMON_WIDE_LAMBDA {
            constexpr int W = decltype (width)::value, T = decltype (twStep)::value;
            const std::ptrdiff_t in = iStep, rev = -iStep, out = iStep;
            const int ic = ido - i;
            Vec<W> r0, i0, rc3, ic3, r2, i2, rc1, ic1;
            loadComplex<W, T> (r0, i0, CC (i - 1, 0, k), in);
            loadComplex<W, -T> (rc3, ic3, CC (ic - 1, 3, k), rev);
            loadComplex<W, T> (r2, i2, CC (i - 1, 2, k), in);
            loadComplex<W, -T> (rc1, ic1, CC (ic - 1, 1, k), rev);
            const auto ti1 = i0 + ic3, ti2 = i0 - ic3;
            const auto ti3 = i2 - ic1, tr4 = i2 + ic1;
            const auto tr1 = r0 - rc3, tr2 = r0 + rc3;
            const auto ti4 = r2 - rc1, tr3 = r2 + rc1;
            storeComplex<W, T> (CH (i - 1, k, 0), out, tr2 + tr3, ti2 + ti3);
            auto cr3 = tr2 - tr3;
            auto ci3 = ti2 - ti3;
            auto cr2 = tr1 - tr4, cr4 = tr1 + tr4;
            auto ci2 = ti1 + ti4, ci4 = ti1 - ti4;
            rotate<W, T> (cr2, ci2, wa1 + i - 2);
            rotate<W, T> (cr3, ci3, wa2 + i - 2);
            rotate<W, T> (cr4, ci4, wa3 + i - 2);
            storeComplex<W, T> (CH (i - 1, k, 1), out, cr2, ci2);
            storeComplex<W, T> (CH (i - 1, k, 2), out, cr3, ci3);
            storeComplex<W, T> (CH (i - 1, k, 3), out, cr4, ci4);
        });
        if (ido % 2 == 1)
            return;
    }
    if (span.uEnd == unitsPerRow (ido))
        forRows<G> (span.kBegin, span.kEnd, pairRows (ido), [&] (auto width, int k) KESTRIMON_WIDE_LAMBDA {
            constexpr int W = decltype (width)::value;
            Vec<W> two, minusSqrt2;
            splat<W> (two, 2.0f);
            splat<W> (minusSqrt2, -1.41421354f);
            Vec<W> c1, c3;
            gather<W> (c1, CC (0, 1, k), inRow);
            gather<W> (c3, CC (0, 3, k), inRow);
            Vec<W> e0, e2;
            gather<W> (e0, CC (ido - 1, 0, k), inRow);
            gather<W> (e2, CC (ido - 1, 2, k), inRow);
            const auto ti1 = c1 + c3;
            const auto ti2 = c3 - c1;
            const auto tr1 = e0 - e2;
            const auto tr2 = e0 + e2;
            scatter<W> (CH (ido - 1, k, 0), outRow, two * tr2);
            scatter<W> (CH (ido - 1, k, 1), outRow, minusSqrt2 * (ti1 - tr1));
            scatter<W> (CH (ido - 1, k, 2), outRow, two * ti2);
            scatter<W> (CH (ido - 1, k, 3), outRow, minusSqrt2 * (ti1 + tr1));
        });
}

template <int G>
KESTRIMON_WIDE_INLINE void runPass (bool forward, int radix, int ido, int l1, const __m128* in, __m128* out,
                                    const float* w1, const float* w2, const float* w3, const PassSpan& span) noexcept
{
    if (radix == 4)
        forward ? radf4<G> (ido, l1, in, out, w1, w2, w3, span) : radb4<G> (ido, l1, in, out, w1, w2, w3, span);
    else if (radix == 2)
        forward ? radf2<G> (ido, l1, in, out, w1, span) : radb2<G> (ido, l1, in, out, w1, span);
}

static KESTRIMON_WIDE_AVX2 void runPass256 (bool forward, int radix, int ido, int l1, const __m128* in, __m128* out,
                                            const float* w1, const float* w2, const float* w3, const PassSpan& span) noexcept
{
    runPass<2> (forward, radix, ido, l1, in, out, w1, w2, w3, span);
}

} // namespace wide

int widestPassGroups (const KernelCpuFeatures& features) noexcept
{
    return features.avx2 ? 2 : 1;
}

void runWidePass (int groups, bool forward, int radix, int ido, int l1, const __m128* in, __m128* out,
                  const float* w1, const float* w2, const float* w3, const PassSpan& span) noexcept
{
    (void) groups;
    wide::runPass256 (forward, radix, ido, l1, in, out, w1, w2, w3, span);
}
} // namespace simd_fft_passes

#pragma GCC diagnostic pop
