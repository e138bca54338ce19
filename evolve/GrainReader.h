#pragma once

#include "engine/StereoSample.h"
#include "engine/VectorKernels.h"
#include "evolve/GrainTables.h"

#include <cmath>

/** The loop readers of one fish voice: 64-tap windowed-sinc interpolation whose bandwidth
    follows the playback rate (the shared sinc bank of GrainTables), the raised-cosine
    crossfade of the loop's tail into its start, and the loop's exponential decay.

    A loop holds L samples with a crossfade of F, so Lp = L − F are playable. Its storage keeps
    64 guard samples before and after the loop (sample s lives at storage index s + 64), so a
    read never wraps inside the 64 taps.

    The readers are inline: the fish rows call them for every sample of every fish, and the
    calls between them cost about as much as their scalar arithmetic.

    Threads: a reader and its cache belong to one fish and are touched only by the row that
    renders that fish (a real-time worker or the audio thread). No allocation, no lock. */

/** The main read and the tail read of a loop's crossfade through one 64-tap kernel, each as
    weightedBandDot would give it: (left, right) of the read at mainOffset, then of the read at
    tailOffset. */
struct BandDotPair
{
    float mainLeft = 0.0f, mainRight = 0.0f, tailLeft = 0.0f, tailRight = 0.0f;
};
using WeightedBandPairKernel = BandDotPair (*) (const WeightedBandChannels* bands, const float* weights, const float* k,
                                                int mainOffset, int tailOffset) noexcept;

/** The AVX-512 pair (64 taps): the weighted kernel of each corner is formed once for both reads,
    and the four horizontal sums share their last steps; every sum is bit for bit
    weightedBandDotAvx512's. Only where AVX-512F and DQ exist. */
BandDotPair weightedBandPair64Avx512 (const WeightedBandChannels* bands, const float* weights, const float* k,
                                      int mainOffset, int tailOffset) noexcept;

/** The AVX2 pair (64 taps): the same sharing, every sum bit for bit weightedBandDotAvx2's.
    Only where AVX2 exists. */
BandDotPair weightedBandPair64Avx2 (const WeightedBandChannels* bands, const float* weights, const float* k,
                                    int mainOffset, int tailOffset) noexcept;

/** The pair kernel that matches a band-dot kernel bit for bit, or null (two band-dot calls). */
WeightedBandPairKernel pairKernelFor (WeightedBandDotKernel bandDot) noexcept;

/** The three vector kernels a read uses, chosen once by CPU features. */
struct GrainKernels
{
    WeightedBandDotKernel bandDot = nullptr; // eight corners' stereo pairs, corner-weighted
    DualDotKernel dualDot = nullptr;         // one stereo loop
    CrossfadeKernel crossfade = nullptr;     // the bilinear blend of four sinc lines
    const SincTable* sinc = nullptr;         // the shared sinc bank (null: looked up per read)
    WeightedBandPairKernel bandPair = nullptr; // bandDot's crossfade pair (null: two bandDot calls)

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

namespace grain_reader_detail
{
constexpr int readerGuard = 64;
constexpr int taps = SincTable::taps;

/** The 64 taps for this position and rate, from the cache when nothing moved. */
inline const float* kernelFor (GrainReaderCache& cache, const GrainKernels& kernels, double position, double tableRate) noexcept
{
    const auto& sinc = kernels.sinc != nullptr ? *kernels.sinc : getSincTable();
    // The rate rests between glides: its row (a division) is found once per rate.
    if (tableRate != cache.tableRate)
    {
        const auto rowPosition = sincRowFor (tableRate);
        cache.tableRate = tableRate;
        cache.rateRow = rowPosition.row;
        cache.rateRowFraction = rowPosition.fraction;
    }
    const int row = cache.rateRow;
    const float rowFraction = cache.rateRowFraction;

    const double h = (position - std::floor (position)) * 256.0;
    const int phase = std::min ((int) h, 255);
    const auto phaseFraction = (float) (h - phase);

    // Exact table lines need no blend.
    if (phaseFraction == 0.0f && rowFraction == 0.0f)
        return sinc.line (row, phase);
    if (phaseFraction == 0.0f && rowFraction == 1.0f)
        return sinc.line (row + 1, phase);

    if (phase != cache.phase || row != cache.row || phaseFraction != cache.phaseFraction || rowFraction != cache.rowFraction)
    {
        kernels.crossfade (cache.kernel, sinc.line (row, phase), sinc.line (row, phase + 1),
                           sinc.line (row + 1, phase), sinc.line (row + 1, phase + 1), phaseFraction, rowFraction, taps);
        cache.phase = phase;
        cache.row = row;
        cache.phaseFraction = phaseFraction;
        cache.rowFraction = rowFraction;
    }
    return cache.kernel;
}

/** Wraps, reads at storage index d + 33 through `read` (and, inside the crossfade, the tail
    with it through `readBoth`), blends the tail over the crossfade and applies the decay: the
    part both readers share. Always inlined: an out-of-line copy kept the default instruction
    set inside the fish loop's x86-64-v3 copy and cost a call per read. */
template <typename Read, typename ReadBoth>
[[gnu::always_inline]] inline StereoSample readLoop (GrainReaderCache& cache, const GrainKernels& kernels, const GrainLoop& loop,
                              double position, double tableRate, float decaySeconds, int startIndex, Read&& read,
                              ReadBoth&& readBoth) noexcept
{
    const int length = loop.length;
    const int fade = loop.crossfade;
    const int playable = length - fade;
    if (playable <= 0)
        return {};

    if (position < 0.0 || position >= (double) playable)
        position -= std::floor (position / playable) * playable;

    const float* k = kernelFor (cache, kernels, position, tableRate);

    if (decaySeconds != cache.decaySeconds)
    {
        cache.decaySeconds = decaySeconds;
        cache.decayCoefficient = (float) (-6.907755 / ((double) decaySeconds * loop.sampleRate));
        cache.endGain = fastExp ((float) playable * cache.decayCoefficient);
    }
    const float gain = fastExp ((float) position * cache.decayCoefficient);

    float fadeIn = 1.0f;
    if (position < (double) fade)
        fadeIn = 0.5f - 0.5f * fastCos (kestrimon::maths::pi * position / fade);

    int d = startIndex + (int) position;
    if (d >= length)
        d -= length;
    StereoSample value;

    if (fadeIn < 1.0f)
    {
        int tail = d + playable;
        if (tail >= length)
            tail -= length;
        StereoSample t;
        readBoth (d + readerGuard - 31, tail + readerGuard - 31, k, value, t);
        const float tailWeight = cache.endGain * (1.0f - fadeIn);
        value.left = t.left * tailWeight + fadeIn * value.left;
        value.right = t.right * tailWeight + fadeIn * value.right;
    }
    else
    {
        value = read (d + readerGuard - 31, k);
    }

    value.left *= gain;
    value.right *= gain;
    return value;
}
} // namespace grain_reader_detail

/** Reads the eight-corner capture loop at `position` (samples, wrapped into 0..Lp) played at
    `tableRate` (0.5..2, clamped), mixing corner b's channels bands[b] by weights[b] (a weight
    below 1e-4 skips its corner); startIndex rotates the loop's start. Both channels carry the
    loop's decay (−60 dB after decaySeconds) and, inside the first F samples, the crossfade
    with the tail. */
inline StereoSample readGrainAt (GrainReaderCache& cache, const GrainKernels& kernels, const GrainLoop& loop,
                                 const WeightedBandChannels* bands, const float* weights,
                                 double position, double tableRate, float decaySeconds, int startIndex) noexcept
{
    const auto read = [&] (int storageIndex, const float* k)
    {
        const auto v = kernels.bandDot (bands, weights, k, storageIndex, grain_reader_detail::taps);
        return StereoSample { v.first, v.second };
    };
    return grain_reader_detail::readLoop (cache, kernels, loop, position, tableRate, decaySeconds, startIndex, read,
                                          [&] (int mainIndex, int tailIndex, const float* k, StereoSample& value, StereoSample& tail)
                                          {
                                              if (kernels.bandPair != nullptr)
                                              {
                                                  const auto p = kernels.bandPair (bands, weights, k, mainIndex, tailIndex);
                                                  value = { p.mainLeft, p.mainRight };
                                                  tail = { p.tailLeft, p.tailRight };
                                                  return;
                                              }
                                              value = read (mainIndex, k);
                                              tail = read (tailIndex, k);
                                          });
}

/** The same read from one stereo loop (no corner mixing). */
inline StereoSample readGrain (GrainReaderCache& cache, const GrainKernels& kernels, const GrainLoop& loop,
                               const float* left, const float* right,
                               double position, double tableRate, float decaySeconds, int startIndex) noexcept
{
    const auto read = [&] (int storageIndex, const float* k)
    {
        const auto v = kernels.dualDot (left + storageIndex, right + storageIndex, k, grain_reader_detail::taps);
        return StereoSample { v.first, v.second };
    };
    return grain_reader_detail::readLoop (cache, kernels, loop, position, tableRate, decaySeconds, startIndex, read,
                                          [&] (int mainIndex, int tailIndex, const float* k, StereoSample& value, StereoSample& tail)
                                          {
                                              value = read (mainIndex, k);
                                              tail = read (tailIndex, k);
                                          });
}

/** The collapse heads: with collapse ≤ 0 the plain readGrainAt at position + offset. Otherwise
    two heads half a Hann window apart sweep across the loop, displaced by
    (d − Nw ÷ 2) × k × collapse with k = −(1 − 0.5 × settingsCollapse) × pitch − collapsedPitch,
    and the window crossfades between them. window: Nw points; headPhase d: 0 ≤ d < Nw. */
inline StereoSample readCaptureHeads (GrainReaderCache& cache, const GrainKernels& kernels, const GrainLoop& loop,
                                      const WeightedBandChannels* bands, const float* weights,
                                      double position, double offset, double tableRate, float decaySeconds,
                                      float collapse, float pitch, float collapsedPitch, float settingsCollapse,
                                      const float* window, int windowLength, int headPhase, int startIndex) noexcept
{
    if (collapse <= 0.0f || windowLength <= 0)
        return readGrainAt (cache, kernels, loop, bands, weights, position + offset, tableRate, decaySeconds, startIndex);

    const int half = windowLength / 2;
    int second = headPhase + half;
    if (second >= windowLength)
        second -= windowLength;
    const double k = -(1.0 - 0.5 * (double) settingsCollapse) * (double) pitch - (double) collapsedPitch;
    const auto a = readGrainAt (cache, kernels, loop, bands, weights,
                                position + offset + (double) (headPhase - half) * k * collapse, tableRate, decaySeconds, startIndex);
    const auto b = readGrainAt (cache, kernels, loop, bands, weights,
                                position + offset + (double) (second - half) * k * collapse, tableRate, decaySeconds, startIndex);
    const float w = window[headPhase];
    return { w * a.left + (1.0f - w) * b.left, w * a.right + (1.0f - w) * b.right };
}
