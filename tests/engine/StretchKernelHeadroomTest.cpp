#include "engine/StretchKernel.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

// The convolver's per-call work, counted in transformed points (every radix pass and the
// combination step of a transform of size L move L points), so the test does not depend on the
// machine's speed. A 10 s stereo impulse runs for four periods of the largest stage with the
// engine's partition phase for seed 3, in calls of 32, 64, 128 and 512 samples (the kernel takes
// at most 64 at a time, so a call of 512 is eight chunks), with stretches of no decay, a constant
// rate and a rate that changes on every sample.
namespace stretch_kernel_headroom_test
{
constexpr int impulseLength = 480000;          // 10 s at 48 kHz
constexpr int runLength = 4 * 32768;           // whole periods of every stage

const juce::AudioBuffer<float>& tenSecondImpulse()
{
    static const juce::AudioBuffer<float> impulse = [] {
        juce::AudioBuffer<float> ir (2, impulseLength);
        std::mt19937 rng (5);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < impulseLength; ++i)
                ir.setSample (ch, i, dist (rng) * std::exp (-6.9f * static_cast<float> (i) / static_cast<float> (impulseLength)));
        return ir;
    }();
    return impulse;
}

struct Workload
{
    std::vector<std::int64_t> callPoints;   // transformed points of each call
    std::vector<float> left, right;
    std::uint64_t hash = 1469598103934665603ull;   // FNV-1a over the output's float bits
};

Workload runWorkload (StretchKernel& kernel, int block)
{
    Workload w;
    w.left.reserve (runLength);
    w.right.reserve (runLength);
    kernel.reset();
    kernel.setPartitionPhase (3 * 4096);
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    juce::AudioBuffer<float> buffer (2, 64);
    std::vector<double> rates (64);
    for (int pos = 0; pos < runLength; pos += block)
    {
        const int region = (pos / 40000) % 3;   // none, constant, moving
        const std::int64_t before = kernel.getTransformedPoints();
        for (int chunk = 0; chunk < block; chunk += 64)
        {
            const int n = std::min (64, block);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (ch, i, noise (rng));
            for (int i = 0; i < n; ++i)
                rates[static_cast<size_t> (i)] = region == 1 ? 1.0e-4 : 5.0e-5 * (1.0 + std::sin (0.001 * (pos + chunk + i)));
            juce::dsp::AudioBlock<float> audio (buffer);
            auto sub = audio.getSubBlock (0, static_cast<size_t> (n));
            juce::dsp::ProcessContextReplacing<float> context (sub);
            kernel.process (context, region == 0 ? nullptr : rates.data());
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const float v = buffer.getSample (ch, i);
                    (ch == 0 ? w.left : w.right).push_back (v);
                    std::uint32_t bits = 0;
                    std::memcpy (&bits, &v, sizeof (bits));
                    w.hash = (w.hash ^ bits) * 1099511628211ull;
                }
        }
        w.callPoints.push_back (kernel.getTransformedPoints() - before);
    }
    return w;
}

double worstOverMean (const std::vector<std::int64_t>& points)
{
    double sum = 0.0;
    std::int64_t worst = 0;
    for (auto p : points)
    {
        sum += static_cast<double> (p);
        worst = std::max (worst, p);
    }
    return static_cast<double> (worst) / (sum / static_cast<double> (points.size()));
}

struct HeadroomCase
{
    int block;
    std::uint64_t immediateHash;   // output of the immediate layout, computed before the headroom layout existed
};

class StretchKernelHeadroom : public ::testing::TestWithParam<HeadroomCase> {};

TEST_P (StretchKernelHeadroom, ImmediateLayoutIsTheOriginalAlgorithmBitForBit)
{
    StretchKernel kernel (tenSecondImpulse(), 48000.0, 48000.0, 64, StretchKernel::Layout::immediate);
    const auto w = runWorkload (kernel, GetParam().block);
    EXPECT_EQ (w.hash, GetParam().immediateHash);
}

TEST_P (StretchKernelHeadroom, WorstCallMovesAtMostThreeTimesTheMeanAndMatchesTheImmediateLayout)
{
    StretchKernel immediate (tenSecondImpulse(), 48000.0, 48000.0, 64, StretchKernel::Layout::immediate);
    StretchKernel headroom (tenSecondImpulse(), 48000.0, 48000.0, 64);
    ASSERT_EQ (headroom.getLayout(), StretchKernel::Layout::headroom);
    const auto reference = runWorkload (immediate, GetParam().block);
    const auto w = runWorkload (headroom, GetParam().block);

    const double ratio = worstOverMean (w.callPoints);
    std::printf ("block %d: worst call / mean call, transformed points: immediate %.1f, headroom %.2f\n",
                 GetParam().block, worstOverMean (reference.callPoints), ratio);
    EXPECT_LE (ratio, 3.0);

    // The same convolution: the layouts differ in rounding only (far below one float step of
    // the output's peak; a misplaced partition or decay weight errs by whole impulse samples).
    double peak = 0.0, worst = 0.0;
    for (size_t i = 0; i < w.left.size(); ++i)
    {
        peak = std::max ({ peak, std::abs (static_cast<double> (reference.left[i])), std::abs (static_cast<double> (reference.right[i])) });
        worst = std::max ({ worst, std::abs (static_cast<double> (w.left[i]) - reference.left[i]),
                            std::abs (static_cast<double> (w.right[i]) - reference.right[i]) });
    }
    std::printf ("block %d: peak %.3f, largest difference %.3g\n", GetParam().block, peak, worst);
    EXPECT_LE (worst, 1.0e-5 * peak);
}

INSTANTIATE_TEST_SUITE_P (Blocks, StretchKernelHeadroom,
                          ::testing::Values (HeadroomCase { 32, 0xfea868533a04efe3ull }, HeadroomCase { 64, 0x133b35194c8433b1ull },
                                             HeadroomCase { 128, 0x6b16fcee880886aaull }, HeadroomCase { 512, 0xa577f44457d2e238ull }),
                          [] (const auto& paramInfo) { return "Block" + std::to_string (paramInfo.param.block); });

TEST (StretchKernelHeadroomRealtime, ProcessAllocatesNothingWhileTheStagesWorkInSlices)
{
    StretchKernel kernel (tenSecondImpulse(), 48000.0, 48000.0, 64);
    kernel.reset();
    kernel.setPartitionPhase (5 * 4096);
    juce::AudioBuffer<float> buffer (2, 64);
    std::vector<double> rates (64, 1.0e-4);
    int allocations = 0, frees = 0;
    {
        kestrimon::test::ScopedAllocationCounter counter;
        for (int pos = 0; pos < 2 * 32768; pos += 37)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 37; ++i)
                    buffer.setSample (ch, i, 0.001f * static_cast<float> ((pos + i) % 97));
            juce::dsp::AudioBlock<float> audio (buffer);
            auto sub = audio.getSubBlock (0, 37);
            juce::dsp::ProcessContextReplacing<float> context (sub);
            kernel.process (context, (pos / 37) % 2 == 0 ? rates.data() : nullptr);
        }
        allocations = counter.allocations();
        frees = counter.deallocations();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
}

} // namespace stretch_kernel_headroom_test
