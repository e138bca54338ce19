/*
 * Turns several stereo rows of audio into per-bin spectra and keeps a live and a held copy.
 * pushInput writes each row's samples into a ring. Every hop, once the ring is full, analyseFrame
 * windows the latest frame and transforms it, using the AVX-512 transform below when the CPU has
 * it and juce::dsp::FFT otherwise. It then writes each bin's magnitudes, unit phasors and
 * power-weighted instantaneous frequency into liveSet. finishBlock, run after a block's pushInput
 * calls, turns the rows' frame energies into ready, present and stable flags and copies liveSet
 * into heldSet when a hold is waiting; chosenSet returns the set to read. prepare must run first:
 * it sizes every buffer and builds the lookup tables.
 */
#include "evolve/SpectralHold.h"
#include "core/Maths.h"
#include "engine/VectorKernels.h"
#include "evolve/PeriodicHann.h"
#include "evolve/SpectralHoldTransform.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <immintrin.h>
#include <limits>

namespace
{
using kestrimon::maths::twoPi;
// Wraps ring positions, so frameSize must be a power of two: (frameSize − 1) + 1 masks to 0.
constexpr int holdFrameMask = SpectralHold::frameSize - 1;

/** std::round's value (halves away from zero, the sign of x kept, zeros included) without the
    library call, for |x| < 2^52; other x (and NaN) go to std::round. */
inline double roundHalfAway (double x) noexcept
{
    // Also true for NaN, since every comparison with NaN is false. At or above 2^52 every double
    // is already whole, and the int64_t cast below would not be exact.
    if (! (std::abs (x) < 4503599627370496.0))
        return std::round (x);
    double r = (double) (int64_t) x; // truncated: exact here
    // The remainder x − r is exact. At 0.5 or more the result moves one away from zero: −2.5
    // truncates to −2, the remainder's size is 0.5, giving −3.
    if (std::abs (x - r) >= 0.5)
        r += x > 0.0 ? 1.0 : -1.0;
    // Restores the sign where truncation gave zero: −0.3 gives −0.0, as std::round does.
    return std::copysign (r, x);
}
} // namespace

namespace spectral_hold_analysis
{
constexpr int frameSize = SpectralHold::frameSize;
constexpr int numBins = SpectralHold::numBins;
// kπ/2 · rate / (2π·hop) equals the centre k·rate/frameSize only when hop is a quarter of
// frameSize.
constexpr double expectedStep = juce::MathConstants<double>::pi / 2.0; // per bin over one hop

/** Bin k's frequency for one channel of a frame: its centre, or, when measured, the
    instantaneous frequency from the phase advance since the previous frame (g, h: the bin's
    previous re, im). */
inline double binFrequency (int k, float re, float im, double g, double h, bool measured, double rate, double toHz) noexcept
{
    // Bin centre: with k = 4 at 48 kHz and a frameSize of 2048 this is 93.75 Hz.
    double f = k * rate / frameSize;
    if (measured)
    {
        // The bin's phase advance since the previous frame: the argument of current × conj
        // (previous), in −π..π, computed in double from the float parts.
        const double delta = std::atan2 (g * im - h * re, h * im + g * re);
        double deviation = delta - k * expectedStep;
        // Wraps the deviation from the centre's advance into −π..π by whole turns. With k = 3
        // (expected 3π/2) and delta = −π/2 + 0.1, the deviation is −2π + 0.1, the rounded turn
        // count is −1, and 0.1 rad is left.
        deviation -= twoPi * roundHalfAway (deviation / twoPi);
        // Adds the expected advance back and converts radians per hop to Hz, e.g. (0.1 + 3π/2) ·
        // rate / (2π·hop), kept between 0 and half the rate.
        f = std::clamp ((deviation + k * expectedStep) * toHz, 0.0, rate / 2.0);
    }
    return f;
}

/** atan (j / 16) for j in 0..16: the vector arctangent's breakpoints. Built on first use. */
static const std::array<double, 17>& arctangentSteps() noexcept
{
    // A function-local static: the first call, from prepare, pays for the std::atan calls, and
    // later calls only return the table.
    static const auto steps = []
    {
        std::array<double, 17> a {};
        for (int j = 0; j < 17; ++j)
            a[(size_t) j] = std::atan (j / 16.0);
        return a;
    }();
    return steps;
}

/** Eight bins of one channel as the vector loop leaves them for the per-bin stores. */
struct Lanes
{
    // alignas (32) allows analyseBins8's aligned 256-bit stores. Each array is exactly 32 bytes,
    // so every following array stays aligned too.
    alignas (32) float magnitude[8], phaseRe[8], phaseIm[8], contribution[8], power[8];
    alignas (32) float re[8], im[8], previousRe[8], previousIm[8];
    // Bit i set means lane i's contribution is recomputed in scalar code by the caller.
    unsigned uncertain = 0; // lanes whose contribution binFrequency must make
};

// Compiles these functions for AVX-512F and DQ while the rest keeps its baseline target. They run
// only when vectorBins is set, and prepare sets it from SpectralHoldTransform::available.
#define KESTRIMON_TARGET_AVX512_ANALYSIS __attribute__ ((target ("avx512f,avx512dq")))

/** atan2 (y, x) to within a few units in the last place of π (the table step plus an odd
    series to u^11 on |u| <= 1/32, whose next term is below 2^-68). Lanes with x = y = 0 or
    a non-finite operand are left to the caller. */
KESTRIMON_TARGET_AVX512_ANALYSIS
inline __m512d arctangent2 (__m512d y, __m512d x, const double* steps) noexcept
{
    const __m512d signBit = _mm512_set1_pd (-0.0);
    const __m512d ax = _mm512_andnot_pd (signBit, x), ay = _mm512_andnot_pd (signBit, y);
    const __mmask8 swap = _mm512_cmp_pd_mask (ay, ax, _CMP_GT_OQ);
    // t is the smaller of |x| and |y| over the larger, so 0 ≤ t ≤ 1 on normal lanes. swap marks
    // lanes where |y| > |x|, whose angle is then π/2 minus atan t.
    const __m512d t = _mm512_div_pd (_mm512_mask_blend_pd (swap, ay, ax), _mm512_mask_blend_pd (swap, ax, ay));
    // Clamped so that a NaN (the caller's lanes) reads a step too.
    const __m512d c = _mm512_min_pd (_mm512_max_pd (_mm512_roundscale_pd (_mm512_mul_pd (t, _mm512_set1_pd (16.0)),
                                                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC),
                                                    _mm512_setzero_pd()),
                                     _mm512_set1_pd (16.0));
    // c is a whole number from 0 to 16, so truncation gives the exact table index j.
    const __m256i j = _mm512_cvttpd_epi32 (c);
    const __m512d step = _mm512_mul_pd (c, _mm512_set1_pd (1.0 / 16.0));
    // By the tangent difference formula, atan t = atan step + atan u. Since |t − step| ≤ 1/32 and
    // 1 + t·step ≥ 1, |u| ≤ 1/32.
    const __m512d u = _mm512_div_pd (_mm512_sub_pd (t, step), _mm512_add_pd (_mm512_set1_pd (1.0), _mm512_mul_pd (t, step)));
    const __m512d u2 = _mm512_mul_pd (u, u);
    // Horner form of −1/3 + u²/5 − u⁴/7 + u⁶/9 − u⁸/11, so that u + u³·series is atan u's odd
    // series up to u^11.
    __m512d series = _mm512_set1_pd (-1.0 / 11.0);
    for (const double coefficient : { 1.0 / 9.0, -1.0 / 7.0, 1.0 / 5.0, -1.0 / 3.0 })
        series = _mm512_add_pd (_mm512_set1_pd (coefficient), _mm512_mul_pd (u2, series));
    __m512d a = _mm512_add_pd (_mm512_i32gather_pd (j, steps, 8), _mm512_add_pd (u, _mm512_mul_pd (_mm512_mul_pd (u, u2), series)));
    // Undoes the octant fold: first π/2 − a where |y| > |x|, then π − a where x < 0, giving an
    // angle in 0..π.
    a = _mm512_mask_sub_pd (a, swap, _mm512_set1_pd (juce::MathConstants<double>::halfPi), a);
    a = _mm512_mask_sub_pd (a, _mm512_cmp_pd_mask (x, _mm512_setzero_pd(), _CMP_LT_OQ), _mm512_set1_pd (juce::MathConstants<double>::pi), a);
    // a is non-negative here, so OR-ing in y's sign bit negates it for negative y, and gives −0 or
    // −π for y = −0 as atan2 does.
    return _mm512_or_pd (a, _mm512_and_pd (y, signBit));
}

/** roundHalfAway for |x| < 2^52 (the caller checks): truncation, one step away from zero where
    the rest is at least a half, x's sign. */
KESTRIMON_TARGET_AVX512_ANALYSIS
inline __m512d roundHalfAway8 (__m512d x) noexcept
{
    const __m512d signBit = _mm512_set1_pd (-0.0);
    // Truncates toward zero; the remainder test and one-step move then match the scalar
    // roundHalfAway.
    __m512d r = _mm512_roundscale_pd (x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __mmask8 away = _mm512_cmp_pd_mask (_mm512_andnot_pd (signBit, _mm512_sub_pd (x, r)), _mm512_set1_pd (0.5), _CMP_GE_OQ);
    const __m512d one = _mm512_or_pd (_mm512_set1_pd (1.0), _mm512_and_pd (x, signBit)); // x > 0 ? 1 : −1 where x ≠ 0
    r = _mm512_mask_add_pd (r, away, r, one);
    // Clears r's sign and puts x's back, so −0.3 rounds to −0.0 as copysign does in the scalar
    // version.
    return _mm512_or_pd (_mm512_andnot_pd (signBit, r), _mm512_and_pd (x, signBit));
}

/** binFrequency's measured branch from a given delta, times the power, as a float; n: the
    whole turns taken off. */
KESTRIMON_TARGET_AVX512_ANALYSIS
inline __m256 measuredContribution (__m512d delta, __m512d kStep, __m512d power, double rate, double toHz, __m512d& n) noexcept
{
    const __m512d turn = _mm512_set1_pd (twoPi);
    __m512d deviation = _mm512_sub_pd (delta, kStep);
    // The same wrap as binFrequency: n whole turns of 2π are taken off, leaving the deviation in
    // −π..π.
    n = roundHalfAway8 (_mm512_div_pd (deviation, turn));
    deviation = _mm512_sub_pd (deviation, _mm512_mul_pd (turn, n));
    __m512d f = _mm512_mul_pd (_mm512_add_pd (deviation, kStep), _mm512_set1_pd (toHz));
    // std::clamp (f, 0, rate / 2): low if f < low, else high if high < f, else f.
    const __m512d high = _mm512_set1_pd (rate / 2.0);
    f = _mm512_mask_blend_pd (_mm512_cmp_pd_mask (high, f, _CMP_LT_OQ), f, high);
    f = _mm512_mask_blend_pd (_mm512_cmp_pd_mask (f, _mm512_setzero_pd(), _CMP_LT_OQ), f, _mm512_setzero_pd());
    // Multiplies by power in double and narrows once, matching the scalar (float) (f * power).
    return _mm512_cvtpd_ps (_mm512_mul_pd (f, power));
}

/** Bins k..k + 7 of one channel of a frame (the transform's interleaved re, im in `spectrum`):
    magnitudes, signed unit phasors and each bin's frequency × power as the scalar loop makes
    them, the previous re, im replaced. The arctangent is not the library's, so each
    contribution is made from the ends of an interval around it far wider than both
    arctangents' errors: every step after the arctangent is monotonic, so where both ends give
    the same float (and the same whole turns) the library's value gives it too. Other lanes are
    marked uncertain. */
KESTRIMON_TARGET_AVX512_ANALYSIS
static void analyseBins8 (int k, const float* spectrum, float* previousRe, float* previousIm, bool hasPrevious, double rate,
                          double toHz, const double* steps, Lanes& out) noexcept
{
    // Loads eight interleaved (re, im) pairs, 16 floats from float 2k. The permutes split them
    // into a re vector and an im vector.
    const __m512 pairs0 = _mm512_loadu_ps (spectrum + 2 * k);
    const __m512i evens = _mm512_setr_epi32 (0, 2, 4, 6, 8, 10, 12, 14, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m512i odds = _mm512_setr_epi32 (1, 3, 5, 7, 9, 11, 13, 15, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256 re = _mm512_castps512_ps256 (_mm512_permutexvar_ps (evens, pairs0));
    const __m256 im = _mm512_castps512_ps256 (_mm512_permutexvar_ps (odds, pairs0));
    const __m256 power = _mm256_add_ps (_mm256_mul_ps (re, re), _mm256_mul_ps (im, im));
    const __m256 magnitude = _mm256_sqrt_ps (power);
    // The previous frame's parts are read and saved in the lanes before this frame's re, im
    // overwrite them, so an uncertain lane can redo binFrequency with both.
    const __m256 gF = _mm256_loadu_ps (previousRe + k), hF = _mm256_loadu_ps (previousIm + k);
    _mm256_store_ps (out.previousRe, gF);
    _mm256_store_ps (out.previousIm, hF);
    _mm256_storeu_ps (previousRe + k, re);
    _mm256_storeu_ps (previousIm + k, im);
    _mm256_store_ps (out.re, re);
    _mm256_store_ps (out.im, im);
    _mm256_store_ps (out.power, power);
    _mm256_store_ps (out.magnitude, magnitude);

    // Phasors: 1/m (0 for m <= 1e-15) × re, im, times (−1)^k.
    const __m256 inverse = _mm256_and_ps (_mm256_div_ps (_mm256_set1_ps (1.0f), magnitude),
                                          _mm256_cmp_ps (magnitude, _mm256_set1_ps (1e-15f), _CMP_GT_OQ));
    // Lane i gets (−1)^(k+i), so the pattern starts with −1 for odd k.
    const __m256 sign = (k & 1) != 0 ? _mm256_setr_ps (-1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f)
                                     : _mm256_setr_ps (1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f);
    // inverse is the division ANDed with the comparison mask, so lanes whose magnitude is at most
    // 1e-15, or NaN, get a zero phasor, as in the scalar loop.
    _mm256_store_ps (out.phaseRe, _mm256_mul_ps (_mm256_mul_ps (inverse, re), sign));
    _mm256_store_ps (out.phaseIm, _mm256_mul_ps (_mm256_mul_ps (inverse, im), sign));

    // The bin numbers k..k + 7 as doubles.
    const __m512d kD = _mm512_cvtepi32_pd (_mm256_add_epi32 (_mm256_set1_epi32 (k), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7)));
    const __m512d powerD = _mm512_cvtps_pd (power);
    // Centre frequency times power, with binFrequency's order of operations (k·rate, then /
    // frameSize). Lanes that are not measured use it.
    const __m256 centre = _mm512_cvtpd_ps (_mm512_mul_pd (_mm512_div_pd (_mm512_mul_pd (kD, _mm512_set1_pd (rate)),
                                                                          _mm512_set1_pd ((double) frameSize)),
                                                          powerD));
    // The same test as the scalar loop's power > 1e-25f. The float threshold is widened to double
    // exactly, so no lane is classed differently.
    const __mmask8 measured = hasPrevious ? _mm512_cmp_pd_mask (powerD, _mm512_set1_pd ((double) 1e-25f), _CMP_GT_OQ) : 0;
    // No lane has a usable previous frame: every lane takes its centre and none is uncertain.
    if (measured == 0)
    {
        _mm256_store_ps (out.contribution, centre);
        out.uncertain = 0;
        return;
    }

    const __m512d g = _mm512_cvtps_pd (gF), h = _mm512_cvtps_pd (hF);
    const __m512d reD = _mm512_cvtps_pd (re), imD = _mm512_cvtps_pd (im);
    // y and x are binFrequency's atan2 operands, built from the same float values widened to
    // double.
    const __m512d y = _mm512_sub_pd (_mm512_mul_pd (g, imD), _mm512_mul_pd (h, reD));
    const __m512d x = _mm512_add_pd (_mm512_mul_pd (h, imD), _mm512_mul_pd (g, reD));
    const __m512d infinity = _mm512_set1_pd (std::numeric_limits<double>::infinity());
    const __m512d signBit = _mm512_set1_pd (-0.0);
    // Lanes with an infinite or NaN operand or power, or with x = y = 0, are outside arctangent2's
    // range and go to the scalar path whatever the interval gives.
    const __mmask8 usable = _mm512_cmp_pd_mask (_mm512_andnot_pd (signBit, x), infinity, _CMP_LT_OQ)
                            & _mm512_cmp_pd_mask (_mm512_andnot_pd (signBit, y), infinity, _CMP_LT_OQ)
                            & _mm512_cmp_pd_mask (powerD, infinity, _CMP_LT_OQ)
                            & (_mm512_cmp_pd_mask (x, _mm512_setzero_pd(), _CMP_NEQ_OQ)
                               | _mm512_cmp_pd_mask (y, _mm512_setzero_pd(), _CMP_NEQ_OQ));
    const __m512d delta = arctangent2 (y, x, steps);
    // 2^-40 ≈ 9.1e-13, about 90 times the 1e-14 error, so the library's atan2 lies between delta −
    // margin and delta + margin.
    const __m512d margin = _mm512_set1_pd (0x1p-40); // both arctangents are within 1e-14 of the truth
    const __m512d kStep = _mm512_mul_pd (kD, _mm512_set1_pd (expectedStep));
    __m512d nLow, nHigh;
    // Contributions at both ends of the interval. measuredContribution is monotonic in delta for a
    // fixed turn count, so equal ends pin the value in between.
    const __m256 low = measuredContribution (_mm512_sub_pd (delta, margin), kStep, powerD, rate, toHz, nLow);
    const __m256 high = measuredContribution (_mm512_add_pd (delta, margin), kStep, powerD, rate, toHz, nHigh);
    // A lane agrees when both ends give bit-identical floats and the same whole turns, with those
    // turns below 2^50 in size, which keeps roundHalfAway8's |x| < 2^52 condition met.
    const __mmask8 agree = (__mmask8) _mm256_movemask_ps (_mm256_castsi256_ps (_mm256_cmpeq_epi32 (_mm256_castps_si256 (low),
                                                                                                 _mm256_castps_si256 (high))))
                           & _mm512_cmp_pd_mask (nLow, nHigh, _CMP_EQ_OQ)
                           & _mm512_cmp_pd_mask (_mm512_andnot_pd (signBit, nLow), _mm512_set1_pd (0x1p50), _CMP_LT_OQ);
    // Measured lanes take the low end's value, which equals the high end's where they agree; the
    // rest keep the centre.
    _mm256_store_ps (out.contribution, _mm512_castps512_ps256 (_mm512_mask_blend_ps ((__mmask16) measured,
                                                                                     _mm512_castps256_ps512 (centre),
                                                                                     _mm512_castps256_ps512 (low))));
    // Uncertain lanes are measured lanes that were unusable or whose ends disagree; 0xFF limits
    // the mask to the eight lanes.
    out.uncertain = (unsigned) (measured & ~(usable & agree)) & 0xFFu;
}
} // namespace spectral_hold_analysis

// Sizes every record and column to numRecords and zeroes them. refreshColumns and copyFrom rely on
// these sizes.
void SpectrumSet::allocate()
{
    bins.assign ((size_t) numRecords, SpectralBin {});
    for (auto* column : { &columns.powerL, &columns.powerR })
        column->assign ((size_t) numRecords, 0.0);
    for (auto* column : { &columns.phaseReL, &columns.phaseReR, &columns.phaseImL, &columns.phaseImR, &columns.frequencyHz })
        column->assign ((size_t) numRecords, 0.0f);
}

void SpectrumSet::refreshColumns (int r) noexcept
{
    // Any out-of-range row, such as −1 from installHeldSpectrum, refreshes every row in turn.
    if (r < 0 || r >= numRows)
    {
        for (int each = 0; each < numRows; ++each)
            refreshColumns (each);
        return;
    }
    // Does nothing until allocate has sized the vectors.
    if (bins.size() != (size_t) numRecords || columns.powerL.size() != (size_t) numRecords)
        return;
    // Row r's bins are the numBins records starting at r × numBins.
    const size_t first = (size_t) r * numBins;
    for (size_t i = first; i < first + numBins; ++i)
    {
        const auto& bin = bins[i];
        // The float magnitude is widened to double before it is squared.
        columns.powerL[i] = (double) bin.magnitude[0] * bin.magnitude[0];
        columns.powerR[i] = (double) bin.magnitude[1] * bin.magnitude[1];
        columns.phaseReL[i] = bin.phaseRe[0];
        columns.phaseReR[i] = bin.phaseRe[1];
        columns.phaseImL[i] = bin.phaseIm[0];
        columns.phaseImR[i] = bin.phaseIm[1];
        columns.frequencyHz[i] = bin.frequencyHz;
    }
}

// Copies records and columns into this set's existing storage, so nothing is allocated. Both sets
// need the same sizes from allocate, which is only asserted. generation, held, rows and valid are
// not copied.
void SpectrumSet::copyFrom (const SpectrumSet& other) noexcept
{
    jassert (bins.size() == other.bins.size() && columns.powerL.size() == other.columns.powerL.size());
    std::copy (other.bins.begin(), other.bins.end(), bins.begin());
    auto copy = [] (const auto& from, auto& to) { std::copy (from.begin(), from.end(), to.begin()); };
    copy (other.columns.powerL, columns.powerL);
    copy (other.columns.powerR, columns.powerR);
    copy (other.columns.phaseReL, columns.phaseReL);
    copy (other.columns.phaseReR, columns.phaseReR);
    copy (other.columns.phaseImL, columns.phaseImL);
    copy (other.columns.phaseImR, columns.phaseImR);
    copy (other.columns.frequencyHz, columns.frequencyHz);
}

//==============================================================================
SpectralHold::SpectralHold()
{
    // Marks the held set even before prepare runs; prepare sets both held flags again.
    heldSet.held = true;
}

SpectralHold::~SpectralHold() = default;

void SpectralHold::prepare (double sampleRate)
{
    rate = sampleRate;
    // The hold's own transform where it runs (the framework's results, faster), else the
    // framework's.
    ownTransform = SpectralHoldTransform::available();
    // vectorBins uses the same AVX-512 check, so the vector bin analysis only runs where
    // ownTransform does.
    vectorBins = ownTransform;
    spectral_hold_analysis::arctangentSteps(); // built here, not on a real-time worker
    // Creates a juce::dsp::FFT per row only when the own transform is not used. An existing one is
    // kept across prepare calls.
    for (auto& fft : ffts)
        if (fft == nullptr && ! ownTransform)
            fft = std::make_unique<juce::dsp::FFT> (fftOrder);

    // Row-major layouts: two channels per row, with frameSize samples per ring and numBins bins
    // per channel of previous parts. scratch gives each row 2·frameSize floats because a transform
    // writes 2N floats.
    rings.assign ((size_t) numRows * 2 * frameSize, 0.0f);
    previousRe.assign ((size_t) numRows * 2 * numBins, 0.0f);
    previousIm.assign (previousRe.size(), 0.0f);
    scratch.assign ((size_t) numRows * 2 * frameSize, 0.0f);
    if (ownTransform)
    {
        SpectralHoldTransform::tables();
        // Output space for SpectralHoldTransform::forward, 2·frameSize floats per row, so rows on
        // different workers never share it.
        transformWork.assign ((size_t) numRows * 2 * frameSize, 0.0f);
    }
    window.resize ((size_t) frameSize);
    // Periodic Hann window, applied to each frame in analyseFrame.
    fillPeriodicHann (window.data(), frameSize);

    // Both sets start valid, with generation 0 and the full row count; their records are zero.
    for (auto* set : { &liveSet, &heldSet })
    {
        set->allocate();
        set->rows = numRows;
        set->generation = 0;
        set->valid = true;
    }
    liveSet.held = false;
    heldSet.held = true;

    // reset clears the analysis state. The hold flags are cleared separately because
    // installHeldSpectrum also calls reset and then sets them.
    reset();
    heldValid = frozen = holdRequested = false;
}

// Clears rings, previous parts and per-row counters, so no row is analysed until it has taken
// frameSize new samples, and ready stays false until every row has a frame again. The spectrum
// sets and the hold flags are left alone.
void SpectralHold::reset() noexcept
{
    std::fill (rings.begin(), rings.end(), 0.0f);
    std::fill (previousRe.begin(), previousRe.end(), 0.0f);
    std::fill (previousIm.begin(), previousIm.end(), 0.0f);
    writePositions.fill (0);
    fillCounts.fill (0);
    loudFrames.fill (0);
    hasFrame.fill (false);
    newFrame.fill (false);
    frameEnergies.fill (0.0);
    // Each row's first analysis check comes hop samples after the reset.
    hopCountdowns.fill (hop);
    energyPresent = stable = ready = false;
    previousTotalEnergy = 0.0;
}

// Clears every row's newFrame flag on each call, then acts only on a change. Turning the hold on
// freezes at once when the live spectrum is ready and energy is present; otherwise finishBlock
// freezes later.
void SpectralHold::setHold (bool on) noexcept
{
    newFrame.fill (false);
    if (on == holdRequested)
        return;
    holdRequested = on;
    if (! on)
        frozen = false; // the live spectrum is used again; the held one stays stored
    else if (ready && energyPresent)
        freeze();
}

void SpectralHold::pushInput (int row, const juce::AudioBuffer<float>* input, int numSamples) noexcept
{
    jassert (row >= 0 && row < numRows);
    if (rings.empty() || row < 0 || row >= numRows)
        return;

    const float* inL = nullptr;
    const float* inR = nullptr;
    // Row r reads channels 2r and 2r + 1. With no buffer or too few channels the row records
    // silence, so its ring keeps advancing.
    if (input != nullptr && input->getNumChannels() >= 2 * row + 2)
    {
        inL = input->getReadPointer (2 * row);
        inR = input->getReadPointer (2 * row + 1);
    }
    float* left = ring (row, 0);
    float* right = ring (row, 1);
    // The eight rows' counters share a cache line and the rows run on different workers: count
    // in locals, store for a frame (analyseFrame reads the position) and at the end.
    int32_t position = writePositions[(size_t) row];
    int32_t filled = fillCounts[(size_t) row];
    int32_t countdown = hopCountdowns[(size_t) row];

    for (int s = 0; s < numSamples; ++s)
    {
        float l = inL != nullptr ? inL[s] : 0.0f;
        float r = inR != nullptr ? inR[s] : 0.0f;
        // Non-finite samples become 0 before they reach the window and transform.
        left[position] = std::isfinite (l) ? l : 0.0f;
        right[position] = std::isfinite (r) ? r : 0.0f;
        position = (position + 1) & holdFrameMask;
        // Saturates at frameSize: a row is analysed only once its ring holds a full frame.
        filled = std::min (filled + 1, frameSize);
        // Post-decrement: analysis happens on the sample where the countdown was 1, so every hop
        // samples; if hop were 512, on samples 512, 1024, and so on.
        if (countdown-- == 1)
        {
            countdown = hop;
            if (filled == frameSize)
            {
                // The position, which is the oldest sample's index, must be stored before
                // analyseFrame reads it.
                writePositions[(size_t) row] = position;
                analyseFrame (row);
            }
        }
    }
    writePositions[(size_t) row] = position;
    fillCounts[(size_t) row] = filled;
    hopCountdowns[(size_t) row] = countdown;
}

// Writes the row's latest frame into liveSet: both channels' magnitudes and phasors, and a
// frequency per bin that is the power-weighted mean of the channels' instantaneous frequencies. It
// also records the frame's energy and the loud-frame count.
void SpectralHold::analyseFrame (int row) noexcept
{
    SpectralBin* bins = liveSet.row (row);
    // frequencyHz accumulates frequency × power over both channels below, so it must start at
    // zero.
    for (int k = 0; k < numBins; ++k)
        bins[k].frequencyHz = 0.0f;

    const bool hasPrevious = hasFrame[(size_t) row];
    // The write position is the next slot to be overwritten, which holds the oldest sample.
    const int start = writePositions[(size_t) row];
    float* buffer = scratch.data() + (size_t) row * 2 * frameSize;
    // Converts a phase advance per hop, in radians, to Hz: a full turn per hop is rate / hop Hz.
    const double toHz = rate / (twoPi * hop);
    double energy = 0.0;

    for (int ch = 0; ch < 2; ++ch)
    {
        // Oldest sample first: the ring from the write position to its end, then from its start.
        const float* source = ring (row, ch);
        // For example, with start = 3, ring samples 3..frameSize − 1 fill the buffer's start, and
        // samples 0..2 fill its last three places.
        const int tail = frameSize - start;
        for (int n = 0; n < tail; ++n)
            buffer[n] = source[start + n] * window[(size_t) n];
        for (int n = tail; n < frameSize; ++n)
            buffer[n] = source[n - tail] * window[(size_t) n];
        // (Both transforms read only the first N floats and write all 2N.)
        if (ownTransform)
            SpectralHoldTransform::forward (buffer, transformWork.data() + (size_t) row * 2 * frameSize);
        else
            ffts[(size_t) row]->performRealOnlyForwardTransform (buffer, true);

        // This channel's previous re, im per bin; both loops update them for the next frame.
        float* prevRe = previousRe.data() + ((size_t) row * 2 + (size_t) ch) * numBins;
        float* prevIm = previousIm.data() + ((size_t) row * 2 + (size_t) ch) * numBins;
        int k = 0;
        if (vectorBins)
        {
            using namespace spectral_hold_analysis;
            const double* steps = arctangentSteps().data();
            Lanes lanes;
            // Groups of eight bins go through analyseBins8. The scalar loop below finishes any
            // bins left over, and does every bin when vectorBins is false.
            for (; k + 8 <= numBins; k += 8)
            {
                analyseBins8 (k, buffer, prevRe, prevIm, hasPrevious, rate, toHz, steps, lanes);
                for (int i = 0; i < 8; ++i)
                {
                    auto& bin = bins[k + i];
                    bin.magnitude[ch] = lanes.magnitude[i];
                    bin.phaseRe[ch] = lanes.phaseRe[i];
                    bin.phaseIm[ch] = lanes.phaseIm[i];
                    const float power = lanes.power[i];
                    // Confirmed lanes use the vector value. Uncertain ones are recomputed in
                    // scalar with the saved previous parts, with measured set to true because the
                    // vector path already tested hasPrevious and power.
                    const float contribution = (lanes.uncertain & (1u << i)) == 0
                        ? lanes.contribution[i]
                        : (float) (binFrequency (k + i, lanes.re[i], lanes.im[i], lanes.previousRe[i], lanes.previousIm[i],
                                                 true, rate, toHz) * power);
                    bin.frequencyHz += contribution;
                    energy += power;
                }
            }
        }
        for (; k < numBins; ++k)
        {
            const float re = buffer[2 * k];
            const float im = buffer[2 * k + 1];
            const float power = re * re + im * im;
            const float magnitude = std::sqrt (power);
            const double f = spectral_hold_analysis::binFrequency (k, re, im, prevRe[k], prevIm[k], hasPrevious && power > 1e-25f,
                                                                   rate, toHz);
            prevRe[k] = re;
            prevIm[k] = im;

            auto& bin = bins[k];
            bin.magnitude[ch] = magnitude;
            // The same (−1)^k flip the vector path applies. Magnitudes of 1e-15 or less give a
            // zero phasor instead of dividing by a near-zero value.
            const float sign = (k & 1) != 0 ? -1.0f : 1.0f;
            const float inverse = magnitude > 1e-15f ? 1.0f / magnitude : 0.0f;
            bin.phaseRe[ch] = inverse * re * sign;
            bin.phaseIm[ch] = inverse * im * sign;
            // Adds this channel's frequency × power; the division by total power happens after
            // both channels.
            bin.frequencyHz += (float) (f * power);
            energy += power;
        }
    }

    for (int k = 0; k < numBins; ++k)
    {
        auto& bin = bins[k];
        const float power = bin.magnitude[0] * bin.magnitude[0] + bin.magnitude[1] * bin.magnitude[1];
        // Power-weighted mean over the channels: L power 1 at 100 Hz and R power 3 at 200 Hz give
        // (100 + 600) / 4 = 175 Hz. Near-silent bins take their centre frequency.
        bin.frequencyHz = power > 1e-25f ? bin.frequencyHz / power : (float) (k * rate / frameSize);
    }

    liveSet.refreshColumns (row);

    frameEnergies[(size_t) row] = energy;
    auto& loud = loudFrames[(size_t) row];
    // Counts consecutive loud frames, up to loudFramesToSettle; a quieter frame resets the count
    // to 0.
    loud = energy > loudFrameEnergy ? std::min (loud + 1, loudFramesToSettle) : 0;
    // newFrame is cleared only by setHold and reset.
    hasFrame[(size_t) row] = newFrame[(size_t) row] = true;
}

// Combines every row's latest frame. ready is set once each row has a frame, energyPresent when
// the total energy exceeds presentEnergy, and stable when both hold and no loud row is still short
// of loudFramesToSettle loud frames. It also bumps liveSet's generation and freezes if a hold is
// waiting, and it returns whether energy is falling.
bool SpectralHold::finishBlock() noexcept
{
    double total = 0.0;
    bool anyNew = false, allRows = true, steady = true;
    for (int r = 0; r < numRows; ++r)
    {
        total += frameEnergies[(size_t) r];
        anyNew = anyNew || newFrame[(size_t) r];
        allRows = allRows && hasFrame[(size_t) r];
        if (frameEnergies[(size_t) r] > loudFrameEnergy && loudFrames[(size_t) r] < loudFramesToSettle)
            steady = false;
    }
    ready = allRows;
    energyPresent = total > presentEnergy;
    stable = ready && energyPresent && steady;

    if (anyNew)
        ++liveSet.generation;

    // Falling means the total is below 85% of the last total seen with new frames, e.g. 0.8 after
    // 1.0. A previous total of 0 never counts.
    const bool falling = anyNew && previousTotalEnergy > 0.0 && 0.85 * previousTotalEnergy > total;
    if (anyNew)
        previousTotalEnergy = total;

    // A waiting hold freezes on a settled spectrum, or as soon as energy starts to fall, provided
    // every row has a frame and energy is present.
    if (holdRequested && ! frozen && ready && energyPresent && (stable || falling))
        freeze();
    return falling;
}

// Copies the live records and columns into heldSet with the live generation. From then on
// chosenSet returns heldSet until setHold (false) clears frozen.
void SpectralHold::freeze() noexcept
{
    heldSet.copyFrom (liveSet);
    heldSet.generation = liveSet.generation;
    heldValid = frozen = true;
}

// The held spectrum while frozen; otherwise the live one once every row has a frame; otherwise
// nullptr.
const SpectrumSet* SpectralHold::chosenSet() const noexcept
{
    if (heldValid && frozen)
        return &heldSet;
    return ready ? &liveSet : nullptr;
}

void SpectralHold::installHeldSpectrum (const SpectralBin* records, size_t count, uint64_t frameStamp) noexcept
{
    // Analysis restarts, so liveSet is not chosen again until every row has a new frame.
    reset();
    // Needs exactly numRecords records and an allocated held set; anything else drops the held
    // spectrum instead.
    if (records == nullptr || count != (size_t) SpectrumSet::numRecords || heldSet.bins.size() != count)
    {
        dropHeldSpectrum();
        return;
    }
    std::copy (records, records + count, heldSet.bins.begin());
    // −1 rebuilds every row's columns from the copied records.
    heldSet.refreshColumns (-1);
    // frameStamp becomes the held generation, and the spectrum counts as frozen even though
    // holdRequested is left as it was.
    heldSet.generation = frameStamp;
    heldValid = frozen = true;
}

//==============================================================================
namespace spectral_hold_transform
{
constexpr int n = SpectralHoldTransform::size;
constexpr int passLengths[5] = { 2, 8, 32, 128, 512 };   // in the order the passes run
// Each pass runs radix-4 butterflies over four rows of passLengths[p] columns. length × stride is
// 512 in every pass, so table index j·i·stride is j·i·512 / length.
constexpr int passStrides[5] = { 256, 64, 16, 4, 1 };

/** Leaf positions: the framework's recursion puts input sample order[p] at complex position p
    before its first butterfly (radix 4 over lengths 512, 128, 32, 8, 2, then radix 2). */
static void placeLeaves (std::vector<int32_t>& order, int input, int stride, int output, int level)
{
    static constexpr int radix[6] = { 4, 4, 4, 4, 4, 2 };
    static constexpr int length[6] = { 512, 128, 32, 8, 2, 1 };
    // Each level splits into radix[level] children: child j starts at input + j·stride, strides
    // radix times further, and fills from output + j·length. At the leaf level the stride is 4^5 =
    // 1024, so order[0] = 0, order[1] = 1024, order[2] = 256 and order[3] = 1280.
    for (int j = 0; j < radix[level]; ++j)
    {
        if (length[level] == 1)
            order[(size_t) (output + j)] = input + j * stride;
        else
            placeLeaves (order, input + j * stride, stride * radix[level], output + j * length[level], level + 1);
    }
}

// The same AVX-512F/DQ target as the analysis functions.
#define KESTRIMON_TARGET_AVX512_HOLD __attribute__ ((target ("avx512f,avx512dq")))

/** (re, im) pairs x times t as the framework's complex product: re·re − im·im, re·im + im·re. */
KESTRIMON_TARGET_AVX512_HOLD
inline __m512 product (__m512 x, __m512 t, __m512i negateRe) noexcept
{
    // moveldup spreads t's re over both halves of each pair and movehdup its im; the permute turns
    // x's pairs into (im, re).
    const __m512 a = _mm512_mul_ps (x, _mm512_moveldup_ps (t));
    const __m512 b = _mm512_mul_ps (_mm512_permute_ps (x, 0xB1), _mm512_movehdup_ps (t));
    // negateRe flips only the real half of b, so the sum is (x.re·t.re − x.im·t.im, x.im·t.re +
    // x.re·t.im).
    return _mm512_add_ps (a, _mm512_castsi512_ps (_mm512_xor_si512 (_mm512_castps_si512 (b), negateRe)));
}

/** The framework's forward radix-4 butterfly on eight columns: rows x0..x3, twiddles t1..t3. */
KESTRIMON_TARGET_AVX512_HOLD
inline void butterfly4 (__m512& x0, __m512& x1, __m512& x2, __m512& x3, __m512 t1, __m512 t2, __m512 t3) noexcept
{
    // The sign bit of the low (re) float, and of the high (im) float, in each 64-bit pair.
    const __m512i negateRe = _mm512_set1_epi64 ((long long) 0x80000000u);
    const __m512i negateIm = _mm512_set1_epi64 ((long long) 0x8000000000000000ull);
    const __m512 s0 = product (x1, t1, negateRe);
    const __m512 s1 = product (x2, t2, negateRe);
    const __m512 s2 = product (x3, t3, negateRe);
    // s3 and s4 are the sum and difference of twiddled rows 1 and 3; s5 and y0 are row 0 minus and
    // plus twiddled row 2.
    const __m512 s3 = _mm512_add_ps (s0, s2);
    const __m512 s4 = _mm512_sub_ps (s0, s2);
    const __m512 s5 = _mm512_sub_ps (x0, s1);
    __m512 y0 = _mm512_add_ps (x0, s1);
    // The outputs: x0 = y0 + s3, x2 = y0 − s3, x1 = s5 − i·s4, x3 = s5 + i·s4.
    x2 = _mm512_sub_ps (y0, s3);
    x0 = _mm512_add_ps (y0, s3);
    const __m512i swapped = _mm512_castps_si512 (_mm512_permute_ps (s4, 0xB1)); // (im, re)
    x1 = _mm512_add_ps (s5, _mm512_castsi512_ps (_mm512_xor_si512 (swapped, negateIm)));  // (re + s4.im, im − s4.re)
    x3 = _mm512_add_ps (s5, _mm512_castsi512_ps (_mm512_xor_si512 (swapped, negateRe)));  // (re − s4.im, im + s4.re)
}

/** 4 × 4 transpose of 128-bit lanes (an involution). */
KESTRIMON_TARGET_AVX512_HOLD
inline void transposeLanes (__m512& a, __m512& b, __m512& c, __m512& d) noexcept
{
    // Each 128-bit lane holds two complex values. Afterwards, vector r holds lane r of a, b, c and
    // d in that order.
    const __m512 t0 = _mm512_shuffle_f32x4 (a, b, 0x44), t1 = _mm512_shuffle_f32x4 (a, b, 0xEE);
    const __m512 t2 = _mm512_shuffle_f32x4 (c, d, 0x44), t3 = _mm512_shuffle_f32x4 (c, d, 0xEE);
    a = _mm512_shuffle_f32x4 (t0, t2, 0x88);
    b = _mm512_shuffle_f32x4 (t0, t2, 0xDD);
    c = _mm512_shuffle_f32x4 (t1, t3, 0x88);
    d = _mm512_shuffle_f32x4 (t1, t3, 0xDD);
}

// Runs the whole transform into out: radix-2 leaves from the reordered real input, then five
// radix-4 passes in place in out. data is only read.
KESTRIMON_TARGET_AVX512_HOLD
static void forwardAvx512 (const SpectralHoldTransform::Tables& tables, float* data, float* out) noexcept
{
    // Leaves: the framework's radix-2 butterflies over (x[a], 0) and (x[a + 1024], 0), with
    // its first twiddle (1, 0) multiplied out as it does.
    const float wRe = tables.twiddles[0], wIm = tables.twiddles[1];
    const int32_t* order = tables.order.data();
    // Each leaf pair p, p + 1 writes two complex outputs, four floats, from two real samples.
    for (int p = 0; p < n; p += 2)
    {
        const float aRe = data[order[p]], aIm = 0.0f;
        const float bRe = data[order[p + 1]], bIm = 0.0f;
        const float sRe = bRe * wRe - bIm * wIm;
        const float sIm = bRe * wIm + bIm * wRe;
        out[2 * p] = aRe + sRe;
        out[2 * p + 1] = aIm + sIm;
        out[2 * p + 2] = aRe - sRe;
        out[2 * p + 3] = aIm - sIm;
    }

    // Length 2: four blocks of 4 × 2 columns at a time, rows gathered by a lane transpose.
    {
        const auto& tw = tables.passTwiddles[0];
        // A length-2 pass has two twiddles per j, four floats, the same for every block, so one
        // 128-bit lane is repeated across the vector.
        const __m512 t1 = _mm512_broadcast_f32x4 (_mm_loadu_ps (tw[0].data()));
        const __m512 t2 = _mm512_broadcast_f32x4 (_mm_loadu_ps (tw[1].data()));
        const __m512 t3 = _mm512_broadcast_f32x4 (_mm_loadu_ps (tw[2].data()));
        // Each 64-float step covers four blocks of eight complex values. The block rows sit in
        // 128-bit lanes; the first transpose turns them into whole vectors, and the second puts
        // them back.
        for (int b = 0; b < 2 * n; b += 64)
        {
            __m512 x0 = _mm512_loadu_ps (out + b), x1 = _mm512_loadu_ps (out + b + 16);
            __m512 x2 = _mm512_loadu_ps (out + b + 32), x3 = _mm512_loadu_ps (out + b + 48);
            transposeLanes (x0, x1, x2, x3);
            butterfly4 (x0, x1, x2, x3, t1, t2, t3);
            transposeLanes (x0, x1, x2, x3);
            _mm512_storeu_ps (out + b, x0);
            _mm512_storeu_ps (out + b + 16, x1);
            _mm512_storeu_ps (out + b + 32, x2);
            _mm512_storeu_ps (out + b + 48, x3);
        }
    }

    // Lengths 8 .. 512: eight columns of a block per vector.
    for (int pass = 1; pass < 5; ++pass)
    {
        const int length = passLengths[pass];
        const auto& tw = tables.passTwiddles[pass];
        // Blocks are 4 × length columns wide. Rows 0..3 lie length complex values (2·length
        // floats) apart, and i covers eight columns per vector, with the matching twiddles at
        // float 2·i.
        for (int block = 0; block < n; block += 4 * length)
            for (int i = 0; i < length; i += 8)
            {
                float* row = out + 2 * (block + i);
                __m512 x0 = _mm512_loadu_ps (row), x1 = _mm512_loadu_ps (row + 2 * length);
                __m512 x2 = _mm512_loadu_ps (row + 4 * length), x3 = _mm512_loadu_ps (row + 6 * length);
                butterfly4 (x0, x1, x2, x3, _mm512_loadu_ps (tw[0].data() + 2 * i), _mm512_loadu_ps (tw[1].data() + 2 * i),
                            _mm512_loadu_ps (tw[2].data() + 2 * i));
                _mm512_storeu_ps (row, x0);
                _mm512_storeu_ps (row + 2 * length, x1);
                _mm512_storeu_ps (row + 4 * length, x2);
                _mm512_storeu_ps (row + 6 * length, x3);
            }
    }
}
} // namespace spectral_hold_transform

// True only when the CPU reports both AVX-512F and AVX-512DQ, the features the target attributes
// compile for.
bool SpectralHoldTransform::available() noexcept
{
    const auto cpu = KernelCpuFeatures::current();
    return cpu.avx512f && cpu.avx512dq;
}

const SpectralHoldTransform::Tables& SpectralHoldTransform::tables()
{
    // Built on the first call as a function-local static, which C++ initialises once even with
    // concurrent callers. prepare calls it, so analyseFrame only reads it.
    static const Tables built = []
    {
        using namespace spectral_hold_transform;
        Tables t;
        // The framework's forward table, by its own formulas and in its own order.
        std::vector<std::complex<float>> table ((size_t) n);
        // Twiddle i is e^(−2πi·i/n); only the first quarter uses cos and sin directly.
        const double factor = -2.0 * juce::MathConstants<double>::pi / (double) n;
        for (int i = 0; i < n / 4; ++i)
        {
            const double phase = i * factor;
            table[(size_t) i] = { (float) std::cos (phase), (float) std::sin (phase) };
        }
        for (int i = n / 4; i < n / 2; ++i)
        {
            // The second quarter is the first turned by −90°: (c, s) becomes (s, −c).
            const auto other = table[(size_t) (i - n / 4)];
            table[(size_t) i] = { other.imag(), -other.real() };
        }
        table[(size_t) n / 2] = { -1.0f, 0.0f };
        // The upper half mirrors the lower as complex conjugates: entry n/2 + m is the conjugate
        // of entry n/2 − m.
        for (int i = n / 2; i < n; ++i)
            table[(size_t) i] = std::conj (table[(size_t) (n / 2 - (i - n / 2))]);
        for (const auto& w : table)
        {
            t.twiddles.push_back (w.real());
            t.twiddles.push_back (w.imag());
        }

        t.order.assign ((size_t) n, 0);
        // Leaf order from the recursion, starting at input 0, stride 1, output 0 and level 0.
        placeLeaves (t.order, 0, 1, 0, 0);

        for (int pass = 0; pass < 5; ++pass)
            for (int j = 1; j <= 3; ++j)
                for (int i = 0; i < passLengths[pass]; ++i)
                {
                    // passTwiddles[pass][j − 1] holds twiddle j·i·stride for i = 0..length − 1 as
                    // interleaved re, im, which forwardAvx512 reads from float 2·i.
                    const auto& w = table[(size_t) (j * i * passStrides[pass])];
                    t.passTwiddles[pass][j - 1].push_back (w.real());
                    t.passTwiddles[pass][j - 1].push_back (w.imag());
                }
        return t;
    }();
    return built;
}

void SpectralHoldTransform::forward (float* data, float* work) noexcept
{
    // Computes into work, then copies all 2·size floats back, so data must hold 2·size floats, as
    // analyseFrame's scratch row does.
    spectral_hold_transform::forwardAvx512 (tables(), data, work);
    std::copy (work, work + 2 * size, data);
}
