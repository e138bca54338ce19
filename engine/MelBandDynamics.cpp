/*
 * Runs the master stage one sample at a time. Input is sanitised and copied into a dry delay. It
 * then passes through the two ModeMorph phase stages and the input gain, and splitBands splits it
 * into 26 bands per channel. The bands are scored for transients, which set the weights
 * solveBandGains uses to find per-band gains for the current sample. Those gains are held,
 * smoothed and applied to band frames delayed by the lookahead ring; the corrected sums then go
 * through clipSample and the PeakLimiter, followed by compensation and the bypass crossfade.
 * prepare must run before process, since it sizes the rings, designs the filters and computes
 * every coefficient.
 */
#include "engine/MelBandDynamics.h"
#include "core/Maths.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
using kestrimon::maths::pi;

// A setting that is not a number takes the bottom of its range.
float clampSetting (float v, float low, float high) noexcept
{
    // NaN is the only value that compares unequal to itself, so clampSetting (NaN, 20, 500) gives
    // 20 instead of handing NaN to std::clamp.
    return v == v ? std::clamp (v, low, high) : low;
}

float decibelsToGain (float dB) noexcept
{
    // For example 6 dB gives about 1.995 and -1 dB about 0.8913.
    return std::pow (10.0f, dB / 20.0f);
}

float sanitiseInput (float v) noexcept
{
    // NaN and both infinities become 0; a finite 100 becomes 64.
    return std::isfinite (v) ? std::clamp (v, -64.0f, 64.0f) : 0.0f;
}
} // namespace

MelBandDynamics::MelBandDynamics()
{
    // These two arrays have no member initialisers, so unity gains are set here; reset sets them
    // again.
    std::fill (std::begin (smoothedGain), std::end (smoothedGain), 1.0f);
    std::fill (std::begin (heldGain), std::end (heldGain), 1.0f);
}

void MelBandDynamics::prepare (double sampleRate)
{
    rate = std::clamp (sampleRate, 8000.0, 384000.0);

    // 25 cutoffs dividing the mel range up to Nyquist into 26 equal parts
    // (67470 = 26 x 2595).
    const double nyquistMel = 2595.0 * std::log10 (1.0 + rate / 1400.0);

    for (int d = 1; d <= numFilters; ++d)
    {
        // Inverse mel mapping of d/26 of the Nyquist mel value (rate / 1400 is Nyquist / 700). At
        // 48 kHz nyquistMel is about 4016, so d = 1 gives about 103 Hz and d = 25 about 20.8 kHz.
        const double cutoff = 700.0 * (std::pow (10.0, d * nyquistMel / 67470.0) - 1.0);
        const double omega = 2.0 * pi * cutoff / rate;
        // alpha = sin (omega) / (2Q) with Q = 1/sqrt 2 gives a Butterworth second-order low-pass;
        // the coefficients below are already divided by a0 = 1 + alpha.
        const double alpha = std::sin (omega) / std::sqrt (2.0);
        const double b0 = (1.0 - std::cos (omega)) / 2.0 / (1.0 + alpha);

        // Both channels' banks get identical coefficients; only their states differ.
        for (auto& bank : bandFilters)
        {
            bank.b0[d - 1] = b0;
            bank.b1[d - 1] = 2.0 * b0;
            bank.a1[d - 1] = -2.0 * std::cos (omega) / (1.0 + alpha);
            bank.a2[d - 1] = (1.0 - alpha) / (1.0 + alpha);
        }
    }

    // 20 ms ramps: 960 steps at 48 kHz.
    const int rampSteps = (int) std::floor (0.02 * rate);

    for (auto* s : { &inputGain, &outputGain, &spectralBlend, &transientAmount, &knee, &compensation })
        s->reset (rampSteps);

    // 10 ms for the bypass crossfade: 480 steps at 48 kHz.
    active.reset ((int) std::floor (0.01 * rate));

    // Both phase stages start in mode 0; setSettings below applies the settings' modes.
    lowEdge.prepare (200.0, rate, 0);
    highEdge.prepare (10000.0, rate, 0);

    // setSettings takes a non-const reference and clamps it in place, so a local default record is
    // passed.
    Settings fixed;
    setSettings (fixed);

    // Jumping every smoother to its target makes the first block start at these settings instead
    // of ramping from the members' previous values.
    for (auto* s : { &inputGain, &outputGain, &spectralBlend, &transientAmount, &knee, &compensation, &active })
        s->setCurrentAndTargetValue (s->getTargetValue());

    // One-pole coefficients exp (-1 / (time x rate)): 1.5 ms is 72 samples at 48 kHz, giving about
    // 0.986.
    fastCoefficient = (float) std::exp (-1.0 / (0.0015 * rate));
    slowCoefficient = (float) std::exp (-1.0 / (0.02 * rate));
    // Hold equals lookahead, so a cut found for a peak lasts at least until that peak leaves the
    // delay. 4 ms is 192 samples at 48 kHz, and 176.4 rounded up to 177 at 44.1 kHz.
    lookahead = holdLength = std::max (1, (int) std::ceil (0.004 * rate));
    // 0.4 ms is 19.2 samples at 48 kHz, about 0.949 per sample.
    attackCoefficient = (float) std::exp (-1.0 / (0.0004 * rate));

    // A ring of lookahead + 1 entries is written and then advanced, so the new index returns what
    // was written lookahead samples earlier.
    frameRing.assign ((size_t) lookahead + 1, BandFrame {});
    transientRing.assign ((size_t) lookahead + 1, TransientFrame {});
    inputRing.assign ((size_t) lookahead + 1, StereoPair {});
    // The limiter is prepared first because its hold sizes the dry ring.
    limiter.prepare (rate);
    // Lookahead + hold + 1 entries delay the dry path by the full latency, so the bypass crossfade
    // lines up with the processed output.
    dryRing.assign ((size_t) (lookahead + limiter.getHold() + 1), StereoPair {});
    // reset zeroes the fresh rings, the filter states and the limiter, and restores unity gains.
    reset();
}

void MelBandDynamics::setSettings (Settings& s) noexcept
{
    // The clamped values are written back into the caller's record as well as stored.
    s.drive = clampSetting (s.drive, 0.0f, 24.0f);
    s.ceiling = clampSetting (s.ceiling, -12.0f, 0.0f);
    s.release = clampSetting (s.release, 20.0f, 500.0f);
    s.blend = clampSetting (s.blend, 0.0f, 1.0f);
    s.transient = clampSetting (s.transient, 0.0f, 1.0f);
    s.outputGain = clampSetting (s.outputGain, 0.0f, 6.0f);
    s.knee = clampSetting (s.knee, 0.0f, 1.0f);
    settings = s;

    inputGain.setTargetValue (decibelsToGain (s.drive));
    outputGain.setTargetValue (decibelsToGain (s.outputGain));
    spectralBlend.setTargetValue (s.blend);
    transientAmount.setTargetValue (s.transient);
    knee.setTargetValue (s.knee);
    // drive 6 dB and output 2 dB give -8 dB, about 0.398. Both settings are at least 0 dB, so this
    // factor never exceeds 1.
    compensation.setTargetValue (s.compensate ? decibelsToGain (-s.drive - s.outputGain) : 1.0f);
    // process overrides this target in every block with its bypassed argument.
    active.setTargetValue (s.bypass ? 0.0f : 1.0f);

    lowEdge.setMode (s.lowEdgeMode);
    highEdge.setMode (s.highEdgeMode);

    // The blend also spreads the releases: long at the lowest band, short at the highest.
    for (int b = 0; b < numBands; ++b)
    {
        // factor runs from 1.5 x blend + 1 at band 0 down to 1 - 0.3 x blend at band 25. With
        // blend 1 that is 2.5 down to 0.7; with blend 0 every band gets 1.
        const float factor = (1.5f - 1.8f * (float) b / 25.0f) * s.blend + 1.0f;
        // Time constant is factor x release ms; release 100 ms with factor 2.5 at 48 kHz gives
        // 12,000 samples.
        releaseCoefficient[b] = (float) std::exp (-1.0 / ((double) factor * (double) s.release * rate * 0.001));
    }
}

void MelBandDynamics::reset() noexcept
{
    lowEdge.reset();
    highEdge.reset();
    limiter.reset();

    for (auto& bank : bandFilters)
    {
        std::fill (std::begin (bank.s1), std::end (bank.s1), 0.0);
        std::fill (std::begin (bank.s2), std::end (bank.s2), 0.0);
    }

    std::fill (frameRing.begin(), frameRing.end(), BandFrame {});
    std::fill (transientRing.begin(), transientRing.end(), TransientFrame {});
    std::fill (inputRing.begin(), inputRing.end(), StereoPair {});
    std::fill (dryRing.begin(), dryRing.end(), StereoPair {});
    frameIndex = dryIndex = 0;

    std::fill (std::begin (fastFollower), std::end (fastFollower), 0.0f);
    std::fill (std::begin (slowFollower), std::end (slowFollower), 0.0f);
    // Zero counters let every held gain follow its target from the first sample.
    std::fill (std::begin (holdCounter), std::end (holdCounter), 0);
    previousClipInput[0] = previousClipInput[1] = 0.0;
    std::fill (std::begin (smoothedGain), std::end (smoothedGain), 1.0f);
    std::fill (std::begin (heldGain), std::end (heldGain), 1.0f);
    // Current and target are both 1, so processing starts fully active; the next process call sets
    // the target from its bypassed argument.
    active.setCurrentAndTargetValue (1.0f);
    statistics = {};
}

void MelBandDynamics::splitBands (BandFilterBank& bank, double x, float* bands) noexcept
{
    double y[numFilters];

    // Transposed direct form II; every low-pass sees the same input.
    for (int d = 0; d < numFilters; ++d)
    {
        // s1 and s2 are the two transposed-form states; b0 also serves as b2 in the s2 update.
        const double out = bank.b0[d] * x + bank.s1[d];
        bank.s1[d] = bank.b1[d] * x - bank.a1[d] * out + bank.s2[d];
        bank.s2[d] = bank.b0[d] * x - bank.a2[d] * out;
        y[d] = out;
    }

    // The lowest band is the lowest low-pass, each middle band the difference of neighbouring
    // low-passes, and the top band x minus the highest low-pass. The 26 values therefore telescope
    // back to x, up to float rounding.
    bands[0] = (float) y[0];

    for (int k = 1; k < numFilters; ++k)
        bands[k] = (float) (y[k] - y[k - 1]);

    bands[numFilters] = (float) (x - y[numFilters - 1]);
}

namespace
{
// Four interleaved partial sums: the same result on every run, without one long chain of
// dependent additions per sum.
double dot26 (const double* a, const double* b) noexcept
{
    double s[4] {};

    for (int i = 0; i < 24; i += 4)
        for (int k = 0; k < 4; ++k)
            s[k] += a[i + k] * b[i + k];

    // 26 = 6 x 4 + 2, so the last two products are added outside the loop.
    return (s[0] + s[1]) + (s[2] + s[3]) + (a[24] * b[24] + a[25] * b[25]);
}
} // namespace

void MelBandDynamics::solveBandGains (const float* bandsLeft, const float* bandsRight, const float* weights,
                                      float threshold, float blend, float* gains) noexcept
{
    double x[2][numBands], wx[2][numBands], den[2], g[numBands];
    // A dot product with all ones sums the bands, which gives the sample itself.
    const double unit[numBands] { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 };

    for (int b = 0; b < numBands; ++b)
    {
        x[0][b] = bandsLeft[b];
        x[1][b] = bandsRight[b];
    }

    // The bands sum to the sample itself.
    const double t = threshold;
    const double peak = std::max (std::abs (dot26 (x[0], unit)), std::abs (dot26 (x[1], unit)));
    // e is the broadband gain that brings the louder side down to t; peak 1.2 with t 0.878 gives e
    // of about 0.732.
    const float e = peak > t ? (float) (t / peak) : 1.0f;

    std::fill (gains, gains + numBands, 1.0f);

    // Neither side exceeds t, so all gains stay 1.
    if (e == 1.0f)
        return;

    // With the spectral share near zero, only the broadband gain applies.
    if (blend < 1.0e-5f)
    {
        std::fill (gains, gains + numBands, e);
        return;
    }

    for (int side = 0; side < 2; ++side)
    {
        for (int b = 0; b < numBands; ++b)
            wx[side][b] = (double) weights[b] * x[side][b];

        // den is the weighted energy sum of w x^2; the tiny offset keeps the division finite when
        // every band is zero.
        den[side] = 1.0e-12 + dot26 (wx[side], x[side]);
    }

    std::fill (std::begin (g), std::end (g), 1.0);

    // Weighted least-change projection onto |sum| = t, per side, iterated because the gains
    // are clamped to 0..1.
    for (int pass = 0; pass < 5; ++pass)
    {
        // The two sides share one g, so a step for one side can push the other back over t; the
        // five passes let both settle.
        for (int side = 0; side < 2; ++side)
        {
            const double out = dot26 (g, x[side]);

            if (std::abs (out) > t)
            {
                // Subtracting f x w x from g moves this side's sum by exactly f x den, landing it
                // on +t or -t before clamping. Bands with a larger weight and value take more of
                // the cut, so low-weight (transient) bands are spared.
                const double f = (out - (out > 0.0 ? t : -t)) / den[side];

                for (int b = 0; b < numBands; ++b)
                {
                    const double v = g[b] - f * wx[side][b];
                    g[b] = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
                }
            }
        }
    }

    const double outPeak = std::max (std::abs (dot26 (g, x[0])), std::abs (dot26 (g, x[1])));
    // Clamping can leave a sum above t; s scales g down uniformly until both sums are at most t.
    const double s = outPeak > t ? t / outPeak : 1.0;
    const double o = blend;

    // Both g x s and e keep each side's sum within t. A mix weighted by o and 1 - o, both within
    // 0..1, stays within t by the triangle inequality.
    for (int b = 0; b < numBands; ++b)
        gains[b] = (float) (o * g[b] * s + (1.0 - o) * (double) e);
}

float MelBandDynamics::softClip (float x, float kneeAmount) noexcept
{
    // knee 0.5 gives k = 0.1: linear up to 0.9, then a parabola reaching 1 at 1.1. The parabola
    // leaves the line with slope 1 at 1 - k and flattens to slope 0 at 1 + k.
    const float k = (1.0f - kneeAmount) * 0.2f;
    const float a = std::abs (x);

    if (a <= 1.0f - k)
        return x;

    const float sign = x < 0.0f ? -1.0f : 1.0f;

    // k near zero (knee near 1) gives a hard clip; this test also keeps 4k out of a division by
    // zero.
    if (k < 1.0e-6f || a >= 1.0f + k)
        return sign;

    const float over = a - (1.0f - k);
    return sign * (a - over * over / (4.0f * k));
}

double MelBandDynamics::softClipResidualIntegral (double x, float kneeAmount) noexcept
{
    const double k = (1.0 - (double) kneeAmount) * 0.2;
    const double a = std::abs (x);

    if (a <= 1.0 - k)
        return 0.0;

    if (k > 1.0e-8 && a < 1.0 + k)
    {
        const double over = a - (1.0 - k);
        // In the knee, softClip (a) - a is -over^2 / (4k), and this is its integral from 1 - k.
        return -over * over * over / (12.0 * k);
    }

    // Past the knee the residual is 1 - a. The constant -k^2/6 makes both pieces meet at 1 + k,
    // where each equals -2k^2/3. Using |x| makes the result even, matching the odd residual.
    return -(a - 1.0) * (a - 1.0) / 2.0 - k * k / 6.0;
}

double MelBandDynamics::clipSample (double x, double& previous, float kneeAmount) noexcept
{
    const double v = previous;
    // previous is updated on every path, so the next sample's segment always starts at this input.
    previous = x;

    const double linearLimit = 1.0 - (1.0 - (double) kneeAmount) * 0.2;

    // With both ends within 1 - k the whole segment is linear, so x passes unchanged.
    if (std::max (std::abs (x), std::abs (v)) <= linearLimit)
        return x;

    // First-order antiderivative anti-aliasing: the average of the clip over the segment
    // from the previous input, falling back to the midpoint when the segment is too short.
    if (std::abs (x - v) > 1.0e-5 * std::max ({ 1.0, std::abs (x), std::abs (v) }))
        return x + (softClipResidualIntegral (x, kneeAmount) - softClipResidualIntegral (v, kneeAmount)) / (x - v);

    // Nearly equal ends would make the difference quotient ill-conditioned, so the residual is
    // taken at the midpoint instead.
    const float mid = (float) ((x + v) / 2.0);
    return x + (double) (softClip (mid, kneeAmount) - mid);
}

void MelBandDynamics::process (float* const* channels, int numChannels, int numSamples, bool bypassed) noexcept
{
    jassert (numChannels == 1 || numChannels == 2);
    jassert (! frameRing.empty());

    statistics = {};
    active.setTargetValue (bypassed ? 0.0f : 1.0f);

    float bandMinimum[numBands];
    std::fill (std::begin (bandMinimum), std::end (bandMinimum), 1.0f);
    float limiterMinimum = 1.0f;

    // The ceiling gain is 0.8913 at -1 dB; the solver aims 1.5 % below it.
    const float c = decibelsToGain (settings.ceiling);
    const float threshold = 0.985f * c;
    const int lookaheadRingSize = lookahead + 1;
    const int dryRingSize = (int) dryRing.size();

    float* const left = channels[0];
    // For mono, right aliases left, so both band banks see the same signal and only left is
    // written back.
    float* const right = numChannels > 1 ? channels[1] : channels[0];

    BandFrame frame;
    TransientFrame transient;
    float weights[numBands];
    float gains[numBands];

    // Each sample's output is its delayed input plus 26 band corrections added in band order:
    // one long chain of dependent additions per sample, but the chains of different samples
    // are independent. So the samples go in groups: first every sample's corrections, then the
    // group's chains side by side (one sample to a lane, each in band order as before), then
    // the clip and the limiter sample by sample.
    constexpr int group = 8;
    // The aligned _mm_load_pd and _mm_store_pd below need 16-byte alignment. In a short last
    // group, lanes from count onward hold leftovers that are added but never read.
    alignas (16) double termLeft[numBands][group] {};
    alignas (16) double termRight[numBands][group] {};
    alignas (16) double sumLeft[group] {};
    alignas (16) double sumRight[group] {};
    StereoPair dryAt[group];

    for (int groupStart = 0; groupStart < numSamples; groupStart += group)
    {
        const int count = std::min (group, numSamples - groupStart);

        for (int k = 0; k < count; ++k)
        {
            const int i = groupStart + k;
            const float inLeft = sanitiseInput (left[i]);
            const float inRight = sanitiseInput (right[i]);
            statistics.inputPeak = std::max ({ statistics.inputPeak, std::abs (inLeft), std::abs (inRight) });

            // The dry path, delayed by the whole latency for the bypass crossfade.
            dryRing[(size_t) dryIndex] = { inLeft, inRight };
            dryIndex = dryIndex + 1 == dryRingSize ? 0 : dryIndex + 1;
            // The ring is written, then advanced, so the entry read was written dryRingSize - 1
            // samples ago: the full latency.
            dryAt[k] = dryRing[(size_t) dryIndex];

            double phaseLeft, phaseRight;
            lowEdge.process (inLeft, inRight, phaseLeft, phaseRight);
            // The 10 kHz stage takes the 200 Hz stage's output in place.
            highEdge.process (phaseLeft, phaseRight, phaseLeft, phaseRight);
            const float gainIn = inputGain.getNextValue();
            const float xLeft = (float) phaseLeft * gainIn;
            const float xRight = (float) phaseRight * gainIn;

            splitBands (bandFilters[0], xLeft, frame.left);
            splitBands (bandFilters[1], xRight, frame.right);

            const float blend = spectralBlend.getNextValue();
            const float sparing = transientAmount.getNextValue();

            // Four bands at a time. The lane operations keep std::max's and std::clamp's
            // comparisons and operand order (max (a, b) is a < b ? b : a = _mm_max_ps (b, a)), so
            // zero signs and NaNs come out as the scalar tail's.
            constexpr int vectorBands = numBands / 4 * 4;
            {
                // Clearing the sign bit gives the vector abs.
                const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
                const __m128 fc = _mm_set1_ps (fastCoefficient);
                const __m128 slowIn = _mm_set1_ps (1.0f - slowCoefficient);
                const __m128 sc = _mm_set1_ps (slowCoefficient);
                const __m128 spare = _mm_set1_ps (3.0f * sparing);
                const __m128 one = _mm_set1_ps (1.0f);
                for (int b = 0; b < vectorBands; b += 4)
                {
                    const __m128 p = _mm_max_ps (_mm_and_ps (absMask, _mm_loadu_ps (frame.right + b)),
                                                 _mm_and_ps (absMask, _mm_loadu_ps (frame.left + b)));
                    // fast is a decaying peak hold and slow a one-pole average of the same
                    // per-band peak.
                    const __m128 fast = _mm_max_ps (p, _mm_mul_ps (fc, _mm_loadu_ps (fastFollower + b)));
                    const __m128 slow = _mm_add_ps (_mm_mul_ps (slowIn, p), _mm_mul_ps (sc, _mm_loadu_ps (slowFollower + b)));
                    _mm_storeu_ps (fastFollower + b, fast);
                    _mm_storeu_ps (slowFollower + b, slow);
                    // ratio rises above zero only when the peak hold exceeds 1.7 times the
                    // average, i.e. at an onset; clamped to 0..1, it is the band's transient
                    // amount.
                    const __m128 ratio = _mm_div_ps (_mm_sub_ps (fast, _mm_mul_ps (_mm_set1_ps (1.7f), slow)),
                                                     _mm_add_ps (fast, _mm_set1_ps (1.0e-8f)));
                    const __m128 tr = _mm_max_ps (_mm_setzero_ps(), _mm_min_ps (one, ratio));
                    _mm_storeu_ps (transient.amount + b, tr);
                    // sparing 1 with tr 1 gives a weight of 0.25, a quarter of the normal share of
                    // the cut; sparing 0 gives 1 everywhere.
                    _mm_storeu_ps (weights + b, _mm_div_ps (one, _mm_add_ps (_mm_mul_ps (spare, tr), one)));
                }
            }

            // With 26 bands, bands 24 and 25 are left for this scalar tail.
            for (int b = vectorBands; b < numBands; ++b)
            {
                const float p = std::max (std::abs (frame.left[b]), std::abs (frame.right[b]));
                fastFollower[b] = std::max (fastCoefficient * fastFollower[b], p);
                slowFollower[b] = (1.0f - slowCoefficient) * p + slowCoefficient * slowFollower[b];
                const float tr = std::clamp ((fastFollower[b] - 1.7f * slowFollower[b]) / (fastFollower[b] + 1.0e-8f), 0.0f, 1.0f);
                transient.amount[b] = tr;
                weights[b] = 1.0f / (3.0f * sparing * tr + 1.0f);
            }

            // Gains come from the current, undelayed frame but act on the frame read from the ring
            // below.
            solveBandGains (frame.left, frame.right, weights, threshold, blend, gains);

            // The gains computed now act on the signal of lookahead samples ago.
            frameRing[(size_t) frameIndex] = frame;
            transientRing[(size_t) frameIndex] = transient;
            inputRing[(size_t) frameIndex] = { xLeft, xRight };
            frameIndex = frameIndex + 1 == lookaheadRingSize ? 0 : frameIndex + 1;
            const BandFrame& delayedFrame = frameRing[(size_t) frameIndex];
            const TransientFrame& delayedTransient = transientRing[(size_t) frameIndex];
            const StereoPair delayedInput = inputRing[(size_t) frameIndex];

            sumLeft[k] = delayedInput.left;
            sumRight[k] = delayedInput.right;

            for (int b = 0; b < numBands; ++b)
            {
                const float g = gains[b];

                // A deeper cut is taken at once and restarts the hold; otherwise the held gain
                // waits holdLength samples before following g upward.
                if (heldGain[b] > g)
                {
                    heldGain[b] = g;
                    holdCounter[b] = holdLength;
                }
                else if (holdCounter[b] > 0)
                {
                    --holdCounter[b];
                }
                else
                {
                    heldGain[b] = g;
                }

                // Falling toward a lower held gain uses the 0.4 ms attack; rising uses the band's
                // release.
                const float follow = smoothedGain[b] > heldGain[b] ? attackCoefficient : releaseCoefficient[b];
                smoothedGain[b] = heldGain[b] + (smoothedGain[b] - heldGain[b]) * follow;

                // Moves the gain back toward 1 by sparing x transient x 0.65 of the cut: a
                // smoothed gain of 0.5 with both at 1 gives 0.825.
                const float applied = smoothedGain[b] + sparing * delayedTransient.amount[b] * 0.65f * (1.0f - smoothedGain[b]);
                bandMinimum[b] = std::min (bandMinimum[b], applied);
                // The bands sum to the delayed input, so the input plus every band x (applied - 1)
                // equals the sum of band x applied.
                const double change = (double) applied - 1.0;
                termLeft[b][k] = (double) delayedFrame.left[b] * change;
                termRight[b][k] = (double) delayedFrame.right[b] * change;
            }
        }

        // With bands outer and lanes inner, each lane adds its sample's corrections in band order,
        // two samples per _mm_add_pd.
        for (int b = 0; b < numBands; ++b)
            for (int k = 0; k < group; k += 2)
            {
                _mm_store_pd (sumLeft + k, _mm_add_pd (_mm_load_pd (sumLeft + k), _mm_load_pd (&termLeft[b][k])));
                _mm_store_pd (sumRight + k, _mm_add_pd (_mm_load_pd (sumRight + k), _mm_load_pd (&termRight[b][k])));
            }

        for (int k = 0; k < count; ++k)
        {
            const int i = groupStart + k;
            const float h = outputGain.getNextValue();
            const float kn = knee.getNextValue();
            // Dividing by c puts the ceiling at 1 for the clip; the limiter output is scaled back
            // up by c.
            const double zLeft = clipSample (sumLeft[k] * (double) h / (double) c, previousClipInput[0], kn);
            const double zRight = clipSample (sumRight[k] * (double) h / (double) c, previousClipInput[1], kn);

            const PeakLimiter::Frame limited = limiter.process ((float) zLeft, (float) zRight);
            limiterMinimum = std::min (limiterMinimum, limiter.getGain());

            const float cp = compensation.getNextValue();
            const float a = active.getNextValue();
            float outLeft = c * limited.left * cp;
            float outRight = c * limited.right * cp;

            // Fully active output skips the crossfade arithmetic.
            if (a < 1.0f)
            {
                // Linear crossfade: a = 0 gives the delayed dry sample and a = 1 the processed
                // one.
                outLeft = (outLeft - dryAt[k].left) * a + dryAt[k].left;
                outRight = (outRight - dryAt[k].right) * a + dryAt[k].right;
            }

            left[i] = outLeft;
            statistics.outputPeak = std::max (statistics.outputPeak, std::abs (outLeft));

            if (numChannels > 1)
            {
                right[i] = outRight;
                statistics.outputPeak = std::max (statistics.outputPeak, std::abs (outRight));
            }
        }
    }

    for (int b = 0; b < numBands; ++b)
        statistics.bandReductionDb[b] = -20.0f * std::log10 (std::max (bandMinimum[b], 1.0e-9f));

    statistics.limiterReductionDb = -20.0f * std::log10 (std::max (limiterMinimum, 1.0e-9f));
}
