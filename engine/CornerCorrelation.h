#pragma once

/** How alike the eight corners sound, for level-compensating a change of corner weights.

    Corner index bit 0 is x, bit 1 is y, bit 2 is z (A = 0 ... H = 7). Only the upper triangle
    (j >= i) of both matrices is maintained; the lower triangle is never read or written.

    Thread: audio thread only (the render step). `prepare` runs while no audio runs.
    Allocation: none anywhere; the record is plain data, owned by value by the processor.
*/
struct CornerCorrelation
{
    /** Smoothed C[i][j] = average of 0.5 * (Li * Lj + Ri * Rj), in double so that the 80 ms
        one-pole keeps its precision at one update per host sample. */
    double covariance[8][8] {};

    /** rho[i][j] = C[i][j] / sqrt (C[i][i] * C[j][j]) clamped to 0..1, refreshed once per block
        by normaliseCornerCorrelation. */
    float correlation[8][8] {};

    /** One-pole coefficient of the covariance per update; 0.0002 until prepared. */
    double coefficient = 0.0002;

    /** The kernel updateCornerCorrelationRun uses (each gives the plain loop's bits); prepare
        sets it from KernelCpuFeatures::current(): AVX-512 where AVX-512F exists, else AVX2
        where that does. */
    enum class Kernel { plain, avx2, avx512 };
    Kernel kernel = Kernel::plain;

    /** Sets the coefficient to an 80 ms time constant at one update per host sample and
        clears both matrices. hostSampleRate in Hz. */
    void prepare (double hostSampleRate) noexcept;

    /** Clears both matrices; keeps the coefficient. */
    void reset() noexcept;
};

/** One covariance update with the eight corners' current left and right samples (8 floats
    each). Products are formed in double. Audio thread; no allocation. */
void updateCornerCorrelation (CornerCorrelation& record, const float* left, const float* right) noexcept;

/** updateCornerCorrelation for samples start, start + step, ... below end, where corner k's
    left and right samples are channels[2k][s] and channels[2k + 1][s]: the same bits as those
    calls one by one (each lane of the wide kernel does a scalar update's operations in its
    order). Audio thread; no allocation. */
void updateCornerCorrelationRun (CornerCorrelation& record, const float* const* channels,
                                 int start, int end, int step) noexcept;

/** The gain that gives a mix with the mix weights the energy that the target weights would
    give through the correlation matrix: sqrt (E(target) / max (E(mix), 1e-12)), clamped to
    0.25 .. 2.8284273 (2 * sqrt 2). Weights are 8 floats each; evaluated in float. A ratio that
    is not a positive number (possible only with negative weights) gives the lower clamp.
    Audio thread; no allocation. */
float computeCornerMatchGain (const CornerCorrelation& record,
                              const float* targetWeights,
                              const float* mixWeights) noexcept;

/** Refreshes record.correlation from record.covariance for every pair j >= i:
    clamp (C[i][j] / s, 0, 1) with s = sqrt (C[i][i] * C[j][j]) when s > 1e-14, else 0.
    The covariance is left unchanged; the lower triangle is not written. A ratio that is not
    a number is stored as 0. Audio thread; no allocation. */
void normaliseCornerCorrelation (CornerCorrelation& record) noexcept;

/** The energy of a mix of eight corners with the given weights through a similarity matrix
    (row-major 8 x 8, only the upper triangle read):
    sum w[i]^2 + 2 * sum over i < j of w[i] * w[j] * similarity[i][j], in float.
    Returns 1e-6 whenever that energy is not above 1e-6 (including not-a-number), so a caller
    may take 1 / sqrt of it safely. Any thread; no allocation. */
float mixEnergy8 (const float* weights, const float* similarity) noexcept;

/** mixEnergy8 with the record's correlation matrix as the similarity. */
inline float mixEnergy8 (const float* weights, const CornerCorrelation& record) noexcept
{
    return mixEnergy8 (weights, &record.correlation[0][0]);
}
