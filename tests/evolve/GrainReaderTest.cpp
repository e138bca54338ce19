#include "evolve/GrainReader.h"
#include "evolve/GrainTables.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace grain_reader_test
{
/** An eight-corner loop of L samples with its 64-sample guards, every corner holding the same
    signal f(s) on the left and −f(s) on the right. */
struct TestLoop
{
    static constexpr int guard = 64;
    GrainLoop loop;
    std::vector<float> left, right;
    WeightedBandChannels bands[8];
    float weights[8] = { 0.5f, 0.5f, 0, 0, 0, 0, 0, 0 }; // two corners, summing to 1

    TestLoop (int length, int fade, double rate, float (*f) (int))
    {
        loop = { length, fade, rate };
        left.assign ((size_t) (length + 2 * guard), 0.0f);
        right.assign (left.size(), 0.0f);
        for (int i = -guard; i < length + guard; ++i)
        {
            const int s = (i % length + length) % length; // the guards continue the loop
            left[(size_t) (i + guard)] = f (s);
            right[(size_t) (i + guard)] = -f (s);
        }
        for (auto& b : bands)
            b = { left.data(), right.data() };
    }
};

float constant (int) { return 0.5f; }

// A constant loop reads back as the constant times the decay at the position (the taps sum to
// 1); a position of exactly Lp wraps to 0 and a negative one into 0..Lp.
TEST (GrainReader, ConstantLoopReadsTheDecayedConstant)
{
    const TestLoop t (4800, 720, 48000.0, constant);
    const auto kernels = GrainKernels::select();
    const int playable = 4800 - 720;
    const float decay = 3.0f;
    auto expected = [&] (double position)
    {
        return 0.5 * std::exp (-6.907755 * position / (decay * 48000.0));
    };

    struct Case { double position; double wrapped; double rate; };
    const Case cases[] = {
        { 1000.25, 1000.25, 1.0 }, { 2000.0, 2000.0, 0.5 }, { 3000.75, 3000.75, 2.0 }, { 1500.5, 1500.5, 1.37 },
        { (double) playable, 0.0, 1.0 }, { -10.5, playable - 10.5, 1.0 }, { playable + 900.0, 900.0, 0.8 },
    };
    for (const auto& c : cases)
    {
        GrainReaderCache cache;
        const auto v = readGrainAt (cache, kernels, t.loop, t.bands, t.weights, c.position, c.rate, decay, 0);
        if (c.wrapped >= 720.0) // past the crossfade: the plain read
        {
            EXPECT_NEAR (v.left, expected (c.wrapped), 2e-5) << c.position;
            EXPECT_NEAR (v.right, -expected (c.wrapped), 2e-5) << c.position;
        }
        else // inside it the tail (already decayed to the loop end) fades in
        {
            const double fadeIn = 0.5 - 0.5 * std::cos (3.14159265358979 * c.wrapped / 720.0);
            const double tail = 0.5 * std::exp (-6.907755 * playable / (decay * 48000.0));
            const double mixed = (tail * (1.0 - fadeIn) + fadeIn * 0.5) * std::exp (-6.907755 * c.wrapped / (decay * 48000.0));
            EXPECT_NEAR (v.left, mixed, 2e-5) << c.position;
        }
    }
}

// The stereo reader gives the same as the eight-corner reader whose weights sum to 1.
TEST (GrainReader, StereoLoopMatchesTheCornerMix)
{
    const TestLoop t (6000, 720, 48000.0, [] (int s) { return (float) std::sin (0.013 * s); });
    const auto kernels = GrainKernels::select();
    for (double position : { 800.3, 2500.0, 4100.9 })
        for (double rate : { 0.6, 1.0, 1.9 })
        {
            GrainReaderCache a, b;
            const auto corners = readGrainAt (a, kernels, t.loop, t.bands, t.weights, position, rate, 2.0f, 0);
            const auto stereo = readGrain (b, kernels, t.loop, t.left.data(), t.right.data(), position, rate, 2.0f, 0);
            EXPECT_NEAR (corners.left, stereo.left, 1e-5f);
            EXPECT_NEAR (corners.right, stereo.right, 1e-5f);
        }
}

// Without collapse the heads are the plain read at position + offset.
TEST (GrainReader, CaptureHeadsWithoutCollapseIsThePlainRead)
{
    const TestLoop t (6000, 720, 48000.0, [] (int s) { return (float) std::sin (0.021 * s); });
    const auto kernels = GrainKernels::select();
    const std::vector<float> window (1920, 0.5f);
    GrainReaderCache a, b;
    const auto heads = readCaptureHeads (a, kernels, t.loop, t.bands, t.weights, 1200.0, 37.5, 1.0, 2.0f,
                                         0.0f, 1.0f, 0.0f, 0.0f, window.data(), 1920, 100, 0);
    const auto plain = readGrainAt (b, kernels, t.loop, t.bands, t.weights, 1237.5, 1.0, 2.0f, 0);
    EXPECT_EQ (heads.left, plain.left);
    EXPECT_EQ (heads.right, plain.right);
}

struct PairLevel
{
    const char* name;
    WeightedBandDotKernel bandDot;
    bool (*available)();
};

void PrintTo (const PairLevel& level, std::ostream* os) { *os << level.name; }

class GrainPairRead : public testing::TestWithParam<PairLevel>
{
};

const PairLevel pairLevels[] = {
    { "Avx2", weightedBandDotAvx2, [] { return juce::SystemStats::hasAVX2(); } },
    { "Avx512", weightedBandDotAvx512, [] { return juce::SystemStats::hasAVX512F() && juce::SystemStats::hasAVX512DQ(); } },
};

// The crossfade's pair read gives both sums of each read exactly as two band-dot calls of the
// kernel it stands in for, at every level the processor runs: weights across the floor
// (skipped corners), offsets anywhere in the storage, a noise loop so every tap counts.
TEST_P (GrainPairRead, MatchesTwoBandDotsBitForBit)
{
    if (! GetParam().available())
        GTEST_SKIP() << "this processor cannot run the " << GetParam().name << " band dot";
    const auto bandDot = GetParam().bandDot;
    const auto pair = pairKernelFor (bandDot);
    ASSERT_NE (pair, nullptr);

    constexpr int length = 1024;
    std::vector<float> storage ((size_t) (16 * length));
    uint32_t seed = 12345;
    for (auto& v : storage)
    {
        seed = seed * 1664525u + 1013904223u;
        v = (float) (seed >> 8) / 16777216.0f - 0.5f;
    }
    WeightedBandChannels bands[8];
    for (int b = 0; b < 8; ++b)
        bands[b] = { storage.data() + (2 * b) * length, storage.data() + (2 * b + 1) * length };
    std::vector<float> kernel (64);
    for (int i = 0; i < 64; ++i)
        kernel[(size_t) i] = std::sin (0.37f * (float) i) / (1.0f + (float) i);

    const float weightSets[][8] = {
        { 0.125f, 0.125f, 0.125f, 0.125f, 0.125f, 0.125f, 0.125f, 0.125f },
        { 0.31f, 0.0f, 0.9e-4f, 0.2f, 1.0e-4f, 0.17f, 0.05f, 0.27f },
        { 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    };
    const int offsets[][2] = { { 0, 700 }, { 33, 34 }, { 901, 5 }, { 480, 480 }, { 959, 17 } };
    for (const auto& weights : weightSets)
        for (const auto& o : offsets)
        {
            const auto p = pair (bands, weights, kernel.data(), o[0], o[1]);
            const auto main = bandDot (bands, weights, kernel.data(), o[0], 64);
            const auto tail = bandDot (bands, weights, kernel.data(), o[1], 64);
            EXPECT_EQ (std::memcmp (&p.mainLeft, &main.first, sizeof (float)), 0) << o[0];
            EXPECT_EQ (std::memcmp (&p.mainRight, &main.second, sizeof (float)), 0) << o[0];
            EXPECT_EQ (std::memcmp (&p.tailLeft, &tail.first, sizeof (float)), 0) << o[1];
            EXPECT_EQ (std::memcmp (&p.tailRight, &tail.second, sizeof (float)), 0) << o[1];
        }
}

INSTANTIATE_TEST_SUITE_P (Levels, GrainPairRead, testing::ValuesIn (pairLevels),
                          [] (const testing::TestParamInfo<PairLevel>& paramInfo) { return std::string (paramInfo.param.name); });

} // namespace grain_reader_test
