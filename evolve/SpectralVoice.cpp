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
// each clone gives the same results bit for bit. The compiler turns the row mix into vector
// code; it leaves the smoothing scalar (g++ 12 sees its selects as control flow), so the
// smoothing has a hand-written AVX-512 twin, and the phase locking (gathers) stays scalar, with
// their square roots inline (this file is compiled so that a square root need not set errno
// and operations may not trap).
#if KESTRIMON_SANITIZER_BUILD
 // Sanitizer runtimes start after the loader runs ifunc resolvers; the default code is the same.
 #define KESTRIMON_BIN_CLONES
#else
 #define KESTRIMON_BIN_CLONES __attribute__ ((target_clones ("avx512f", "avx2", "default")))
#endif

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
KESTRIMON_BIN_CLONES
void mixRows (const SpectrumSet::Columns& c, const float* weights, int rows, int first, int count, BinSums& s) noexcept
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

#define KESTRIMON_TARGET_AVX512_BINS __attribute__ ((target ("avx512f,avx512dq")))

/** smoothChannel for the eight bins i..i + 7: the same operations per bin in the same order
    (no fused multiply-adds, correctly rounded square roots and divisions), so every bin comes
    out bit for bit as the scalar loop makes it. */
KESTRIMON_TARGET_AVX512_BINS
inline __m256 smoothChannel8 (int i, __m512d power, __m512d sumRe, __m512d sumIm, const Smoothing& k, float* magnitudes,
                              float* phasors, __m256 mixed) noexcept
{
    const __m256 m0 = _mm256_loadu_ps (magnitudes + i);
    const __m256 target = _mm512_cvtpd_ps (_mm512_sqrt_pd (power));
    const __m256 step = _mm256_blendv_ps (_mm256_set1_ps (k.release), _mm256_set1_ps (k.attack),
                                          _mm256_cmp_ps (target, m0, _CMP_GT_OQ));
    __m256 m = _mm256_add_ps (m0, _mm256_mul_ps (step, _mm256_sub_ps (target, m0)));
    m = _mm256_blendv_ps (m, _mm256_setzero_ps(), _mm256_cmp_ps (m, _mm256_set1_ps (1e-12f), _CMP_LT_OQ));
    _mm256_storeu_ps (magnitudes + i, m);
    mixed = _mm256_add_ps (mixed, _mm256_mul_ps (m, m));

    const __m512d length2 = _mm512_add_pd (_mm512_mul_pd (sumRe, sumRe), _mm512_mul_pd (sumIm, sumIm));
    const __m512d inverse = _mm512_div_pd (_mm512_set1_pd (1.0), _mm512_sqrt_pd (length2));
    const __m512 pairs = _mm512_loadu_ps (phasors + 2 * i);
    const __m256 pRe = _mm512_castps512_ps256 (
        _mm512_permutexvar_ps (_mm512_setr_epi32 (0, 2, 4, 6, 8, 10, 12, 14, 0, 0, 0, 0, 0, 0, 0, 0), pairs));
    const __m256 pIm = _mm512_castps512_ps256 (
        _mm512_permutexvar_ps (_mm512_setr_epi32 (1, 3, 5, 7, 9, 11, 13, 15, 0, 0, 0, 0, 0, 0, 0, 0), pairs));
    const __m256 d = _mm256_set1_ps (k.d);
    __m256 re = _mm256_add_ps (pRe, _mm256_mul_ps (d, _mm256_sub_ps (_mm512_cvtpd_ps (_mm512_mul_pd (sumRe, inverse)), pRe)));
    __m256 im = _mm256_add_ps (pIm, _mm256_mul_ps (d, _mm256_sub_ps (_mm512_cvtpd_ps (_mm512_mul_pd (sumIm, inverse)), pIm)));
    const __m256 blended2 = _mm256_add_ps (_mm256_mul_ps (re, re), _mm256_mul_ps (im, im));
    const __m256 norm = _mm256_div_ps (_mm256_set1_ps (1.0f), _mm256_sqrt_ps (blended2));
    const __m256 normalise = _mm256_cmp_ps (blended2, _mm256_set1_ps (tiny), _CMP_GT_OQ);
    re = _mm256_blendv_ps (re, _mm256_mul_ps (re, norm), normalise);
    im = _mm256_blendv_ps (im, _mm256_mul_ps (im, norm), normalise);
    const __mmask16 sounding = _mm512_cmp_pd_mask (length2, _mm512_set1_pd ((double) tiny), _CMP_GT_OQ);
    re = _mm512_castps512_ps256 (_mm512_mask_blend_ps (sounding, _mm512_zextps256_ps512 (pRe), _mm512_zextps256_ps512 (re)));
    im = _mm512_castps512_ps256 (_mm512_mask_blend_ps (sounding, _mm512_zextps256_ps512 (pIm), _mm512_zextps256_ps512 (im)));
    const __m512 both = _mm512_insertf32x8 (_mm512_zextps256_ps512 (re), im, 1);
    _mm512_storeu_ps (phasors + 2 * i,
                      _mm512_permutexvar_ps (_mm512_setr_epi32 (0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15), both));
    return mixed;
}

/** smoothBins eight bins at a time (the rest by the scalar loop). AVX-512F and DQ only. */
KESTRIMON_TARGET_AVX512_BINS
void smoothBinsAvx512 (const BinSums& s, int first, int count, const Smoothing& k, float* frequencies, float* magnitudesL,
                       float* magnitudesR, float* phasorsL, float* phasorsR, float* mixedPower) noexcept
{
    float* f = frequencies + first;
    float* mL = magnitudesL + first;
    float* mR = magnitudesR + first;
    float* pL = phasorsL + 2 * first;
    float* pR = phasorsR + 2 * first;
    float* mixedOut = mixedPower + first;
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m512d powerL = _mm512_loadu_pd (s.powerL + i), powerR = _mm512_loadu_pd (s.powerR + i);
        const __m512d total = _mm512_add_pd (powerL, powerR);
        const __m256 f0 = _mm256_loadu_ps (f + i);
        const __m256 binFrequency = _mm512_cvtpd_ps (_mm512_mul_pd (
            _mm512_cvtepi32_pd (_mm256_add_epi32 (_mm256_set1_epi32 (first + i), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7))),
            _mm512_set1_pd (k.binHz)));
        const __m256 fallback = k.keepFrequency ? f0 : binFrequency;
        const __m256 measured = _mm512_cvtpd_ps (_mm512_div_pd (_mm512_loadu_pd (s.frequency + i), total));
        const __mmask16 present = _mm512_cmp_pd_mask (total, _mm512_set1_pd (1e-25), _CMP_GT_OQ);
        const __m256 frequency = _mm512_castps512_ps256 (
            _mm512_mask_blend_ps (present, _mm512_zextps256_ps512 (fallback), _mm512_zextps256_ps512 (measured)));
        _mm256_storeu_ps (f + i, _mm256_add_ps (f0, _mm256_mul_ps (_mm256_set1_ps (k.frequencyCoefficient),
                                                                   _mm256_sub_ps (frequency, f0))));

        __m256 mixed = _mm256_setzero_ps();
        mixed = smoothChannel8 (i, powerL, _mm512_loadu_pd (s.leftRe + i), _mm512_loadu_pd (s.leftIm + i), k, mL, pL, mixed);
        mixed = smoothChannel8 (i, powerR, _mm512_loadu_pd (s.rightRe + i), _mm512_loadu_pd (s.rightIm + i), k, mR, pR, mixed);
        _mm256_storeu_ps (mixedOut + i, mixed);
    }
    smoothBins (s, first, count, k, frequencies, magnitudesL, magnitudesR, phasorsL, phasorsR, mixedPower, i);
}

void smoothBinsScalar (const BinSums& s, int first, int count, const Smoothing& k, float* frequencies, float* magnitudesL,
                       float* magnitudesR, float* phasorsL, float* phasorsR, float* mixedPower) noexcept
{
    smoothBins (s, first, count, k, frequencies, magnitudesL, magnitudesR, phasorsL, phasorsR, mixedPower);
}

/** Step 8's phase locking: every bin o in 1..numBins − 2 that is not its owner's peak takes the
    unit phasor of its smoothed left phasor rotated by its peak's rho (unit (1, 0) when that
    vanishes). synthesis and smoothedL: interleaved (re, im) per bin. */
void lockPhases (const int32_t* owners, const float* rhoRe, const float* rhoIm, const float* smoothedL,
                 float* synthesis) noexcept
{
    for (int o = 1; o < numBins - 1; ++o)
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
} // namespace

void SpectralVoice::prepare (double sampleRate, int voiceIdentity)
{
    rate = sampleRate;
    identity = voiceIdentity;
    const auto cpu = KernelCpuFeatures::current();
    vectorSmoothing = cpu.avx512f && cpu.avx512dq;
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

    // 1. Smoothing per frame: a live spectrum follows quickly (attack on rising magnitudes,
    //    the decay as release); a frozen one, or the first frame, uses the decay-based d.
    const float d = started ? (float) (1.0 - std::exp (-hop / ((0.012 * decaySeconds + 0.02) * rate))) : 1.0f;
    float frequencyCoefficient = d, attack = d, release = d;
    if (set.valid && ! set.held && started)
    {
        frequencyCoefficient = (float) (1.0 - std::exp (-hop / (0.012 * rate)));
        attack = (float) (1.0 - std::exp (-hop / (0.008 * rate)));
        release = (float) (1.0 - std::exp (-hop / (std::max (decaySeconds / 6.90775527898, 0.02) * rate)));
    }

    // 2.-3. Mix the rows by the weights and smooth per bin, a chunk of bins at a time.
    const int rows = std::clamp ((int) set.rows, 1, SpectrumSet::numRows);
    const Smoothing smoothing { d, frequencyCoefficient, attack, release, rate / frameSize, set.valid && started };
    static_assert (sizeof (Phasor) == 2 * sizeof (float), "phasors are (re, im) pairs of floats");
    auto* phasorsL = reinterpret_cast<float*> (smoothedPhasors[0].data());
    auto* phasorsR = reinterpret_cast<float*> (smoothedPhasors[1].data());
    BinSums sums;
    for (int first = 0; first < numBins; first += chunkBins)
    {
        const int count = std::min (chunkBins, numBins - first);
        mixRows (set.columns, weights, rows, first, count, sums);
        (vectorSmoothing ? smoothBinsAvx512 : smoothBinsScalar) (sums, first, count, smoothing, smoothedFrequencies.data(),
                                                                magnitudes[0].data(), magnitudes[1].data(), phasorsL,
                                                                phasorsR, mixedPower.data());
    }
    if (! started)
        synthesisPhasors = smoothedPhasors[0];

    // 4.
    started = true;

    // 5. Peaks of the mixed power.
    float loudest = 0.0f;
    for (int k = 0; k < numBins - 2; ++k)
        loudest = std::max (loudest, mixedPower[(size_t) k]);
    const float threshold = 1e-8f * loudest;
    int numPeaks = 0;
    for (int k = 1; k < numBins - 1; ++k)
    {
        const float p = mixedPower[(size_t) k];
        if (p >= mixedPower[(size_t) (k - 1)] && p > mixedPower[(size_t) (k + 1)] && p > threshold)
            peaks[(size_t) numPeaks++] = k;
    }
    if (numPeaks == 0)
    {
        rings[0][(size_t) position] = rings[1][(size_t) position] = 0.0f;
        return;
    }

    // 6. Each bin belongs to the peak whose region (up to the midpoint to the next) holds it.
    for (int m = 0, q = 0; m < numBins; ++m)
    {
        while (q < numPeaks - 1 && (peaks[(size_t) q] + peaks[(size_t) (q + 1)]) / 2 < m)
            ++q;
        owners[(size_t) m] = peaks[(size_t) q];
    }

    // 7. Transpose every peak: rotate its synthesis phasor by its new frequency over one hop
    //    and find its shift in bins (whole and in 1/512ths).
    const float ratio = std::clamp (std::exp2 (-collapse) * pitch, 0.125f, 4.0f);
    const float depth = chorus * 0.004f;
    const double lfoPhase = ((identity % 32) * 0.02 + 0.4) * time + identity * 0.381966;
    const float vibrato = 1.0f + depth * tableSine (sineTable, fractionalPart (lfoPhase));
    for (int q = 0; q < numPeaks; ++q)
    {
        const int p = peaks[(size_t) q];
        const double shifted = (double) vibrato * ratio * smoothedFrequencies[(size_t) p];
        const double cycles = shifted * hop / rate;
        const float s = tableSine (sineTable, fractionalPart (cycles));
        const float c = tableSine (sineTable, fractionalPart (cycles + 0.25));
        auto& phasor = synthesisPhasors[(size_t) p];
        float re = phasor.re * c - phasor.im * s;
        float im = phasor.re * s + phasor.im * c;
        const float length2 = re * re + im * im;
        if (length2 > tiny)
        {
            const float norm = 1.0f / std::sqrt (length2);
            phasor = { re * norm, im * norm };
        }
        else
        {
            phasor = unitPhasor;
        }
        const double shift = (frameSize / rate) * (shifted - smoothedFrequencies[(size_t) p]);
        const double whole = std::floor (shift);
        wholeShifts[(size_t) p] = (int32_t) whole;
        fractionalShifts[(size_t) p] = (int32_t) std::clamp (std::round ((shift - whole) * 512.0), 0.0, 512.0);
    }

    // 8. Move every bin with its peak, phase-locked to the peak's rotation: rho, the peak's
    //    synthesis phasor times the conjugate of its smoothed left one, turns every bin it owns.
    float rhoRe[numBins], rhoIm[numBins];
    for (int q = 0; q < numPeaks; ++q)
    {
        const int p = peaks[(size_t) q];
        const auto& sp = synthesisPhasors[(size_t) p];
        const auto& lp = smoothedPhasors[0][(size_t) p];
        rhoRe[p] = sp.re * lp.re + sp.im * lp.im;
        rhoIm[p] = sp.im * lp.re - sp.re * lp.im;
    }
    lockPhases (owners.data(), rhoRe, rhoIm, reinterpret_cast<const float*> (smoothedPhasors[0].data()),
                reinterpret_cast<float*> (synthesisPhasors.data()));

    for (auto& spectrum : outputSpectra)
        spectrum.fill ({ 0.0f, 0.0f });
    double inputEnergy = 0.0;
    for (int o = 1; o < numBins - 1; ++o)
    {
        const int p = owners[(size_t) o];
        const int target = o + wholeShifts[(size_t) p];
        if (target <= 0 || target >= numBins - 1)
            continue;
        const float* taps = lanczos.data[fractionalShifts[(size_t) p]];
        // The taps land on bins target − 3 .. target + 4; those outside 1..numBins − 2 are
        // dropped. Each weight undoes the analysis' (−1)^k for its bin.
        const int firstBin = target - 3;
        const int firstTap = std::max (0, 1 - firstBin);
        const int endTap = std::min (LanczosTable::taps, numBins - 1 - firstBin);
        float w[LanczosTable::taps];
        for (int t = firstTap; t < endTap; ++t)
            w[t] = ((firstBin + t) & 1) != 0 ? -taps[t] : taps[t];
        for (int c = 0; c < 2; ++c)
        {
            const float m = magnitudes[(size_t) c][(size_t) o];
            if (m == 0.0f)
                continue;
            const auto& ph = smoothedPhasors[(size_t) c][(size_t) o];
            const float vRe = m * (ph.re * rhoRe[p] - ph.im * rhoIm[p]);
            const float vIm = m * (ph.re * rhoIm[p] + ph.im * rhoRe[p]);
            auto& spectrum = outputSpectra[(size_t) c];
            for (int t = firstTap; t < endTap; ++t)
            {
                spectrum[(size_t) (firstBin + t)].re += w[t] * vRe;
                spectrum[(size_t) (firstBin + t)].im += w[t] * vIm;
            }
            inputEnergy += (double) m * m;
        }
    }

    // 9. The moved spectrum keeps the input's energy, at most doubled in amplitude.
    double outputEnergy = 0.0;
    for (const auto& spectrum : outputSpectra)
        for (const auto& bin : spectrum)
            outputEnergy += (double) bin.re * bin.re + (double) bin.im * bin.im;
    const float gain = outputEnergy > 1e-25 ? (float) std::clamp (std::sqrt (inputEnergy / outputEnergy), 0.0, 2.0) : 0.0f;

    // 10. Inverse transform (unscaled: ×1/N here) and overlap-add; Hann analysis and synthesis
    //     windows at a quarter-frame hop sum to 1.5, hence ×2/3.
    alignas (16) float scratch[2][frameSize + 4]; // 16-byte aligned rows of N + 2 floats
    fft.fft->lendScratch (scratch[0], scratch[1]);
    constexpr float inverseSize = 1.0f / (float) frameSize;
    for (int c = 0; c < 2; ++c)
    {
        const auto& spectrum = outputSpectra[(size_t) c];
        for (int k = 0; k < numBins; ++k)
        {
            transform[(size_t) (2 * k)] = gain * spectrum[(size_t) k].re;
            transform[(size_t) (2 * k + 1)] = gain * spectrum[(size_t) k].im;
        }
        fft.fft->inverseInPlace (transform.data());
        auto& ring = rings[(size_t) c];
        for (int n = 0; n < frameSize; ++n)
            ring[(size_t) ((position + n) & (frameSize - 1))] += transform[(size_t) n] * inverseSize * window[(size_t) n] * 0.6666667f;
    }

    // 11.
    time += hopSeconds;
}
