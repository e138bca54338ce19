/*
 * Tracks decaying and held peaks per channel and one clip flag on the audio thread, and copies
 * them into atomics that getSnapshot reads. prepare derives the decay factor and 2 s hold length
 * from the sample rate before any pushSample; pushSample feeds each channel through pushChannel,
 * times the clip hold and publishes peaks every 64th call.
 */
#include "core/LevelMeter.h"

#include <algorithm>
#include <cmath>

void LevelMeter::prepare (double newSampleRate) noexcept
{
    // NaN fails the comparison; an infinite rate would make the hold time overflow.
    sampleRate = (newSampleRate >= 8000.0 && std::isfinite (newSampleRate)) ? newSampleRate : 8000.0;
    // Per-sample factor that divides a level by e over 0.3 s; at 48 kHz the exponent is -1/14400.
    decay = (float) std::exp (-1.0 / (0.3 * sampleRate));
    // At 48 kHz this is 96,000 samples.
    holdSamples = (std::int64_t) (2.0 * sampleRate);
    publishCounter = 0;
    clipCountdown = 0;

    for (int c = 0; c < 2; ++c)
    {
        peak[c] = 0.0f;
        held[c] = 0.0f;
        holdCountdown[c] = 0;
        publishedPeak[c].store (0.0f, std::memory_order_relaxed);
        publishedHeld[c].store (0.0f, std::memory_order_relaxed);
    }

    clip.store (false, std::memory_order_relaxed);
}

void LevelMeter::pushChannel (int c, float a) noexcept
{
    peak[c] = std::max (decay * peak[c], a);

    // An equal magnitude also restarts the hold.
    if (a >= held[c])
    {
        held[c] = a;
        holdCountdown[c] = holdSamples;
    }
    else if (holdCountdown[c] > 0)
    {
        --holdCountdown[c];
    }
    else
    {
        // Once the hold runs out it decays, but never below the current sample.
        held[c] = std::max (decay * held[c], a);
    }
}

void LevelMeter::pushSample (float left, float right) noexcept
{
    const float a = std::isfinite (left) ? std::abs (left) : 0.0f;
    const float b = std::isfinite (right) ? std::abs (right) : 0.0f;

    pushChannel (0, a);
    pushChannel (1, b);

    if (a >= 1.0f || b >= 1.0f)
    {
        clipCountdown = holdSamples;

        // Only this thread writes the flag, so a relaxed load tells whether a store is needed.
        if (! clip.load (std::memory_order_relaxed))
            clip.store (true, std::memory_order_relaxed);
    }
    else if (clipCountdown > 0)
    {
        // Cleared only on the step from 1 to 0, so a full 2 s passes with no sample at or above 1.
        if (--clipCountdown == 0)
            clip.store (false, std::memory_order_relaxed);
    }

    if (++publishCounter >= publishInterval)
    {
        publishCounter = 0;

        for (int c = 0; c < 2; ++c)
        {
            publishedPeak[c].store (peak[c], std::memory_order_relaxed);
            publishedHeld[c].store (held[c], std::memory_order_relaxed);
        }
    }
}

LevelMeter::Snapshot LevelMeter::getSnapshot() const noexcept
{
    Snapshot s;
    // Separate loads, so one snapshot may mix values from two publications.
    s.peakLeft = publishedPeak[0].load (std::memory_order_relaxed);
    s.peakRight = publishedPeak[1].load (std::memory_order_relaxed);
    s.heldLeft = publishedHeld[0].load (std::memory_order_relaxed);
    s.heldRight = publishedHeld[1].load (std::memory_order_relaxed);
    s.clip = clip.load (std::memory_order_relaxed);
    return s;
}
