/*
 * Runs one corner's stereo sample through a high-pass and then a low-pass, each a trapezoidal
 * state-variable filter whose output is crossfaded with its input by an engagement fade. process
 * keeps the cutoff and engagement smoothers' ramp lengths in step with the fast flags, then
 * advances them by one step. It refreshes the tan() targets every 32 samples and glides g towards
 * them, recomputing a1 only while g moves. prepare must run first, because it sets the rate and
 * ramp lengths that process relies on.
 */
#include "engine/CornerFilter.h"

#include "engine/SmootherRamp.h"

#include <cmath>

namespace
{
constexpr double sqrt2 = 1.4142135623730951;
constexpr int coefficientSpan = 32;   // g is refreshed every 32 samples and glides in between

// a1 = 1 / (1 + g (g + sqrt2)), with sqrt2 as the Butterworth damping term; for example, g = 1
// gives 1 / 3.4142 ≈ 0.2929.
inline double coefficientA1 (double g) noexcept
{
    return 1.0 / (1.0 + g * (g + sqrt2));
}

// One trapezoidal state-variable step; state[0] is s1, state[1] is s2. Returns band and low.
struct BandLow
{
    double band, low;
};

// Each channel uses its own pair of state values; callers pass highpassState or lowpassState
// offset by 2 * ch.
inline BandLow runFilter (double x, double* state, double g, double a1) noexcept
{
    const double t = x - state[1];
    const double band = a1 * (state[0] + g * t);
    const double low = state[1] + g * band;
    state[0] = 2.0 * band - state[0];
    state[1] = 2.0 * low - state[1];
    return { band, low };
}
} // namespace

void CornerFilter::initialiseSet (std::array<CornerFilter, 8>& set) noexcept
{
    for (auto& filter : set)
        filter = CornerFilter {};
}

// At 384 kHz this is 15360 steps for 40 ms and 384 steps for 1 ms.
int CornerFilter::rampSteps (bool fast) const noexcept
{
    return (int) std::floor ((fast ? 0.001 : 0.04) * rate);
}

void CornerFilter::prepare (double newRate) noexcept
{
    jassert (newRate > 0.0);
    rate = newRate;
    std::fill (std::begin (highpassState), std::end (highpassState), 0.0);
    std::fill (std::begin (lowpassState), std::end (lowpassState), 0.0);

    const double pi = juce::MathConstants<double>::pi;
    // g = tan(pi fc / rate) is the prewarped integrator gain; both g values start at their targets
    // with zero increments, so no glide is pending.
    gHighpass = gHighpassTarget = std::tan (pi * lowestCutoffHz / rate);
    gLowpass = gLowpassTarget = std::tan (pi * highestCutoffHz / rate);
    gHighpassIncrement = gLowpassIncrement = 0.0;
    a1Highpass = coefficientA1 (gHighpass);
    a1Lowpass = coefficientA1 (gLowpass);
    lastHighpassCutoff = lowestCutoffHz;
    lastLowpassCutoff = highestCutoffHz;
    // A countdown of 0 makes the first filtered sample refresh the targets at once.
    updateCountdown = 0;

    const int steps = rampSteps (false);
    highpassEngagement.reset (steps);
    lowpassEngagement.reset (steps);
    highpassCutoff.reset (steps);
    lowpassCutoff.reset (steps);
    highpassEngagement.setCurrentAndTargetValue (0.0f);
    lowpassEngagement.setCurrentAndTargetValue (0.0f);
    highpassCutoff.setCurrentAndTargetValue (lowestCutoffHz);
    lowpassCutoff.setCurrentAndTargetValue (highestCutoffHz);
    highpassCutoffFast = lowpassCutoffFast = false;
    highpassEngagementFast = lowpassEngagementFast = false;
}

bool CornerFilter::isEngagedOrRamping() const noexcept
{
    return highpassEngagement.getCurrentValue() > 0.0f || lowpassEngagement.getCurrentValue() > 0.0f
        || highpassEngagement.isSmoothing() || lowpassEngagement.isSmoothing();
}

CornerFilter::Output CornerFilter::process (float left, float right, float highpassHz, float lowpassHz,
                                            bool highpassFast, bool lowpassFast) noexcept
{
    // Each smoother's ramp length changes only when its fast flag flips, and the current value is
    // kept, so switching speed never jumps the cutoff or fade.
    if (highpassFast != highpassCutoffFast)
    {
        highpassCutoffFast = highpassFast;
        setRampLengthKeepingValue (highpassCutoff, rampSteps (highpassFast));
    }
    if (lowpassFast != lowpassCutoffFast)
    {
        lowpassCutoffFast = lowpassFast;
        setRampLengthKeepingValue (lowpassCutoff, rampSteps (lowpassFast));
    }
    if (highpassFast != highpassEngagementFast)
    {
        highpassEngagementFast = highpassFast;
        setRampLengthKeepingValue (highpassEngagement, rampSteps (highpassFast));
    }
    if (lowpassFast != lowpassEngagementFast)
    {
        lowpassEngagementFast = lowpassFast;
        setRampLengthKeepingValue (lowpassEngagement, rampSteps (lowpassFast));
    }

    // A cutoff that is not a positive finite frequency below Nyquist would break the
    // multiplicative ramp or tan(); such a control value is held at the last good target.
    const double nyquistGuard = 0.45 * rate;
    if (std::isfinite (highpassHz) && highpassHz > 0.0f)
        highpassCutoff.setTargetValue (std::min ((double) highpassHz, nyquistGuard));
    if (std::isfinite (lowpassHz) && lowpassHz > 0.0f)
        lowpassCutoff.setTargetValue (std::min ((double) lowpassHz, nyquistGuard));
    // A non-finite control compares false here, so the highpass target becomes 0 and the lowpass
    // target becomes 1; a high-pass resting at the 20 Hz floor stays disengaged.
    highpassEngagement.setTargetValue (highpassHz > 20.01 ? 1.0f : 0.0f);
    lowpassEngagement.setTargetValue (lowpassHz < 19999.0 ? 1.0f : 0.0f);

    const double fcHighpass = highpassCutoff.getNextValue();
    const double fcLowpass = lowpassCutoff.getNextValue();
    const float eHighpass = highpassEngagement.getNextValue();
    const float eLowpass = lowpassEngagement.getNextValue();

    // The smoothers have already advanced, so cutoffs keep gliding while bypassed, but the filter
    // states and g are left alone.
    if (eHighpass == 0.0f && eLowpass == 0.0f
        && ! highpassEngagement.isSmoothing() && ! lowpassEngagement.isSmoothing())
        return { left, right };

    // g steps by (target - g) / 32 and arrives after 32 samples, just as the next refresh
    // recomputes the increment; increments below 1e-17 are zeroed, so a settled g stops
    // recomputing a1.
    if (updateCountdown <= 0)
    {
        const double pi = juce::MathConstants<double>::pi;
        if (fcHighpass != lastHighpassCutoff)
        {
            lastHighpassCutoff = fcHighpass;
            gHighpassTarget = std::tan (pi * fcHighpass / rate);
        }
        if (fcLowpass != lastLowpassCutoff)
        {
            lastLowpassCutoff = fcLowpass;
            gLowpassTarget = std::tan (pi * fcLowpass / rate);
        }
        gHighpassIncrement = (gHighpassTarget - gHighpass) / (double) coefficientSpan;
        if (std::abs (gHighpassIncrement) < 1.0e-17)
            gHighpassIncrement = 0.0;
        gLowpassIncrement = (gLowpassTarget - gLowpass) / (double) coefficientSpan;
        if (std::abs (gLowpassIncrement) < 1.0e-17)
            gLowpassIncrement = 0.0;
        updateCountdown = coefficientSpan - 1;
    }
    else
    {
        --updateCountdown;
    }

    if (gHighpassIncrement != 0.0)
    {
        gHighpass += gHighpassIncrement;
        a1Highpass = coefficientA1 (gHighpass);
    }
    if (gLowpassIncrement != 0.0)
    {
        gLowpass += gLowpassIncrement;
        a1Lowpass = coefficientA1 (gLowpass);
    }

    // Zeroing non-finite input keeps a NaN or an infinity out of the double filter states, where
    // it would persist.
    const float inputs[2] = { std::isfinite (left) ? left : 0.0f, std::isfinite (right) ? right : 0.0f };
    float outputs[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        const double x = inputs[ch];
        const auto hp = runFilter (x, highpassState + 2 * ch, gHighpass, a1Highpass);
        // The high-pass is x minus the band and low outputs, and the engagement crossfades it with
        // x; at eHighpass = 0.5 the result is their average.
        const double high = x - sqrt2 * hp.band - hp.low;
        const float y = (float) (x + (high - x) * (double) eHighpass);

        const double yd = y;
        // The low-pass filters the high-pass stage's float output, so the two stages run in
        // series.
        const auto lp = runFilter (yd, lowpassState + 2 * ch, gLowpass, a1Lowpass);
        outputs[ch] = (float) (yd + (lp.low - yd) * (double) eLowpass);
    }
    return { outputs[0], outputs[1] };
}
