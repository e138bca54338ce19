#include "engine/SootheChain.h"

#include "support/AllocationCounter.h"
#include "support/SignalReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace soothe_chain_test
{

using kestrimon::test::whiteNoise;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

juce::AudioBuffer<float> makeStereo (const std::vector<float>& left, const std::vector<float>& right)
{
    juce::AudioBuffer<float> buffer (2, (int) left.size());
    buffer.copyFrom (0, 0, left.data(), (int) left.size());
    buffer.copyFrom (1, 0, right.data(), (int) right.size());
    return buffer;
}

std::vector<float> resonantNoise (std::size_t length, double hz, unsigned seed)
{
    auto samples = whiteNoise (length, 0.1f, seed);
    for (std::size_t n = 0; n < length; ++n)
        samples[n] += 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) n / rate);
    return samples;
}

template <typename Fn>
void forEachBlock (int length, Fn&& fn)
{
    for (int start = 0; start < length; start += blockSize)
        fn (start, std::min (blockSize, length - start));
}

juce::AudioBuffer<float> blockOf (juce::AudioBuffer<float>& buffer, int start, int n)
{
    return juce::AudioBuffer<float> (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
}
} // namespace

// With mix 1 and no gains the chain is exactly its three banks in series (main, low, sub),
// each prepared as the chain prepares it; amount 0 then passes the input bit-exactly.
TEST (SootheChain, MixOneEqualsTheThreeBanksInSeries)
{
    const int length = 12000;
    const auto left = resonantNoise ((size_t) length, 440.0, 1);
    const auto right = resonantNoise ((size_t) length, 95.0, 2);

    for (float amount : { 0.0f, 0.7f })
    {
        SCOPED_TRACE (testing::Message() << "amount " << amount);
        SootheChain chain;
        chain.prepare (rate, blockSize, amount, 1.0f);
        SootheBank main, low, sub;
        main.prepare (rate, SootheBank::typeMain, std::min (0.44 * rate, 20000.0));
        low.prepare (rate, SootheBank::typeLow, 20000.0);
        sub.prepare (rate, SootheBank::typeSub, 20000.0);

        auto viaChain = makeStereo (left, right);
        auto viaBanks = makeStereo (left, right);
        forEachBlock (length, [&] (int start, int n)
        {
            auto a = blockOf (viaChain, start, n);
            EXPECT_EQ (chain.process (a, n), 0);
            auto b = blockOf (viaBanks, start, n);
            main.process (b, n, amount);
            low.process (b, n, amount);
            sub.process (b, n, amount);
        });
        for (int i = 0; i < length; ++i)
        {
            ASSERT_EQ (viaChain.getSample (0, i), viaBanks.getSample (0, i)) << i;
            ASSERT_EQ (viaChain.getSample (1, i), viaBanks.getSample (1, i)) << i;
            if (amount == 0.0f)
            {
                ASSERT_EQ (viaChain.getSample (0, i), left[(size_t) i]) << i;
                ASSERT_EQ (viaChain.getSample (1, i), right[(size_t) i]) << i;
            }
        }
        EXPECT_EQ (chain.getMainBank().getReductionDb(), main.getReductionDb());
    }
}

// The mix blends the chain's input copy with the banks' output: at mix 0 the output is the
// input, at 0.25 (the Evolve default) a quarter of the cut shows.
TEST (SootheChain, MixBlendsDryInputWithBankOutput)
{
    const int length = 4096;
    const auto left = resonantNoise ((size_t) length, 1000.0, 3);
    const auto right = resonantNoise ((size_t) length, 2000.0, 4);

    SootheChain wetOnly, blended, dryOnly;
    wetOnly.prepare (rate, blockSize, 1.0f, 1.0f);
    blended.prepare (rate, blockSize, 1.0f, 0.25f);
    dryOnly.prepare (rate, blockSize, 1.0f, 0.0f);
    auto wet = makeStereo (left, right), mixed = makeStereo (left, right), dry = makeStereo (left, right);
    forEachBlock (length, [&] (int start, int n)
    {
        auto a = blockOf (wet, start, n);
        auto b = blockOf (mixed, start, n);
        auto c = blockOf (dry, start, n);
        wetOnly.process (a, n);
        blended.process (b, n);
        dryOnly.process (c, n);
    });
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto& input = ch == 0 ? left : right;
        for (int i = 0; i < length; ++i)
        {
            ASSERT_EQ (dry.getSample (ch, i), input[(size_t) i]) << i;
            const float expected = 0.75f * input[(size_t) i] + 0.25f * wet.getSample (ch, i);
            // One float rounding in each of the two products and the sum.
            ASSERT_NEAR (mixed.getSample (ch, i), expected, 2e-7f * (std::abs (expected) + 1.0f)) << i;
        }
    }
}

// Per-sample gains are divided out before the banks and multiplied back after them; a gain
// at or below 1e-8 (zero, negative, NaN) silences that sample.
TEST (SootheChain, GainsAreDividedOutAndMultipliedBack)
{
    const int length = 512;
    const auto left = whiteNoise ((size_t) length, 0.5f, 5);
    const auto right = whiteNoise ((size_t) length, 0.5f, 6);
    auto gains = whiteNoise ((size_t) length, 0.7f, 7);
    for (auto& g : gains)
        g = 1.3f + g;   // 0.6 .. 2.0
    const int silenced[] = { 10, 11, 12, 13, 14 };
    gains[10] = 0.0f;
    gains[11] = -1.0f;
    gains[12] = 1.0e-8f;
    gains[13] = 1.0e-9f;
    gains[14] = std::numeric_limits<float>::quiet_NaN();

    SootheChain chain;
    chain.prepare (rate, length, 0.0f, 1.0f);   // amount 0: the banks pass, only the gains act
    auto buffer = makeStereo (left, right);
    // The NaN gain also makes that sample's re-multiplied mix result NaN: zeroed and counted.
    EXPECT_EQ (chain.process (buffer, length, nullptr, gains.data()), 1);
    for (int i = 0; i < length; ++i)
    {
        if (std::find (std::begin (silenced), std::end (silenced), i) != std::end (silenced))
        {
            EXPECT_EQ (buffer.getSample (0, i), 0.0f) << i;
            EXPECT_EQ (buffer.getSample (1, i), 0.0f) << i;
            continue;
        }
        // x * (1/g) * g: two float roundings.
        EXPECT_NEAR (buffer.getSample (0, i), left[(size_t) i], 3e-7f) << i;
        EXPECT_NEAR (buffer.getSample (1, i), right[(size_t) i], 3e-7f) << i;
    }
}

// Non-finite buffer and side-chain samples become 0 and are counted one by one; a mix result
// that overflows zeroes both channels of that sample and counts once. Later blocks are clean.
TEST (SootheChain, NonFiniteSamplesAreReplacedCountedAndForgotten)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const int length = 256;

    SootheChain chain;
    chain.prepare (rate, length, 0.7f, 0.5f);
    auto left = whiteNoise ((size_t) length, 0.3f, 8);
    auto right = whiteNoise ((size_t) length, 0.3f, 9);
    auto sideLeft = whiteNoise ((size_t) length, 0.3f, 10);
    left[3] = nan; left[4] = inf; right[4] = -inf; right[200] = nan;
    sideLeft[7] = inf; sideLeft[8] = nan;
    auto buffer = makeStereo (left, right);
    auto side = makeStereo (sideLeft, sideLeft);
    // Four in the buffer, two in each side-chain channel.
    EXPECT_EQ (chain.process (buffer, length, &side), 8);
    for (int i : { 7, 8 })
    {
        EXPECT_EQ (side.getSample (0, i), 0.0f);
        EXPECT_EQ (side.getSample (1, i), 0.0f);
    }
    for (int i = 0; i < length; ++i)
        ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)) && std::isfinite (buffer.getSample (1, i))) << i;

    // A gain of 1e-7 lifts a finite 1e38 to infinity inside the chain: the mix result is not
    // finite, so that stereo sample is zeroed and counted once.
    std::vector<float> big ((size_t) length, 0.0f);
    big[50] = 1.0e38f;
    std::vector<float> gains ((size_t) length, 1.0f);
    gains[50] = 1.0e-7f;
    auto overflow = makeStereo (big, big);
    EXPECT_EQ (chain.process (overflow, length, nullptr, gains.data()), 1);
    EXPECT_EQ (overflow.getSample (0, 50), 0.0f);
    EXPECT_EQ (overflow.getSample (1, 50), 0.0f);

    // Clean input afterwards: nothing counted, everything finite.
    auto clean = makeStereo (whiteNoise ((size_t) length, 0.3f, 11), whiteNoise ((size_t) length, 0.3f, 12));
    EXPECT_EQ (chain.process (clean, length), 0);
    for (int i = 0; i < length; ++i)
        ASSERT_TRUE (std::isfinite (clean.getSample (0, i)) && std::isfinite (clean.getSample (1, i))) << i;
}

// Through the chain too, the side-chain alone drives detection: with a silent side-chain a
// resonant buffer passes untouched.
TEST (SootheChain, SideChainOnlyDrivesDetection)
{
    const int length = 9600;
    const auto resonant = resonantNoise ((size_t) length, 1000.0, 13);
    const std::vector<float> silence ((size_t) length, 0.0f);
    SootheChain chain;
    chain.prepare (rate, blockSize, 1.0f, 1.0f);
    auto buffer = makeStereo (resonant, resonant);
    auto side = makeStereo (silence, silence);
    forEachBlock (length, [&] (int start, int n)
    {
        auto a = blockOf (buffer, start, n);
        auto s = blockOf (side, start, n);
        chain.process (a, n, &s);
    });
    for (int i = 0; i < length; ++i)
        ASSERT_EQ (buffer.getSample (0, i), resonant[(size_t) i]) << i;
    EXPECT_EQ (chain.getMainBank().getReductionDb(), 0.0f);
}

// The flag that lets the corner rows reset a paused chain once.
TEST (SootheChain, RanSinceResetIsSetByProcessAndClearedByPrepareAndReset)
{
    SootheChain chain;
    EXPECT_EQ (chain.getAmount(), 0.5f);
    EXPECT_EQ (chain.getMix(), 0.25f);
    chain.prepare (rate, 64, 0.7f, 1.0f);
    EXPECT_EQ (chain.getAmount(), 0.7f);
    EXPECT_EQ (chain.getMix(), 1.0f);
    EXPECT_FALSE (chain.hasRunSinceReset());
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    chain.process (buffer, 64);
    EXPECT_TRUE (chain.hasRunSinceReset());
    chain.reset();
    EXPECT_FALSE (chain.hasRunSinceReset());
    chain.process (buffer, 64);
    chain.prepare (rate, 64, 0.7f, 1.0f);
    EXPECT_FALSE (chain.hasRunSinceReset());
}

TEST (SootheChain, ProcessDoesNotAllocate)
{
    SootheChain chain;
    chain.prepare (rate, 512, 0.7f, 0.5f);
    auto buffer = makeStereo (whiteNoise (512, 0.3f, 14), whiteNoise (512, 0.3f, 15));
    auto side = makeStereo (whiteNoise (512, 0.3f, 16), whiteNoise (512, 0.3f, 17));
    const std::vector<float> gains (512, 0.8f);
    kestrimon::test::ScopedAllocationCounter counter;
    chain.process (buffer, 512);
    chain.process (buffer, 300, &side, gains.data());
    chain.reset();
    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_EQ (counter.deallocations(), 0);
}

} // namespace soothe_chain_test
