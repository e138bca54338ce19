#include "engine/WetOffset.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace wet_offset_test
{

namespace
{
// The whole input history of one run; reads it at a fractional delay the plain way.
struct History
{
    std::vector<float> channel[2];

    double read (int ch, long n, double delay) const
    {
        const double position = (double) n - delay;
        const long i = (long) std::floor (position);
        const double f = position - (double) i;
        auto at = [&] (long k) { return k < 0 ? 0.0 : (double) channel[ch][(size_t) k]; };
        return (1.0 - f) * at (i) + f * at (i + 1);
    }
};

std::vector<float> noise (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    std::vector<float> v (n);

    for (auto& x : v)
        x = d (rng);

    return v;
}

double smoothstep (double b) { return b * b * (3.0 - 2.0 * b); }

// Runs blocks of `block` samples of two noise channels through the offset; `call` chooses the
// path and offset for the block starting at sample `start`. Returns the output per channel.
struct OffsetRun
{
    History in;
    std::vector<float> out[2];

    OffsetRun (WetOffset& offset, size_t total, int block, const std::function<void (WetOffset&, juce::AudioBuffer<float>&, int, long)>& call)
    {
        in.channel[0] = noise (total, 21);
        in.channel[1] = noise (total, 22);
        out[0].resize (total);
        out[1].resize (total);
        juce::AudioBuffer<float> buffer (2, block);

        for (size_t start = 0; start < total; start += (size_t) block)
        {
            const int n = (int) std::min ((size_t) block, total - start);

            for (int ch = 0; ch < 2; ++ch)
                std::copy_n (in.channel[ch].data() + start, n, buffer.getWritePointer (ch));

            call (offset, buffer, n, (long) start);

            for (int ch = 0; ch < 2; ++ch)
                std::copy_n (buffer.getReadPointer (ch), n, out[ch].data() + start);
        }
    }
};
} // namespace

TEST (WetOffset, OffsetMilliseconds)
{
    struct Case
    {
        double ms;
        bool sync;
        int division;
        double bpm, expected;
    };

    const Case cases[] {
        { 0.0, false, 0, 120.0, 0.0 },
        { 250.0, false, 7, 120.0, 250.0 },
        { -3.0, false, 0, 120.0, 0.0 },
        { 9000.0, false, 0, 120.0, 5000.0 },
        { 0.0, true, 7, 20.0, 24000.0 },    // 2 bars at 20 BPM: the longest offset
        { 0.0, true, 7, 5.0, 24000.0 },     // tempo clamped to 20 first
        { 0.0, true, 4, 120.0, 500.0 },     // a quarter note
        { 0.0, true, 9, 120.0, 4000.0 },    // above 7 acts as 7
        { 0.0, true, -2, 120.0, 31.25 },    // negative acts as 0 (1/64 note)
        { 0.0, true, 6, 5000.0, 4.0 * 60000.0 / 999.0 },
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (wetOffsetMilliseconds (c.ms, c.sync, c.division, c.bpm), c.expected)
            << c.ms << " " << c.sync << " " << c.division << " " << c.bpm;
}

TEST (WetOffset, ZeroOffsetIsTransparentOnBothPaths)
{
    WetOffset offset;
    offset.prepare (48000.0);
    const std::vector<double> zeros (300, 0.0);

    const OffsetRun run (offset, 5000, 300, [&] (WetOffset& o, juce::AudioBuffer<float>& b, int n, long start) {
        if ((start / 300) % 2 == 0)
            o.process (b, n, 0.0);
        else
            o.processModulated (b, n, zeros.data());
    });

    for (int ch = 0; ch < 2; ++ch)
        for (size_t n = 0; n < run.out[ch].size(); ++n)
            ASSERT_EQ (run.out[ch][n], run.in.channel[ch][n]) << ch << " " << n;
}

TEST (WetOffset, LongestOffsetsReachTheEndOfTheRing)
{
    struct Case
    {
        const char* name;
        double ms;
        long expectedDelay;
    };

    // At a 48 kHz host the ring runs at 96 kHz: L = 24 * 96,000 + 4.
    const Case cases[] {
        { "2 bars at 20 BPM", wetOffsetMilliseconds (0.0, true, 7, 20.0), 2304000 },
        { "beyond the ring is limited to L - 3", 40000.0, 2304001 },
    };

    for (const auto& c : cases)
    {
        WetOffset offset;
        offset.prepare (48000.0);
        ASSERT_EQ (offset.getRingLength(), 2304004);
        ASSERT_EQ (offset.getRate(), 96000.0);

        juce::AudioBuffer<float> buffer (2, 8192);
        long found = -1;
        int nonZero = 0;

        for (long start = 0; start < 2310000; start += 8192)
        {
            buffer.clear();

            if (start == 0)
            {
                buffer.setSample (0, 0, 0.75f);
                buffer.setSample (1, 0, -0.5f);
            }

            offset.process (buffer, 8192, c.ms);

            for (int i = 0; i < 8192; ++i)
            {
                if (buffer.getSample (0, i) != 0.0f || buffer.getSample (1, i) != 0.0f)
                {
                    ++nonZero;
                    found = start + i;
                    EXPECT_EQ (buffer.getSample (0, i), 0.75f) << c.name;
                    EXPECT_EQ (buffer.getSample (1, i), -0.5f) << c.name;
                }
            }
        }

        EXPECT_EQ (nonZero, 1) << c.name;
        EXPECT_EQ (found, c.expectedDelay) << c.name;
    }
}

TEST (WetOffset, SteadyChangesCrossfadeOneAtATime)
{
    WetOffset offset;
    offset.prepare (24000.0); // 48 kHz chain: 1 ms = 48 samples, fade 1,920 samples
    const int block = 256;

    // Calls: 1 ms at first (applied at once), 2.5 ms from sample 512 (a fade), 5 ms from
    // sample 768 on (waits for that fade to end: starts at the call at 2,560), then a change
    // of 0.005 samples from 5,120 (no fade).
    auto msAt = [] (long start) {
        if (start < 512) return 1.0;
        if (start < 768) return 2.5;
        if (start < 5120) return 5.0;
        return 5.0 + 0.005 / 48.0;
    };

    const OffsetRun run (offset, 6000, block, [&] (WetOffset& o, juce::AudioBuffer<float>& b, int n, long start) {
        o.process (b, n, msAt (start));
        if (start == 5120)
        {
            EXPECT_FALSE (o.isCrossfading());
        }
    });

    auto expected = [&] (int ch, long n) {
        auto fade = [&] (long from, double a, double b) {
            const double g = smoothstep ((double) (n - from) / 1920.0);
            return g * run.in.read (ch, n, b) + (1.0 - g) * run.in.read (ch, n, a);
        };

        if (n < 512) return run.in.read (ch, n, 48.0);
        if (n < 512 + 1920) return fade (512, 48.0, 120.0);
        if (n < 2560) return run.in.read (ch, n, 120.0);
        if (n < 2560 + 1920) return fade (2560, 120.0, 240.0);
        return run.in.read (ch, n, 240.0);
    };

    for (int ch = 0; ch < 2; ++ch)
        for (long n = 0; n < 6000; ++n)
            // Integer delays in a smoothstep blend, in double: float output rounding only.
            ASSERT_NEAR (run.out[ch][(size_t) n], expected (ch, n), 1e-6) << ch << " " << n;
}

TEST (WetOffset, ModulatedGlideAndHandOverKeepTheDelayContinuous)
{
    WetOffset offset;
    offset.prepare (24000.0); // glide of 48 steps
    const int block = 128;
    std::vector<double> offsets ((size_t) block);

    // Steady 1 ms (48 samples), then modulated from 256 asking 2 ms (96): a ramp of 1 sample per
    // step; from 512 modulated 0.5 ms (24) for 32 samples then back to 2 ms; from 768 steady
    // 2 ms again: the glide has reached 96, so no fade.
    const OffsetRun run (offset, 1100, block, [&] (WetOffset& o, juce::AudioBuffer<float>& b, int n, long start) {
        if (start < 256 || start >= 768)
        {
            o.process (b, n, start < 256 ? 1.0 : 2.0);
            EXPECT_FALSE (o.isCrossfading());
            return;
        }

        for (int i = 0; i < n; ++i)
            offsets[(size_t) i] = (start == 512 && i < 32) ? 0.5 : 2.0;

        o.processModulated (b, n, offsets.data());
    });

    auto delayAt = [] (long n) {
        if (n < 256) return 48.0;
        if (n < 256 + 48) return 48.0 + (double) (n - 255);
        if (n < 512) return 96.0;
        if (n < 512 + 32) return 96.0 - (double) (n - 511) * 1.5; // toward 24 over 48 steps
        const double reached = 96.0 - 32.0 * 1.5;                  // 48 when the target changes back
        if (n < 544 + 48) return reached + (double) (n - 543);     // 48 steps of 1 back to 96
        return 96.0;
    };

    for (int ch = 0; ch < 2; ++ch)
        for (long n = 0; n < 1100; ++n)
            ASSERT_NEAR (run.out[ch][(size_t) n], run.in.read (ch, n, delayAt (n)), 1e-6) << ch << " " << n;

    // The first call after preparation applies its offset at once on the modulated path too.
    WetOffset fresh;
    fresh.prepare (24000.0);
    std::fill (offsets.begin(), offsets.end(), 1.0);
    const OffsetRun first (fresh, 256, block, [&] (WetOffset& o, juce::AudioBuffer<float>& b, int n, long) {
        o.processModulated (b, n, offsets.data());
    });

    for (long n = 0; n < 256; ++n)
        ASSERT_EQ (first.out[0][(size_t) n], (float) first.in.read (0, n, 48.0)) << n;
}

TEST (WetOffset, NoAllocation)
{
    WetOffset offset;
    offset.prepare (48000.0);
    juce::AudioBuffer<float> buffer (2, 512);
    std::vector<double> offsets (512);
    int allocations = -1;

    {
        kestrimon::test::ScopedAllocationCounter counter;

        for (int b = 0; b < 40; ++b)
        {
            for (int i = 0; i < 512; ++i)
                offsets[(size_t) i] = 3.0 + 0.01 * i;

            if (b % 3 == 0)
                offset.processModulated (buffer, 512, offsets.data());
            else
                offset.process (buffer, 512, 10.0 * b);
        }

        allocations = counter.allocations() + counter.deallocations();
    }

    EXPECT_EQ (allocations, 0);
}

} // namespace wet_offset_test
