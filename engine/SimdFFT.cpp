/*
 * Computes real forward and inverse transforms of size n by treating the signal as four
 * interleaved lanes (samples 4j + m). One real transform of n / 4 points runs on all four lanes at
 * once in 128-bit vectors, and radix-4 butterflies then combine the lane spectra into the full
 * spectrum; the inverse splits first and runs the lane passes after. A plan per size, shared
 * between transforms, holds the factors and every twiddle, while each transform owns or borrows
 * its work buffers. A planned run is a list of steps that can be advanced a budget of points at a
 * time, so one transform can be spread over several calls; sizes without a plan use a direct
 * double-precision transform. Planned results are packed with the Nyquist in slot 1, and the
 * copying and in-place entries move it to slot n.
 */
#include "engine/SimdFFT.h"

#include "engine/SimdFFTWideCombine.h"
#include "engine/SimdFFTWidePasses.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <xmmintrin.h>

// The lane passes and the combination are built twice, with the plain SSE encoding and with
// the VEX encoding of AVX (still 128-bit vectors, no fused multiply-add); each transform picks
// one when it is made, from KernelCpuFeatures::current(). Both run the same operations in the
// same order, so their results are identical. The bodies are inlined into one entry per copy.
#define KESTRIMON_FFT_BODY inline __attribute__ ((always_inline))
#if KESTRIMON_SANITIZER_BUILD
 // Instrumented builds keep the plain encoding in both copies; the results are the same.
 #define KESTRIMON_FFT_AVX
#else
 #define KESTRIMON_FFT_AVX __attribute__ ((target ("avx")))
#endif

namespace
{
using v4 = __m128;

inline v4 vadd (v4 a, v4 b) noexcept { return _mm_add_ps (a, b); }
inline v4 vsub (v4 a, v4 b) noexcept { return _mm_sub_ps (a, b); }
inline v4 vmul (v4 a, v4 b) noexcept { return _mm_mul_ps (a, b); }
inline v4 splat (float x) noexcept   { return _mm_set1_ps (x); }

// (ar + i ai) * (br - i bi), in place: the forward passes meet the conjugated twiddles.
inline void cmulConj (v4& ar, v4& ai, v4 br, v4 bi) noexcept
{
    // t keeps the product with the old ar, because ar is overwritten before the imaginary part
    // needs it; cmul below saves it for the same reason.
    const v4 t = vmul (ar, bi);
    ar = vadd (vmul (ar, br), vmul (ai, bi));
    ai = vsub (vmul (ai, br), t);
}

// (ar + i ai) * (br + i bi), in place.
inline void cmul (v4& ar, v4& ai, v4 br, v4 bi) noexcept
{
    const v4 t = vmul (ar, bi);
    ar = vsub (vmul (ar, br), vmul (ai, bi));
    ai = vadd (vmul (ai, br), t);
}

//==============================================================================
using simd_fft_passes::PassSpan;
using simd_fft_passes::unitsPerRow;

// Columns of the units [0, u) of a row.
inline int columnsBefore (int ido, int u) noexcept
{
    if (u <= 0)
        return 0;
    // Unit 0 is column 0, units 1 .. pairs are the column pairs (2u - 1, 2u), and any unit past
    // the pairs counts one column, the middle column of an even row. For ido = 8 units 0 to 4 hold
    // 1, 2, 2, 2, 1 columns, so columnsBefore (8, 2) = 3 and columnsBefore (8, 5) = 8.
    const int pairs = (ido - 1) / 2;
    return 1 + 2 * std::min (u - 1, pairs) + (u - 1 > pairs ? 1 : 0);
}

//==============================================================================
// Real radix passes on four lanes at once. Forward passes read cc(ido, l1, p) and write
// ch(ido, p, l1); inverse passes read cc(ido, p, l1) and write ch(ido, l1, p). Rows hold
// half-complex values: r0, r1, i1, r2, i2, ... and, for even ido, a real middle element.

KESTRIMON_FFT_BODY void radf2 (int ido, int l1, const v4* cc, v4* ch, const float* wa1, const PassSpan& span) noexcept
{
    // CC addresses input element i of row k in branch block j; CH groups the two branch rows of
    // each k side by side, the layout the next forward pass reads.
    auto CC = [=] (int i, int k, int j) -> const v4& { return cc[i + ido * (k + l1 * j)]; };
    auto CH = [=] (int i, int j, int k) -> v4& { return ch[i + ido * (j + 2 * k)]; };

    // Column 0 belongs to unit 0, so only a span starting there does it; the DC sum goes to the
    // first element of row 0 and the difference to the last element of row 1, the half-complex
    // place of a real value.
    if (span.uBegin == 0)
        for (int k = span.kBegin; k < span.kEnd; ++k)
    {
        const v4 a = CC (0, k, 0), b = CC (0, k, 1);
        CH (0, 0, k) = vadd (a, b);
        CH (ido - 1, 1, k) = vsub (a, b);
    }
    // A row of one vector has only column 0.
    if (ido < 2)
        return;
    // With ido = 2 there are no complex pairs, only the middle column handled below.
    if (ido != 2)
    {
        for (int k = span.kBegin; k < span.kEnd; ++k)
        {
            // Unit u covers columns i - 1 (real) and i (imaginary) with i = 2u, so the span limits
            // i to its own units; unit 0 never enters, since column 0 was done above.
            for (int i = 2 * std::max (1, span.uBegin); i < std::min (ido, 2 * span.uEnd); i += 2)
            {
                // The second output row is stored mirrored at ic and conjugated, which is why its
                // imaginary parts come out with the subtraction reversed.
                const int ic = ido - i;
                v4 tr2 = CC (i - 1, k, 1), ti2 = CC (i, k, 1);
                cmulConj (tr2, ti2, splat (wa1[i - 2]), splat (wa1[i - 1]));
                const v4 br = CC (i - 1, k, 0), bi = CC (i, k, 0);
                CH (i, 0, k) = vadd (bi, ti2);
                CH (ic, 1, k) = vsub (ti2, bi);
                CH (i - 1, 0, k) = vadd (br, tr2);
                CH (ic - 1, 1, k) = vsub (br, tr2);
            }
        }
        // Odd rows have no middle column.
        if (ido % 2 == 1)
            return;
    }
    const v4 minusOne = splat (-1.0f);
    // The middle column is the last unit, so only the span that reaches the row end writes it.
    if (span.uEnd == unitsPerRow (ido))
        for (int k = span.kBegin; k < span.kEnd; ++k)
    {
        // At the middle column the twiddle is -i, which turns the branch-1 value into an imaginary
        // part of opposite sign with no multiplication by the table.
        CH (0, 1, k) = vmul (minusOne, CC (ido - 1, k, 1));
        CH (ido - 1, 0, k) = CC (ido - 1, k, 0);
    }
}

KESTRIMON_FFT_BODY void radb2 (int ido, int l1, const v4* cc, v4* ch, const float* wa1, const PassSpan& span) noexcept
{
    // Reads the paired, mirrored rows radf2 writes and rebuilds the two branch blocks, twiddling
    // the difference by the plain, unconjugated twiddle.
    auto CC = [=] (int i, int j, int k) -> const v4& { return cc[i + ido * (j + 2 * k)]; };
    auto CH = [=] (int i, int k, int j) -> v4& { return ch[i + ido * (k + l1 * j)]; };

    if (span.uBegin == 0)
        for (int k = span.kBegin; k < span.kEnd; ++k)
    {
        // b is the DC difference that radf2 stored at the end of row 1.
        const v4 a = CC (0, 0, k), b = CC (ido - 1, 1, k);
        CH (0, k, 0) = vadd (a, b);
        CH (0, k, 1) = vsub (a, b);
    }
    if (ido < 2)
        return;
    if (ido != 2)
    {
        for (int k = span.kBegin; k < span.kEnd; ++k)
        {
            for (int i = 2 * std::max (1, span.uBegin); i < std::min (ido, 2 * span.uEnd); i += 2)
            {
                const int ic = ido - i;
                const v4 a = CC (i - 1, 0, k), b = CC (ic - 1, 1, k);
                const v4 c = CC (i, 0, k), d = CC (ic, 1, k);
                CH (i - 1, k, 0) = vadd (a, b);
                v4 tr2 = vsub (a, b);
                CH (i, k, 0) = vsub (c, d);
                v4 ti2 = vadd (c, d);
                cmul (tr2, ti2, splat (wa1[i - 2]), splat (wa1[i - 1]));
                CH (i - 1, k, 1) = tr2;
                CH (i, k, 1) = ti2;
            }
        }
        if (ido % 2 == 1)
            return;
    }
    // A middle value is stored once per row, so it comes back doubled; the -2 also undoes the
    // negation radf2 gave that imaginary part.
    const v4 two = splat (2.0f), minusTwo = splat (-2.0f);
    if (span.uEnd == unitsPerRow (ido))
        for (int k = span.kBegin; k < span.kEnd; ++k)
    {
        CH (ido - 1, k, 0) = vmul (two, CC (ido - 1, 0, k));
        CH (ido - 1, k, 1) = vmul (minusTwo, CC (0, 1, k));
    }
}

KESTRIMON_FFT_BODY void radf3 (int ido, int l1, const v4* cc, v4* ch, const float* wa1, const float* wa2) noexcept
{
    auto CC = [=] (int i, int k, int j) -> const v4& { return cc[i + ido * (k + l1 * j)]; };
    auto CH = [=] (int i, int j, int k) -> v4& { return ch[i + ido * (j + 3 * k)]; };
    // -0.5 and 0.866 are the cosine and sine of 120 degrees, the rotation between the three
    // branches.
    const v4 taur = splat (-0.5f), taui = splat (0.866025388f);

    // Column 0: the three real branch values give the DC sum and one complex output, its real part
    // at the end of row 1 and its imaginary part at the start of row 2.
    for (int k = 0; k < l1; ++k)
    {
        const v4 cr2 = vadd (CC (0, k, 1), CC (0, k, 2));
        CH (0, 0, k) = vadd (CC (0, k, 0), cr2);
        CH (0, 2, k) = vmul (taui, vsub (CC (0, k, 2), CC (0, k, 1)));
        CH (ido - 1, 1, k) = vadd (CC (0, k, 0), vmul (taur, cr2));
    }
    // Radix 3 and 5 passes take no span and always run every row and column, so runPlanned treats
    // each as one slice.
    if (ido == 1)
        return;
    for (int k = 0; k < l1; ++k)
    {
        // The column pair of branches 1 and 2 is rotated by its conjugated twiddles and combined;
        // row 2 outputs go forward at i and row 1 outputs mirrored at ic.
        for (int i = 2; i < ido; i += 2)
        {
            const int ic = ido - i;
            v4 dr2 = CC (i - 1, k, 1), di2 = CC (i, k, 1);
            cmulConj (dr2, di2, splat (wa1[i - 2]), splat (wa1[i - 1]));
            v4 dr3 = CC (i - 1, k, 2), di3 = CC (i, k, 2);
            cmulConj (dr3, di3, splat (wa2[i - 2]), splat (wa2[i - 1]));
            const v4 cr2 = vadd (dr2, dr3), ci2 = vadd (di2, di3);
            CH (i - 1, 0, k) = vadd (CC (i - 1, k, 0), cr2);
            CH (i, 0, k) = vadd (CC (i, k, 0), ci2);
            const v4 tr2 = vadd (CC (i - 1, k, 0), vmul (taur, cr2));
            const v4 ti2 = vadd (CC (i, k, 0), vmul (taur, ci2));
            const v4 tr3 = vmul (taui, vsub (di2, di3));
            const v4 ti3 = vmul (taui, vsub (dr3, dr2));
            CH (i - 1, 2, k) = vadd (tr2, tr3);
            CH (ic - 1, 1, k) = vsub (tr2, tr3);
            CH (i, 2, k) = vadd (ti2, ti3);
            CH (ic, 1, k) = vsub (ti3, ti2);
        }
    }
}

KESTRIMON_FFT_BODY void radb3 (int ido, int l1, const v4* cc, v4* ch, const float* wa1, const float* wa2) noexcept
{
    auto CC = [=] (int i, int j, int k) -> const v4& { return cc[i + ido * (j + 3 * k)]; };
    auto CH = [=] (int i, int k, int j) -> v4& { return ch[i + ido * (k + l1 * j)]; };
    // sqrt3 is twice taui: the imaginary part was stored once and is doubled on the way back, as
    // tr2 doubles the real part.
    const v4 taur = splat (-0.5f), taui = splat (0.866025388f), sqrt3 = splat (1.73205078f);

    for (int k = 0; k < l1; ++k)
    {
        const v4 tr2 = vadd (CC (ido - 1, 1, k), CC (ido - 1, 1, k));
        const v4 cr2 = vadd (CC (0, 0, k), vmul (taur, tr2));
        CH (0, k, 0) = vadd (CC (0, 0, k), tr2);
        const v4 ci3 = vmul (sqrt3, CC (0, 2, k));
        CH (0, k, 1) = vsub (cr2, ci3);
        CH (0, k, 2) = vadd (cr2, ci3);
    }
    if (ido == 1)
        return;
    for (int k = 0; k < l1; ++k)
    {
        for (int i = 2; i < ido; i += 2)
        {
            const int ic = ido - i;
            const v4 tr2 = vadd (CC (i - 1, 2, k), CC (ic - 1, 1, k));
            const v4 cr2 = vadd (CC (i - 1, 0, k), vmul (taur, tr2));
            CH (i - 1, k, 0) = vadd (CC (i - 1, 0, k), tr2);
            const v4 ti2 = vsub (CC (i, 2, k), CC (ic, 1, k));
            const v4 ci2 = vadd (CC (i, 0, k), vmul (taur, ti2));
            CH (i, k, 0) = vadd (CC (i, 0, k), ti2);
            const v4 cr3 = vmul (taui, vsub (CC (i - 1, 2, k), CC (ic - 1, 1, k)));
            const v4 ci3 = vmul (taui, vadd (CC (i, 2, k), CC (ic, 1, k)));
            v4 dr2 = vsub (cr2, ci3), dr3 = vadd (cr2, ci3);
            v4 di2 = vadd (ci2, cr3), di3 = vsub (ci2, cr3);
            cmul (dr2, di2, splat (wa1[i - 2]), splat (wa1[i - 1]));
            cmul (dr3, di3, splat (wa2[i - 2]), splat (wa2[i - 1]));
            CH (i - 1, k, 1) = dr2;
            CH (i, k, 1) = di2;
            CH (i - 1, k, 2) = dr3;
            CH (i, k, 2) = di3;
        }
    }
}

// Same span rules as radf2: column 0 only for a span starting at unit 0, one column pair per unit,
// the middle column only for the span that reaches the row end.
KESTRIMON_FFT_BODY void radf4 (int ido, int l1, const v4* cc, v4* ch,
            const float* wa1, const float* wa2, const float* wa3, const PassSpan& span) noexcept
{
    auto CC = [=] (int i, int k, int j) -> const v4& { return cc[i + ido * (k + l1 * j)]; };
    auto CH = [=] (int i, int j, int k) -> v4& { return ch[i + ido * (j + 4 * k)]; };

    if (span.uBegin == 0)
        for (int k = span.kBegin; k < span.kEnd; ++k)
    {
        // The four real branch values give two real outputs, the sum and the alternating sum, plus
        // one complex output split between the end of row 1 and the start of row 2.
        const v4 a0 = CC (0, k, 0), a1 = CC (0, k, 1), a2 = CC (0, k, 2), a3 = CC (0, k, 3);
        const v4 tr1 = vadd (a1, a3), tr2 = vadd (a0, a2);
        CH (0, 0, k) = vadd (tr1, tr2);
        CH (ido - 1, 3, k) = vsub (tr2, tr1);
        CH (ido - 1, 1, k) = vsub (a0, a2);
        CH (0, 2, k) = vsub (a3, a1);
    }
    if (ido < 2)
        return;
    if (ido != 2)
    {
        for (int k = span.kBegin; k < span.kEnd; ++k)
        {
            for (int i = 2 * std::max (1, span.uBegin); i < std::min (ido, 2 * span.uEnd); i += 2)
            {
                const int ic = ido - i;
                v4 cr2 = CC (i - 1, k, 1), ci2 = CC (i, k, 1);
                cmulConj (cr2, ci2, splat (wa1[i - 2]), splat (wa1[i - 1]));
                v4 cr3 = CC (i - 1, k, 2), ci3 = CC (i, k, 2);
                cmulConj (cr3, ci3, splat (wa2[i - 2]), splat (wa2[i - 1]));
                v4 cr4 = CC (i - 1, k, 3), ci4 = CC (i, k, 3);
                cmulConj (cr4, ci4, splat (wa3[i - 2]), splat (wa3[i - 1]));
                const v4 tr1 = vadd (cr2, cr4), tr4 = vsub (cr4, cr2);
                const v4 ti1 = vadd (ci2, ci4), ti4 = vsub (ci2, ci4);
                const v4 ti2 = vadd (CC (i, k, 0), ci3), ti3 = vsub (CC (i, k, 0), ci3);
                const v4 tr2 = vadd (CC (i - 1, k, 0), cr3), tr3 = vsub (CC (i - 1, k, 0), cr3);
                CH (i - 1, 0, k) = vadd (tr1, tr2);
                CH (ic - 1, 3, k) = vsub (tr2, tr1);
                CH (i, 0, k) = vadd (ti1, ti2);
                CH (ic, 3, k) = vsub (ti1, ti2);
                CH (i - 1, 2, k) = vadd (ti4, tr3);
                CH (ic - 1, 1, k) = vsub (tr3, ti4);
                CH (i, 2, k) = vadd (tr4, ti3);
                CH (ic, 1, k) = vsub (tr4, ti3);
            }
        }
        if (ido % 2 == 1)
            return;
    }
    // At the middle column the three branch twiddles are rotations by 45, 90 and 135 degrees, so
    // the products reduce to factors of √2/2 and swaps.
    const v4 minusHalfSqrt2 = splat (-0.707106769f);
    if (span.uEnd == unitsPerRow (ido))
        for (int k = span.kBegin; k < span.kEnd; ++k)
    {
        const v4 a = CC (ido - 1, k, 1), b = CC (ido - 1, k, 3);
        const v4 c = CC (ido - 1, k, 0), d = CC (ido - 1, k, 2);
        const v4 ti1 = vmul (minusHalfSqrt2, vadd (a, b));
        const v4 tr1 = vmul (minusHalfSqrt2, vsub (b, a));
        CH (ido - 1, 0, k) = vadd (tr1, c);
        CH (ido - 1, 2, k) = vsub (c, tr1);
        CH (0, 1, k) = vsub (ti1, d);
        CH (0, 3, k) = vadd (ti1, d);
    }
}

KESTRIMON_FFT_BODY void radb4 (int ido, int l1, const v4* cc, v4* ch,
            const float* wa1, const float* wa2, const float* wa3, const PassSpan& span) noexcept
{
    auto CC = [=] (int i, int j, int k) -> const v4& { return cc[i + ido * (j + 4 * k)]; };
    auto CH = [=] (int i, int k, int j) -> v4& { return ch[i + ido * (k + l1 * j)]; };
    const v4 two = splat (2.0f);

    if (span.uBegin == 0)
        for (int k = span.kBegin; k < span.kEnd; ++k)
    {
        const v4 a = CC (0, 0, k), b = CC (ido - 1, 3, k);
        const v4 tr1 = vsub (a, b), tr2 = vadd (a, b);
        // tr3 and tr4 double the values radf4 stored once, the real part at the end of row 1 and
        // the imaginary part at the start of row 2.
        const v4 tr3 = vmul (two, CC (ido - 1, 1, k));
        const v4 tr4 = vmul (two, CC (0, 2, k));
        CH (0, k, 0) = vadd (tr2, tr3);
        CH (0, k, 1) = vsub (tr1, tr4);
        CH (0, k, 2) = vsub (tr2, tr3);
        CH (0, k, 3) = vadd (tr1, tr4);
    }
    if (ido < 2)
        return;
    if (ido != 2)
    {
        for (int k = span.kBegin; k < span.kEnd; ++k)
        {
            for (int i = 2 * std::max (1, span.uBegin); i < std::min (ido, 2 * span.uEnd); i += 2)
            {
                const int ic = ido - i;
                const v4 ti1 = vadd (CC (i, 0, k), CC (ic, 3, k));
                const v4 ti2 = vsub (CC (i, 0, k), CC (ic, 3, k));
                const v4 ti3 = vsub (CC (i, 2, k), CC (ic, 1, k));
                const v4 tr4 = vadd (CC (i, 2, k), CC (ic, 1, k));
                const v4 tr1 = vsub (CC (i - 1, 0, k), CC (ic - 1, 3, k));
                const v4 tr2 = vadd (CC (i - 1, 0, k), CC (ic - 1, 3, k));
                const v4 ti4 = vsub (CC (i - 1, 2, k), CC (ic - 1, 1, k));
                const v4 tr3 = vadd (CC (i - 1, 2, k), CC (ic - 1, 1, k));
                CH (i - 1, k, 0) = vadd (tr2, tr3);
                v4 cr3 = vsub (tr2, tr3);
                CH (i, k, 0) = vadd (ti2, ti3);
                v4 ci3 = vsub (ti2, ti3);
                v4 cr2 = vsub (tr1, tr4), cr4 = vadd (tr1, tr4);
                v4 ci2 = vadd (ti1, ti4), ci4 = vsub (ti1, ti4);
                cmul (cr2, ci2, splat (wa1[i - 2]), splat (wa1[i - 1]));
                cmul (cr3, ci3, splat (wa2[i - 2]), splat (wa2[i - 1]));
                cmul (cr4, ci4, splat (wa3[i - 2]), splat (wa3[i - 1]));
                CH (i - 1, k, 1) = cr2;
                CH (i, k, 1) = ci2;
                CH (i - 1, k, 2) = cr3;
                CH (i, k, 2) = ci3;
                CH (i - 1, k, 3) = cr4;
                CH (i, k, 3) = ci4;
            }
        }
        if (ido % 2 == 1)
            return;
    }
    // -√2 is twice the -√2/2 of radf4's middle column, since the stored middle values come back
    // doubled.
    const v4 minusSqrt2 = splat (-1.41421354f);
    if (span.uEnd == unitsPerRow (ido))
        for (int k = span.kBegin; k < span.kEnd; ++k)
    {
        const v4 ti1 = vadd (CC (0, 1, k), CC (0, 3, k));
        const v4 ti2 = vsub (CC (0, 3, k), CC (0, 1, k));
        const v4 tr1 = vsub (CC (ido - 1, 0, k), CC (ido - 1, 2, k));
        const v4 tr2 = vadd (CC (ido - 1, 0, k), CC (ido - 1, 2, k));
        CH (ido - 1, k, 0) = vmul (two, tr2);
        CH (ido - 1, k, 1) = vmul (minusSqrt2, vsub (ti1, tr1));
        CH (ido - 1, k, 2) = vmul (two, ti2);
        CH (ido - 1, k, 3) = vmul (minusSqrt2, vadd (ti1, tr1));
    }
}

// Cosine and sine of 72 and 144 degrees, the rotations between the five branches, shared by radf5
// and radb5.
constexpr float tr11 = 0.309017003f, ti11 = 0.95105654f;
constexpr float tr12 = -0.809017003f, ti12 = 0.587785244f;

KESTRIMON_FFT_BODY void radf5 (int ido, int l1, const v4* cc, v4* ch, const float* wa1, const float* wa2,
            const float* wa3, const float* wa4) noexcept
{
    auto CC = [=] (int i, int k, int j) -> const v4& { return cc[i + ido * (k + l1 * j)]; };
    auto CH = [=] (int i, int j, int k) -> v4& { return ch[i + ido * (j + 5 * k)]; };
    const v4 vtr11 = splat (tr11), vti11 = splat (ti11), vtr12 = splat (tr12), vti12 = splat (ti12);

    for (int k = 0; k < l1; ++k)
    {
        const v4 cr2 = vadd (CC (0, k, 4), CC (0, k, 1));
        const v4 ci5 = vsub (CC (0, k, 4), CC (0, k, 1));
        const v4 cr3 = vadd (CC (0, k, 3), CC (0, k, 2));
        const v4 ci4 = vsub (CC (0, k, 3), CC (0, k, 2));
        const v4 c0 = CC (0, k, 0);
        CH (0, 0, k) = vadd (vadd (c0, cr2), cr3);
        // The ends of rows 1 and 3 hold the real parts, the starts of rows 2 and 4 the imaginary
        // parts of the two complex column-0 outputs.
        CH (ido - 1, 1, k) = vadd (vadd (c0, vmul (vtr11, cr2)), vmul (vtr12, cr3));
        CH (0, 2, k) = vadd (vmul (vti11, ci5), vmul (vti12, ci4));
        CH (ido - 1, 3, k) = vadd (vadd (c0, vmul (vtr12, cr2)), vmul (vtr11, cr3));
        CH (0, 4, k) = vsub (vmul (vti12, ci5), vmul (vti11, ci4));
    }
    if (ido == 1)
        return;
    for (int k = 0; k < l1; ++k)
    {
        for (int i = 2; i < ido; i += 2)
        {
            const int ic = ido - i;
            v4 dr2 = CC (i - 1, k, 1), di2 = CC (i, k, 1);
            v4 dr3 = CC (i - 1, k, 2), di3 = CC (i, k, 2);
            v4 dr4 = CC (i - 1, k, 3), di4 = CC (i, k, 3);
            v4 dr5 = CC (i - 1, k, 4), di5 = CC (i, k, 4);
            // All four branches are rotated by their conjugated twiddles before the butterfly, as
            // in the other forward passes.
            cmulConj (dr2, di2, splat (wa1[i - 2]), splat (wa1[i - 1]));
            cmulConj (dr3, di3, splat (wa2[i - 2]), splat (wa2[i - 1]));
            cmulConj (dr4, di4, splat (wa3[i - 2]), splat (wa3[i - 1]));
            cmulConj (dr5, di5, splat (wa4[i - 2]), splat (wa4[i - 1]));
            const v4 cr2 = vadd (dr2, dr5), ci5 = vsub (dr5, dr2);
            const v4 tr5 = vsub (di2, di5), ti2 = vadd (di2, di5);
            const v4 cr3 = vadd (dr3, dr4), ci4 = vsub (dr4, dr3);
            const v4 tr4 = vsub (di3, di4), ti3 = vadd (di3, di4);
            const v4 c0r = CC (i - 1, k, 0), c0i = CC (i, k, 0);
            CH (i - 1, 0, k) = vadd (vadd (c0r, cr2), cr3);
            CH (i, 0, k) = vadd (vadd (c0i, ti2), ti3);
            const v4 tr2 = vadd (vadd (c0r, vmul (vtr11, cr2)), vmul (vtr12, cr3));
            const v4 ti2b = vadd (vadd (c0i, vmul (vtr11, ti2)), vmul (vtr12, ti3));
            const v4 tr3 = vadd (vadd (c0r, vmul (vtr12, cr2)), vmul (vtr11, cr3));
            const v4 ti3b = vadd (vadd (c0i, vmul (vtr12, ti2)), vmul (vtr11, ti3));
            const v4 cr5 = vadd (vmul (vti11, tr5), vmul (vti12, tr4));
            const v4 ci5b = vadd (vmul (vti11, ci5), vmul (vti12, ci4));
            const v4 cr4 = vsub (vmul (vti12, tr5), vmul (vti11, tr4));
            const v4 ci4b = vsub (vmul (vti12, ci5), vmul (vti11, ci4));
            CH (i - 1, 2, k) = vadd (tr2, cr5);
            CH (ic - 1, 1, k) = vsub (tr2, cr5);
            CH (i, 2, k) = vadd (ti2b, ci5b);
            CH (ic, 1, k) = vsub (ci5b, ti2b);
            CH (i - 1, 4, k) = vadd (tr3, cr4);
            CH (ic - 1, 3, k) = vsub (tr3, cr4);
            CH (i, 4, k) = vadd (ti3b, ci4b);
            CH (ic, 3, k) = vsub (ci4b, ti3b);
        }
    }
}

KESTRIMON_FFT_BODY void radb5 (int ido, int l1, const v4* cc, v4* ch, const float* wa1, const float* wa2,
            const float* wa3, const float* wa4) noexcept
{
    auto CC = [=] (int i, int j, int k) -> const v4& { return cc[i + ido * (j + 5 * k)]; };
    auto CH = [=] (int i, int k, int j) -> v4& { return ch[i + ido * (k + l1 * j)]; };
    const v4 vtr11 = splat (tr11), vti11 = splat (ti11), vtr12 = splat (tr12), vti12 = splat (ti12);

    for (int k = 0; k < l1; ++k)
    {
        // Values stored once per half-complex pair are doubled here, as in radb3.
        const v4 ti5 = vadd (CC (0, 2, k), CC (0, 2, k));
        const v4 ti4 = vadd (CC (0, 4, k), CC (0, 4, k));
        const v4 tr2 = vadd (CC (ido - 1, 1, k), CC (ido - 1, 1, k));
        const v4 tr3 = vadd (CC (ido - 1, 3, k), CC (ido - 1, 3, k));
        const v4 c0 = CC (0, 0, k);
        CH (0, k, 0) = vadd (vadd (c0, tr2), tr3);
        const v4 cr2 = vadd (vadd (c0, vmul (vtr11, tr2)), vmul (vtr12, tr3));
        const v4 cr3 = vadd (vadd (c0, vmul (vtr12, tr2)), vmul (vtr11, tr3));
        const v4 ci5 = vadd (vmul (vti11, ti5), vmul (vti12, ti4));
        const v4 ci4 = vsub (vmul (vti12, ti5), vmul (vti11, ti4));
        CH (0, k, 1) = vsub (cr2, ci5);
        CH (0, k, 2) = vsub (cr3, ci4);
        CH (0, k, 3) = vadd (cr3, ci4);
        CH (0, k, 4) = vadd (cr2, ci5);
    }
    if (ido == 1)
        return;
    for (int k = 0; k < l1; ++k)
    {
        for (int i = 2; i < ido; i += 2)
        {
            const int ic = ido - i;
            const v4 ti5 = vadd (CC (i, 2, k), CC (ic, 1, k));
            const v4 ti2 = vsub (CC (i, 2, k), CC (ic, 1, k));
            const v4 ti4 = vadd (CC (i, 4, k), CC (ic, 3, k));
            const v4 ti3 = vsub (CC (i, 4, k), CC (ic, 3, k));
            const v4 tr5 = vsub (CC (i - 1, 2, k), CC (ic - 1, 1, k));
            const v4 tr2 = vadd (CC (i - 1, 2, k), CC (ic - 1, 1, k));
            const v4 tr4 = vsub (CC (i - 1, 4, k), CC (ic - 1, 3, k));
            const v4 tr3 = vadd (CC (i - 1, 4, k), CC (ic - 1, 3, k));
            const v4 c0r = CC (i - 1, 0, k), c0i = CC (i, 0, k);
            CH (i - 1, k, 0) = vadd (vadd (c0r, tr2), tr3);
            CH (i, k, 0) = vadd (vadd (c0i, ti2), ti3);
            const v4 cr2 = vadd (vadd (c0r, vmul (vtr11, tr2)), vmul (vtr12, tr3));
            const v4 ci2 = vadd (vadd (c0i, vmul (vtr11, ti2)), vmul (vtr12, ti3));
            const v4 cr3 = vadd (vadd (c0r, vmul (vtr12, tr2)), vmul (vtr11, tr3));
            const v4 ci3 = vadd (vadd (c0i, vmul (vtr12, ti2)), vmul (vtr11, ti3));
            const v4 cr5 = vadd (vmul (vti11, tr5), vmul (vti12, tr4));
            const v4 ci5 = vadd (vmul (vti11, ti5), vmul (vti12, ti4));
            const v4 cr4 = vsub (vmul (vti12, tr5), vmul (vti11, tr4));
            const v4 ci4 = vsub (vmul (vti12, ti5), vmul (vti11, ti4));
            v4 dr3 = vsub (cr3, ci4), dr4 = vadd (cr3, ci4);
            v4 di3 = vadd (ci3, cr4), di4 = vsub (ci3, cr4);
            v4 dr5 = vadd (cr2, ci5), dr2 = vsub (cr2, ci5);
            v4 di5 = vsub (ci2, cr5), di2 = vadd (ci2, cr5);
            cmul (dr2, di2, splat (wa1[i - 2]), splat (wa1[i - 1]));
            cmul (dr3, di3, splat (wa2[i - 2]), splat (wa2[i - 1]));
            cmul (dr4, di4, splat (wa3[i - 2]), splat (wa3[i - 1]));
            cmul (dr5, di5, splat (wa4[i - 2]), splat (wa4[i - 1]));
            CH (i - 1, k, 1) = dr2;
            CH (i, k, 1) = di2;
            CH (i - 1, k, 2) = dr3;
            CH (i, k, 2) = di3;
            CH (i - 1, k, 3) = dr4;
            CH (i, k, 3) = di4;
            CH (i - 1, k, 4) = dr5;
            CH (i, k, 4) = di5;
        }
    }
}

// One lane pass of either direction, or the span of it; the twiddles of the pass start at wa.
KESTRIMON_FFT_BODY void runPassBody (bool forward, int radix, int ido, int l1, const v4* in, v4* out, const float* wa,
                                     const PassSpan& span) noexcept
{
    // Branch j's twiddles start at wa + (j - 1) × ido; each pass reads only the first (ido - 1) /
    // 2 cosine and sine pairs of a block.
    const float* w1 = wa;
    const float* w2 = wa + ido;
    const float* w3 = wa + 2 * ido;
    const float* w4 = wa + 3 * ido;
    switch (radix)
    {
        case 2: forward ? radf2 (ido, l1, in, out, w1, span) : radb2 (ido, l1, in, out, w1, span); break;
        case 3: forward ? radf3 (ido, l1, in, out, w1, w2) : radb3 (ido, l1, in, out, w1, w2); break;
        case 4: forward ? radf4 (ido, l1, in, out, w1, w2, w3, span) : radb4 (ido, l1, in, out, w1, w2, w3, span); break;
        case 5: forward ? radf5 (ido, l1, in, out, w1, w2, w3, w4) : radb5 (ido, l1, in, out, w1, w2, w3, w4); break;
        // factorise records only 2, 3, 4 and 5, so no other radix reaches here.
        default: break;
    }
}

void runPassSse (bool forward, int radix, int ido, int l1, const v4* in, v4* out, const float* wa,
                 const PassSpan& span) noexcept
{
    runPassBody (forward, radix, ido, l1, in, out, wa, span);
}

KESTRIMON_FFT_AVX void runPassAvx (bool forward, int radix, int ido, int l1, const v4* in, v4* out, const float* wa,
                                   const PassSpan& span) noexcept
{
    runPassBody (forward, radix, ido, l1, in, out, wa, span);
}

// Picks the copy that matches the transform's avxLanes flag.
void runPass (bool avx, bool forward, int radix, int ido, int l1, const v4* in, v4* out, const float* wa,
              const PassSpan& span) noexcept
{
    (avx ? runPassAvx : runPassSse) (forward, radix, ido, l1, in, out, wa, span);
}

void runPass (bool avx, bool forward, int radix, int ido, int l1, const v4* in, v4* out, const float* wa) noexcept
{
    // The whole pass: every row k in [0, l1) and every unit of each row.
    runPass (avx, forward, radix, ido, l1, in, out, wa, PassSpan { 0, l1, 0, unitsPerRow (ido) });
}

// Radices 4, 2, 3, 5 in turn divide m as often as they go; a 2 found after other factors
// moves to the front, which keeps every radix-3 and radix-5 pass at an odd row length.
bool factorise (int m, int* record) noexcept
{
    // record[0] gets m, record[1] the count, record[2..] the radices; the count stops at 23 so the
    // 25-int record cannot overflow, and m = n / 4 is at most 2^24, which needs 12 fours.
    static constexpr int tryRadices[] = { 4, 2, 3, 5 };
    int remaining = m, count = 0;
    for (int radix : tryRadices)
    {
        while (remaining % radix == 0 && count < 23)
        {
            remaining /= radix;
            // Example m = 96: two 4s leave 6, the 2 found next moves to the front, then 3; the
            // record is 96, 4, 2, 4, 4, 3.
            if (radix == 2 && count > 0)
            {
                for (int i = count; i > 0; --i)
                    record[2 + i] = record[2 + i - 1];
                record[2] = 2;
            }
            else
            {
                record[2 + count] = radix;
            }
            ++count;
        }
    }
    record[0] = m;
    record[1] = count;
    int product = 1;
    for (int i = 0; i < count; ++i)
        product *= record[2 + i];
    // A prime factor above 5, such as 7, leaves remaining above 1, the product falls short of m
    // and the size gets no plan.
    return product == m;
}

bool planAllowed (int n) noexcept
{
    // A multiple of 32 makes n / 4 lane points a multiple of 8, so the lanes have an even length
    // with a middle column and the n / 32 combination groups of four bins come out whole.
    return n >= 32 && static_cast<unsigned> (n) <= (1u << 26) && n % 32 == 0;
}

// The aligned forms are used on lane buffers, which must be 16-byte aligned; bin slots such as 2M
// - 8g - 6 are 2 more than a multiple of four floats, so bins use the unaligned forms.
inline v4 load (const float* p) noexcept          { return _mm_load_ps (p); }
inline v4 loadu (const float* p) noexcept         { return _mm_loadu_ps (p); }
inline void store (float* p, v4 v) noexcept       { _mm_store_ps (p, v); }
inline void storeu (float* p, v4 v) noexcept      { _mm_storeu_ps (p, v); }
// Lanes in order 3, 2, 1, 0, for bins written from the top end downward.
inline v4 reverse (v4 v) noexcept                 { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (0, 1, 2, 3)); }
// evens and odds split two vectors of (re, im) pairs into four real parts and four imaginary
// parts.
inline v4 evens (v4 a, v4 b) noexcept             { return _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0)); }
inline v4 odds (v4 a, v4 b) noexcept              { return _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1)); }

// Writes four consecutive bins (re[t], im[t]) interleaved from slot 'slot'.
inline void storeBins (float* out, int slot, v4 re, v4 im) noexcept
{
    // unpacklo interleaves bins t = 0, 1 at slot, unpackhi bins t = 2, 3 at slot + 4: eight floats
    // in all.
    storeu (out + slot, _mm_unpacklo_ps (re, im));
    storeu (out + slot + 4, _mm_unpackhi_ps (re, im));
}

inline void loadBins (const float* in, int slot, v4& re, v4& im) noexcept
{
    const v4 a = loadu (in + slot), b = loadu (in + slot + 4);
    re = evens (a, b);
    im = odds (a, b);
}

// Group g takes lane bins k0 = 4g + t (t = 0..3) of all four lanes and writes bins k0, k0 + M, 2M
// - k0 and M - k0 of the n-point spectrum (n = 4M). Bins k0 + 2M and k0 + 3M are the conjugates of
// the last two, so a real input needs nothing more.
KESTRIMON_FFT_BODY void combineForward (const float* lanes, float* out, const float* e, int M, int gBegin, int gEnd) noexcept
{
    const v4 zero = _mm_setzero_ps();
    for (int g = gBegin; g < gEnd; ++g)
    {
        // Lane bin 4g sits at vector 8g - 1 (real) and 8g (imaginary); vector 0 holds the lane DC
        // alone, so for g = 0 zero is used, and finishPlanned later writes every bin that depends
        // on the DC.
        v4 r0 = g == 0 ? zero : load (lanes + 4 * (8 * g - 1));
        v4 r1 = load (lanes + 4 * (8 * g + 1));
        v4 r2 = load (lanes + 4 * (8 * g + 3));
        v4 r3 = load (lanes + 4 * (8 * g + 5));
        v4 i0 = load (lanes + 4 * (8 * g));
        v4 i1 = load (lanes + 4 * (8 * g + 2));
        v4 i2 = load (lanes + 4 * (8 * g + 4));
        v4 i3 = load (lanes + 4 * (8 * g + 6));
        // After the transposes r_m and i_m hold lane m's bins k0 .. k0 + 3 side by side, the order
        // the twiddles and butterflies need.
        _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
        _MM_TRANSPOSE4_PS (i0, i1, i2, i3);

        // Each group's 24 floats are the cosine and sine of -2π m k / n for m = 1, 2, 3 and its
        // four bins k, as Setup::create lays them out.
        const float* eg = e + 24 * g;
        cmul (r1, i1, load (eg), load (eg + 4));
        cmul (r2, i2, load (eg + 8), load (eg + 12));
        cmul (r3, i3, load (eg + 16), load (eg + 20));

        // Radix-4 butterfly on the twiddled lanes: X[k0] = a + c, X[k0 + M] = b - i d, X[k0 + 2M]
        // = a - c, X[k0 + 3M] = b + i d, with a, b from lanes 0 and 2 and c, d from lanes 1 and 3.
        const v4 ar = vadd (r0, r2), ai = vadd (i0, i2);
        const v4 br = vsub (r0, r2), bi = vsub (i0, i2);
        const v4 cr = vadd (r1, r3), ci = vadd (i1, i3);
        const v4 dr = vsub (r1, r3), di = vsub (i1, i3);

        // Group 0 also writes bins 0, M and 2M (the last into slots N, N + 1, which every
        // buffer has); the closed forms below overwrite them.
        storeBins (out, 8 * g, vadd (ar, cr), vadd (ai, ci));
        storeBins (out, 8 * g + 2 * M, vadd (br, di), vsub (bi, dr));
        // Both mirrored stores write conjugates of X[k0 + 2M] and X[k0 + 3M], reversed because
        // slot 4M - 8g - 6 holds bin 2M - 4g - 3, so t = 3 comes first.
        storeBins (out, 4 * M - 8 * g - 6, reverse (vsub (ar, cr)), reverse (vsub (ci, ai)));
        storeBins (out, 2 * M - 8 * g - 6, reverse (vsub (br, di)), reverse (vsub (zero, vadd (bi, dr))));
}
}

// Runs combineForward backwards: reads four bins per lane bin, rebuilds X[k0 + 2M] and X[k0 + 3M]
// by conjugation, applies the inverse butterfly and the conjugated twiddles, and stores the lane
// bins back in half-complex order.
KESTRIMON_FFT_BODY void splitInverse (const float* in, float* lanes, const float* e, int M, int gBegin, int gEnd) noexcept
{
    for (int g = gBegin; g < gEnd; ++g)
    {
        v4 p0r, p0i, p1r, p1i, m2r, m2i, m3r, m3i;
        loadBins (in, 8 * g, p0r, p0i);
        loadBins (in, 8 * g + 2 * M, p1r, p1i);
        loadBins (in, 4 * M - 8 * g - 6, m2r, m2i);   // X[2M - k0], t descending
        loadBins (in, 2 * M - 8 * g - 6, m3r, m3i);   // X[M - k0], t descending
        const v4 zero = _mm_setzero_ps();
        const v4 p2r = reverse (m2r), p2i = vsub (zero, reverse (m2i));   // X[k0 + 2M]
        const v4 p3r = reverse (m3r), p3i = vsub (zero, reverse (m3i));   // X[k0 + 3M]

        const v4 er = vadd (p0r, p2r), ei = vadd (p0i, p2i);
        const v4 fr = vadd (p1r, p3r), fi = vadd (p1i, p3i);
        const v4 gr = vsub (p0r, p2r), gi = vsub (p0i, p2i);
        const v4 hr = vsub (p1r, p3r), hi = vsub (p1i, p3i);

        v4 z0r = vadd (er, fr), z0i = vadd (ei, fi);
        v4 z2r = vsub (er, fr), z2i = vsub (ei, fi);
        // The inverse butterfly uses +i where the forward one used -i: z1 = g + i h, z3 = g - i h.
        v4 z1r = vsub (gr, hi), z1i = vadd (gi, hr);
        v4 z3r = vadd (gr, hi), z3i = vsub (gi, hr);

        const float* eg = e + 24 * g;
        cmulConj (z1r, z1i, load (eg), load (eg + 4));
        cmulConj (z2r, z2i, load (eg + 8), load (eg + 12));
        cmulConj (z3r, z3i, load (eg + 16), load (eg + 20));

        _MM_TRANSPOSE4_PS (z0r, z1r, z2r, z3r);
        _MM_TRANSPOSE4_PS (z0i, z1i, z2i, z3i);
        // For g = 0 vector 8g - 1 would lie before the buffer, and z0i lands on vector 0;
        // runPlanned writes the lane DC values there after the last group.
        if (g > 0)
            store (lanes + 4 * (8 * g - 1), z0r);
        store (lanes + 4 * (8 * g + 1), z1r);
        store (lanes + 4 * (8 * g + 3), z2r);
        store (lanes + 4 * (8 * g + 5), z3r);
        store (lanes + 4 * (8 * g), z0i);
        store (lanes + 4 * (8 * g + 2), z1i);
        store (lanes + 4 * (8 * g + 4), z2i);
        store (lanes + 4 * (8 * g + 6), z3i);
}
}
// The forward direction combines lanes into bins, the inverse splits bins into lanes.
void combineSse (bool forward, const float* src, float* dst, const float* e, int M, int gBegin, int gEnd) noexcept
{
    forward ? combineForward (src, dst, e, M, gBegin, gEnd) : splitInverse (src, dst, e, M, gBegin, gEnd);
}

KESTRIMON_FFT_AVX void combineAvx (bool forward, const float* src, float* dst, const float* e, int M, int gBegin,
                                   int gEnd) noexcept
{
    forward ? combineForward (src, dst, e, M, gBegin, gEnd) : splitInverse (src, dst, e, M, gBegin, gEnd);
}

// The combination (forward) or split (inverse) of groups [gBegin, gEnd). With two groups per
// vector, an odd group left over runs alone.
void runCombination (bool avx, bool forward, int groups, const float* src, float* dst, const float* e, int M,
                     int gBegin, int gEnd) noexcept
{
    // The 128-bit combination or split of groups [b, end), in the SSE or AVX copy; an empty range
    // does nothing.
    auto narrow = [&] (int b, int end) {
        if (b < end)
            (avx ? combineAvx : combineSse) (forward, src, dst, e, M, b, end);
    };
    if (groups < 2)
    {
        narrow (gBegin, gEnd);
        return;
    }
    // The wide kernels take groups two at a time: for groups 3 to 8, pairsEnd is 7, so the pairs
    // cover 3 to 6 and group 7 runs narrow.
    const int pairsEnd = gBegin + 2 * ((gEnd - gBegin) / 2);
    if (gBegin < pairsEnd)
        forward ? simd_fft_combine::combineForwardPairs (src, dst, e, M, gBegin, pairsEnd)
                : simd_fft_combine::splitInversePairs (src, dst, e, M, gBegin, pairsEnd);
    narrow (pairsEnd, gEnd);
}
} // namespace

//==============================================================================
float* SimdFFT::allocateAligned (size_t floatCount)
{
    // 71 extra bytes: up to 63 to reach a 64-byte boundary plus 8 for the raw pointer.
    auto* raw = static_cast<char*> (std::malloc (floatCount * sizeof (float) + 71));
    if (raw == nullptr)
        throw std::bad_alloc();
    // Rounding raw + 71 down to a multiple of 64 leaves at least 8 bytes below the block and at
    // most 71; for raw 0x1008 the block starts at 0x1040.
    auto* aligned = reinterpret_cast<char*> ((reinterpret_cast<std::uintptr_t> (raw) + 71) & ~std::uintptr_t (63));
    // The raw pointer is kept in the 8 bytes just below the returned block, where freeAligned
    // reads it back.
    std::memcpy (aligned - 8, &raw, sizeof (raw));
    return reinterpret_cast<float*> (aligned);
}

void SimdFFT::freeAligned (void* block) noexcept
{
    // Null is accepted and does nothing.
    if (block == nullptr)
        return;
    void* raw = nullptr;
    std::memcpy (&raw, static_cast<char*> (block) - 8, sizeof (raw));
    std::free (raw);
}

SimdFFT::Setup::~Setup()
{
    // Every table of a plan, combination and lane-pass twiddles alike, lives in this one block.
    freeAligned (twiddles);
}

std::vector<int> SimdFFT::planFactors (int n)
{
    // Empty for sizes without a plan; otherwise the factor record of n / 4: m, the count, then the
    // radices in factorise's order.
    if (! planAllowed (n))
        return {};
    int record[25] = {};
    if (! factorise (n / 4, record))
        return {};
    return std::vector<int> (record, record + 2 + record[1]);
}

std::unique_ptr<SimdFFT::Setup> SimdFFT::Setup::create (int n)
{
    if (! planAllowed (n))
        return {};
    auto setup = std::make_unique<Setup>();
    // The lane transforms have n / 4 points, so that is the number factored.
    if (! factorise (n / 4, setup->factors))
        return {};

    setup->size = n;
    setup->vectorCount = n / 8;
    // n floats hold 6K combination twiddles and the lane-pass blocks, whose sizes (p - 1) × ido
    // add up to less than M; for n = 64 that is at most 48 + 15 = 63. The memset zeroes entries
    // the loops skip.
    setup->twiddles = allocateAligned (static_cast<size_t> (n));
    std::memset (setup->twiddles, 0, sizeof (float) * static_cast<size_t> (n));

    const int K = setup->vectorCount;
    float* e = setup->twiddles;
    for (int k = 0; k < K; ++k)
    {
        // Bin k goes to lane k % 4 of group k / 4, the vector combineForward loads for its four
        // bins.
        const int group = k / 4, lane = k % 4;
        for (int m = 1; m <= 3; ++m)
        {
            // The angle is computed in float; m = 3, k = 2, n = 64 gives -6π/32.
            const float angle = ((static_cast<float> (m) * -6.2831855f) * static_cast<float> (k)) / static_cast<float> (n);
            e[24 * group + 8 * (m - 1) + lane] = std::cos (angle);
            e[24 * group + 8 * (m - 1) + 4 + lane] = std::sin (angle);
        }
    }

    const int M = setup->factors[0], passCount = setup->factors[1];
    float* wa = setup->twiddles + 6 * K;
    // argh is 2π / M; branch j of a pass with l1 rows uses angles i × j × l1 × argh for columns i
    // = 1 .. (ido - 1) / 2.
    const float argh = 6.2831855f / static_cast<float> (M);
    int l1 = 1, offset = 0;
    // The last pass has ido = 1 and needs no twiddles, so it gets none.
    for (int s = 0; s < passCount - 1; ++s)
    {
        const int p = setup->factors[2 + s];
        const int ido = M / (l1 * p);
        for (int j = 1; j < p; ++j)
        {
            const float argld = static_cast<float> (j * l1) * argh;
            for (int i = 1; i <= (ido - 1) / 2; ++i)
            {
                wa[offset + 2 * (i - 1)] = std::cos (static_cast<float> (i) * argld);
                wa[offset + 2 * (i - 1) + 1] = std::sin (static_cast<float> (i) * argld);
            }
            offset += ido;
        }
        l1 *= p;
    }
    return setup;
}

std::shared_ptr<const SimdFFT::Setup> SimdFFT::Setup::shared (int n)
{
    // Plans are read-only once made, so every transform of one size can read the same one; the
    // table keeps no plan alive by itself. The table is never destroyed, so a thread that makes
    // a transform while the process exits still finds it.
    static auto* lock = new std::mutex();
    static auto* plans = new std::map<int, std::weak_ptr<const Setup>>();
    const std::lock_guard<std::mutex> guard (*lock);
    auto& slot = (*plans)[n];
    if (auto existing = slot.lock())
        return existing;
    // A size without a plan stores an empty pointer, so each later request for it tries to create
    // again and also gets null.
    std::shared_ptr<const Setup> made = create (n);
    slot = made;
    return made;
}

//==============================================================================
SimdFFT* SimdFFT::createReal (int n, bool ownScratch, float* lentSpare)
{
    auto* fft = new SimdFFT();
    try
    {
        fft->size = n;
        fft->plan = Setup::shared (n);
        fft->useKernelsFor (KernelCpuFeatures::current());
        fft->ownsScratch = ownScratch;
        // Without a lent spare the transform allocates work2 itself; a lent spare serves as work2
        // and is not freed by this object.
        fft->ownsSpare = lentSpare == nullptr;
        fft->work2 = lentSpare;
        // n + 2 floats, room for the Nyquist at slots n and n + 1; a negative n counts as 0.
        const size_t count = static_cast<size_t> (n > 0 ? n : 0) + 2;
        for (float** buffer : { &fft->work1, &fft->work2, &fft->work3 })
        {
            // Skips work2 when it is lent, and work1 and work3 when the caller will lend them
            // through lendScratch.
            if (buffer == &fft->work2 ? ! fft->ownsSpare : ! ownScratch)
                continue;
            *buffer = allocateAligned (count);
            std::memset (*buffer, 0, sizeof (float) * count);
        }
    }
    catch (...)
    {
        // The half-built object is deleted before the exception goes on, so a failed allocation
        // leaks nothing this object owns.
        delete fft;
        throw;
    }
    return fft;
}

void SimdFFT::destroy (SimdFFT* fft) noexcept
{
    delete fft;
}

SimdFFT::~SimdFFT()
{
    // Lent scratch and a lent spare belong to the lender and are left alone.
    if (ownsScratch)
    {
        freeAligned (work1);
        freeAligned (work3);
    }
    if (ownsSpare)
        freeAligned (work2);
}

void SimdFFT::lendScratch (float* first, float* second) noexcept
{
    // Only a transform made without its own scratch, and not in the middle of a planned run, takes
    // lent buffers; when asserts are compiled out the call returns without a change in those
    // cases.
    assert (! ownsScratch && ! run.active);
    assert ((reinterpret_cast<std::uintptr_t> (first) & 15) == 0 && (reinterpret_cast<std::uintptr_t> (second) & 15) == 0);
    if (ownsScratch || run.active)
        return;
    work1 = first;
    work3 = second;
}

void SimdFFT::setPassVectorBits (int bits) noexcept
{
    assert (! run.active);
    // Vectors of 256 bits or more let the wide passes take two groups at once, capped at what the
    // processor supports.
    const int wanted = bits >= 256 ? 2 : 1;
    passGroups = std::min (wanted, widestGroups);
}

void SimdFFT::useKernelsFor (const KernelCpuFeatures& features) noexcept
{
    assert (! run.active);
    // Picks the SSE or AVX copy for 128-bit passes and resets passGroups to the widest the
    // features allow.
    avxLanes = features.avx;
    widestGroups = simd_fft_passes::widestPassGroups (features);
    passGroups = widestGroups;
}

bool SimdFFT::inverseUsesFirstScratch() const noexcept
{
    // With an even pass count an in-place inverse would split onto its own input, so beginPlanned
    // sends the split to work1 instead.
    return plan != nullptr && plan->factors[1] % 2 == 0;
}

//==============================================================================
void SimdFFT::beginPlanned (bool forward, const float* in, float* out, bool inPlacePost) noexcept
{
    // Records the steps of one planned transform without running any: passCount lane passes plus
    // one combination (forward, last) or split (inverse, first), each with radix, row length, row
    // count, twiddle offset and buffers.
    const int M = plan->factors[0], passCount = plan->factors[1];
    run.forward = forward;
    run.in = in;
    run.out = out;
    run.inPlacePost = inPlacePost;
    run.stepIndex = 0;
    run.stepPosition = 0;
    run.stepCount = passCount + 1;
    run.active = true;

    int offsets[23];
    {
        // offsets[s] is where pass s's twiddles start, the same running sum of (p - 1) × ido that
        // Setup::create advanced.
        int l1 = 1, offset = 0;
        for (int s = 0; s < passCount; ++s)
        {
            const int p = plan->factors[2 + s];
            offsets[s] = offset;
            offset += (p - 1) * (M / (l1 * p));
            l1 *= p;
        }
    }

    if (forward)
    {
        // Lane passes alternate between work 3 and work 1 so that the lane spectra never land in
        // 'out' (the combination cannot run in place); work 1 is free here on every path.
        const float* src = in;
        float* dst = work3;
        float* other = work1;
        int l2 = M, step = 0;
        // Forward passes take the factors from last to first: the first has ido = 1 and M / p
        // rows, and each later pass has fewer, longer rows.
        for (int s = passCount - 1; s >= 0; --s, ++step)
        {
            const int p = plan->factors[2 + s];
            const int l1 = l2 / p;
            run.steps[step] = { p, M / l2, l1, offsets[s], src, dst };
            src = dst;
            std::swap (dst, other);
            l2 = l1;
        }
        // Radix 0 marks the combination; it reads the last pass's output and writes out.
        run.steps[passCount] = { 0, 0, 0, 0, src, out };   // the combination
        return;
    }

    // Buffers: the split writes stage 0, pass s writes stage s + 1, the last stage is 'out';
    // stages alternate between 'out' and work 3, and a split that would land on the input
    // (in place, even pass count) goes to work 1 instead.
    float* stage0 = (passCount % 2 == 0) ? out : work3;
    // Example with two passes and out == in: the split would go to out, the input still being
    // read, so it goes to work1; pass 0 then writes work3 and pass 1 writes out.
    if (stage0 == in)
        stage0 = work1;
    run.steps[0] = { 0, 0, 0, 0, in, stage0 };   // the split
    const float* src = stage0;
    int l1 = 1;
    for (int s = 0; s < passCount; ++s)
    {
        const int p = plan->factors[2 + s];
        // Counting back from the last pass, which always writes out, destinations alternate out,
        // work3, out, and so on.
        float* dst = ((passCount - 1 - s) % 2 == 0) ? out : work3;
        run.steps[1 + s] = { p, M / (l1 * p), l1, offsets[s], src, dst };
        src = dst;
        l1 *= p;
    }
}

bool SimdFFT::runPlanned (std::int64_t points) noexcept
{
    // Works through the steps until the budget is spent. Each call moves at least one slice even
    // with a budget of zero or less, and a slice may overshoot, leaving the budget negative.
    // Returns true once the last step is done.
    const int M = plan->factors[0], K = plan->vectorCount;
    const float* laneTwiddles = plan->twiddles + 6 * K;
    std::int64_t budget = points;
    bool moved = false;
    while (run.active && (budget > 0 || ! moved))
    {
        const Step& st = run.steps[run.stepIndex];
        std::int64_t spent = 0;
        bool stepDone = false;
        if (st.radix == 0)
        {
            // Combination or split: groups of four bins, 32 points each.
            const int groups = K / 4;
            // ceil (budget / 32) groups, at least one: a budget of 100 runs 4 groups and spends
            // 128 points.
            const std::int64_t wanted = std::max<std::int64_t> (1, budget / 32 + (budget % 32 != 0 ? 1 : 0));
            const int end = static_cast<int> (std::min<std::int64_t> (groups, run.stepPosition + wanted));
            runCombination (avxLanes, run.forward, passGroups, st.src, st.dst, plan->twiddles, M, run.stepPosition, end);
            spent = 32 * static_cast<std::int64_t> (end - run.stepPosition);
            run.stepPosition = end;
            stepDone = end == groups;
            // These writes must wait for the last group, because group 0 also writes vector 0 and
            // they overwrite it; d at vector M - 1 is written by no group, and comes from bins K
            // and 3K, the two bins the groups leave out.
            if (stepDone && ! run.forward)
            {
                // Lane DC and Nyquist values (times four) from the special bins.
                const float* in = st.src;
                const float a = in[0], b = in[1];
                const float p = in[2 * M], q = in[2 * M + 1];
                const float u1 = in[2 * K], v1 = in[2 * K + 1];
                const float u3 = in[6 * K], v3 = in[6 * K + 1];
                const float sqrt2 = 1.4142135f;
                float* c = st.dst;
                float* d = st.dst + 4 * (M - 1);
                c[0] = (a + b) + 2.0f * p;
                c[1] = (a - b) - 2.0f * q;
                c[2] = (a + b) - 2.0f * p;
                c[3] = (a - b) + 2.0f * q;
                d[0] = 2.0f * (u1 + u3);
                d[1] = sqrt2 * ((u1 - u3) - (v1 + v3));
                d[2] = 2.0f * (v3 - v1);
                d[3] = sqrt2 * (-(v1 + v3) - (u1 - u3));
            }
        }
        else
        {
            const v4* src = reinterpret_cast<const v4*> (st.src);
            v4* dst = reinterpret_cast<v4*> (st.dst);
            const float* wa = laneTwiddles + st.twiddleOffset;
            const int units = unitsPerRow (st.ido), total = st.l1 * units;
            const std::int64_t columnPoints = 4 * st.radix;
            const std::int64_t rowPoints = columnPoints * st.ido;
            const int k = run.stepPosition / units, u = run.stepPosition % units;
            auto runSpan = [&] (const PassSpan& span) {
                if (passGroups > 1)
                    simd_fft_passes::runWidePass (passGroups, run.forward, st.radix, st.ido, st.l1, src, dst,
                                                  wa, wa + st.ido, wa + 2 * st.ido, span);
                else
                    runPass (avxLanes, run.forward, st.radix, st.ido, st.l1, src, dst, wa, span);
            };
            // Radix 3 and 5 passes cannot be split, so they run whole in one slice and spend the
            // full size.
            if (st.radix != 2 && st.radix != 4)
            {
                runPass (avxLanes, run.forward, st.radix, st.ido, st.l1, src, dst, wa);
                spent = static_cast<std::int64_t> (size);
                run.stepPosition = total;
            }
            else if (u == 0 && budget >= rowPoints)
            {
                // Whole rows from a row start, as many as the budget allows: with radix 4 and ido
                // = 8 a row costs 4 × 4 × 8 = 128 points, so a budget of 300 runs two rows.
                const int rows = static_cast<int> (std::min<std::int64_t> (st.l1 - k, budget / rowPoints));
                runSpan (PassSpan { k, k + rows, 0, units });
                spent = rowPoints * rows;
                run.stepPosition += rows * units;
            }
            else
            {
                // Part of one row: whole units until the budget is spent, at least one.
                const std::int64_t wantedColumns = std::max<std::int64_t> (1, budget / columnPoints + (budget % columnPoints != 0 ? 1 : 0));
                // Same pass with a budget of 40 at unit 0: three columns are wanted, units 0 and 1
                // hold three columns, so the span is units [0, 2) and 48 points are spent.
                int end = u + 1;
                while (end < units && columnsBefore (st.ido, end) - columnsBefore (st.ido, u) < wantedColumns)
                    ++end;
                runSpan (PassSpan { k, k + 1, u, end });
                spent = columnPoints * (columnsBefore (st.ido, end) - columnsBefore (st.ido, u));
                run.stepPosition = k * units + end;
            }
            stepDone = run.stepPosition == total;
        }

        // transformedPoints counts all work over the object's life, the direct paths included.
        transformedPoints += spent;
        budget -= spent;
        moved = true;
        // A finished step resets the position; after the last one finishPlanned ends the run,
        // which also ends the loop.
        if (stepDone)
        {
            run.stepPosition = 0;
            if (++run.stepIndex == run.stepCount)
                finishPlanned();
        }
    }
    return ! run.active;
}

void SimdFFT::finishPlanned() noexcept
{
    run.active = false;
    // The inverse needs no closing step: its last pass has already written out.
    if (! run.forward)
        return;

    // Lane DC (c) and Nyquist (d) values give the special bins in closed form.
    const int M = plan->factors[0], K = plan->vectorCount;
    // The combination's source holds the final lane spectra: vector 0 has the four lane DC values,
    // vector M - 1 the four lane middle values.
    const float* lanes = run.steps[run.stepCount - 1].src;
    float* out = run.out;
    const float* c = lanes;
    const float* d = lanes + 4 * (M - 1);
    const float s = 0.70710677f;
    // X[0] sums the lane DCs, slot 1 takes X[2M] with alternating signs, and X[M] = c0 - i c1 - c2
    // + i c3.
    out[0] = (c[0] + c[2]) + (c[1] + c[3]);
    out[1] = (c[0] + c[2]) - (c[1] + c[3]);
    out[2 * M] = c[0] - c[2];
    out[2 * M + 1] = c[3] - c[1];
    // X[K] weights lane m's middle value by e^(-iπm/4) and X[3K] by e^(-3iπm/4); s is cos 45
    // degrees.
    out[2 * K] = d[0] + s * (d[1] - d[3]);
    out[2 * K + 1] = -d[2] - s * (d[1] + d[3]);
    out[6 * K] = d[0] - s * (d[1] - d[3]);
    out[6 * K + 1] = d[2] - s * (d[1] + d[3]);
    // Moves the Nyquist from slot 1 to slot size and zeroes the imaginary parts of DC and Nyquist,
    // the layout forwardInPlace gives.
    if (run.inPlacePost)
    {
        out[size] = out[1];
        out[1] = 0.0f;
        out[size + 1] = 0.0f;
    }
}

// A budget larger than any transform's points, with room for the budget arithmetic.
constexpr std::int64_t wholeTransform = std::numeric_limits<std::int64_t>::max() / 4;

void SimdFFT::plannedForward (const float* in, float* out) noexcept
{
    // The budget never runs out, so every step runs in this one call.
    beginPlanned (true, in, out, false);
    runPlanned (wholeTransform);
}

void SimdFFT::plannedInverse (const float* in, float* out) noexcept
{
    beginPlanned (false, in, out, false);
    runPlanned (wholeTransform);
}

void SimdFFT::beginForwardInPlace (float* data) noexcept
{
    // The planned path moves the data as aligned vectors, so only 16-byte aligned data runs in
    // steps; anything else, and sizes without a plan, are transformed at once, leaving nothing for
    // advance.
    if (plan != nullptr && (reinterpret_cast<std::uintptr_t> (data) & 15) == 0)
    {
        beginPlanned (true, data, data, true);
        return;
    }
    forward (data);
    run.active = false;
}

void SimdFFT::beginInverseInPlace (float* data) noexcept
{
    if (plan != nullptr && (reinterpret_cast<std::uintptr_t> (data) & 15) == 0)
    {
        // The caller's layout has the Nyquist at slot size; the planned inverse reads it from slot
        // 1.
        data[1] = data[size];
        beginPlanned (false, data, data, false);
        return;
    }
    inverse (data);
    run.active = false;
}

bool SimdFFT::advance (std::int64_t points) noexcept
{
    // Without a running transform there is nothing to do and it counts as finished.
    return run.active ? runPlanned (points) : true;
}

std::int64_t SimdFFT::getRemainingPoints() const noexcept
{
    if (! run.active)
        return 0;
    // Each step is worth size points; done is what the current step has covered in runPlanned's
    // units, 32 per group and 4 × radix per column. A running radix 3 or 5 pass has covered
    // nothing yet, since it finishes within one slice.
    std::int64_t done = 0;
    const Step& st = run.steps[run.stepIndex];
    if (st.radix == 0)
        done = 32 * static_cast<std::int64_t> (run.stepPosition);
    else if (st.radix == 2 || st.radix == 4)
    {
        const int units = unitsPerRow (st.ido);
        done = 4 * st.radix * (static_cast<std::int64_t> (run.stepPosition / units) * st.ido
                               + columnsBefore (st.ido, run.stepPosition % units));
    }
    return static_cast<std::int64_t> (size) * (run.stepCount - run.stepIndex) - done;
}

//==============================================================================
void SimdFFT::directForward (const float* in, float* out) const noexcept
{
    // Direct DFT in double precision, quadratic in n, for sizes without a plan; it writes bins 0
    // .. n / 2 as (re, im) pairs, so out needs n + 2 floats for even n.
    const int N = size;
    const double twoPi = 6.283185307179586476925286766559;
    for (int k = 0; k <= N / 2; ++k)
    {
        double re = 0.0, im = 0.0;
        for (int n = 0; n < N; ++n)
        {
            const double phi = (static_cast<double> (n) * (-twoPi * static_cast<double> (k))) / static_cast<double> (N);
            re += static_cast<double> (in[n]) * std::cos (phi);
            im += static_cast<double> (in[n]) * std::sin (phi);
        }
        out[2 * k] = static_cast<float> (re);
        out[2 * k + 1] = static_cast<float> (im);
    }
    // DC and (for even sizes) Nyquist are real by definition; the sine sums leave only
    // rounding residue there.
    out[1] = 0.0f;
    if (N % 2 == 0)
        out[N + 1] = 0.0f;
}

void SimdFFT::directInverse (const float* in, float* out) const noexcept
{
    const int N = size;
    const double twoPi = 6.283185307179586476925286766559;
    // Bins below the Nyquist count twice; an odd size has no Nyquist bin, so its top bin
    // (N - 1) / 2 is an ordinary doubled bin.
    const int lastDoubled = (N % 2 == 0) ? N / 2 - 1 : N / 2;
    for (int n = 0; n < N; ++n)
    {
        // Unnormalised: no 1 / n, so this inverse after directForward gives n times the input. DC
        // counts once and, for even n, the Nyquist once with alternating sign; n = 6 doubles bins
        // 1 and 2.
        double sum = in[0];
        if (N > 1 && N % 2 == 0)
            sum += static_cast<double> ((n % 2 == 0) ? in[N] : -in[N]);
        for (int k = 1; k <= lastDoubled; ++k)
        {
            const double phi = ((static_cast<double> (k) * twoPi) * static_cast<double> (n)) / static_cast<double> (N);
            sum += 2.0 * (std::cos (phi) * static_cast<double> (in[2 * k]) - std::sin (phi) * static_cast<double> (in[2 * k + 1]));
        }
        out[n] = static_cast<float> (sum);
    }
}

//==============================================================================
void SimdFFT::forwardInPlace (float* data) noexcept
{
    // data needs size + 2 floats: the planned result is packed with the Nyquist in slot 1, then
    // moved to slot size, with zero imaginary parts for DC and Nyquist.
    if (plan != nullptr && (reinterpret_cast<std::uintptr_t> (data) & 15) == 0)
    {
        plannedForward (data, data);
        data[size] = data[1];
        data[1] = 0.0f;
        data[size + 1] = 0.0f;
        return;
    }
    forward (data);
}

void SimdFFT::inverseInPlace (float* data) noexcept
{
    if (plan != nullptr && (reinterpret_cast<std::uintptr_t> (data) & 15) == 0)
    {
        // The planned inverse reads the Nyquist from slot 1, which in the caller's layout holds
        // the zero imaginary part of DC.
        data[1] = data[size];
        plannedInverse (data, data);
        return;
    }
    inverse (data);
}

void SimdFFT::forward (float* data) noexcept
{
    // Runs through the copying form, which stages the input in work1.
    forwardCopying (data, data);
}

void SimdFFT::inverse (float* data) noexcept
{
    inverseCopying (data, data);
}

void SimdFFT::forwardCopying (const float* input, float* output) noexcept
{
    const int N = size;
    // Copying into work1 leaves input untouched, gives the planned passes an aligned source, and
    // lets input and output be the same array.
    std::memcpy (work1, input, sizeof (float) * static_cast<size_t> (N));
    if (plan == nullptr)
    {
        transformedPoints += size;
        directForward (work1, output);
        return;
    }
    plannedForward (work1, work2);
    // The Nyquist is read before output[1] is cleared, so output may be work2 itself.
    const float nyquist = work2[1];
    output[0] = work2[0];
    output[1] = 0.0f;
    // When output is work2, bins 1 .. n / 2 - 1 are already in place.
    if (output != work2)
        std::memcpy (output + 2, work2 + 2, sizeof (float) * static_cast<size_t> (N - 2));
    output[N] = nyquist;
    output[N + 1] = 0.0f;
}

void SimdFFT::inverseCopying (const float* input, float* output) noexcept
{
    const int N = size;
    // A single point is its own transform.
    if (N == 1)
    {
        transformedPoints += 1;
        output[0] = input[0];
        return;
    }
    if (plan == nullptr)
    {
        transformedPoints += size;
        // n + 2 floats are staged so directInverse can read the Nyquist at in[N] even when output
        // is the input array.
        std::memcpy (work1, input, sizeof (float) * static_cast<size_t> (N + 2));
        directInverse (work1, output);
        return;
    }
    // The planned inverse wants the Nyquist in slot 1, where the caller's layout holds the zero
    // imaginary part of DC.
    work1[0] = input[0];
    work1[1] = input[N];
    std::memcpy (work1 + 2, input + 2, sizeof (float) * static_cast<size_t> (N - 2));
    plannedInverse (work1, work2);
    if (output != work2)
        std::memcpy (output, work2, sizeof (float) * static_cast<size_t> (N));
}
