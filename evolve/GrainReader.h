#pragma once

#include "engine/StereoSample.h"
#include "engine/VectorKernels.h"

/** The loop readers of one fish voice: 64-tap windowed-sinc interpolation whose bandwidth
    follows the playback rate (the shared sinc bank of GrainTables), the raised-cosine
    crossfade of the loop's tail into its start, and the loop's exponential decay.

    A loop holds L samples with a crossfade of F, so Lp = L − F are playable. Its storage keeps
    64 guard samples before and after the loop (sample s lives at storage index s + 64), so a
    read never wraps inside the 64 taps.

    Threads: a reader and its cache belong to one fish and are touched only by the row that
    renders that fish (a real-time worker or the audio thread). No allocation, no lock. */

/** The three vector kernels a read uses, chosen once by CPU features. */
struct GrainKernels
{
    WeightedBandDotKernel bandDot = nullptr; // eight corners' stereo pairs, corner-weighted
    DualDotKernel dualDot = nullptr;         // one stereo loop
    CrossfadeKernel crossfade = nullptr;     // the bilinear blend of four sinc lines

    /** The running processor's kernels. Any thread. */
    static GrainKernels select() noexcept;
};

/** One loop's geometry. */
struct GrainLoop
{
    int length = 0;        // L, samples
    int crossfade = 0;     // F, samples (< L)
    double sampleRate = 48000.0;
};

/** Per-fish cache of the blended kernel, of the sinc bank row of the last playback rate and
    of the decay of the last read. */
struct GrainReaderCache
{
    alignas (64) float kernel[64] {};
    int phase = -1, row = -1;
    float phaseFraction = -1.0f, rowFraction = -1.0f;
    double tableRate = -1.0;       // the rate rateRow and rateRowFraction belong to
    int rateRow = 0;
    float rateRowFraction = 0.0f;
    float decaySeconds = -1.0f;
    float endGain = 1.0f;          // decay gain at the loop's end (Lp samples in)
    float decayCoefficient = 0.0f; // −ln 1000 ÷ (decaySeconds × rate), per sample

    /** Forgets the kernel and decay (a voice reset). */
    void invalidate() noexcept { *this = GrainReaderCache {}; }
};

/** Reads the eight-corner capture loop at `position` (samples, wrapped into 0..Lp) played at
    `tableRate` (0.5..2, clamped), mixing corner b's channels bands[b] by weights[b] (a weight
    below 1e-4 skips its corner); startIndex rotates the loop's start. Both channels carry the
    loop's decay (−60 dB after decaySeconds) and, inside the first F samples, the crossfade
    with the tail. */
StereoSample readGrainAt (GrainReaderCache& cache, const GrainKernels& kernels, const GrainLoop& loop,
                          const WeightedBandChannels* bands, const float* weights,
                          double position, double tableRate, float decaySeconds, int startIndex) noexcept;

/** The same read from one stereo loop (no corner mixing). */
StereoSample readGrain (GrainReaderCache& cache, const GrainKernels& kernels, const GrainLoop& loop,
                        const float* left, const float* right,
                        double position, double tableRate, float decaySeconds, int startIndex) noexcept;

/** The collapse heads: with collapse ≤ 0 the plain readGrainAt at position + offset. Otherwise
    two heads half a Hann window apart sweep across the loop, displaced by
    (d − Nw ÷ 2) × k × collapse with k = −(1 − 0.5 × settingsCollapse) × pitch − collapsedPitch,
    and the window crossfades between them. window: Nw points; headPhase d: 0 ≤ d < Nw. */
StereoSample readCaptureHeads (GrainReaderCache& cache, const GrainKernels& kernels, const GrainLoop& loop,
                               const WeightedBandChannels* bands, const float* weights,
                               double position, double offset, double tableRate, float decaySeconds,
                               float collapse, float pitch, float collapsedPitch, float settingsCollapse,
                               const float* window, int windowLength, int headPhase, int startIndex) noexcept;
