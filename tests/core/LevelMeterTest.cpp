#include "core/LevelMeter.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    // Pushes silence until the clip flag goes off; returns how many samples that took, or -1.
    int samplesUntilClipClears (LevelMeter& meter, int limit)
    {
        for (int n = 1; n <= limit; ++n)
        {
            meter.pushSample (0.0f, 0.0f);
            if (! meter.getSnapshot().clip)
                return n;
        }
        return -1;
    }
}

TEST (LevelMeter, ClipThresholdAndNonFiniteSamples)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case { float left; float right; bool clips; const char* why; };
    const Case cases[] = {
        { 1.0f, 0.0f, true, "exactly full scale clips" },
        { 0.0f, -1.0f, true, "negative full scale on the right clips" },
        { 0.999f, 0.999f, false, "just below full scale" },
        { nan, 0.5f, false, "NaN counts as silence" },
        { inf, -inf, false, "infinities count as silence" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        LevelMeter meter;
        meter.prepare (48000.0);
        meter.pushSample (c.left, c.right);
        EXPECT_EQ (meter.getSnapshot().clip, c.clips);

        for (int i = 0; i < 63; ++i)
            meter.pushSample (0.0f, 0.0f);
        const auto s = meter.getSnapshot();
        EXPECT_TRUE (std::isfinite (s.peakLeft) && std::isfinite (s.peakRight));
        EXPECT_TRUE (std::isfinite (s.heldLeft) && std::isfinite (s.heldRight));
    }
}

namespace
{
    // The published held peak of the left channel after a full-scale sample followed by exactly
    // `silent` samples of silence. Leading silence puts the last call on a publication.
    float heldAfter (double rate, int silent)
    {
        LevelMeter meter;
        meter.prepare (rate);
        const int lead = (64 - (silent + 1) % 64) % 64;
        for (int i = 0; i < lead; ++i)
            meter.pushSample (0.0f, 0.0f);
        meter.pushSample (1.0f, 0.0f);
        for (int i = 0; i < silent; ++i)
            meter.pushSample (0.0f, 0.0f);
        return meter.getSnapshot().heldLeft;
    }
}

TEST (LevelMeter, HoldAndClipLastTwoSeconds)
{
    struct Case { double rate; int hold; double effectiveRate; };
    const Case cases[] = { { 48000.0, 96000, 48000.0 }, { 4000.0, 16000, 8000.0 },
                           { std::numeric_limits<double>::quiet_NaN(), 16000, 8000.0 },
                           { std::numeric_limits<double>::infinity(), 16000, 8000.0 }, { 44100.0, 88200, 44100.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate);
        LevelMeter meter;
        meter.prepare (c.rate);
        EXPECT_DOUBLE_EQ (meter.getSampleRate(), c.effectiveRate);
        meter.pushSample (1.0f, 0.25f);

        // The clip flag clears on the hold-th sample of silence after the clipping sample.
        EXPECT_EQ (samplesUntilClipClears (meter, c.hold + 10), c.hold);

        // The held peak stays for `hold` silent samples and decays from the next one.
        const float decay = (float) std::exp (-1.0 / (0.3 * c.effectiveRate));
        EXPECT_EQ (heldAfter (c.rate, 63), 1.0f);
        EXPECT_EQ (heldAfter (c.rate, c.hold), 1.0f);
        EXPECT_EQ (heldAfter (c.rate, c.hold + 1), decay);
        EXPECT_EQ (heldAfter (c.rate, c.hold + 2), decay * decay);
    }
}

TEST (LevelMeter, PeakDecaysByAFactorEEveryThreeTenthsOfASecond)
{
    LevelMeter meter;
    meter.prepare (48000.0);
    meter.pushSample (0.8f, 0.0f);
    for (int i = 1; i < 14400; ++i)   // 0.3 s after the peak lands on call 14,401 -> publish at 14,400
        meter.pushSample (0.0f, 0.0f);

    // 14,399 float products of the decay against the exact law: relative round-off ~ 1e-3 at
    // worst (one rounding per product), far below the e-fold being checked.
    EXPECT_NEAR (meter.getSnapshot().peakLeft, 0.8 * std::exp (-14399.0 / 14400.0), 1.0e-3);
    EXPECT_EQ (meter.getSnapshot().peakRight, 0.0f);
}

TEST (LevelMeter, PublishesEverySixtyFourthSample)
{
    LevelMeter meter;
    meter.prepare (48000.0);

    for (int i = 0; i < 63; ++i)
    {
        meter.pushSample (0.5f, -0.75f);
        const auto s = meter.getSnapshot();
        ASSERT_EQ (s.peakLeft, 0.0f) << i;
        ASSERT_EQ (s.heldRight, 0.0f) << i;
    }

    meter.pushSample (0.5f, -0.75f);
    auto s = meter.getSnapshot();
    EXPECT_EQ (s.peakLeft, 0.5f);
    EXPECT_EQ (s.peakRight, 0.75f);
    EXPECT_EQ (s.heldLeft, 0.5f);
    EXPECT_EQ (s.heldRight, 0.75f);
    EXPECT_FALSE (s.clip);

    meter.prepare (48000.0);
    s = meter.getSnapshot();
    EXPECT_EQ (s.peakLeft, 0.0f);
    EXPECT_EQ (s.heldRight, 0.0f);
    EXPECT_DOUBLE_EQ (meter.getSampleRate(), 48000.0);
}

TEST (LevelMeter, PushingNeverAllocates)
{
    LevelMeter meter;
    meter.prepare (48000.0);
    int calls = 0;
    {
        kestrimon::test::ScopedAllocationCounter counter;
        for (int i = 0; i < 10000; ++i)
            meter.pushSample ((float) (i % 7) * 0.2f, -(float) (i % 5) * 0.3f);
        calls = counter.allocations() + counter.deallocations();
    }
    EXPECT_EQ (calls, 0);
}
