#pragma once

/**
    The combination step that ends SimdFFT's forward transform and the split that starts its
    inverse, two groups of four bins per 256-bit vector.

    Group g sits in the low 128-bit half and group g + 1 in the high half, and each half goes
    through exactly the operations of the 128-bit step in the same order (no fused multiply-add),
    so every output bit equals the 128-bit step's. The groups' lane values, twiddles and bins lie
    side by side in memory, so the step needs no more loads or stores than the 128-bit one and
    half the arithmetic.

    Both take a span of pairs: [gBegin, gEnd) with an even count. Group 0 has no lane value
    below it (the combination reads zeros there, the split writes nothing), as in the 128-bit
    step. Only where
    simd_fft_passes::widestPassGroups is 2. Internal to SimdFFT; no allocation, no locks:
    real-time safe.
*/
namespace simd_fft_combine
{
/** The forward combination of groups [gBegin, gEnd): four interleaved lane spectra (lanes,
    16-byte aligned) and the combination twiddles e to the packed half spectrum in out. */
void combineForwardPairs (const float* lanes, float* out, const float* e, int M, int gBegin, int gEnd) noexcept;

/** The inverse split of groups [gBegin, gEnd): the packed half spectrum in to the four
    interleaved lane spectra (lanes, 16-byte aligned). */
void splitInversePairs (const float* in, float* lanes, const float* e, int M, int gBegin, int gEnd) noexcept;
} // namespace simd_fft_combine
