/*
 * Checks PeakLimiter, a stereo limiter whose output is the input delayed by the hold, scaled by a
 * gain that never lets a sample exceed magnitude 1. The hold is 2 ms rounded up. Quiet input
 * passes unchanged at unity gain, a single peak is scaled to exactly 1 and then released with a 60
 * ms time constant, and process and reset must not allocate.
 */
#include "engine/PeakLimiter.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

TEST (PeakLimiter, HoldIsTwoMillisecondsRoundedUp)
{
    struct Case
    {
        double rate;
        int hold;
    };

    // 44100 Hz gives 88.2 samples, rounded up to 89; 100 Hz gives 0.2, rounded up to 1.
    for (const Case c : { Case { 48000.0, 96 }, Case { 44100.0, 89 }, Case { 96000.0, 192 },
                          Case { 8000.0, 16 }, Case { 100.0, 1 } })
    {
        PeakLimiter limiter;
        limiter.prepare (c.rate);
        EXPECT_EQ (limiter.getHold(), c.hold) << c.rate;
    }
}

TEST (PeakLimiter, QuietInputPassesDelayedAndUnchanged)
{
    PeakLimiter limiter;
    limiter.prepare (48000.0);
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    std::vector<float> l (4000), r (4000);

    for (size_t n = 0; n < l.size(); ++n)
    {
        l[n] = d (rng);
        // Right-channel samples of exactly 1.0 must leave the gain at 1, so a peak equal to 1
        // causes no reduction.
        r[n] = n % 500 == 0 ? 1.0f : d (rng) * 0.5f;
    }

    for (size_t n = 0; n < l.size(); ++n)
    {
        const auto out = limiter.process (l[n], r[n]);
        // The delay is the 96-sample hold at 48 kHz; before it fills, the output is zero.
        const float expectedL = n >= 96 ? l[n - 96] : 0.0f;
        const float expectedR = n >= 96 ? r[n - 96] : 0.0f;
        ASSERT_EQ (out.left, expectedL) << n;
        ASSERT_EQ (out.right, expectedR) << n;
        ASSERT_EQ (limiter.getGain(), 1.0f);
    }
}

TEST (PeakLimiter, SinglePeakLeavesAtExactlyOne)
{
    PeakLimiter limiter;
    limiter.prepare (48000.0);
    const int hold = limiter.getHold();

    // Zero samples first, so the delay line and gain start out settled.
    for (int n = 0; n < 1000; ++n)
        limiter.process (0.0f, 0.0f);

    float gainAtPeak = 0.0f;
    float lastGain = 0.0f;

    for (int n = 0; n <= hold + 48000; ++n)
    {
        // A peak of 2 needs a reduction to 0.5 to leave at exactly 1.
        const auto out = limiter.process (n == 0 ? 2.0f : 0.0f, 0.0f);

        // The peak leaves the delay after exactly hold samples.
        if (n == hold)
        {
            // The averaged reduction is exactly 0.5 here: 96 values of 0.5 summed in double.
            EXPECT_EQ (out.left, 1.0f);
            gainAtPeak = limiter.getGain();
        }
        else
        {
            ASSERT_EQ (out.left, 0.0f) << n;
        }

        lastGain = limiter.getGain();

        // The gain comes back with the 60 ms release: 60 ms on, the held reduction is 0.5 / e,
        // a gain of about 0.82.
        if (n == hold + 2880)
        {
            EXPECT_GT (limiter.getGain(), 0.6f);
        }
    }

    EXPECT_EQ (gainAtPeak, 0.5f);
    // One second later the release (time constant 60 ms) has all but finished.
    EXPECT_GT (lastGain, 0.9999f);
}

TEST (PeakLimiter, NoOutputAboveOneWhateverTheInput)
{
    PeakLimiter limiter;
    limiter.prepare (44100.0);
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    std::uniform_int_distribution<int> burst (0, 200);
    float largest = 0.0f;

    for (int n = 0; n < 200000; ++n)
    {
        // Noise whose level jumps between -40 dB and +60 dB, with single-sample spikes.
        const float level = std::pow (10.0f, (float) ((n / 2000) % 6) - 2.0f);
        float l = d (rng) * level, r = d (rng) * level;

        // About one sample in 201 becomes a left spike of 1e4, far above any noise level.
        if (burst (rng) == 0)
            l = 1.0e4f;

        const auto out = limiter.process (l, r);
        largest = std::max ({ largest, std::abs (out.left), std::abs (out.right) });
        ASSERT_GE (limiter.getGain(), 0.0f);
        ASSERT_LE (limiter.getGain(), 1.0f);
    }

    EXPECT_LE (largest, 1.0f);
    EXPECT_GT (largest, 0.9f); // the limiter was really exercised
}

TEST (PeakLimiter, NoAllocation)
{
    PeakLimiter limiter;
    limiter.prepare (48000.0);
    float acc = 0.0f;
    int allocations = -1;

    {
        kestrimon::test::ScopedAllocationCounter counter;

        for (int n = 0; n < 10000; ++n)
            acc += limiter.process (3.0f * std::sin (n * 0.01f), 0.0f).left;

        // Reset is called inside the counted scope, so it must not allocate either.
        limiter.reset();
        allocations = counter.allocations() + counter.deallocations();
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_TRUE (std::isfinite (acc));
}
