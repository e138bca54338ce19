#include "evolve/GrainReader.h"
#include "core/Maths.h"
#include "evolve/GrainTables.h"

#include <cmath>

namespace
{
using kestrimon::maths::pi;
constexpr int readerGuard = 64;
constexpr int taps = SincTable::taps;

/** The 64 taps for this position and rate, from the cache when nothing moved. */
const float* kernelFor (GrainReaderCache& cache, const GrainKernels& kernels, double position, double tableRate) noexcept
{
    const auto& sinc = getSincTable();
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

/** Wraps, reads at storage index d + 33 through `read`, blends the tail over the crossfade
    and applies the decay: the part both readers share. */
template <typename Read>
StereoSample readLoop (GrainReaderCache& cache, const GrainKernels& kernels, const GrainLoop& loop,
                       double position, double tableRate, float decaySeconds, int startIndex, Read&& read) noexcept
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
        fadeIn = 0.5f - 0.5f * fastCos (pi * position / fade);

    int d = startIndex + (int) position;
    if (d >= length)
        d -= length;
    auto value = read (d + readerGuard - 31, k);

    if (fadeIn < 1.0f)
    {
        int tail = d + playable;
        if (tail >= length)
            tail -= length;
        const auto t = read (tail + readerGuard - 31, k);
        const float tailWeight = cache.endGain * (1.0f - fadeIn);
        value.left = t.left * tailWeight + fadeIn * value.left;
        value.right = t.right * tailWeight + fadeIn * value.right;
    }

    value.left *= gain;
    value.right *= gain;
    return value;
}
} // namespace

GrainKernels GrainKernels::select() noexcept
{
    return { selectWeightedBandDotKernel(), selectDualDotKernel(), selectCrossfadeKernel() };
}

StereoSample readGrainAt (GrainReaderCache& cache, const GrainKernels& kernels, const GrainLoop& loop,
                          const WeightedBandChannels* bands, const float* weights,
                          double position, double tableRate, float decaySeconds, int startIndex) noexcept
{
    return readLoop (cache, kernels, loop, position, tableRate, decaySeconds, startIndex,
                     [&] (int storageIndex, const float* k)
                     {
                         const auto v = kernels.bandDot (bands, weights, k, storageIndex, taps);
                         return StereoSample { v.first, v.second };
                     });
}

StereoSample readGrain (GrainReaderCache& cache, const GrainKernels& kernels, const GrainLoop& loop,
                        const float* left, const float* right,
                        double position, double tableRate, float decaySeconds, int startIndex) noexcept
{
    return readLoop (cache, kernels, loop, position, tableRate, decaySeconds, startIndex,
                     [&] (int storageIndex, const float* k)
                     {
                         const auto v = kernels.dualDot (left + storageIndex, right + storageIndex, k, taps);
                         return StereoSample { v.first, v.second };
                     });
}

StereoSample readCaptureHeads (GrainReaderCache& cache, const GrainKernels& kernels, const GrainLoop& loop,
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
