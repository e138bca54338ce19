/*
 * Runs a stereo bank of four gated complex one-pole resonators per channel, set up once per block
 * and stepped once per sample. prepare derives the detector, open-pole and gate constants from the
 * rate, picks the SSE or AVX2 form, then calls reset. setTargets smooths the tracked partials,
 * builds eight coefficient rows per resonator with a linear ramp towards them, and may switch the
 * bank off. For each sample, process runs one form over the shared detector, gate, resonator and
 * neighbour arrays, and stepRamp then advances coefficients and amplitudes; both forms use the
 * same array layout.
 */
#include "evolve/ResonatorBank.h"
#include "core/Maths.h"
#include "engine/VectorKernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// The attribute lets processAvx2 use AVX2 intrinsics while the rest of the file builds without
// that target, so it must only run where cpuHasAvx2 holds.
#define KESTRIMON_TARGET_AVX2 __attribute__ ((target ("avx2")))

namespace
{
using kestrimon::maths::twoPi;

/** The output of one channel: x + 2 Σ amplitude·re', summed in one fixed order so that both
    forms agree to the bit. */
inline float channelOutput (float x, const float* terms) noexcept
{
    // The pairing is fixed: with terms 0.1, 0.2, 0.3, 0.4 and x = 0.5 the result is 0.5 + 2·(0.3 +
    // 0.7) = 2.5; another grouping could round differently between the forms.
    return x + 2.0f * ((terms[0] + terms[1]) + (terms[2] + terms[3]));
}
} // namespace

ResonatorBank::ResonatorBank() noexcept
{
    // rate is 48000 from its initialiser here; false keeps the baseline form until a real prepare.
    prepare (rate, false); // usable at 48 kHz before the real preparation
}

bool ResonatorBank::cpuHasAvx2() noexcept
{
    return KernelCpuFeatures::current().avx2;
}

void ResonatorBank::prepare (double sampleRate) noexcept
{
    prepare (sampleRate, true);
}

void ResonatorBank::prepare (double sampleRate, bool allowAvx2) noexcept
{
    rate = sampleRate;
    // Pole exp(−1/(τ·rate)): at 48 kHz τ = 15 ms gives exp(−1/720) ≈ 0.99861; the open pole's 35
    // ms gives exp(−1/1680) ≈ 0.99941.
    detectorPole = (float) std::exp (-1.0 / (0.015 * rate));
    openPole = (float) std::exp (-1.0 / (0.035 * rate));
    // Per-sample smoothing share for the gate: at 48 kHz 1 − exp(−1/192) ≈ 0.0052, a 4 ms time
    // constant.
    gateCoefficient = (float) (1.0 - std::exp (-1.0 / (0.004 * rate)));
    useAvx2 = allowAvx2 && cpuHasAvx2();
    // reset leaves these constants alone but disables the bank, which stays off until setTargets
    // finds non-zero amplitudes.
    reset();
}

void ResonatorBank::reset() noexcept
{
    // All seven blocks share the type float[2][4], so one pointer list clears them.
    for (auto* block : { &stateRe, &stateIm, &neighbourRe, &neighbourIm, &detectorRe, &detectorIm, &gate })
        std::memset (*block, 0, sizeof *block);
    std::memset (coefficients, 0, sizeof coefficients);
    std::memset (increments, 0, sizeof increments);
    std::memset (targets, 0, sizeof targets);
    std::memset (amplitudes, 0, sizeof amplitudes);
    std::memset (amplitudeIncrements, 0, sizeof amplitudeIncrements);
    std::memset (amplitudeTargets, 0, sizeof amplitudeTargets);
    std::memset (trackedAmplitudes, 0, sizeof trackedAmplitudes);
    // Same starting frequencies as the member initialiser, so a reset bank smooths from the same
    // values as a new one.
    const float reference[numResonators] = { 220.0f, 440.0f, 880.0f, 1760.0f };
    std::memcpy (frequencies, reference, sizeof frequencies);
    rampCountdown = 0;
    drift = 0.0f;
    enabled = false;
}

void ResonatorBank::setTargets (const ResonatorTargets& t, float driftAmount, float decaySeconds, int n,
                                const float neighbour[16]) noexcept
{
    // The drift, the neighbouring row's state to couple to, and this block's ramp: the
    // coefficients glide over the block, the tracked partials follow over 80 ms.
    drift = std::clamp (driftAmount, 0.0f, 1.0f);
    // The neighbour holds re[2][4] then im[2][4], the layout copyState writes.
    std::memcpy (neighbourRe, neighbour, sizeof neighbourRe);
    std::memcpy (neighbourIm, neighbour + 8, sizeof neighbourIm);
    // Blocks shorter than 2 get a one-sample ramp, so the division below never sees 0 or a
    // negative length.
    const int ramp = n < 2 ? 1 : n;
    // One-pole share per block for an 80 ms time constant: n = 480 at 48 kHz gives 1 − exp(−0.125)
    // ≈ 0.1175.
    const float mu = (float) (1.0 - std::exp (-(double) n / (0.08 * rate)));

    // The closed pole rings for drift²·L60 + 0.12 s.
    const double l60 = std::clamp (1.5 * decaySeconds + 3.0, 3.0, 18.0);
    // −60 dB is a factor of 1000 and ln 1000 ≈ 6.9078, so drift 0 rings for 0.12 s: at 48 kHz
    // exp(−6.9078/5760) ≈ 0.99880. L60 runs 3..18 s, e.g. 6 s for a 2 s decay.
    const double closedPole = std::exp (-6.90775527898 / (((double) drift * drift * l60 + 0.12) * rate));
    const float u = (float) (1.0 - closedPole);
    const float c = u * drift * 0.18f;
    const float closed = (float) closedPole - c;
    const float open = openPole - c;

    // Each resonator's smoothed partial and the coefficients it asks for.
    for (int k = 0; k < numResonators; ++k)
    {
        frequencies[k] += mu * (t.frequency[k] - frequencies[k]);
        trackedAmplitudes[k] += mu * (t.amplitude[k] - trackedAmplitudes[k]);
        // ω stays between about 0.0079 rad (60 Hz at 48 kHz) and 2π·0.21 ≈ 1.32 rad.
        const double f = std::clamp ((double) frequencies[k], 60.0, 0.21 * rate);
        const double w = twoPi * f / rate;
        const float cw = (float) std::cos (w);
        const float sw = (float) std::sin (w);
        // Storing radius·cos ω and radius·sin ω lets process blend closed and open poles by the
        // gate without per-sample trigonometry; the bare cos and sin rows rotate the detector and
        // neighbour.
        targets[closedCos][k] = closed * cw;
        targets[closedSin][k] = closed * sw;
        targets[cosW][k] = cw;
        targets[sinW][k] = sw;
        targets[openCos][k] = open * cw;
        targets[openSin][k] = open * sw;
        targets[closedGain][k] = u;
        targets[coupling][k] = c;
        // Drift 0 sends every amplitude target to 0.
        amplitudeTargets[k] = trackedAmplitudes[k] * drift;
        amplitudeIncrements[k] = (amplitudeTargets[k] - amplitudes[k]) / (float) ramp;
    }

    // A bank that was off starts at its targets instead of ramping up from zero.
    if (! enabled)
        std::memcpy (coefficients, targets, sizeof coefficients);
    // Increments split the remaining distance over the ramp; stepRamp copies the exact targets at
    // its end, so rounding in the sums never leaves a coefficient off target.
    for (int i = 0; i < numCoefficients; ++i)
        for (int k = 0; k < numResonators; ++k)
            increments[i][k] = (targets[i][k] - coefficients[i][k]) / (float) ramp;
    rampCountdown = ramp;

    // A bank whose amplitudes are all but zero switches off and clears its state.
    float level = 0.0f;
    for (int k = 0; k < numResonators; ++k)
        level += amplitudeTargets[k] + amplitudes[k];
    // Targets and current amplitudes both count, so a bank keeps running while it ramps down and
    // turns off only once both are near zero.
    enabled = level > 1e-7f;
    if (! enabled)
    {
        // Coefficients are kept, because the next enabling block copies its targets over them.
        rampCountdown = 0;
        for (auto* block : { &stateRe, &stateIm, &detectorRe, &detectorIm, &gate })
            std::memset (*block, 0, sizeof *block);
        std::memset (amplitudes, 0, sizeof amplitudes);
        std::memset (amplitudeIncrements, 0, sizeof amplitudeIncrements);
    }
}

void ResonatorBank::stepRamp() noexcept
{
    // Ramp over or bank off: values stay put.
    if (rampCountdown <= 0)
        return;
    if (--rampCountdown == 0)
    {
        // With ramp 480, the calls from 480 down to 2 add increments (479 of them) and this copy
        // lands on the targets.
        std::memcpy (coefficients, targets, sizeof coefficients);
        std::memcpy (amplitudes, amplitudeTargets, sizeof amplitudes);
        return;
    }
    for (int i = 0; i < numCoefficients; ++i)
        for (int k = 0; k < numResonators; ++k)
            coefficients[i][k] += increments[i][k];
    for (int k = 0; k < numResonators; ++k)
        amplitudes[k] += amplitudeIncrements[k];
}

void ResonatorBank::copyState (float out[16]) const noexcept
{
    std::memcpy (out, stateRe, sizeof stateRe);
    std::memcpy (out + 8, stateIm, sizeof stateIm);
}

//==============================================================================
void ResonatorBank::processBaseline (float& left, float& right) noexcept
{
    // Coefficients and amplitudes are shared by both channels; only the state rows differ per
    // channel.
    const __m128 cw = _mm_loadu_ps (coefficients[cosW]);
    const __m128 sw = _mm_loadu_ps (coefficients[sinW]);
    const __m128 pd = _mm_set1_ps (detectorPole);
    const __m128 inputShare = _mm_set1_ps (1.0f - detectorPole);
    const __m128 kg = _mm_set1_ps (gateCoefficient);
    const __m128 one = _mm_set1_ps (1.0f);
    const __m128 openGain = _mm_set1_ps (1.0f - openPole);
    const __m128 cc = _mm_loadu_ps (coefficients[closedCos]);
    const __m128 cs = _mm_loadu_ps (coefficients[closedSin]);
    const __m128 oc = _mm_loadu_ps (coefficients[openCos]);
    const __m128 os = _mm_loadu_ps (coefficients[openSin]);
    const __m128 cg = _mm_loadu_ps (coefficients[closedGain]);
    const __m128 cp = _mm_loadu_ps (coefficients[coupling]);
    const __m128 amp = _mm_loadu_ps (amplitudes);

    float* io[2] = { &left, &right };
    for (int ch = 0; ch < 2; ++ch)
    {
        const __m128 x = _mm_set1_ps (*io[ch]);

        // Detector: the input demodulated at ω and smoothed.
        __m128 zr = _mm_loadu_ps (detectorRe[ch]);
        __m128 zi = _mm_loadu_ps (detectorIm[ch]);
        // Rotating the detector by e^{iω} and adding a share of the input accumulates the input's
        // component at ω, smoothed by the detector pole.
        const __m128 rr = _mm_sub_ps (_mm_mul_ps (zr, cw), _mm_mul_ps (zi, sw));
        const __m128 ri = _mm_add_ps (_mm_mul_ps (zr, sw), _mm_mul_ps (zi, cw));
        zr = _mm_add_ps (_mm_mul_ps (pd, rr), _mm_mul_ps (inputShare, x));
        // The input is real, so it only enters the real part.
        zi = _mm_mul_ps (pd, ri);
        _mm_storeu_ps (detectorRe[ch], zr);
        _mm_storeu_ps (detectorIm[ch], zi);

        // Gate: open while the input at ω is louder than the resonator.
        const __m128 re = _mm_loadu_ps (stateRe[ch]);
        const __m128 im = _mm_loadu_ps (stateIm[ch]);
        const __m128 stateLevel = _mm_add_ps (_mm_mul_ps (re, re), _mm_mul_ps (im, im));
        const __m128 inputLevel = _mm_add_ps (_mm_mul_ps (zr, zr), _mm_mul_ps (zi, zi));
        // The compare gives an all-ones mask where the resonator is quieter than the detector;
        // and-ing with 1.0f turns it into 1.0 or 0.0 without a branch.
        const __m128 open = _mm_and_ps (_mm_cmplt_ps (stateLevel, inputLevel), one);
        __m128 g = _mm_loadu_ps (gate[ch]);
        // g moves a gateCoefficient share towards 0 or 1, so it stays within 0..1.
        g = _mm_add_ps (g, _mm_mul_ps (kg, _mm_sub_ps (open, g)));
        _mm_storeu_ps (gate[ch], g);

        // g = 0 gives the closed pole and gain u, g = 1 the open pole and gain 1 − openPole; g =
        // 0.5 takes their average.
        const __m128 cr = _mm_add_ps (cc, _mm_mul_ps (g, _mm_sub_ps (oc, cc)));
        const __m128 ci = _mm_add_ps (cs, _mm_mul_ps (g, _mm_sub_ps (os, cs)));
        const __m128 gain = _mm_add_ps (cg, _mm_mul_ps (g, _mm_sub_ps (openGain, cg)));

        const __m128 nr = _mm_loadu_ps (neighbourRe[ch]);
        const __m128 ni = _mm_loadu_ps (neighbourIm[ch]);
        // (re + i·im)(cr + i·ci) + cp·neighbour + gain·x, with each operation in the same order as
        // processAvx2.
        const __m128 newRe = _mm_add_ps (_mm_add_ps (_mm_sub_ps (_mm_mul_ps (re, cr), _mm_mul_ps (im, ci)), _mm_mul_ps (cp, nr)),
                                         _mm_mul_ps (gain, x));
        const __m128 newIm = _mm_add_ps (_mm_add_ps (_mm_mul_ps (im, cr), _mm_mul_ps (re, ci)), _mm_mul_ps (cp, ni));
        _mm_storeu_ps (stateRe[ch], newRe);
        _mm_storeu_ps (stateIm[ch], newIm);

        // The copied neighbour state is rotated by this resonator's ω each sample until the next
        // setTargets replaces it.
        _mm_storeu_ps (neighbourRe[ch], _mm_sub_ps (_mm_mul_ps (nr, cw), _mm_mul_ps (ni, sw)));
        _mm_storeu_ps (neighbourIm[ch], _mm_add_ps (_mm_mul_ps (nr, sw), _mm_mul_ps (ni, cw)));

        // _mm_store_ps needs a 16-byte aligned address.
        alignas (16) float terms[4];
        _mm_store_ps (terms, _mm_mul_ps (amp, newRe));
        *io[ch] = channelOutput (*io[ch], terms);
    }
}

KESTRIMON_TARGET_AVX2 void ResonatorBank::processAvx2 (float& left, float& right) noexcept
{
    // Lanes 0..3: the left channel's four resonators; 4..7: the right channel's.
#define KESTRIMON_BOTH_CHANNELS(four) _mm256_broadcast_ps (reinterpret_cast<const __m128*> (four))
    // The broadcast copies four floats into both halves, so both channels use the same
    // per-resonator values.
    const __m256 cw = KESTRIMON_BOTH_CHANNELS (coefficients[cosW]);
    const __m256 sw = KESTRIMON_BOTH_CHANNELS (coefficients[sinW]);
    const __m256 pd = _mm256_set1_ps (detectorPole);
    const __m256 inputShare = _mm256_set1_ps (1.0f - detectorPole);
    const __m256 kg = _mm256_set1_ps (gateCoefficient);
    const __m256 one = _mm256_set1_ps (1.0f);
    const __m256 openGain = _mm256_set1_ps (1.0f - openPole);
    const __m256 cc = KESTRIMON_BOTH_CHANNELS (coefficients[closedCos]);
    const __m256 cs = KESTRIMON_BOTH_CHANNELS (coefficients[closedSin]);
    const __m256 oc = KESTRIMON_BOTH_CHANNELS (coefficients[openCos]);
    const __m256 os = KESTRIMON_BOTH_CHANNELS (coefficients[openSin]);
    const __m256 cg = KESTRIMON_BOTH_CHANNELS (coefficients[closedGain]);
    const __m256 cp = KESTRIMON_BOTH_CHANNELS (coefficients[coupling]);
    const __m256 amp = KESTRIMON_BOTH_CHANNELS (amplitudes);
    // Left fills lanes 0..3 and right lanes 4..7, matching the [2][4] state arrays.
    const __m256 x = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_set1_ps (left)), _mm_set1_ps (right), 1);

    // Each [2][4] array is contiguous, so one 8-float load covers both channels.
    __m256 zr = _mm256_loadu_ps (&detectorRe[0][0]);
    __m256 zi = _mm256_loadu_ps (&detectorIm[0][0]);
    const __m256 rr = _mm256_sub_ps (_mm256_mul_ps (zr, cw), _mm256_mul_ps (zi, sw));
    const __m256 ri = _mm256_add_ps (_mm256_mul_ps (zr, sw), _mm256_mul_ps (zi, cw));
    zr = _mm256_add_ps (_mm256_mul_ps (pd, rr), _mm256_mul_ps (inputShare, x));
    zi = _mm256_mul_ps (pd, ri);
    _mm256_storeu_ps (&detectorRe[0][0], zr);
    _mm256_storeu_ps (&detectorIm[0][0], zi);

    const __m256 re = _mm256_loadu_ps (&stateRe[0][0]);
    const __m256 im = _mm256_loadu_ps (&stateIm[0][0]);
    const __m256 stateLevel = _mm256_add_ps (_mm256_mul_ps (re, re), _mm256_mul_ps (im, im));
    const __m256 inputLevel = _mm256_add_ps (_mm256_mul_ps (zr, zr), _mm256_mul_ps (zi, zi));
    // _CMP_LT_OS matches _mm_cmplt_ps, false for NaN as well.
    const __m256 open = _mm256_and_ps (_mm256_cmp_ps (stateLevel, inputLevel, _CMP_LT_OS), one);
    __m256 g = _mm256_loadu_ps (&gate[0][0]);
    g = _mm256_add_ps (g, _mm256_mul_ps (kg, _mm256_sub_ps (open, g)));
    _mm256_storeu_ps (&gate[0][0], g);

    const __m256 cr = _mm256_add_ps (cc, _mm256_mul_ps (g, _mm256_sub_ps (oc, cc)));
    const __m256 ci = _mm256_add_ps (cs, _mm256_mul_ps (g, _mm256_sub_ps (os, cs)));
    const __m256 gain = _mm256_add_ps (cg, _mm256_mul_ps (g, _mm256_sub_ps (openGain, cg)));

    const __m256 nr = _mm256_loadu_ps (&neighbourRe[0][0]);
    const __m256 ni = _mm256_loadu_ps (&neighbourIm[0][0]);
    const __m256 newRe = _mm256_add_ps (_mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (re, cr), _mm256_mul_ps (im, ci)),
                                                       _mm256_mul_ps (cp, nr)),
                                        _mm256_mul_ps (gain, x));
    const __m256 newIm = _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (im, cr), _mm256_mul_ps (re, ci)), _mm256_mul_ps (cp, ni));
    _mm256_storeu_ps (&stateRe[0][0], newRe);
    _mm256_storeu_ps (&stateIm[0][0], newIm);

    _mm256_storeu_ps (&neighbourRe[0][0], _mm256_sub_ps (_mm256_mul_ps (nr, cw), _mm256_mul_ps (ni, sw)));
    _mm256_storeu_ps (&neighbourIm[0][0], _mm256_add_ps (_mm256_mul_ps (nr, sw), _mm256_mul_ps (ni, cw)));

    // _mm256_store_ps needs a 32-byte aligned address.
    alignas (32) float terms[8];
    _mm256_store_ps (terms, _mm256_mul_ps (amp, newRe));
    // Each half goes through channelOutput, the same scalar order as the baseline.
    left = channelOutput (left, terms);
    right = channelOutput (right, terms + 4);
#undef KESTRIMON_BOTH_CHANNELS
}
