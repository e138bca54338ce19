/*
 * Delays the wet signal through a two-channel ring at twice the host rate, reading behind the
 * write head with linear interpolation. prepare sizes the ring, fade and glide lengths, then
 * resets. Both paths share the ring and writeIndex, and each writes a sample before reading it
 * back. process keeps one delay per call and smoothstep-crossfades from the old delay to the new
 * one. processModulated sends a target per sample through Glide's linear ramp. modulatedActive and
 * firstCall carry the read position across path switches and the first call.
 */
#include "engine/WetOffset.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

double wetOffsetMilliseconds (double offsetMs, bool sync, int division, double bpm) noexcept
{
    if (sync)
    {
        static constexpr double beats[8] { 0.0625, 0.125, 0.25, 0.5, 1.0, 2.0, 4.0, 8.0 };
        // Division 4 (one beat) at 120 BPM gives 1.0 × 60000 / 120 = 500 ms. Division 7 at 20 BPM
        // gives 8 × 60000 / 20 = 24000 ms, the longest offset the ring is sized for. A division
        // outside 0..7 clamps, so 9 behaves as 7.
        return beats[std::clamp (division, 0, 7)] * 60000.0 / std::clamp (bpm, 20.0, 999.0);
    }

    // Negative offsets become 0. A NaN passes std::clamp unchanged, and clampDelay later reads it
    // as no offset.
    return std::clamp (offsetMs, 0.0, 5000.0);
}

//==============================================================================
void WetOffset::Glide::snapTo (double value) noexcept
{
    // Ends any ramp in progress, so next() returns value from its very next call.
    current = target = value;
    stepsLeft = 0;
    step = 0.0;
}

void WetOffset::Glide::setTarget (double value) noexcept
{
    // A tiny relative difference is rounding, not a new target; it must not restart the ramp.
    const bool differs = std::isfinite (value) && std::isfinite (target)
                             ? std::abs (value - target) > DBL_MIN
                                   && std::abs (value - target) > std::max (std::abs (value), std::abs (target)) * DBL_EPSILON
                             : value != target;
    // With target 1000 and value 1000 + 1e-13, the gap is below 1000 × DBL_EPSILON ≈ 2.2e-13, so
    // the ramp keeps running untouched.
    if (! differs)
        return;

    target = value;

    // A rate under 1000 Hz makes stepCount 0, and the glide then jumps straight to the target.
    if (stepCount <= 0)
    {
        current = value;
        stepsLeft = 0;
        return;
    }

    stepsLeft = stepCount;
    // The step starts from where the ramp stands now, so retargeting mid-ramp never jumps. At 96
    // samples with current 0 and target 960, each step is 10. When the target changes every
    // sample, each next() covers 1/stepCount of the gap that remains.
    step = (target - current) / (double) stepCount;
}

double WetOffset::Glide::next() noexcept
{
    if (stepsLeft <= 0)
        return target;

    // The last step lands exactly on target, so accumulated rounding in step never remains.
    if (--stepsLeft == 0)
        current = target;
    else
        current += step;

    return current;
}

//==============================================================================
void WetOffset::prepare (double hostSampleRate)
{
    // Every length below is in chain samples: a 48 kHz host gives 96000.
    rate = 2.0 * hostSampleRate;
    // 24 s is the longest synced offset: 2 bars (8 beats) at 20 BPM.
    ringLength = (int) std::ceil (24.0 * rate) + 4;
    ring.setSize (2, ringLength, false, false, false);
    // 40 ms is 3840 samples at 96000. The floor of 1 keeps the fade division in process away from
    // zero.
    fadeLength = std::max (1, (int) std::floor (0.04 * rate));
    // 1 ms is 96 steps at 96000.
    glide.stepCount = (int) std::floor (0.001 * rate);
    reset();
}

void WetOffset::reset() noexcept
{
    ring.clear();
    writeIndex = 0;
    fadeRemaining = 0;
    previousDelay = currentDelay = requestedDelay = 0.0;
    firstCall = true;
    modulatedActive = false;
    glide.snapTo (0.0);
}

double WetOffset::clampDelay (double offsetMs) const noexcept
{
    // 500 ms at 96000 gives 48000 samples.
    const double d = offsetMs * rate * 0.001;

    // Not-a-number reads as no offset; +infinity as the longest reach.
    if (! (d > 0.0))
        return 0.0;

    // The cap of ringLength - 3 keeps the read position and its interpolation neighbour on samples
    // that are not yet overwritten.
    return std::min (d, (double) (ringLength - 3));
}

float WetOffset::read (int channel, double delay) const noexcept
{
    const float* data = ring.getReadPointer (channel);
    // writeIndex already holds the sample written this step, so a delay of 0 returns the input
    // itself.
    double r = (double) writeIndex - delay;

    // Delay is at most ringLength - 3, so one wrap is always enough.
    while (r < 0.0)
        r += (double) ringLength;

    const double whole = std::floor (r);
    const double f = r - whole;
    int index = (int) whole;

    // r just below 0 plus L can round up to exactly L.
    if (index >= ringLength)
        index -= ringLength;

    // A whole-sample delay skips interpolation, so an offset of 0 passes samples through
    // bit-exact.
    if (f == 0.0)
        return data[index];

    const int nextIndex = index + 1 == ringLength ? 0 : index + 1;
    // r = 10.25 gives 0.75 × data[10] + 0.25 × data[11].
    return (float) ((1.0 - f) * (double) data[index] + f * (double) data[nextIndex]);
}

void WetOffset::process (juce::AudioBuffer<float>& wet, int n, double offsetMs) noexcept
{
    jassert (ringLength > 0 && n <= wet.getNumSamples());

    // Coming back from the modulated path, the glide's position becomes both delays, so the read
    // point does not jump.
    if (modulatedActive)
    {
        previousDelay = currentDelay = glide.current;
        fadeRemaining = 0;
        modulatedActive = false;
    }

    const double d = clampDelay (offsetMs);
    requestedDelay = d;

    // With no earlier delay, a crossfade would start from 0, so the first offset applies at once.
    if (firstCall)
    {
        previousDelay = currentDelay = d;
        firstCall = false;
    }

    // This check runs once per call and only while no fade is running. A change that arrives
    // mid-fade is picked up by a later call.
    if (fadeRemaining == 0 && std::abs (d - currentDelay) > 0.01)
    {
        fadeRemaining = fadeLength;
        previousDelay = currentDelay;
        currentDelay = d;
    }

    // A mono wet buffer processes channel 0 only, and ring channel 1 is then left untouched.
    const int numChannels = std::min (2, wet.getNumChannels());
    float* const* channels = wet.getArrayOfWritePointers();
    float* const ringChannels[2] { ring.getWritePointer (0), ring.getWritePointer (1) };

    for (int i = 0; i < n; ++i)
    {
        if (fadeRemaining > 0)
        {
            // b rises from 0. With fadeLength 3840 and 1920 samples left, b = 0.5 and g = 0.5, an
            // equal mix. The first sample is all previousDelay.
            const double b = 1.0 - (double) fadeRemaining / (double) fadeLength;
            const double g = b * b * (3.0 - 2.0 * b);

            for (int ch = 0; ch < numChannels; ++ch)
            {
                // Writing before reading lets a delay of 0 return this same sample.
                ringChannels[ch][writeIndex] = channels[ch][i];
                channels[ch][i] = (float) (g * (double) read (ch, currentDelay)
                                           + (1.0 - g) * (double) read (ch, previousDelay));
            }

            // Once the fade ends both delays agree, so the next change fades from the delay that
            // is now heard.
            if (--fadeRemaining == 0)
                previousDelay = currentDelay;
        }
        else
        {
            for (int ch = 0; ch < numChannels; ++ch)
            {
                ringChannels[ch][writeIndex] = channels[ch][i];
                channels[ch][i] = read (ch, currentDelay);
            }
        }

        writeIndex = writeIndex + 1 == ringLength ? 0 : writeIndex + 1;
    }
}

void WetOffset::processModulated (juce::AudioBuffer<float>& wet, int n, const double* offsetsMs) noexcept
{
    jassert (ringLength > 0 && n <= wet.getNumSamples());

    // Returns before offsetsMs[0] is read when there is nothing to process.
    if (n <= 0)
        return;

    if (! modulatedActive)
    {
        // The first call ever starts at its own first offset. Otherwise the glide starts from the
        // steady path's currentDelay.
        glide.snapTo (firstCall ? clampDelay (offsetsMs[0]) : currentDelay);
        modulatedActive = true;
        firstCall = false;
        // Any crossfade of the steady path is dropped; the glide takes over the reading.
        fadeRemaining = 0;
    }

    const int numChannels = std::min (2, wet.getNumChannels());
    float* const* channels = wet.getArrayOfWritePointers();
    float* const ringChannels[2] { ring.getWritePointer (0), ring.getWritePointer (1) };

    for (int i = 0; i < n; ++i)
    {
        // The glide restarts only when the target really differs, so a held value lets a running
        // ramp finish.
        glide.setTarget (clampDelay (offsetsMs[i]));
        const double delay = glide.next();

        for (int ch = 0; ch < numChannels; ++ch)
        {
            ringChannels[ch][writeIndex] = channels[ch][i];
            channels[ch][i] = read (ch, delay);
        }

        writeIndex = writeIndex + 1 == ringLength ? 0 : writeIndex + 1;
    }
}
