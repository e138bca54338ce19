#include "evolve/WashProcessor.h"
#include "evolve/GrainTables.h"
#include "evolve/Hashes.h"
#include "evolve/PeriodicHann.h"
#include "engine/VectorKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <immintrin.h>

#define KESTRIMON_WASH_AVX2 __attribute__ ((target ("avx2")))

void WashProcessor::prepare (double r, int fish)
{
    prepare (r, fish, true);
}

void WashProcessor::prepare (double r, int fish, bool allowAvx2)
{
    rate = r;
    useAvx2 = allowAvx2 && KernelCpuFeatures::current().avx2;
    window = sharedPeriodicHann<frameSize>();
    // Fresh zeros are the cleared state: nothing writes them until the voice runs.
    memory.reset (sizeof (Buffers));
    buffers = std::launder (static_cast<Buffers*> (memory.data()));
    // The transform's work buffers are the voice's own pages too (the 256 voices' heap copies
    // would be resident whether Evolve runs or not). Only in-place transforms run here, so the
    // frame buffer doubles as the spare one.
    fft = SimdFFTHolder (frameSize, false, buffers->buffer);
    fft.fft->lendScratch (buffers->scratch[0], buffers->scratch[1]);
    seed = 357937u + 9176u * (uint32_t) fish;
    staggerSamples = (37 * fish) % 256;
    drainedSamples = frameSize;
    amount.reset ((int) std::floor (0.1 * rate));
    amount.setCurrentAndTargetValue (0.0f);
    fastRamp = false;
    target = 0.0f;
    stagger();
}

void WashProcessor::reset() noexcept
{
    std::memset (buffers->inputRing, 0, sizeof buffers->inputRing);
    std::memset (buffers->outputRing, 0, sizeof buffers->outputRing);
    std::memset (buffers->power, 0, sizeof buffers->power);
    std::memset (buffers->phase, 0, sizeof buffers->phase);
    drainedSamples = frameSize;
    position = 0;
    countdown = hop;
}

void WashProcessor::resetStaggered() noexcept
{
    reset();
    stagger();
}

void WashProcessor::stagger() noexcept
{
    state = seed;
    position = staggerSamples;
    countdown = hop - staggerSamples;
}

void WashProcessor::processFrame() noexcept
{
    const float b = (float) std::exp (-(double) hop / ((2.5 * target * target + 0.025) * rate));
    // The transform's inverse is unscaled; 2/3 restores unity under Hann² at a quarter hop.
    constexpr float outputScale = 0.6666667f / (float) frameSize;
    auto& inputRing = buffers->inputRing;
    auto& outputRing = buffers->outputRing;
    auto& power = buffers->power;
    auto& phase = buffers->phase;
    float* buffer = buffers->buffer;
    drainedSamples = 0;

    for (int ch = 0; ch < 2; ++ch)
    {
        // The ring from `position` on, in two straight runs (the same reads as a masked index).
        const float* in = inputRing[ch];
        const int firstRun = frameSize - position;
        for (int n = 0; n < firstRun; ++n)
            buffer[n] = in[position + n] * window[n];
        for (int n = firstRun; n < frameSize; ++n)
            buffer[n] = in[n - firstRun] * window[n];
        fft.fft->forwardInPlace (buffer);

        if (useAvx2)
            rebuildBinsAvx2 (power[ch], phase[ch], b);
        else
            rebuildBins (power[ch], phase[ch], b);
        buffer[1] = 0.0f;
        buffer[frameSize + 1] = 0.0f;
        fft.fft->inverseInPlace (buffer);

        float* out = outputRing[ch];
        for (int n = 0; n < firstRun; ++n)
            out[position + n] += buffer[n] * window[n] * outputScale;
        for (int n = firstRun; n < frameSize; ++n)
            out[n - firstRun] += buffer[n] * window[n] * outputScale;
    }
}

namespace wash_bins
{
/** The sine table read at `cycles` (0..1) with linear interpolation. */
inline float lookup (const SineTable4096& sine, float cycles) noexcept
{
    const float x = cycles * 4096.0f;
    const int i = std::min ((int) x, 4095);
    const float f = x - (float) i;
    return sine[(size_t) i] + f * (sine[(size_t) i + 1] - sine[(size_t) i]);
}

/** Bin k of one channel, as both forms compute it (the AVX2 form for the last bin only). */
inline void rebuildBin (const SineTable4096& sine, float* buffer, float* p, float* ph, float b, int k, uint32_t jitterBits) noexcept
{
    const float re = buffer[2 * k], im = buffer[2 * k + 1];
    p[k] = (re * re + im * im) * (1.0f - b) + b * p[k];
    const float jitter = ((float) jitterBits * 0x1p-24f - 0.5f) * 0.3f;
    float next = ph[k] + (float) k * 0.25f + jitter;
    next -= std::floor (next);
    ph[k] = next;
    float cosinePhase = next + 0.25f;
    cosinePhase -= std::floor (cosinePhase);
    const float amplitude = std::sqrt (p[k]);
    buffer[2 * k] = amplitude * lookup (sine, cosinePhase);
    buffer[2 * k + 1] = amplitude * lookup (sine, next);
}

/** lookup for eight phases. */
KESTRIMON_WASH_AVX2 inline __m256 lookupAvx2 (const SineTable4096& sine, __m256 cycles) noexcept
{
    const __m256 x = _mm256_mul_ps (cycles, _mm256_set1_ps (4096.0f));
    const __m256i i = _mm256_min_epi32 (_mm256_cvttps_epi32 (x), _mm256_set1_epi32 (4095));
    const __m256 f = _mm256_sub_ps (x, _mm256_cvtepi32_ps (i));
    const __m256 s0 = _mm256_i32gather_ps (sine.data(), i, 4);
    const __m256 s1 = _mm256_i32gather_ps (sine.data(), _mm256_add_epi32 (i, _mm256_set1_epi32 (1)), 4);
    return _mm256_add_ps (s0, _mm256_mul_ps (f, _mm256_sub_ps (s1, s0)));
}
} // namespace wash_bins

void WashProcessor::rebuildBins (float* p, float* ph, float b) noexcept
{
    const auto& sine = getSineTable4096();
    float* buffer = buffers->buffer;
    for (int k = 0; k < bins; ++k)
    {
        state = xorshift32 (state);
        wash_bins::rebuildBin (sine, buffer, p, ph, b, k, state >> 8);
    }
}

KESTRIMON_WASH_AVX2 void WashProcessor::rebuildBinsAvx2 (float* p, float* ph, float b) noexcept
{
    const auto& sine = getSineTable4096();
    float* buffer = buffers->buffer;
    // The phase noise is one serial chain: draw it first (into the transform's work row, idle
    // between the two transforms), so the bins below run eight at a time.
    auto* jitterBits = reinterpret_cast<uint32_t*> (buffers->scratch[0]);
    static_assert (sizeof buffers->scratch[0] >= bins * sizeof (uint32_t), "the work row holds a channel's noise");
    for (int k = 0; k < bins; ++k)
    {
        state = xorshift32 (state);
        jitterBits[k] = state >> 8;
    }

    const __m256 keep = _mm256_set1_ps (1.0f - b);
    const __m256 smoothing = _mm256_set1_ps (b);
    const __m256 noiseScale = _mm256_set1_ps (0x1p-24f);
    const __m256 half = _mm256_set1_ps (0.5f);
    const __m256 noiseDepth = _mm256_set1_ps (0.3f);
    const __m256 quarter = _mm256_set1_ps (0.25f);
    __m256 binIndex = _mm256_setr_ps (0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
    const __m256 eight = _mm256_set1_ps (8.0f);

    constexpr int wide = bins - 1; // 512 bins, eight at a time
    for (int k = 0; k < wide; k += 8)
    {
        // Re and im of bins k..k+7, out of their interleaved pairs.
        const __m256 a = _mm256_loadu_ps (buffer + 2 * k);
        const __m256 c = _mm256_loadu_ps (buffer + 2 * k + 8);
        const __m256 re = _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (_mm256_shuffle_ps (a, c, _MM_SHUFFLE (2, 0, 2, 0))), _MM_SHUFFLE (3, 1, 2, 0)));
        const __m256 im = _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (_mm256_shuffle_ps (a, c, _MM_SHUFFLE (3, 1, 3, 1))), _MM_SHUFFLE (3, 1, 2, 0)));

        const __m256 level = _mm256_add_ps (_mm256_mul_ps (re, re), _mm256_mul_ps (im, im));
        const __m256 power = _mm256_add_ps (_mm256_mul_ps (level, keep), _mm256_mul_ps (smoothing, _mm256_loadu_ps (p + k)));
        _mm256_storeu_ps (p + k, power);

        const __m256 bits = _mm256_cvtepi32_ps (_mm256_loadu_si256 (reinterpret_cast<const __m256i*> (jitterBits + k)));
        const __m256 jitter = _mm256_mul_ps (_mm256_sub_ps (_mm256_mul_ps (bits, noiseScale), half), noiseDepth);
        __m256 next = _mm256_add_ps (_mm256_add_ps (_mm256_loadu_ps (ph + k), _mm256_mul_ps (binIndex, quarter)), jitter);
        next = _mm256_sub_ps (next, _mm256_floor_ps (next));
        _mm256_storeu_ps (ph + k, next);
        __m256 cosinePhase = _mm256_add_ps (next, quarter);
        cosinePhase = _mm256_sub_ps (cosinePhase, _mm256_floor_ps (cosinePhase));
        const __m256 amplitude = _mm256_sqrt_ps (power);
        const __m256 outRe = _mm256_mul_ps (amplitude, wash_bins::lookupAvx2 (sine, cosinePhase));
        const __m256 outIm = _mm256_mul_ps (amplitude, wash_bins::lookupAvx2 (sine, next));

        // Back to interleaved pairs.
        const __m256 low = _mm256_unpacklo_ps (outRe, outIm);
        const __m256 high = _mm256_unpackhi_ps (outRe, outIm);
        _mm256_storeu_ps (buffer + 2 * k, _mm256_permute2f128_ps (low, high, 0x20));
        _mm256_storeu_ps (buffer + 2 * k + 8, _mm256_permute2f128_ps (low, high, 0x31));
        binIndex = _mm256_add_ps (binIndex, eight);
    }
    wash_bins::rebuildBin (sine, buffer, p, ph, b, wide, jitterBits[wide]);
}
