#include "evolve/SpectralVoice.h"
#include "core/Maths.h"
#include "evolve/GrainTables.h"
#include "engine/VectorKernels.h"
#include "evolve/PeriodicHann.h"

#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <new>

namespace
{
constexpr float tiny = 1e-20f;

/** sin (2π·phase) for phase in 0..1, from the 8192-point sine table by linear interpolation. */
inline float tableSine (const SineTable8192& table, double phase) noexcept
{
    const double index = phase * 8192.0;
    const int i = std::min ((int) index, 8191);
    const float fraction = (float) (index - i);
    return table[(size_t) i] + fraction * (table[(size_t) i + 1] - table[(size_t) i]);
}

using kestrimon::maths::fractionalPart;

// Every bin gets the same operations in the same order as a loop over one bin at a time, so
// each copy of a loop below (plain, AVX2, AVX-512; prepare picks one) gives the same results
// bit for bit. The compiler turns the row mix into vector code; it leaves the smoothing scalar
// (g++ 12 sees its selects as control flow), so the smoothing has a hand-written vector form,
// one body compiled for AVX-512 and for AVX2, and the phase locking (gathers) stays scalar, with
// their square roots inline (this file is compiled so that a square root need not set errno and
// operations may not trap).
#define KESTRIMON_BIN_BODY inline __attribute__ ((always_inline))

constexpr int numBins = SpectralVoice::numBins;
constexpr int chunkBins = 128; // bins mixed and smoothed together: 7 KB of sums on the stack

/** The rows' weighted sums of one chunk of bins, per bin. */
struct BinSums
{
    double powerL[chunkBins], powerR[chunkBins], frequency[chunkBins];
    double leftRe[chunkBins], leftIm[chunkBins], rightRe[chunkBins], rightIm[chunkBins];
};

/** Mixes `rows` rows of the set's columns by the weights (all 1 for a single row) into the
    sums of bins first..first + count − 1, row after row. */
KESTRIMON_BIN_BODY
void mixRowsBody (const SpectrumSet::Columns& c, const float* weights, int rows, int first, int count, BinSums& s) noexcept
{
    for (int i = 0; i < count; ++i)
        s.powerL[i] = s.powerR[i] = s.frequency[i] = s.leftRe[i] = s.leftIm[i] = s.rightRe[i] = s.rightIm[i] = 0.0;
    for (int j = 0; j < rows; ++j)
    {
        const double v = rows == 1 ? 1.0f : weights[j];
        const size_t at = (size_t) j * numBins + (size_t) first;
        const double* powerL = c.powerL.data() + at;
        const double* powerR = c.powerR.data() + at;
        const float* frequency = c.frequencyHz.data() + at;
        const float* reL = c.phaseReL.data() + at;
        const float* imL = c.phaseImL.data() + at;
        const float* reR = c.phaseReR.data() + at;
        const float* imR = c.phaseImR.data() + at;
        for (int i = 0; i < count; ++i)
        {
            const double t = powerL[i] * v;
            const double u = powerR[i] * v;
            s.powerL[i] += t;
            s.powerR[i] += u;
            s.frequency[i] += (t + u) * frequency[i];
            s.leftRe[i] += t * reL[i];
            s.leftIm[i] += t * imL[i];
            s.rightRe[i] += u * reR[i];
            s.rightIm[i] += u * imR[i];
        }
    }
}

#define KESTRIMON_TARGET_AVX512_BINS __attribute__ ((target ("avx512f,avx512dq")))

/** mixRows eight bins at a time with the rows inner: the sums stay in registers, each bin takes
    the same products added in the same row order, so the sums are the loop's bits. */
KESTRIMON_TARGET_AVX512_BINS
void mixRowsAvx512 (const SpectrumSet::Columns& c, const float* weights, int rows, int first, int count, BinSums& s) noexcept
{
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        __m512d powerL = _mm512_setzero_pd(), powerR = powerL, frequency = powerL;
        __m512d leftRe = powerL, leftIm = powerL, rightRe = powerL, rightIm = powerL;
        for (int j = 0; j < rows; ++j)
        {
            const __m512d v = _mm512_set1_pd (rows == 1 ? 1.0f : weights[j]);
            const size_t at = (size_t) j * numBins + (size_t) (first + i);
            const __m512d t = _mm512_mul_pd (_mm512_loadu_pd (c.powerL.data() + at), v);
            const __m512d u = _mm512_mul_pd (_mm512_loadu_pd (c.powerR.data() + at), v);
            powerL = _mm512_add_pd (powerL, t);
            powerR = _mm512_add_pd (powerR, u);
            frequency = _mm512_add_pd (frequency, _mm512_mul_pd (_mm512_add_pd (t, u),
                                                                 _mm512_cvtps_pd (_mm256_loadu_ps (c.frequencyHz.data() + at))));
            leftRe = _mm512_add_pd (leftRe, _mm512_mul_pd (t, _mm512_cvtps_pd (_mm256_loadu_ps (c.phaseReL.data() + at))));
            leftIm = _mm512_add_pd (leftIm, _mm512_mul_pd (t, _mm512_cvtps_pd (_mm256_loadu_ps (c.phaseImL.data() + at))));
            rightRe = _mm512_add_pd (rightRe, _mm512_mul_pd (u, _mm512_cvtps_pd (_mm256_loadu_ps (c.phaseReR.data() + at))));
            rightIm = _mm512_add_pd (rightIm, _mm512_mul_pd (u, _mm512_cvtps_pd (_mm256_loadu_ps (c.phaseImR.data() + at))));
        }
        _mm512_storeu_pd (s.powerL + i, powerL);
        _mm512_storeu_pd (s.powerR + i, powerR);
        _mm512_storeu_pd (s.frequency + i, frequency);
        _mm512_storeu_pd (s.leftRe + i, leftRe);
        _mm512_storeu_pd (s.leftIm + i, leftIm);
        _mm512_storeu_pd (s.rightRe + i, rightRe);
        _mm512_storeu_pd (s.rightIm + i, rightIm);
    }
    if (i < count)
    {
        // The last bins by the loop, into sums shifted to start at them.
        BinSums rest;
        mixRowsBody (c, weights, rows, first + i, count - i, rest);
        for (int b = 0; b < count - i; ++b)
        {
            s.powerL[i + b] = rest.powerL[b];
            s.powerR[i + b] = rest.powerR[b];
            s.frequency[i + b] = rest.frequency[b];
            s.leftRe[i + b] = rest.leftRe[b];
            s.leftIm[i + b] = rest.leftIm[b];
            s.rightRe[i + b] = rest.rightRe[b];
            s.rightIm[i + b] = rest.rightIm[b];
        }
    }
}

struct Smoothing
{
    float d, frequencyCoefficient, attack, release;
    double binHz;
    bool keepFrequency; // a silent bin keeps its smoothed frequency (else the bin's own)
};

/** Bin i of one channel: its magnitude and its phasor (interleaved re, im) smoothed toward
    the sums, m² added into mixed. */
inline void smoothChannel (int i, double power, double sumRe, double sumIm, const Smoothing& k,
                           float* magnitudes, float* phasors, float& mixed) noexcept
{
    const float m0 = magnitudes[i];
    const float target = (float) std::sqrt (power);
    float m = m0 + (target > m0 ? k.attack : k.release) * (target - m0);
    m = m < 1e-12f ? 0.0f : m;
    magnitudes[i] = m;
    mixed += m * m;

    // A silent bin keeps its last phasor.
    const double length2 = sumRe * sumRe + sumIm * sumIm;
    const double inverse = 1.0 / std::sqrt (length2);
    const float pRe = phasors[2 * i], pIm = phasors[2 * i + 1];
    float re = pRe + k.d * ((float) (sumRe * inverse) - pRe);
    float im = pIm + k.d * ((float) (sumIm * inverse) - pIm);
    const float blended2 = re * re + im * im;
    const float norm = 1.0f / std::sqrt (blended2);
    re = blended2 > tiny ? re * norm : re;
    im = blended2 > tiny ? im * norm : im;
    phasors[2 * i] = length2 > (double) tiny ? re : pRe;
    phasors[2 * i + 1] = length2 > (double) tiny ? im : pIm;
}

/** Frequencies, magnitudes and phasors of bins first..first + count − 1 smoothed toward the
    chunk's sums, and the bins' mixed power. Arrays are the voice's, indexed by bin. */
void smoothBins (const BinSums& s, int first, int count, const Smoothing& k, float* frequencies, float* magnitudesL,
                 float* magnitudesR, float* phasorsL, float* phasorsR, float* mixedPower, int begin = 0) noexcept
{
    frequencies += first;
    magnitudesL += first;
    magnitudesR += first;
    phasorsL += 2 * first;
    phasorsR += 2 * first;
    mixedPower += first;
    for (int i = begin; i < count; ++i)
    {
        const double total = s.powerL[i] + s.powerR[i];
        const float f0 = frequencies[i];
        const float fallback = k.keepFrequency ? f0 : (float) ((first + i) * k.binHz);
        const float frequency = total > 1e-25 ? (float) (s.frequency[i] / total) : fallback;
        frequencies[i] = f0 + k.frequencyCoefficient * (frequency - f0);

        float mixed = 0.0f;
        smoothChannel (i, s.powerL[i], s.leftRe[i], s.leftIm[i], k, magnitudesL, phasorsL, mixed);
        smoothChannel (i, s.powerR[i], s.rightRe[i], s.rightIm[i], k, magnitudesR, phasorsR, mixed);
        mixedPower[i] = mixed;
    }
}

// The smoothing's vector form for each width: the width's vocabulary, then the one body
// (SpectralVoiceSmoothing.h) compiled for its instruction set, so that a change to the
// smoothing reaches AVX-512 and AVX2 processors alike.
namespace avx512_bins
{
#define KESTRIMON_BINS_TARGET KESTRIMON_TARGET_AVX512_BINS
constexpr int lanes = 8;
using Doubles = __m512d;
using Floats = __m256;
using DoubleMask = __mmask8;

KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY Doubles loadDoubles (const double* p) noexcept { return _mm512_loadu_pd (p); }
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY Floats loadFloats (const float* p) noexcept { return _mm256_loadu_ps (p); }
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY void storeFloats (float* p, Floats x) noexcept { _mm256_storeu_ps (p, x); }
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY Doubles doubles (double x) noexcept { return _mm512_set1_pd (x); }
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY Floats floats (float x) noexcept { return _mm256_set1_ps (x); }
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY Doubles squareRoot (Doubles x) noexcept { return _mm512_sqrt_pd (x); }
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY Floats squareRoot (Floats x) noexcept { return _mm256_sqrt_ps (x); }
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY Floats toFloats (Doubles x) noexcept { return _mm512_cvtpd_ps (x); }
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY Floats greater (Floats a, Floats b) noexcept { return _mm256_cmp_ps (a, b, _CMP_GT_OQ); }
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY Floats less (Floats a, Floats b) noexcept { return _mm256_cmp_ps (a, b, _CMP_LT_OQ); }
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY DoubleMask greater (Doubles a, Doubles b) noexcept
{
    return _mm512_cmp_pd_mask (a, b, _CMP_GT_OQ);
}

/** ifSet where mask's lanes are set, else ifClear. */
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY Floats blend (Floats ifClear, Floats ifSet, Floats mask) noexcept
{
    return _mm256_blendv_ps (ifClear, ifSet, mask);
}

KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY Floats blend (Floats ifClear, Floats ifSet, DoubleMask mask) noexcept
{
    return _mm512_castps512_ps256 (_mm512_mask_blend_ps (mask, _mm512_zextps256_ps512 (ifClear), _mm512_zextps256_ps512 (ifSet)));
}

/** The bin numbers first..first + 7. */
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY Doubles binNumbers (int first) noexcept
{
    return _mm512_cvtepi32_pd (_mm256_add_epi32 (_mm256_set1_epi32 (first), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7)));
}

/** Eight interleaved (re, im) phasors, split into their parts and back. */
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY void loadPhasors (const float* phasors, Floats& re, Floats& im) noexcept
{
    const __m512 pairs = _mm512_loadu_ps (phasors);
    re = _mm512_castps512_ps256 (
        _mm512_permutexvar_ps (_mm512_setr_epi32 (0, 2, 4, 6, 8, 10, 12, 14, 0, 0, 0, 0, 0, 0, 0, 0), pairs));
    im = _mm512_castps512_ps256 (
        _mm512_permutexvar_ps (_mm512_setr_epi32 (1, 3, 5, 7, 9, 11, 13, 15, 0, 0, 0, 0, 0, 0, 0, 0), pairs));
}

KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY void storePhasors (float* phasors, Floats re, Floats im) noexcept
{
    const __m512 both = _mm512_insertf32x8 (_mm512_zextps256_ps512 (re), im, 1);
    _mm512_storeu_ps (phasors,
                      _mm512_permutexvar_ps (_mm512_setr_epi32 (0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15), both));
}

#include "evolve/SpectralVoiceSmoothing.h"
#undef KESTRIMON_BINS_TARGET
} // namespace avx512_bins

namespace avx2_bins
{
#define KESTRIMON_BINS_TARGET __attribute__ ((target ("avx2")))
constexpr int lanes = 4;
using Doubles = __m256d;
using Floats = __m128;
using DoubleMask = __m128;   // the float lanes of a double comparison

KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY Doubles loadDoubles (const double* p) noexcept { return _mm256_loadu_pd (p); }
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY Floats loadFloats (const float* p) noexcept { return _mm_loadu_ps (p); }
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY void storeFloats (float* p, Floats x) noexcept { _mm_storeu_ps (p, x); }
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY Doubles doubles (double x) noexcept { return _mm256_set1_pd (x); }
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY Floats floats (float x) noexcept { return _mm_set1_ps (x); }
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY Doubles squareRoot (Doubles x) noexcept { return _mm256_sqrt_pd (x); }
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY Floats squareRoot (Floats x) noexcept { return _mm_sqrt_ps (x); }
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY Floats toFloats (Doubles x) noexcept { return _mm256_cvtpd_ps (x); }
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY Floats greater (Floats a, Floats b) noexcept { return _mm_cmpgt_ps (a, b); }
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY Floats less (Floats a, Floats b) noexcept { return _mm_cmplt_ps (a, b); }

/** The float lanes of the four double lanes' comparison (all ones or all zeros each). */
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY DoubleMask greater (Doubles a, Doubles b) noexcept
{
    const __m256i mask = _mm256_castpd_si256 (_mm256_cmp_pd (a, b, _CMP_GT_OQ));
    const __m256i low = _mm256_permutevar8x32_epi32 (mask, _mm256_setr_epi32 (0, 2, 4, 6, 0, 0, 0, 0));
    return _mm_castsi128_ps (_mm256_castsi256_si128 (low));
}

/** ifSet where mask's lanes are set, else ifClear. */
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY Floats blend (Floats ifClear, Floats ifSet, Floats mask) noexcept
{
    return _mm_blendv_ps (ifClear, ifSet, mask);
}

/** The bin numbers first..first + 3. */
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY Doubles binNumbers (int first) noexcept
{
    return _mm256_cvtepi32_pd (_mm_add_epi32 (_mm_set1_epi32 (first), _mm_setr_epi32 (0, 1, 2, 3)));
}

/** Four interleaved (re, im) phasors, split into their parts and back. */
KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY void loadPhasors (const float* phasors, Floats& re, Floats& im) noexcept
{
    const __m128 low = _mm_loadu_ps (phasors), high = _mm_loadu_ps (phasors + 4);
    re = _mm_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0));
    im = _mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1));
}

KESTRIMON_BINS_TARGET KESTRIMON_BIN_BODY void storePhasors (float* phasors, Floats re, Floats im) noexcept
{
    _mm_storeu_ps (phasors, _mm_unpacklo_ps (re, im));
    _mm_storeu_ps (phasors + 4, _mm_unpackhi_ps (re, im));
}

#include "evolve/SpectralVoiceSmoothing.h"
#undef KESTRIMON_BINS_TARGET
} // namespace avx2_bins

void smoothBinsScalar (const BinSums& s, int first, int count, const Smoothing& k, float* frequencies, float* magnitudesL,
                       float* magnitudesR, float* phasorsL, float* phasorsR, float* mixedPower) noexcept
{
    smoothBins (s, first, count, k, frequencies, magnitudesL, magnitudesR, phasorsL, phasorsR, mixedPower);
}

/** The phase locking before the bin spread: every bin o in 1..numBins − 2 that is not its owner's peak takes the
    unit phasor of its smoothed left phasor rotated by its peak's rho (unit (1, 0) when that
    vanishes). synthesis and smoothedL: interleaved (re, im) per bin. */
void lockPhases (const int32_t* owners, const float* rhoRe, const float* rhoIm, const float* smoothedL,
                 float* synthesis, int begin = 1) noexcept
{
    for (int o = begin; o < numBins - 1; ++o)
    {
        const int p = owners[o];
        const float lRe = smoothedL[2 * o], lIm = smoothedL[2 * o + 1];
        const float re = lRe * rhoRe[p] - lIm * rhoIm[p];
        const float im = lRe * rhoIm[p] + lIm * rhoRe[p];
        const float length2 = re * re + im * im;
        const float norm = 1.0f / std::sqrt (length2);
        const float sRe = synthesis[2 * o], sIm = synthesis[2 * o + 1];
        const bool own = o == p;
        synthesis[2 * o] = own ? sRe : (length2 > tiny ? re * norm : 1.0f);
        synthesis[2 * o + 1] = own ? sIm : (length2 > tiny ? im * norm : 0.0f);
    }
}

/** transposePeaks' inputs and outputs: per peak p, its smoothed frequency in; its synthesis phasor
    (interleaved re, im) turned, its whole and fractional (1/512ths) shift in bins out. */
struct Transposition
{
    double vibratoRatio;      // (double) vibrato × ratio
    double rate;
    double binsPerHz;         // frameSize / rate
    const SineTable8192& sine;
    const float* frequencies;
    float* synthesis;
    int32_t* wholeShifts;
    int32_t* fractionalShifts;
};

/** The transposition of peaks[first..count − 1]: rotate each peak's synthesis phasor by its new
    frequency over one hop, and find its shift. */
void transposePeaks (const Transposition& t, const int32_t* peaks, int count, int first) noexcept
{
    for (int q = first; q < count; ++q)
    {
        const int p = peaks[q];
        const double shifted = t.vibratoRatio * t.frequencies[p];
        const double cycles = shifted * SpectralVoice::hop / t.rate;
        const float s = tableSine (t.sine, fractionalPart (cycles));
        const float c = tableSine (t.sine, fractionalPart (cycles + 0.25));
        float* phasor = t.synthesis + 2 * p;
        const float re = phasor[0] * c - phasor[1] * s;
        const float im = phasor[0] * s + phasor[1] * c;
        const float length2 = re * re + im * im;
        if (length2 > tiny)
        {
            const float norm = 1.0f / std::sqrt (length2);
            phasor[0] = re * norm;
            phasor[1] = im * norm;
        }
        else
        {
            phasor[0] = 1.0f;
            phasor[1] = 0.0f;
        }
        const double shift = t.binsPerHz * (shifted - t.frequencies[p]);
        const double whole = std::floor (shift);
        t.wholeShifts[p] = (int32_t) whole;
        t.fractionalShifts[p] = (int32_t) std::clamp (std::round ((shift - whole) * 512.0), 0.0, 512.0);
    }
}

/** tableSine for eight phases in 0..1: the same truncation, clamp, rounding and blend. */
KESTRIMON_TARGET_AVX512_BINS
inline __m256 tableSine8 (const SineTable8192& table, __m512d phase) noexcept
{
    const __m512d index = _mm512_mul_pd (phase, _mm512_set1_pd (8192.0));
    const __m256i i = _mm256_min_epi32 (_mm512_cvttpd_epi32 (index), _mm256_set1_epi32 (8191));
    const __m256 fraction = _mm512_cvtpd_ps (_mm512_sub_pd (index, _mm512_cvtepi32_pd (i)));
    const __m256 a = _mm256_i32gather_ps (table.data(), i, 4);
    const __m256 b = _mm256_i32gather_ps (table.data() + 1, i, 4);
    return _mm256_add_ps (a, _mm256_mul_ps (fraction, _mm256_sub_ps (b, a)));
}

/** x − floor (x): fractionalPart's value for every x (inside (0, 1) it returns x itself, which
    x − 0 equals). */
KESTRIMON_TARGET_AVX512_BINS
inline __m512d fractionalPart8 (__m512d x) noexcept
{
    return _mm512_sub_pd (x, _mm512_roundscale_pd (x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}

/** transposePeaks eight peaks at a time (peaks are distinct bins), the same operations per
    peak: std::round (half away from zero) as truncation plus one where the rest is at least a
    half, std::clamp's comparisons. AVX-512F and DQ only. */
KESTRIMON_TARGET_AVX512_BINS
void transposePeaksAvx512 (const Transposition& t, const int32_t* peaks, int count, int) noexcept
{
    int q = 0;
    for (; q + 8 <= count; q += 8)
    {
        const __m256i p = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (peaks + q));
        const __m512d frequency = _mm512_cvtps_pd (_mm256_i32gather_ps (t.frequencies, p, 4));
        const __m512d shifted = _mm512_mul_pd (_mm512_set1_pd (t.vibratoRatio), frequency);
        const __m512d cycles = _mm512_div_pd (_mm512_mul_pd (shifted, _mm512_set1_pd ((double) SpectralVoice::hop)),
                                              _mm512_set1_pd (t.rate));
        const __m256 s = tableSine8 (t.sine, fractionalPart8 (cycles));
        const __m256 c = tableSine8 (t.sine, fractionalPart8 (_mm512_add_pd (cycles, _mm512_set1_pd (0.25))));
        const __m256i reAt = _mm256_add_epi32 (p, p);
        const __m256 pRe = _mm256_i32gather_ps (t.synthesis, reAt, 4);
        const __m256 pIm = _mm256_i32gather_ps (t.synthesis + 1, reAt, 4);
        __m256 re = _mm256_sub_ps (_mm256_mul_ps (pRe, c), _mm256_mul_ps (pIm, s));
        __m256 im = _mm256_add_ps (_mm256_mul_ps (pRe, s), _mm256_mul_ps (pIm, c));
        const __m256 length2 = _mm256_add_ps (_mm256_mul_ps (re, re), _mm256_mul_ps (im, im));
        const __m256 norm = _mm256_div_ps (_mm256_set1_ps (1.0f), _mm256_sqrt_ps (length2));
        const __m256 sounding = _mm256_cmp_ps (length2, _mm256_set1_ps (tiny), _CMP_GT_OQ);
        re = _mm256_blendv_ps (_mm256_set1_ps (1.0f), _mm256_mul_ps (re, norm), sounding);
        im = _mm256_blendv_ps (_mm256_setzero_ps(), _mm256_mul_ps (im, norm), sounding);

        const __m512d shift = _mm512_mul_pd (_mm512_set1_pd (t.binsPerHz), _mm512_sub_pd (shifted, frequency));
        const __m512d whole = _mm512_roundscale_pd (shift, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m512d y = _mm512_mul_pd (_mm512_sub_pd (shift, whole), _mm512_set1_pd (512.0));
        const __m512d truncated = _mm512_roundscale_pd (y, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __mmask8 up = _mm512_cmp_pd_mask (_mm512_sub_pd (y, truncated), _mm512_set1_pd (0.5), _CMP_GE_OQ);
        __m512d rounded = _mm512_mask_add_pd (truncated, up, truncated, _mm512_set1_pd (1.0));
        rounded = _mm512_mask_blend_pd (_mm512_cmp_pd_mask (rounded, _mm512_setzero_pd(), _CMP_LT_OQ), rounded, _mm512_setzero_pd());
        rounded = _mm512_mask_blend_pd (_mm512_cmp_pd_mask (_mm512_set1_pd (512.0), rounded, _CMP_LT_OQ), rounded,
                                        _mm512_set1_pd (512.0));
        alignas (32) float outRe[8], outIm[8];
        alignas (32) int32_t outWhole[8], outFraction[8], at[8];
        _mm256_store_ps (outRe, re);
        _mm256_store_ps (outIm, im);
        _mm256_store_si256 (reinterpret_cast<__m256i*> (outWhole), _mm512_cvttpd_epi32 (whole));
        _mm256_store_si256 (reinterpret_cast<__m256i*> (outFraction), _mm512_cvttpd_epi32 (rounded));
        _mm256_store_si256 (reinterpret_cast<__m256i*> (at), p);
        for (int lane = 0; lane < 8; ++lane)
        {
            t.synthesis[2 * at[lane]] = outRe[lane];
            t.synthesis[2 * at[lane] + 1] = outIm[lane];
            t.wholeShifts[at[lane]] = outWhole[lane];
            t.fractionalShifts[at[lane]] = outFraction[lane];
        }
    }
    transposePeaks (t, peaks, count, q);
}

/** lockPhases sixteen bins at a time (the rest by the scalar loop), the same operations per bin
    (correctly rounded square root and division, no fused multiply-adds). AVX-512F only. */
KESTRIMON_TARGET_AVX512_BINS
void lockPhasesAvx512 (const int32_t* owners, const float* rhoRe, const float* rhoIm, const float* smoothedL,
                       float* synthesis) noexcept
{
    const __m512i evens = _mm512_setr_epi32 (0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds = _mm512_add_epi32 (evens, _mm512_set1_epi32 (1));
    const __m512i low = _mm512_setr_epi32 (0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i high = _mm512_add_epi32 (low, _mm512_set1_epi32 (8));
    const __m512i lanes = _mm512_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    int o = 1;
    for (; o + 16 <= numBins - 1; o += 16)
    {
        const __m512i p = _mm512_loadu_si512 (owners + o);
        const __m512 rRe = _mm512_i32gather_ps (p, rhoRe, 4);
        const __m512 rIm = _mm512_i32gather_ps (p, rhoIm, 4);
        const __m512 a = _mm512_loadu_ps (smoothedL + 2 * o), b = _mm512_loadu_ps (smoothedL + 2 * o + 16);
        const __m512 lRe = _mm512_permutex2var_ps (a, evens, b), lIm = _mm512_permutex2var_ps (a, odds, b);
        const __m512 re = _mm512_sub_ps (_mm512_mul_ps (lRe, rRe), _mm512_mul_ps (lIm, rIm));
        const __m512 im = _mm512_add_ps (_mm512_mul_ps (lRe, rIm), _mm512_mul_ps (lIm, rRe));
        const __m512 length2 = _mm512_add_ps (_mm512_mul_ps (re, re), _mm512_mul_ps (im, im));
        const __m512 norm = _mm512_div_ps (_mm512_set1_ps (1.0f), _mm512_sqrt_ps (length2));
        const __mmask16 sounding = _mm512_cmp_ps_mask (length2, _mm512_set1_ps (tiny), _CMP_GT_OQ);
        __m512 newRe = _mm512_mask_blend_ps (sounding, _mm512_set1_ps (1.0f), _mm512_mul_ps (re, norm));
        __m512 newIm = _mm512_mask_blend_ps (sounding, _mm512_setzero_ps(), _mm512_mul_ps (im, norm));
        // A peak keeps its own phasor.
        const __mmask16 own = _mm512_cmpeq_epi32_mask (_mm512_add_epi32 (_mm512_set1_epi32 (o), lanes), p);
        const __m512 c = _mm512_loadu_ps (synthesis + 2 * o), d = _mm512_loadu_ps (synthesis + 2 * o + 16);
        newRe = _mm512_mask_blend_ps (own, newRe, _mm512_permutex2var_ps (c, evens, d));
        newIm = _mm512_mask_blend_ps (own, newIm, _mm512_permutex2var_ps (c, odds, d));
        _mm512_storeu_ps (synthesis + 2 * o, _mm512_permutex2var_ps (newRe, low, newIm));
        _mm512_storeu_ps (synthesis + 2 * o + 16, _mm512_permutex2var_ps (newRe, high, newIm));
    }
    lockPhases (owners, rhoRe, rhoIm, smoothedL, synthesis, o);
}

/** The peaks of a frame's mixed power: bins k in 1..numBins − 2 with power ≥ the lower neighbour's, > the upper
    neighbour's and > threshold, in order, into peaks. Returns their count. */
int findPeaks (const float* power, float threshold, int32_t* peaks, int begin = 1, int count = 0) noexcept
{
    for (int k = begin; k < numBins - 1; ++k)
    {
        const float p = power[k];
        if (p >= power[k - 1] && p > power[k + 1] && p > threshold)
            peaks[count++] = k;
    }
    return count;
}

/** The loudest power of bins 0..numBins − 3 (std::max's order: a NaN is passed over). */
float loudestPower (const float* power) noexcept
{
    float loudest = 0.0f;
    for (int k = 0; k < numBins - 2; ++k)
        loudest = std::max (loudest, power[k]);
    return loudest;
}

/** loudestPower and findPeaks sixteen bins at a time (comparisons only, so the same results;
    the maximum of non-NaN values does not depend on the order, and max_ps passes a NaN over as
    std::max does). AVX-512F only. Returns the peak count. */
KESTRIMON_TARGET_AVX512_BINS
int findPeaksAvx512 (const float* power, int32_t* peaks) noexcept
{
    __m512 loudest16 = _mm512_setzero_ps();
    int k = 0;
    for (; k + 16 <= numBins - 2; k += 16)
        loudest16 = _mm512_max_ps (_mm512_loadu_ps (power + k), loudest16);
    float loudest = _mm512_reduce_max_ps (loudest16);
    for (; k < numBins - 2; ++k)
        loudest = std::max (loudest, power[k]);
    const float threshold = 1e-8f * loudest;

    const __m512i lanes = _mm512_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    int count = 0;
    k = 1;
    for (; k + 16 <= numBins - 1; k += 16)
    {
        const __m512 p = _mm512_loadu_ps (power + k);
        const __mmask16 peak = _mm512_cmp_ps_mask (p, _mm512_loadu_ps (power + k - 1), _CMP_GE_OQ)
                               & _mm512_cmp_ps_mask (p, _mm512_loadu_ps (power + k + 1), _CMP_GT_OQ)
                               & _mm512_cmp_ps_mask (p, _mm512_set1_ps (threshold), _CMP_GT_OQ);
        // Compressed in a register and stored whole (a compressing store to memory is slow on
        // some processors); the lanes past the new peaks land where later peaks or nothing go:
        // count + 16 stays below k + 16 <= numBins.
        _mm512_storeu_si512 (peaks + count, _mm512_maskz_compress_epi32 (peak, _mm512_add_epi32 (_mm512_set1_epi32 (k), lanes)));
        count += __builtin_popcount ((unsigned) peak);
    }
    return findPeaks (power, threshold, peaks, k, count);
}

void lockPhasesScalar (const int32_t* owners, const float* rhoRe, const float* rhoIm, const float* smoothedL,
                       float* synthesis) noexcept
{
    lockPhases (owners, rhoRe, rhoIm, smoothedL, synthesis);
}

/** What spreadBins reads: per bin its owner, per peak its whole and fractional shift, the
    taps, the smoothed magnitudes and phasors (interleaved re, im) and per peak its rho. */
struct SpreadInput
{
    const int32_t* owners;
    const int32_t* wholeShifts;
    const int32_t* fractionalShifts;
    const LanczosTable& lanczos;
    const float* magnitudes[2];
    const float* phasors[2];
    const float* rhoRe;
    const float* rhoIm;
};

/** Bin o's shifted value for channel c, if the bin sounds: its magnitude m times its smoothed
    phasor turned by its peak's rho; m² is added to the energy. False (nothing added) for m 0. */
inline bool rotatedBin (const SpreadInput& in, int c, int o, int p, float& vRe, float& vIm, double& energy) noexcept
{
    const float m = in.magnitudes[c][o];
    if (m == 0.0f)
        return false;
    const float re = in.phasors[c][2 * o], im = in.phasors[c][2 * o + 1];
    vRe = m * (re * in.rhoRe[p] - im * in.rhoIm[p]);
    vIm = m * (re * in.rhoIm[p] + im * in.rhoRe[p]);
    energy += (double) m * m;
    return true;
}

/** Source bin o of the spread, one tap at a time: its taps land on bins target − 3 ..
    target + 4; those outside 1..numBins − 2 are dropped. Each weight undoes the analysis'
    (−1)^k for its bin. Returns the energy with m² of each sounding channel added, in order. */
inline double spreadOneBin (const SpreadInput& in, int o, int p, int target, float* const spectra[2], double energy) noexcept
{
    const float* taps = in.lanczos.data[in.fractionalShifts[p]];
    const int firstBin = target - 3;
    const int firstTap = std::max (0, 1 - firstBin);
    const int endTap = std::min (LanczosTable::taps, numBins - 1 - firstBin);
    float w[LanczosTable::taps];
    for (int t = firstTap; t < endTap; ++t)
        w[t] = ((firstBin + t) & 1) != 0 ? -taps[t] : taps[t];
    for (int c = 0; c < 2; ++c)
    {
        float vRe, vIm;
        if (! rotatedBin (in, c, o, p, vRe, vIm, energy))
            continue;
        float* spectrum = spectra[c];
        for (int t = firstTap; t < endTap; ++t)
        {
            spectrum[2 * (firstBin + t)] += w[t] * vRe;
            spectrum[2 * (firstBin + t) + 1] += w[t] * vIm;
        }
    }
    return energy;
}

/** The bin spread: every bin o in 1..numBins − 2 whose shifted place stays inside moves
    onto the two output spectra (interleaved re, im; cleared before) over 8 Lanczos taps.
    Returns the input energy, the sum of m² over the moved sounding bins in order. */
double spreadBins (const SpreadInput& in, float* const spectra[2]) noexcept
{
    double energy = 0.0;
    for (int o = 1; o < numBins - 1; ++o)
    {
        const int p = in.owners[o];
        const int target = o + in.wholeShifts[p];
        if (target > 0 && target < numBins - 1)
            energy = spreadOneBin (in, o, p, target, spectra, energy);
    }
    return energy;
}

/** Stores both channels' windows of eight output bins (if any are held) and marks none held. */
KESTRIMON_TARGET_AVX512_BINS
inline void flushWindows (float* const spectra[2], const __m512 window[2], int& windowBin) noexcept
{
    if (windowBin >= 0)
        for (int c = 0; c < 2; ++c)
            _mm512_storeu_ps (spectra[c] + 2 * windowBin, window[c]);
    windowBin = -1;
}

/** spreadBins with the eight output bins of a source in one vector per channel: each output
    bin takes the same products added in the same order, so the spectra come out bit for bit
    as the scalar loop makes them. A run of sources whose targets step by one bin (the bins of
    one peak's region) keeps its window of output bins in registers, storing the bin that
    leaves and loading the one that enters, instead of storing and reloading eight overlapping
    bins per source. Sources near either end of the spectrum take the scalar path. */
KESTRIMON_TARGET_AVX512_BINS
double spreadBinsAvx512 (const SpreadInput& in, float* const spectra[2]) noexcept
{
    const __m512i duplicate = _mm512_setr_epi32 (0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
    // Sign flips of the odd output bins: the first bin even, or odd.
    const __m512i oddBins = _mm512_setr_epi32 (0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1);
    const __m512i flipEven = _mm512_slli_epi32 (oddBins, 31);
    const __m512i flipOdd = _mm512_slli_epi32 (_mm512_xor_si512 (oddBins, _mm512_set1_epi32 (1)), 31);
    __m512 window[2] = { _mm512_setzero_ps(), _mm512_setzero_ps() };
    int windowBin = -1; // first bin the windows hold; −1: none held

    double energy = 0.0;
    for (int o = 1; o < numBins - 1; ++o)
    {
        const int p = in.owners[o];
        const int target = o + in.wholeShifts[p];
        if (target <= 0 || target >= numBins - 1)
            continue;
        const int firstBin = target - 3;
        if (firstBin < 1 || firstBin + LanczosTable::taps > numBins - 1)
        {
            flushWindows (spectra, window, windowBin);
            energy = spreadOneBin (in, o, p, target, spectra, energy);
            continue;
        }
        if (windowBin >= 0 && firstBin == windowBin + 1)
        {
            for (int c = 0; c < 2; ++c)
            {
                _mm_storel_epi64 (reinterpret_cast<__m128i*> (spectra[c] + 2 * windowBin),
                                  _mm_castps_si128 (_mm512_castps512_ps128 (window[c])));
                const __m512 entering = _mm512_castsi512_ps (_mm512_broadcastq_epi64 (_mm_loadl_epi64 (
                    reinterpret_cast<const __m128i*> (spectra[c] + 2 * (firstBin + LanczosTable::taps - 1)))));
                window[c] = _mm512_castsi512_ps (_mm512_alignr_epi32 (_mm512_castps_si512 (entering),
                                                                      _mm512_castps_si512 (window[c]), 2));
            }
            windowBin = firstBin;
        }
        else if (firstBin != windowBin)
        {
            flushWindows (spectra, window, windowBin);
            for (int c = 0; c < 2; ++c)
                window[c] = _mm512_loadu_ps (spectra[c] + 2 * firstBin);
            windowBin = firstBin;
        }

        const __m512 taps = _mm512_permutexvar_ps (duplicate, _mm512_castps256_ps512 (
                                                                  _mm256_loadu_ps (in.lanczos.data[in.fractionalShifts[p]])));
        const __m512 w = _mm512_castsi512_ps (_mm512_xor_si512 (_mm512_castps_si512 (taps), (firstBin & 1) != 0 ? flipOdd : flipEven));
        for (int c = 0; c < 2; ++c)
        {
            float vRe, vIm;
            if (rotatedBin (in, c, o, p, vRe, vIm, energy))
                window[c] = _mm512_add_ps (window[c], _mm512_mul_ps (w, _mm512_broadcast_f32x2 (_mm_setr_ps (vRe, vIm, 0.0f, 0.0f))));
        }
    }
    flushWindows (spectra, window, windowBin);
    return energy;
}

/** out[i] = gain × in[i] for i in 0..count − 1. */
KESTRIMON_BIN_BODY
void scaleIntoBody (float* __restrict out, const float* __restrict in, float gain, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        out[i] = gain * in[i];
}

/** ring[n] += frame[n] × 1/N × window[n] × 2/3 for n in 0..count − 1, in that order. */
KESTRIMON_BIN_BODY
void overlapAddBody (float* __restrict ring, const float* __restrict frame, const float* __restrict window, int count) noexcept
{
    constexpr float inverseSize = 1.0f / (float) SpectralVoice::frameSize;
    for (int n = 0; n < count; ++n)
        ring[n] += frame[n] * inverseSize * window[n] * 0.6666667f;
}

// The loops' copies, one per instruction set, each its own function compiled for that target.
#define KESTRIMON_BIN_LOOP_COPIES(suffix, target)                                                                      \
    target void mixRows##suffix (const SpectrumSet::Columns& c, const float* weights, int rows, int first, int count,  \
                                 BinSums& s) noexcept                                                                  \
    {                                                                                                                  \
        mixRowsBody (c, weights, rows, first, count, s);                                                               \
    }                                                                                                                  \
    target void scaleInto##suffix (float* __restrict out, const float* __restrict in, float gain, int count) noexcept  \
    {                                                                                                                  \
        scaleIntoBody (out, in, gain, count);                                                                          \
    }                                                                                                                  \
    target void overlapAdd##suffix (float* __restrict ring, const float* __restrict frame,                             \
                                    const float* __restrict window, int count) noexcept                                \
    {                                                                                                                  \
        overlapAddBody (ring, frame, window, count);                                                                   \
    }

KESTRIMON_BIN_LOOP_COPIES (OnSse, )
KESTRIMON_BIN_LOOP_COPIES (OnAvx2, __attribute__ ((target ("avx2"))))
KESTRIMON_BIN_LOOP_COPIES (OnAvx512, __attribute__ ((target ("avx512f"))))
#undef KESTRIMON_BIN_LOOP_COPIES

struct BinLoops
{
    decltype (&mixRowsOnSse) mixRows;
    decltype (&scaleIntoOnSse) scaleInto;
    decltype (&overlapAddOnSse) overlapAdd;
};

// Indexed by SpectralVoice::binLoopCopy.
constexpr BinLoops binLoopCopies[] = { { mixRowsOnSse, scaleIntoOnSse, overlapAddOnSse },
                                       { mixRowsOnAvx2, scaleIntoOnAvx2, overlapAddOnAvx2 },
                                       { mixRowsOnAvx512, scaleIntoOnAvx512, overlapAddOnAvx512 } };
} // namespace

void SpectralVoice::prepare (double sampleRate, int voiceIdentity)
{
    rate = sampleRate;
    identity = voiceIdentity;
    useKernelsFor (KernelCpuFeatures::current());
    // The shared tables synthesis reads are built on first use: make sure that is now.
    window = sharedPeriodicHann<frameSize>();
    getSineTable8192();
    getLanczosTable();
    // Fresh zeros are the cleared state: nothing writes them until the voice runs.
    memory.reset (sizeof (Buffers));
    buffers = std::launder (static_cast<Buffers*> (memory.data()));
    // In place only, in the transform buffer (lent as its spare, so it allocates none) with
    // scratch lent per frame: the object itself is all this adds.
    fft = SimdFFTHolder (frameSize, false, buffers->transform.data());
    written = false;
    reset();
}

void SpectralVoice::useKernelsFor (const KernelCpuFeatures& features) noexcept
{
    vectorBins = features.avx512f && features.avx512dq;
    avx2Bins = ! vectorBins && features.avx2;
    binLoopCopy = features.avx512f ? 2 : (features.avx2 ? 1 : 0);
    if (fft.fft != nullptr)
        fft.fft->useKernelsFor (features);
}

void SpectralVoice::reset() noexcept
{
    if (written)
        std::memset (static_cast<void*> (buffers), 0, sizeof (Buffers));
    written = false;
    phasorsPending = true;
    position = 0;
    warmUp = 0;
    hopCountdown = hop + (37 * identity) % hop;
    time = 0.0;
    started = false;
}

void SpectralVoice::synthesiseFrame (const SpectrumSet& set, const float weights[8], float pitch, float chorus,
                                     float collapse, float decaySeconds) noexcept
{
    const auto& sineTable = getSineTable8192();
    const BinLoops& loops = binLoopCopies[binLoopCopy];
    const auto& lanczos = getLanczosTable();
    const double hopSeconds = hop / rate;

    auto& [rings, transform, magnitudes, smoothedPhasors, synthesisPhasors, outputSpectra, smoothedFrequencies,
           mixedPower, owners, peaks, wholeShifts, fractionalShifts] = *buffers;
    written = true;
    if (phasorsPending)
    {
        for (auto& p : smoothedPhasors)
            p.fill (unitPhasor);
        synthesisPhasors.fill (unitPhasor);
        phasorsPending = false;
    }

    // Smoothing per frame: a live spectrum follows quickly (attack on rising magnitudes,
    // the decay as release); a frozen one, or the first frame, uses the decay-based d.
    const float d = started ? (float) (1.0 - std::exp (-hop / ((0.012 * decaySeconds + 0.02) * rate))) : 1.0f;
    float frequencyCoefficient = d, attack = d, release = d;
    if (set.valid && ! set.held && started)
    {
        frequencyCoefficient = (float) (1.0 - std::exp (-hop / (0.012 * rate)));
        attack = (float) (1.0 - std::exp (-hop / (0.008 * rate)));
        release = (float) (1.0 - std::exp (-hop / (std::max (decaySeconds / 6.90775527898, 0.02) * rate)));
    }

    // Mix the rows by the weights and smooth per bin, a chunk of bins at a time.
    const int rows = std::clamp ((int) set.rows, 1, SpectrumSet::numRows);
    const Smoothing smoothing { d, frequencyCoefficient, attack, release, rate / frameSize, set.valid && started };
    static_assert (sizeof (Phasor) == 2 * sizeof (float), "phasors are (re, im) pairs of floats");
    auto* phasorsL = reinterpret_cast<float*> (smoothedPhasors[0].data());
    auto* phasorsR = reinterpret_cast<float*> (smoothedPhasors[1].data());
    BinSums sums;
    for (int first = 0; first < numBins; first += chunkBins)
    {
        const int count = std::min (chunkBins, numBins - first);
        (vectorBins ? mixRowsAvx512 : loops.mixRows) (set.columns, weights, rows, first, count, sums);
        const auto smoothBinsHere = vectorBins ? avx512_bins::smoothBinsVector : avx2Bins ? avx2_bins::smoothBinsVector : smoothBinsScalar;
        smoothBinsHere (sums, first, count, smoothing, smoothedFrequencies.data(), magnitudes[0].data(), magnitudes[1].data(),
                        phasorsL, phasorsR, mixedPower.data());
    }
    if (! started)
        synthesisPhasors = smoothedPhasors[0];

    // Later frames glide toward the spectrum; this first one took it whole.
    started = true;

    // Peaks of the mixed power.
    const int numPeaks = vectorBins ? findPeaksAvx512 (mixedPower.data(), peaks.data())
                                         : findPeaks (mixedPower.data(), 1e-8f * loudestPower (mixedPower.data()), peaks.data());
    if (numPeaks == 0)
    {
        rings[0][(size_t) position] = rings[1][(size_t) position] = 0.0f;
        return;
    }

    // Each bin belongs to the peak whose region (up to the midpoint to the next) holds it.
    // Peaks rise by at least one bin, so the midpoints rise strictly: one run per peak.
    for (int q = 0, begin = 0; q < numPeaks; ++q)
    {
        const int end = q < numPeaks - 1 ? (peaks[(size_t) q] + peaks[(size_t) (q + 1)]) / 2 + 1 : numBins;
        std::fill (owners.begin() + begin, owners.begin() + end, peaks[(size_t) q]);
        begin = end;
    }

    // Transpose every peak: rotate its synthesis phasor by its new frequency over one hop
    // and find its shift in bins (whole and in 1/512ths).
    const float ratio = std::clamp (std::exp2 (-collapse) * pitch, 0.125f, 4.0f);
    const float depth = chorus * 0.004f;
    const double lfoPhase = ((identity % 32) * 0.02 + 0.4) * time + identity * 0.381966;
    const float vibrato = 1.0f + depth * tableSine (sineTable, fractionalPart (lfoPhase));
    const Transposition transposition { (double) vibrato * ratio, rate, frameSize / rate, sineTable, smoothedFrequencies.data(),
                                        reinterpret_cast<float*> (synthesisPhasors.data()), wholeShifts.data(),
                                        fractionalShifts.data() };
    (vectorBins ? transposePeaksAvx512 : transposePeaks) (transposition, peaks.data(), numPeaks, 0);

    // Move every bin with its peak, phase-locked to the peak's rotation: rho, the peak's
    // synthesis phasor times the conjugate of its smoothed left one, turns every bin it owns.
    float rhoRe[numBins], rhoIm[numBins];
    for (int q = 0; q < numPeaks; ++q)
    {
        const int p = peaks[(size_t) q];
        const auto& sp = synthesisPhasors[(size_t) p];
        const auto& lp = smoothedPhasors[0][(size_t) p];
        rhoRe[p] = sp.re * lp.re + sp.im * lp.im;
        rhoIm[p] = sp.im * lp.re - sp.re * lp.im;
    }
    (vectorBins ? lockPhasesAvx512 : lockPhasesScalar) (owners.data(), rhoRe, rhoIm,
                                                            reinterpret_cast<const float*> (smoothedPhasors[0].data()),
                                                            reinterpret_cast<float*> (synthesisPhasors.data()));

    for (auto& spectrum : outputSpectra)
        spectrum.fill ({ 0.0f, 0.0f });
    const SpreadInput spread { owners.data(), wholeShifts.data(), fractionalShifts.data(), lanczos,
                               { magnitudes[0].data(), magnitudes[1].data() },
                               { reinterpret_cast<const float*> (smoothedPhasors[0].data()),
                                 reinterpret_cast<const float*> (smoothedPhasors[1].data()) },
                               rhoRe, rhoIm };
    float* spectra[2] = { reinterpret_cast<float*> (outputSpectra[0].data()), reinterpret_cast<float*> (outputSpectra[1].data()) };
    const double inputEnergy = vectorBins ? spreadBinsAvx512 (spread, spectra) : spreadBins (spread, spectra);

    // The moved spectrum keeps the input's energy, at most doubled in amplitude.
    double outputEnergy = 0.0;
    for (const auto& spectrum : outputSpectra)
        for (const auto& bin : spectrum)
            outputEnergy += (double) bin.re * bin.re + (double) bin.im * bin.im;
    const float gain = outputEnergy > 1e-25 ? (float) std::clamp (std::sqrt (inputEnergy / outputEnergy), 0.0, 2.0) : 0.0f;

    // Inverse transform (unscaled: ×1/N here) and overlap-add; Hann analysis and synthesis
    // windows at a quarter-frame hop sum to 1.5, hence ×2/3.
    alignas (16) float scratch[2][frameSize + 4]; // 16-byte aligned rows of N + 2 floats
    fft.fft->lendScratch (scratch[0], scratch[1]);
    for (int c = 0; c < 2; ++c)
    {
        // The spectrum's (re, im) pairs are the transform's layout: one straight run of floats.
        loops.scaleInto (transform.data(), spectra[c], gain, 2 * numBins);
        fft.fft->inverseInPlace (transform.data());
        // The ring from the position to its end, then from its start: two straight runs.
        const int tail = frameSize - position;
        loops.overlapAdd (rings[(size_t) c].data() + position, transform.data(), window, tail);
        loops.overlapAdd (rings[(size_t) c].data(), transform.data() + tail, window + tail, position);
    }

    // The vibrato's clock moves a hop with every frame that sounds.
    time += hopSeconds;
}
