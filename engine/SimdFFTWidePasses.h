#pragma once

#include "engine/KernelCpuFeatures.h"

#include <xmmintrin.h>

/**
    The radix-2 and radix-4 lane passes of SimdFFT with two butterflies per 256-bit vector.

    Each butterfly keeps its four lanes in one 128-bit half of the vector and goes through
    exactly the operations of the 128-bit passes in the same order (no fused multiply-add), so
    every output bit equals theirs. The two butterflies are consecutive units of one row: their
    values lie side by side, so whole 256-bit loads and stores (sorted by shuffles) halve the
    memory operations besides the arithmetic. A row's first and last units, and an odd unit left
    over, run one butterfly at a time, except in passes whose rows are one unit long: there two
    rows share a vector. Longer rows are not paired: their values lie a row apart, and gathering
    them cost more than it saved. 512-bit vectors were no faster on the processors
    tried (AVX-512 split into two 256-bit halves), so they are not used. Buffers are 16-byte
    aligned, as the 128-bit passes need.

    Internal to SimdFFT; no allocation, no locks: real-time safe.
*/
namespace simd_fft_passes
{
/** A pass is a grid of l1 rows (k) of ido columns (i). Column 0 is the row's first unit, each
    later pair of columns (i - 1, i) one unit, and for even ido the last column the last unit.
    Every unit reads and writes its own elements, so a pass run as any sequence of spans that
    covers the grid gives the same results as the whole pass. */
struct PassSpan
{
    int kBegin, kEnd;   // rows
    int uBegin, uEnd;   // units within each of those rows
};

inline int unitsPerRow (int ido) noexcept
{
    return 1 + (ido - 1) / 2 + (ido % 2 == 0 ? 1 : 0);
}

/** Butterflies per vector these processor features can run here: 2 with AVX2, else 1. */
int widestPassGroups (const KernelCpuFeatures& features) noexcept;

/** One radix-2 or radix-4 pass span (forward reads cc(ido, l1, p), writes ch(ido, p, l1);
    inverse the other way round) with two butterflies per vector (groups 2; only when
    widestPassGroups allows); w1..w3 are the pass's twiddle rows (w3 unused by radix 2). */
void runWidePass (int groups, bool forward, int radix, int ido, int l1, const __m128* in, __m128* out,
                  const float* w1, const float* w2, const float* w3, const PassSpan& span) noexcept;
} // namespace simd_fft_passes
