/*
 * Checks that BlockDelayLine, fed whole two-channel blocks, gives the same samples as
 * juce::dsp::DelayLine pushed and popped one sample at a time. It also checks that reset drops the
 * stored history and that process and reset cause no heap allocation or release. Both lines are
 * prepared with the same capacity of 4096 and the same delay before any samples are compared.
 */
#include "engine/BlockDelayLine.h"
#include "support/AllocationCounter.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace block_delay_line_test
{

namespace
{
// Compares bit patterns rather than using ==, so that NaN matches NaN and -0.0f does not match
// +0.0f.
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

struct Case
{
    float delay;
    int maxBlock;
    std::vector<int> blocks; // block lengths, repeated until the run is long enough
};
} // namespace

// The block line must give the framework line's samples bit for bit (the dry path is pinned
// by the render digests), through ring wraps, uneven blocks, silent blocks (in == nullptr),
// signed zeros and non-finite input, whole and fractional delays.
TEST (BlockDelayLine, MatchesTheFrameworkLineBitForBit)
{
    const Case cases[] = {
        { 0.0f, 64, { 64 } },
        { 1.0f, 7, { 7, 3, 1 } },
        { 223.0f, 256, { 256 } },
        { 223.0f, 256, { 256, 17, 255, 1, 100 } },
        { 4096.0f, 256, { 256, 13 } },
        { 37.25f, 64, { 64, 5 } },
        { 0.5f, 16, { 16, 1, 9 } },
    };

    for (const auto& c : cases)
    {
        juce::dsp::DelayLine<float> reference { 4096 };
        // Two channels, to match the two input and output arrays the test feeds the block line.
        reference.prepare ({ 48000.0, (juce::uint32) c.maxBlock, 2 });
        reference.reset();
        reference.setDelay (c.delay);

        BlockDelayLine line;
        line.prepare (4096, c.maxBlock);
        line.setDelay (c.delay);
        // Compared bitwise before any audio runs, so a difference in how either line stores a
        // fractional delay fails here first.
        ASSERT_TRUE (sameBits (line.getDelay(), reference.getDelay())) << c.delay;

        // The fixed seed makes every case replay the same input values.
        std::mt19937 random (7);
        std::uniform_real_distribution<float> value (-1.0f, 1.0f);
        std::vector<float> in[2], out[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            in[ch].resize ((size_t) c.maxBlock);
            out[ch].resize ((size_t) c.maxBlock);
        }

        int mismatches = 0;
        long t = 0;
        // Blocks are taken until at least 12000 samples have run, so the last block may overshoot;
        // t counts samples, not blocks.
        for (int b = 0; t < 12000; ++b)
        {
            // The block lengths cycle: for { 7, 3, 1 }, blocks 0, 1, 2 and 3 are 7, 3, 1 and 7
            // samples long.
            const int n = c.blocks[(size_t) b % c.blocks.size()];
            // Blocks 3, 8, 13 and so on are silent.
            const bool silent = b % 5 == 3;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const long k = t + i;
                    float v = value (random);
                    // k is the absolute sample index, so the special values fall at the same
                    // places however the blocks split; where several tests hit one k, the later
                    // assignment wins.
                    if (k % 97 == 5)
                        v = -0.0f;
                    if (k % 1031 == 11)
                        v = std::numeric_limits<float>::infinity();
                    if (k % 1409 == 17)
                        v = std::numeric_limits<float>::quiet_NaN();
                    in[ch][(size_t) i] = v;
                }

            const float* inputs[2] = { in[0].data(), in[1].data() };
            float* outputs[2] = { out[0].data(), out[1].data() };
            // A silent block passes null inputs, and the reference is fed 0.0f for those samples,
            // so the block line must read null input as zeros.
            line.process (silent ? nullptr : inputs, outputs, n);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    // Pushing before popping lets a delay of 0 return the sample just written, and
                    // the block line must match that.
                    reference.pushSample (ch, silent ? 0.0f : in[ch][(size_t) i]);
                    const float expected = reference.popSample (ch);
                    // The post-increment keeps counting every mismatch but only reports the first
                    // five.
                    if (! sameBits (expected, out[ch][(size_t) i]) && mismatches++ < 5)
                        ADD_FAILURE() << "delay " << c.delay << " sample " << t + i << " channel " << ch
                                      << ": " << out[ch][(size_t) i] << " instead of " << expected;
                }
            // Advancing t by the block length keeps k continuous into the next block.
            t += n;
        }
        EXPECT_EQ (mismatches, 0) << c.delay;
    }
}

TEST (BlockDelayLine, ResetClearsTheHistoryAndProcessNeverAllocates)
{
    BlockDelayLine line;
    line.prepare (4096, 256);
    line.setDelay (10.0f);

    // Every input is 1.0f and the delay is 10, so any history that survives reset would show up in
    // the first output samples.
    std::vector<float> ones (256, 1.0f), l (256), r (256);
    const float* inputs[2] = { ones.data(), ones.data() };
    float* outputs[2] = { l.data(), r.data() };

    int allocations = 0, deallocations = 0;
    {
        // The counter covers 40 full blocks, the reset and one silent block.
        kestrimon::test::ScopedAllocationCounter counter;
        for (int b = 0; b < 40; ++b)
            line.process (inputs, outputs, 256);
        line.reset();
        // After reset, a silent block must give only zeros; with a delay of 10, any surviving ones
        // would appear in the first ten samples.
        line.process (nullptr, outputs, 256);
        allocations = counter.allocations();
        deallocations = counter.deallocations();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (deallocations, 0);
    // Only the left output is checked.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (l[(size_t) i], 0.0f) << i;
}

} // namespace block_delay_line_test
