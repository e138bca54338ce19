/*
 * Records stereo input into a ring all the time and, when freeze engages, plays the captured ring
 * back as a loop. The loop's tail is crossfaded into its head, its level is scaled to the input's
 * recent level, and its decay is reshaped when the decay changes; once the stretch changes it is
 * read by four overlapping grain heads at the stretched speed. The write ring and the frozen ring
 * swap roles at each engage. prepare sets the rate, sizes and ramps and must run before process. A
 * smoothed mix fades between the dry signal and the loop, and frozen clears only after that mix
 * has ramped back to 0.
 */
#include "engine/TailFreeze.h"
#include "core/Maths.h"

#include "engine/SmootherRamp.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double freezeNepersPer60dB = 6.907755;   // 60 dB in nepers: the decay law's exponent scale
// Double, so that floor(seconds * rate) is 1,920 at 48 kHz and not 1,919 (0.04f is a hair
// below 0.04).
constexpr double fastFreezeRampSeconds = 0.001;
constexpr double slowFreezeRampSeconds = 0.04;

using kestrimon::maths::finiteOrZero;
} // namespace

TailFreeze::TailFreeze() = default;

int TailFreeze::rampSteps (double seconds) const noexcept
{
    return (int) std::floor (seconds * rate);
}

int TailFreeze::getCrossfadeLength() const noexcept
{
    // The crossfade is at most a quarter of the capture. For example, a full 36,000-sample capture
    // at 48 kHz gets 2,400 samples, while a 4,800-sample capture gets 1,200.
    return std::min (capturedLength / 4, fadeLength);
}

int TailFreeze::getLoopPeriod() const noexcept
{
    // The floor of 1 keeps the modulo and the wrap from dividing by zero.
    return std::max (capturedLength - getCrossfadeLength(), 1);
}

float TailFreeze::computeLevelRatio (double follower, double energy, int fillCount) noexcept
{
    // Both energies are sums of squares over both channels, so the square root gives an amplitude
    // ratio. An empty ring has a mean of 0, which the 1e-20 floor keeps finite; the result is
    // clamped to 0.25..4.
    const double ringMean = fillCount > 0 ? energy / (double) fillCount : 0.0;
    const double ratio = std::sqrt (follower / std::max (ringMean, 1.0e-20));
    return (float) std::clamp (ratio, 0.25, 4.0);
}

void TailFreeze::prepare (double newRate)
{
    jassert (newRate > 0.0);
    rate = newRate;
    stretchFastFlag = decayFastFlag = false;
    // At 48 kHz this gives a ring of 36,000 samples, a fade of 2,400, a hop of 768 and a grain
    // period of 3,072.
    ringLength = std::max (128, (int) (0.75 * rate));
    fadeLength = std::max (16, (int) (0.05 * rate));
    hop = std::max (16, (int) (0.016 * rate));
    grainPeriod = 4 * hop;

    const int steps = rampSteps (slowFreezeRampSeconds);
    speed.reset (steps);
    speed.setCurrentAndTargetValue (1.0);
    decayDifference.reset (steps);
    decayDifference.setCurrentAndTargetValue (0.0f);
    mix.reset (steps);
    mix.setCurrentAndTargetValue (0.0f);
    mixRampTime = slowFreezeRampSeconds;

    // fadeLength + 1 entries running from 0 to 1, so the interpolation's i0 + 1 never passes the
    // end.
    fadeTable.resize ((size_t) fadeLength + 1);
    for (int i = 0; i <= fadeLength; ++i)
        fadeTable[(size_t) i] = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * i / fadeLength));

    ringEnergy = 0.0;
    inputFollower = 0.0;
    // One-pole smoothing with a 50 ms time constant.
    followerCoefficient = 1.0 - std::exp (-1.0 / (0.05 * rate));
    levelRatio = 1.0f;
    // Swapping in a fresh buffer leaves the new ring as untouched zero pages; the old one goes out
    // with fresh.
    FreshZeroVector<float> fresh ((size_t) 4 * (size_t) ringLength);   // zeros, not written
    ringMemory.swap (fresh);
    writeRing = 0;
    frozenRing = 1;
    writePosition = fill = capturedLength = loopStart = loopPosition = 0;
    frozen = false;
    granularStarted = false;
    readPhase = 0.0;
}

void TailFreeze::makeResident (bool zerosOnly) const noexcept
{
    populateFreshZero (ringMemory, zerosOnly);
}

void TailFreeze::engage (const float* stretch, const float* decay) noexcept
{
    // Measured before the swap, on the ring that is about to be frozen.
    levelRatio = computeLevelRatio (inputFollower, ringEnergy, fill);
    std::swap (writeRing, frozenRing);
    // Once the ring has wrapped, writePosition points at its oldest sample.
    loopStart = fill == ringLength ? writePosition : 0;   // a full ring starts at its oldest sample
    capturedLength = fill;
    // The new write ring counts from empty, so record subtracts overwritten energy only after it
    // wraps again.
    loopPosition = writePosition = fill = 0;
    ringEnergy = 0.0;
    frozen = true;
    granularStarted = false;
    // These are the references: later, speed is stretchAtFreeze / stretch and the decay change is
    // measured against 1 / decayAtFreeze.
    stretchAtFreeze = stretch != nullptr ? stretch[0] : 1.0f;
    decayAtFreeze = decay != nullptr ? decay[0] : 3.0f;
    readPhase = 0.0;
    speed.setCurrentAndTargetValue (1.0);
    decayDifference.setCurrentAndTargetValue (0.0f);
    // All four heads start at loop position 0, a hop apart in their window phase.
    for (int k = 0; k < numHeads; ++k)
    {
        // The counters are spaced by a quarter of the grain period, so the four raised-cosine
        // windows overlap evenly. The offsets cancel the counters, so every head reads loop
        // position 0.
        headCounters[(size_t) k] = k * hop;
        headOffsets[(size_t) k] = -(double) (k * hop);
    }
}

void TailFreeze::process (juce::AudioBuffer<float>& buffer, int numSamples, bool freezeOn,
                          const float* stretch, const float* decay, const float* release,
                          bool stretchFast, bool decayFast) noexcept
{
    jassert (buffer.getNumChannels() >= 2 && numSamples <= buffer.getNumSamples());
    // ringLength is 0 until prepare has run.
    if (ringLength <= 0 || buffer.getNumChannels() < 2 || numSamples <= 0)
        return;

    if (stretchFast != stretchFastFlag)
    {
        stretchFastFlag = stretchFast;
        setRampLengthKeepingValue (speed, rampSteps (stretchFast ? fastFreezeRampSeconds : slowFreezeRampSeconds));
    }
    if (decayFast != decayFastFlag)
    {
        decayFastFlag = decayFast;
        setRampLengthKeepingValue (decayDifference, rampSteps (decayFast ? fastFreezeRampSeconds : slowFreezeRampSeconds));
    }

    // Engaging needs at least two fade lengths captured, which is 4,800 samples at 48 kHz.
    if (freezeOn && ! frozen && fill >= 2 * fadeLength)
        engage (stretch, decay);

    // Engaging always ramps over 40 ms; release ramps over the release time in seconds, never less
    // than 40 ms.
    const double rampTime = freezeOn ? slowFreezeRampSeconds
                                     : (release != nullptr ? std::max ((double) release[0], slowFreezeRampSeconds) : slowFreezeRampSeconds);
    if (rampTime != mixRampTime)
    {
        mixRampTime = rampTime;
        setRampLengthKeepingValue (mix, rampSteps (rampTime));
    }
    // The target stays at 0 until freeze has actually engaged, so a freeze pressed on a short
    // capture passes the dry signal through.
    mix.setTargetValue (freezeOn && frozen ? 1.0f : 0.0f);

    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);
    float* const writeData[2] = { ringChannel (writeRing, 0), ringChannel (writeRing, 1) };
    const float* const frozenData[2] = { ringChannel (frozenRing, 0), ringChannel (frozenRing, 1) };

    const auto record = [&] (float l, float r) noexcept
    {
        const float in[2] = { l, r };
        for (int ch = 0; ch < 2; ++ch)
        {
            float& slot = writeData[ch][writePosition];
            // Once the ring is full, the overwritten sample's energy is taken off, so ringEnergy
            // stays the sum over the ring's contents.
            if (fill == ringLength)
                ringEnergy -= (double) slot * (double) slot;
            ringEnergy += (double) in[ch] * (double) in[ch];
            slot = in[ch];
        }
        if (++writePosition >= ringLength)
            writePosition = 0;
        fill = std::min (fill + 1, ringLength);
        inputFollower += ((double) l * l + (double) r * r - inputFollower) * followerCoefficient;
    };

    // Not frozen: only sanitise and record.
    if (! frozen && ! freezeOn)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            left[i] = finiteOrZero (left[i]);
            right[i] = finiteOrZero (right[i]);
            record (left[i], right[i]);
        }
        return;
    }

    const int crossfade = getCrossfadeLength();
    const int period = getLoopPeriod();
    const double periodD = (double) period;
    const double gainScale = freezeNepersPer60dB / rate;

    // The loop sample at loop position q of channel ch: the first F samples crossfade from the
    // F samples after the loop period (the capture's end) into the capture's beginning.
    const auto loopValue = [&] (int ch, double q, float wd) noexcept
    {
        const auto gain = [&] (double p) noexcept
        {
            // 1 at p = 0, then falling for a shorter decay or rising toward 2 for a longer one.
            // For example, with a decay of 3 s at freeze and 1.5 s now, wd = 0.333, and one second
            // in the gain is 2 / (1 + e^2.30), about 0.18.
            return wd == 0.0f ? 1.0 : 2.0 / (1.0 + std::exp ((double) wd * p * gainScale));
        };
        const int n = (int) q;
        const int a = (loopStart + n) % ringLength;
        if (n >= crossfade)
            return (double) frozenData[ch][a] * gain (q);

        // b lies one period later, in the capture's tail, so its gain is taken periodD further in.
        // At n = 0 the output is all b, the sample that follows the one played at period - 1, so
        // the wrap is continuous.
        const int b = (a + period) % ringLength;
        // Maps n in 0..crossfade onto the fade table and interpolates linearly.
        const double position = (double) fadeLength * (double) n / (double) crossfade;
        const int i0 = (int) position;
        const double frac = position - (double) i0;
        const double c0 = fadeTable[(size_t) i0];
        const double c = c0 + ((double) fadeTable[(size_t) std::min (i0 + 1, fadeLength)] - c0) * frac;
        return c * (double) frozenData[ch][a] * gain (q)
             + (1.0 - c) * (double) frozenData[ch][b] * gain (periodD + q);
    };

    const auto wrap = [periodD] (double q) noexcept { return q - std::floor (q / periodD) * periodD; };

    for (int i = 0; i < numSamples; ++i)
    {
        const float m = mix.getNextValue();

        // For example, freezing at a stretch of 1 and then moving to 2 reads at half speed.
        double speedTarget = stretch != nullptr ? std::clamp ((double) stretchAtFreeze / (double) stretch[i], 0.01, 100.0)
                                                : 1.0;
        if (! std::isfinite (speedTarget))
            speedTarget = 1.0;
        speed.setTargetValue (speedTarget);
        const double u = speed.getNextValue();

        // The 0.15 s floor bounds how fast the reshaped decay can get.
        float decayTarget = 1.0f / std::max (decay != nullptr ? decay[i] : decayAtFreeze, 0.15f) - 1.0f / decayAtFreeze;
        if (! std::isfinite (decayTarget))
            decayTarget = 0.0f;
        decayDifference.setTargetValue (decayTarget);
        const float wd = decayDifference.getNextValue();

        // Once the speed has left 1, granularStarted keeps the heads in use, so playback does not
        // jump back to loopPosition.
        const bool granular = std::abs (u - 1.0) > 1.0e-5 || speed.isSmoothing();
        const bool useHeads = granular || granularStarted;

        double weights[numHeads] {};
        double weightSum = 0.0;
        if (useHeads)
        {
            for (int k = 0; k < numHeads; ++k)
            {
                // Each head gets a raised-cosine weight over its own grain, normalised by
                // weightSum; the 1e-4 floor guards the division.
                weights[k] = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi
                                                   * headCounters[(size_t) k] / (double) grainPeriod);
                weightSum += weights[k];
            }
        }
        const double weightDivisor = std::max (weightSum, 1.0e-4);

        const float in[2] = { finiteOrZero (left[i]), finiteOrZero (right[i]) };
        // Recording goes on while frozen, so the next engage captures recent input.
        record (in[0], in[1]);

        float out[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            double loop = 0.0;
            if (frozen)
            {
                if (useHeads)
                {
                    for (int k = 0; k < numHeads; ++k)
                        loop += loopValue (ch, wrap (headCounters[(size_t) k] + headOffsets[(size_t) k]), wd)
                              * weights[k] / weightDivisor;
                }
                else
                {
                    loop = loopValue (ch, wrap ((double) loopPosition), wd);
                }
                loop *= (double) levelRatio;
            }
            out[ch] = in[ch] + ((float) loop - in[ch]) * m;
        }
        left[i] = out[0];
        right[i] = out[1];

        granularStarted = granularStarted || granular;

        // A head whose grain ends restarts at weight 0 from the rounded read phase. Within a grain
        // each head reads at unit rate, while the grain starts advance at speed u.
        readPhase += u;
        if (readPhase >= periodD)
            readPhase -= periodD;

        for (int k = 0; k < numHeads; ++k)
        {
            if (++headCounters[(size_t) k] >= grainPeriod)
            {
                headCounters[(size_t) k] = 0;
                headOffsets[(size_t) k] = std::round (readPhase);
            }
        }

        // loopPosition is read only on the path without heads.
        if (frozen && ++loopPosition >= period)
            loopPosition = 0;
    }

    // frozen clears only once freeze is off and the mix has fully reached 0, so the release tail
    // plays out.
    if (! freezeOn && ! mix.isSmoothing() && mix.getCurrentValue() == 0.0f)
        frozen = false;
}
