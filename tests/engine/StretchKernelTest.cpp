#include "builder/RecentProducts.h"
#include "engine/StretchKernel.h"
#include "engine/StretchKernelTail.h"
#include "ReferenceDsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace stretch_kernel_test
{

using kestrimon::test::referenceDecayConvolution;

constexpr double floatEpsilon = 5.960464477539063e-8;   // unit round-off of float

/** A stereo impulse: decaying noise, different per channel (or the same when asked). */
juce::AudioBuffer<float> makeImpulse (int length, bool identicalChannels = false, unsigned seed = 5)
{
    juce::AudioBuffer<float> ir (2, length);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            ir.setSample (ch, i, dist (rng) * std::exp (-3.0f * static_cast<float> (i) / static_cast<float> (std::max (length, 1))));
    if (identicalChannels && length > 0)
        ir.copyFrom (1, 0, ir, 0, 0, length);
    return ir;
}

std::vector<float> channelOf (const juce::AudioBuffer<float>& b, int ch)
{
    return std::vector<float> (b.getReadPointer (ch), b.getReadPointer (ch) + b.getNumSamples());
}

struct Stereo
{
    std::vector<float> left, right;
};

/** Runs the kernel over the whole input in calls of blockSize samples (the last may be shorter). */
Stereo runKernel (StretchKernel& kernel, const Stereo& input, const std::vector<double>& rates, int blockSize)
{
    const int total = static_cast<int> (input.left.size());
    Stereo out { std::vector<float> (input.left.size()), std::vector<float> (input.left.size()) };
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int pos = 0; pos < total; pos += blockSize)
    {
        const int n = std::min (blockSize, total - pos);
        std::copy_n (input.left.data() + pos, n, buffer.getWritePointer (0));
        std::copy_n (input.right.data() + pos, n, buffer.getWritePointer (1));
        juce::dsp::AudioBlock<float> block (buffer);
        auto sub = block.getSubBlock (0, static_cast<size_t> (n));
        juce::dsp::ProcessContextReplacing<float> context (sub);
        kernel.process (context, rates.empty() ? nullptr : rates.data() + pos);
        std::copy_n (buffer.getReadPointer (0), n, out.left.data() + pos);
        std::copy_n (buffer.getReadPointer (1), n, out.right.data() + pos);
    }
    return out;
}

/** Left: a unit impulse at 0 (the output is the decayed impulse response itself).
    Right: a few impulses of random height at random places, overlapping tails. */
Stereo testInput (int length, unsigned seed)
{
    Stereo in { std::vector<float> (static_cast<size_t> (length)), std::vector<float> (static_cast<size_t> (length)) };
    in.left[0] = 1.0f;
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> where (0, std::max (0, length / 2));
    std::uniform_real_distribution<float> height (-1.0f, 1.0f);
    for (int i = 0; i < 5; ++i)
        in.right[static_cast<size_t> (where (rng))] += height (rng);
    return in;
}

enum class RateShape { none, constant, rising };

std::vector<double> makeRates (RateShape shape, int total, int impulseLength)
{
    if (shape == RateShape::none)
        return {};
    // Scaled so that the impulse decays by about e^-2 (constant) or far more (rising).
    const double r = 2.0 / std::max (impulseLength, 64);
    std::vector<double> rates (static_cast<size_t> (total), r);
    if (shape == RateShape::rising)
        for (size_t i = static_cast<size_t> (impulseLength * 2 / 5); i < rates.size(); ++i)
            rates[i] = 5.0 * r;
    return rates;
}

double l2 (const std::vector<float>& h)
{
    double s = 0.0;
    for (float v : h)
        s += static_cast<double> (v) * v;
    return std::sqrt (s);
}

struct ConvolverCase
{
    int impulseLength;
    RateShape rates;
    int blockSize;
    StretchKernel::Layout layout;
};

std::string caseName (const ::testing::TestParamInfo<ConvolverCase>& info)
{
    static const char* shapes[] = { "NoRates", "ConstantRate", "RisingRate" };
    return std::string (info.param.layout == StretchKernel::Layout::headroom ? "Headroom" : "Immediate") + "_L"
           + std::to_string (info.param.impulseLength) + "_" + shapes[static_cast<int> (info.param.rates)] + "_Block"
           + std::to_string (info.param.blockSize);
}

//==============================================================================
class StretchKernelConvolution : public ::testing::TestWithParam<ConvolverCase> {};

TEST_P (StretchKernelConvolution, MatchesDirectConvolutionWithDecayInDouble)
{
    const auto c = GetParam();
    const auto impulse = makeImpulse (c.impulseLength);
    StretchKernel kernel (impulse, 48000.0, 48000.0, 64, c.layout);
    kernel.reset();

    const int total = c.impulseLength + 300;
    const auto input = testInput (total, 17u + static_cast<unsigned> (c.impulseLength));
    const auto rates = makeRates (c.rates, total, c.impulseLength);
    const auto out = runKernel (kernel, input, rates, c.blockSize);

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto h = channelOf (impulse, ch);
        const auto& x = ch == 0 ? input.left : input.right;
        const auto& y = ch == 0 ? out.left : out.right;
        const auto want = referenceDecayConvolution (x, h, rates);
        double xl1 = 0.0;
        for (float v : x)
            xl1 += std::abs (v);
        // Each output sample sums products rounded to float (the head's 64-term dot product, the
        // stages' transforms): the round-off stays well under one float epsilon times
        // |h|_2 |x|_1 (measured: below a third of it). A misplaced partition errs by |h[k]|, and
        // a decay weight off by one sample by r |h[k]|, both far above this bound.
        const double tolerance = floatEpsilon * l2 (h) * xl1 + 1e-8;
        double worst = 0.0;
        int worstAt = -1;
        for (size_t i = 0; i < y.size(); ++i)
        {
            const double e = std::abs (static_cast<double> (y[i]) - want[i]);
            if (e > worst)
            {
                worst = e;
                worstAt = static_cast<int> (i);
            }
        }
        EXPECT_LE (worst, tolerance) << "channel " << ch << ", worst at sample " << worstAt;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Cases, StretchKernelConvolution,
    ::testing::ValuesIn ([] {
        std::vector<ConvolverCase> cases;
        // Lengths at each stage boundary of both layouts.
        for (auto layout : { StretchKernel::Layout::headroom, StretchKernel::Layout::immediate })
            for (int length : { 10, 64, 65, 2048, 2049, 4097, 8193, 16385, 32769, 65537, 100000 })
                for (auto shape : { RateShape::none, RateShape::constant, RateShape::rising })
                    for (int block : { 1, 17, 64 })
                        cases.push_back ({ length, shape, block, layout });
        return cases;
    }()),
    caseName);

//==============================================================================
TEST (StretchKernel, StagesFollowTheImpulseLength)
{
    using Layout = StretchKernel::Layout;
    struct Case { Layout layout; int length; int p64, p2048, p8192, p32768; };
    const Case cases[] = {
        { Layout::immediate, 0, 0, 0, 0, 0 },
        { Layout::immediate, 64, 0, 0, 0, 0 },
        { Layout::immediate, 65, 1, 0, 0, 0 },
        { Layout::immediate, 2048, 31, 0, 0, 0 },
        { Layout::immediate, 2049, 31, 1, 0, 0 },
        { Layout::immediate, 8193, 31, 3, 1, 0 },
        { Layout::immediate, 100000, 31, 3, 3, 3 },
        { Layout::immediate, 200000, 31, 3, 3, 6 },
        // The large stages start at twice their partition size: 4096, 16384 and 65536.
        { Layout::headroom, 0, 0, 0, 0, 0 },
        { Layout::headroom, 65, 1, 0, 0, 0 },
        { Layout::headroom, 2049, 32, 0, 0, 0 },
        { Layout::headroom, 4096, 63, 0, 0, 0 },
        { Layout::headroom, 4097, 63, 1, 0, 0 },
        { Layout::headroom, 16385, 63, 6, 1, 0 },
        { Layout::headroom, 65537, 63, 6, 6, 1 },
        { Layout::headroom, 200000, 63, 6, 6, 5 },
    };
    for (const auto& c : cases)
    {
        StretchKernel kernel (makeImpulse (c.length), 44100.0, 44100.0, 64, c.layout);
        for (int ch = 0; ch < 2; ++ch)
        {
            auto count = [] (const auto* t) { return t != nullptr ? t->getPartitionCount() : 0; };
            EXPECT_EQ (count (kernel.getTail64 (ch)), c.p64) << c.length;
            EXPECT_EQ (count (kernel.getTail2048 (ch)), c.p2048) << c.length;
            EXPECT_EQ (count (kernel.getTail8192 (ch)), c.p8192) << c.length;
            EXPECT_EQ (count (kernel.getTail32768 (ch)), c.p32768) << c.length;
        }
    }
}

TEST (StretchKernel, EmptyImpulseGivesSilence)
{
    StretchKernel kernel (juce::AudioBuffer<float> (2, 0), 48000.0, 48000.0, 64);
    kernel.reset();
    const auto out = runKernel (kernel, testInput (500, 3), {}, 64);
    for (size_t i = 0; i < out.left.size(); ++i)
    {
        ASSERT_EQ (out.left[i], 0.0f);
        ASSERT_EQ (out.right[i], 0.0f);
    }
}

TEST (StretchKernel, SampleSixtyFourOfA65SampleImpulseArrivesExactlyOnTime)
{
    juce::AudioBuffer<float> ir (2, 65);
    ir.clear();
    ir.setSample (0, 64, 0.75f);
    ir.setSample (1, 64, -0.5f);
    StretchKernel kernel (ir, 48000.0, 48000.0, 64);
    kernel.reset();
    Stereo in { std::vector<float> (300), std::vector<float> (300) };
    in.left[0] = 1.0f;
    in.right[0] = 1.0f;
    const auto out = runKernel (kernel, in, {}, 7);
    for (int i = 0; i < 300; ++i)
    {
        // A single tap at 64 through a 128-point transform: float round-off only.
        EXPECT_NEAR (out.left[static_cast<size_t> (i)], i == 64 ? 0.75f : 0.0f, 1e-6f) << i;
        EXPECT_NEAR (out.right[static_cast<size_t> (i)], i == 64 ? -0.5f : 0.0f, 1e-6f) << i;
    }
}

TEST (StretchKernel, RateWithinOneHundredthOfAHertzKeepsTheImpulse)
{
    const auto ir = makeImpulse (3000);
    StretchKernel near (ir, 48000.009, 48000.0, 64);
    StretchKernel same (ir, 48000.0, 48000.0, 64);
    EXPECT_EQ (near.getImpulseLength(), 3000);
    near.reset();
    same.reset();
    const auto input = testInput (4000, 8);
    const auto a = runKernel (near, input, {}, 64);
    const auto b = runKernel (same, input, {}, 64);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
}

TEST (StretchKernel, KernelsOfEqualTapsShareSpectraAcrossTheProcess)
{
    // Two kernels built apart from one impulse (a factory impulse in two plug-in instances)
    // store each stage's spectra once; a stage whose taps differ by one sample gets its own.
    const auto ir = makeImpulse (90000);
    StretchKernel first (ir, 48000.0, 48000.0, 64);
    StretchKernel second (ir, 48000.0, 48000.0, 64);
    auto changed = ir;
    changed.setSample (1, 70000, changed.getSample (1, 70000) + 0.25f);   // inside the last stage
    StretchKernel third (changed, 48000.0, 48000.0, 64);

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_TRUE (second.getTail64 (ch)->sharesPartitionsWith (*first.getTail64 (ch)));
        EXPECT_TRUE (second.getTail2048 (ch)->sharesPartitionsWith (*first.getTail2048 (ch)));
        EXPECT_TRUE (second.getTail8192 (ch)->sharesPartitionsWith (*first.getTail8192 (ch)));
        EXPECT_TRUE (second.getTail32768 (ch)->sharesPartitionsWith (*first.getTail32768 (ch)));
        EXPECT_TRUE (third.getTail8192 (ch)->sharesPartitionsWith (*first.getTail8192 (ch)));
    }
    EXPECT_TRUE (third.getTail32768 (0)->sharesPartitionsWith (*first.getTail32768 (0)));
    EXPECT_FALSE (third.getTail32768 (1)->sharesPartitionsWith (*first.getTail32768 (1)));
    EXPECT_FALSE (first.getTail64 (1)->sharesPartitionsWith (*first.getTail64 (0)));

    // Sharing changes nothing: the same input through both kernels, with a moving decay, gives
    // the same output.
    first.reset();
    second.reset();
    const auto input = testInput (100000, 12);
    const auto rates = makeRates (RateShape::rising, 100000, 90000);
    const auto a = runKernel (first, input, rates, 64);
    const auto b = runKernel (second, input, rates, 64);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
}

TEST (StretchKernel, SpectraOutliveTheirLastKernelAmongTheRecentProducts)
{
    // A fresh instance preparing the same impulse after the last one went (a host checking
    // fresh instances, a return to an earlier rate) reads the kept spectra instead of
    // transforming the taps again, and sounds exactly as newly transformed spectra do.
    RecentProducts::clear();
    const auto ir = makeImpulse (90000);
    const auto input = testInput (100000, 12);
    const auto rates = makeRates (RateShape::rising, 100000, 90000);

    const void* firstSpectra = nullptr;
    {
        StretchKernel first (ir, 48000.0, 48000.0, 64);
        firstSpectra = &first.getTail32768 (1)->getPartitions();
    }
    EXPECT_GT (RecentProducts::getKeptBytes(), 0u);

    Stereo kept;
    {
        StretchKernel again (ir, 48000.0, 48000.0, 64);
        EXPECT_EQ (&again.getTail32768 (1)->getPartitions(), firstSpectra);
        kept = runKernel (again, input, rates, 64);
    }

    RecentProducts::clear();
    StretchKernel transformedAgain (ir, 48000.0, 48000.0, 64);
    const auto fresh = runKernel (transformedAgain, input, rates, 64);
    EXPECT_EQ (kept.left, fresh.left);
    EXPECT_EQ (kept.right, fresh.right);
}

TEST (StretchKernel, IdenticalChannelsShareSpectraAndKeepSeparateState)
{
    const auto ir = makeImpulse (70000, true);
    StretchKernel kernel (ir, 48000.0, 48000.0, 64);
    ASSERT_NE (kernel.getTail64 (1), nullptr);
    EXPECT_TRUE (kernel.getTail64 (1)->sharesPartitionsWith (*kernel.getTail64 (0)));
    EXPECT_TRUE (kernel.getTail2048 (1)->sharesPartitionsWith (*kernel.getTail2048 (0)));
    EXPECT_TRUE (kernel.getTail8192 (1)->sharesPartitionsWith (*kernel.getTail8192 (0)));
    EXPECT_TRUE (kernel.getTail32768 (1)->sharesPartitionsWith (*kernel.getTail32768 (0)));

    // Different channels never share.
    StretchKernel distinct (makeImpulse (70000, false), 48000.0, 48000.0, 64);
    EXPECT_FALSE (distinct.getTail64 (1)->sharesPartitionsWith (*distinct.getTail64 (0)));

    kernel.reset();
    const int total = 71000;
    auto input = testInput (total, 21);
    Stereo same { input.right, input.right };
    const auto equalOut = runKernel (kernel, same, {}, 64);
    EXPECT_EQ (equalOut.left, equalOut.right);

    // Different inputs: each channel equals the reference for its own input.
    kernel.reset();
    const auto rates = makeRates (RateShape::rising, total, 70000);
    const auto out = runKernel (kernel, input, rates, 33);
    const auto h = channelOf (ir, 0);
    const auto wantLeft = referenceDecayConvolution (input.left, h, rates);
    const auto wantRight = referenceDecayConvolution (input.right, h, rates);
    const double tolerance = floatEpsilon * l2 (h) * 5.0 + 1e-8;
    for (size_t i = 0; i < out.left.size(); ++i)
    {
        ASSERT_NEAR (out.left[i], wantLeft[i], tolerance) << i;
        ASSERT_NEAR (out.right[i], wantRight[i], tolerance) << i;
    }
}

TEST (StretchKernel, CloneSharesSpectraStartsSilentAndRunsIndependently)
{
    const auto ir = makeImpulse (70000);
    StretchKernel original (ir, 48000.0, 48000.0, 64);
    StretchKernel twin (ir, 48000.0, 48000.0, 64);    // same history, never cloned
    original.reset();
    twin.reset();

    const int total = 80000;
    const auto noise = [&] {
        Stereo s { std::vector<float> (total), std::vector<float> (total) };
        std::mt19937 rng (77);
        std::uniform_real_distribution<float> d (-0.5f, 0.5f);
        for (int i = 0; i < total; ++i)
        {
            s.left[static_cast<size_t> (i)] = d (rng);
            s.right[static_cast<size_t> (i)] = d (rng);
        }
        return s;
    }();
    const auto rates = makeRates (RateShape::constant, total, 70000);

    // Run both through the first 5,000 samples, then clone the one mid-stream.
    Stereo head { std::vector<float> (noise.left.begin(), noise.left.begin() + 5000),
                  std::vector<float> (noise.right.begin(), noise.right.begin() + 5000) };
    runKernel (original, head, rates, 64);
    runKernel (twin, head, rates, 64);
    auto copy = original.clone();

    EXPECT_TRUE (copy->getTail64 (0)->sharesPartitionsWith (*original.getTail64 (0)));
    EXPECT_TRUE (copy->getTail32768 (1)->sharesPartitionsWith (*original.getTail32768 (1)));
    EXPECT_EQ (copy->getTail2048 (0)->getFill(), 0);

    // The copy starts silent: its output depends only on its own input from now on, exactly as
    // a freshly built kernel's does.
    StretchKernel fresh (ir, 48000.0, 48000.0, 64);
    fresh.reset();
    const auto probe = testInput (75000, 31);
    const auto fromCopy = runKernel (*copy, probe, {}, 64);
    const auto fromFresh = runKernel (fresh, probe, {}, 64);
    EXPECT_EQ (fromCopy.left, fromFresh.left);
    EXPECT_EQ (fromCopy.right, fromFresh.right);

    // The original goes on unaffected by its copy.
    Stereo rest { std::vector<float> (noise.left.begin() + 5000, noise.left.end()),
                  std::vector<float> (noise.right.begin() + 5000, noise.right.end()) };
    const std::vector<double> restRates (rates.begin() + 5000, rates.end());
    const auto a = runKernel (original, rest, restRates, 64);
    const auto b = runKernel (twin, rest, restRates, 64);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
}

TEST (StretchKernel, PartitionPhaseSetsStageCountersAndEqualsSilentSamples)
{
    const auto ir = makeImpulse (100000);
    StretchKernel kernel (ir, 48000.0, 48000.0, 64, StretchKernel::Layout::immediate);
    kernel.reset();

    kernel.setPartitionPhase (0);
    EXPECT_EQ (kernel.getTail8192 (0)->getFill(), 0);
    EXPECT_EQ (kernel.getTail8192 (0)->getRingIndex(), 0);
    EXPECT_EQ (kernel.getTail8192 (0)->getNextPartition(), 1);

    kernel.setPartitionPhase (4096);
    EXPECT_EQ (kernel.getTail8192 (1)->getFill(), 4096);
    EXPECT_EQ (kernel.getTail8192 (1)->getRingIndex(), 0);
    EXPECT_EQ (kernel.getTail8192 (1)->getNextPartition(), 2);

    kernel.setPartitionPhase (28672);
    EXPECT_EQ (kernel.getTail2048 (0)->getFill(), 0);
    EXPECT_EQ (kernel.getTail2048 (0)->getRingIndex(), 1);
    EXPECT_EQ (kernel.getTail2048 (0)->getNextPartition(), 1);

    // Offset phases against the same number of silent samples processed from reset.
    for (auto layout : { StretchKernel::Layout::immediate, StretchKernel::Layout::headroom })
    {
        const int offset = 12345;
        StretchKernel phased (ir, 48000.0, 48000.0, 64, layout);
        StretchKernel silent (ir, 48000.0, 48000.0, 64, layout);
        phased.reset();
        phased.setPartitionPhase (offset);
        silent.reset();
        runKernel (silent, Stereo { std::vector<float> (offset), std::vector<float> (offset) }, {}, 64);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (phased.getTail32768 (ch)->getFill(), silent.getTail32768 (ch)->getFill());
            EXPECT_EQ (phased.getTail32768 (ch)->getRingIndex(), silent.getTail32768 (ch)->getRingIndex());
            EXPECT_EQ (phased.getTail32768 (ch)->getNextPartition(), silent.getTail32768 (ch)->getNextPartition());
            EXPECT_EQ (phased.getTail64 (ch)->getFill(), silent.getTail64 (ch)->getFill());
        }
        const auto input = testInput (110000, 41);
        const auto a = runKernel (phased, input, {}, 64);
        const auto b = runKernel (silent, input, {}, 64);
        for (size_t i = 0; i < a.left.size(); ++i)
        {
            // Zero spectra in the silent ring add exact zeros; only the sign of a zero may differ.
            ASSERT_EQ (a.left[i], b.left[i]) << i;
            ASSERT_EQ (a.right[i], b.right[i]) << i;
        }
    }
}

TEST (StretchKernelHead, ReusesTapsWhileTheFactorHoldsAndRecomputesOnChange)
{
    const auto ir = makeImpulse (64);
    StretchKernel kernel (ir, 48000.0, 48000.0, 64);
    kernel.reset();
    const double r = 0.01;
    std::vector<double> rates (64, r);
    Stereo in { std::vector<float> (64), std::vector<float> (64) };
    runKernel (kernel, in, rates, 64);
    EXPECT_EQ (kernel.getHead (0).runLength, 64);
    EXPECT_EQ (kernel.getHead (0).cachedFactor, std::exp (-r));
    for (int k = 0; k < 64; ++k)
        EXPECT_FLOAT_EQ (kernel.getHead (0).weightedTaps[k], static_cast<float> (std::pow (std::exp (-r), k)) * ir.getSample (0, k));

    std::vector<double> changed (1, 2.0 * r);
    runKernel (kernel, Stereo { std::vector<float> (1), std::vector<float> (1) }, changed, 1);
    EXPECT_EQ (kernel.getHead (0).runLength, 1);
    EXPECT_EQ (kernel.getHead (0).cachedFactor, -1.0);
    // Lag 1 now spans the new factor only; lag 2 one new and one old factor.
    const double fNew = std::exp (-2.0 * r), fOld = std::exp (-r);
    EXPECT_FLOAT_EQ (kernel.getHead (0).weightedTaps[1], static_cast<float> (fNew) * ir.getSample (0, 1));
    EXPECT_FLOAT_EQ (kernel.getHead (0).weightedTaps[2], static_cast<float> (fNew * fOld) * ir.getSample (0, 2));
}

/** How a head's factors run from its reset on. */
enum class HeadFactors { allOne, constant, constantThenChange, everySampleNew };

struct HeadCase
{
    const char* name;
    HeadFactors factors;
    int callSize;
    bool playedBeforeReset;   // the head processed other samples before the reset
};

double headFactor (HeadFactors shape, int i, std::mt19937& rng)
{
    switch (shape)
    {
        case HeadFactors::allOne: return 1.0;
        case HeadFactors::constant: return std::exp (-0.003);
        case HeadFactors::constantThenChange: return std::exp (i < 90 ? -0.003 : -0.011);
        case HeadFactors::everySampleNew: return std::exp (-std::uniform_real_distribution<double> (0.0, 0.02) (rng));
    }
    return 1.0;
}

class StretchKernelHeadFromReset : public ::testing::TestWithParam<HeadCase> {};

// Every output of a head from its reset on, bit for bit (zero signs included), against weights
// taken afresh for each sample from the factors of the samples before it (1 before the reset)
// and the same dot product over the same 64 lags (0 before the reset).
TEST_P (StretchKernelHeadFromReset, MatchesWeightsTakenAfreshForEverySample)
{
    const auto param = GetParam();
    StretchKernel::Head head;
    std::mt19937 rng (17);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    for (int k = 0; k < 64; ++k)
        head.taps[k] = k % 9 == 4 ? (k % 2 == 0 ? 0.0f : -0.0f) : value (rng);
    head.dotKernel = selectDotKernel();
    head.reset();

    if (param.playedBeforeReset)
    {
        std::vector<float> noise (100);
        std::vector<double> factors (100);
        for (int i = 0; i < 100; ++i)
        {
            noise[(size_t) i] = value (rng);
            factors[(size_t) i] = std::exp (-0.001 * i);
        }
        for (int i = 0; i < 100; i += 50)
            head.process (noise.data() + i, noise.data() + i, 50, factors.data() + i);
        head.reset();
    }

    // Silence (signed zeros too) first, then noise.
    const int total = 200;
    std::vector<float> x ((size_t) total);
    std::vector<double> f ((size_t) total);
    for (int i = 0; i < total; ++i)
    {
        x[(size_t) i] = i < 6 ? (i % 2 == 0 ? -0.0f : 0.0f) : value (rng);
        f[(size_t) i] = headFactor (param.factors, i, rng);
    }

    std::vector<float> y ((size_t) total);
    for (int i = 0; i < total; i += param.callSize)
    {
        const int n = std::min (param.callSize, total - i);
        head.process (x.data() + i, y.data() + i, n, f.data() + i);
    }

    for (int i = 0; i < total; ++i)
    {
        float lags[64], weights[64];
        double g = 1.0;
        for (int k = 0; k < 64; ++k)
        {
            lags[k] = i - k >= 0 ? x[(size_t) (i - k)] : 0.0f;
            weights[k] = static_cast<float> (g) * head.taps[k];
            g *= i - k >= 0 ? f[(size_t) (i - k)] : 1.0;
        }
        const float expected = head.dotKernel (lags, weights, 64);
        ASSERT_EQ (std::memcmp (&expected, &y[(size_t) i], sizeof (float)), 0) << "sample " << i << ": " << expected << " vs " << y[(size_t) i];
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, StretchKernelHeadFromReset, ::testing::Values (
    HeadCase { "NoDecay", HeadFactors::allOne, 64, false },
    HeadCase { "ConstantDecay", HeadFactors::constant, 64, false },
    HeadCase { "ConstantDecayOneSampleCalls", HeadFactors::constant, 1, false },
    HeadCase { "ConstantDecayAfterPlaying", HeadFactors::constant, 64, true },
    HeadCase { "DecayChanging", HeadFactors::constantThenChange, 37, false },
    HeadCase { "NewFactorEverySample", HeadFactors::everySampleNew, 64, true }),
    [] (const ::testing::TestParamInfo<HeadCase>& paramInfo) { return std::string (paramInfo.param.name); });

TEST (StretchKernelHead, FirstFactorAfterResetNeedsNoFurtherWeights)
{
    // A silent history takes any factor: the head's first sample starts a full run, so the
    // samples after it reuse its weights instead of taking new ones each.
    const auto ir = makeImpulse (64);
    StretchKernel kernel (ir, 48000.0, 48000.0, 64);
    kernel.reset();
    const double r = 0.01;
    runKernel (kernel, Stereo { std::vector<float> (1, 0.5f), std::vector<float> (1, 0.5f) }, std::vector<double> (1, r), 1);
    EXPECT_EQ (kernel.getHead (0).runLength, 64);
    EXPECT_EQ (kernel.getHead (0).cachedFactor, std::exp (-r));
}

//==============================================================================
TEST (StretchKernelTail, ProgressiveScheduleAccumulatesEachOlderPartitionOnce)
{
    std::vector<float> taps (3 * 2048, 0.25f);
    StretchKernel::Tail<2048, 12> tail (taps.data(), static_cast<int> (taps.size()));
    ASSERT_EQ (tail.getPartitionCount(), 3);
    float x = 0.0f;
    int previousNext = 1;
    for (int i = 1; i <= 2048; ++i)
    {
        tail.process (&x, &x, 1, nullptr, nullptr);
        if (i < 2048)
        {
            const int expected = static_cast<int> ((static_cast<long long> (i) * 2) / 2048) + 1;
            ASSERT_EQ (tail.getNextPartition(), expected) << i;
            ASSERT_GE (tail.getNextPartition(), previousNext);
            previousNext = tail.getNextPartition();
        }
    }
    // The N-th sample completed the block.
    EXPECT_EQ (tail.getFill(), 0);
    EXPECT_EQ (tail.getNextPartition(), 1);
    EXPECT_EQ (tail.getRingIndex(), 2);
}

TEST (StretchKernelTail, ConstantFactorGivesGeometricDecayOfTheStageRange)
{
    // One stage alone: a unit impulse at 0 with factor f returns h[m] f^(N + m) at N + m.
    constexpr int N = 64;
    std::vector<float> taps (150);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    for (auto& t : taps)
        t = d (rng);
    StretchKernel::Tail<N, 7> tail (taps.data(), static_cast<int> (taps.size()));
    const double f = std::exp (-0.004);
    const int total = N + 300;
    std::vector<float> io (static_cast<size_t> (total), 0.0f);
    io[0] = 1.0f;
    std::vector<double> factors (static_cast<size_t> (total), f), times (static_cast<size_t> (total));
    for (int i = 0; i < total; ++i)
        times[static_cast<size_t> (i)] = 0.004 * (i + 1);
    tail.process (io.data(), io.data(), total, factors.data(), times.data());
    for (int i = 0; i < total; ++i)
    {
        const int m = i - N;
        const double want = (m >= 0 && m < 150) ? taps[static_cast<size_t> (m)] * std::pow (f, N + m) : 0.0;
        EXPECT_NEAR (io[static_cast<size_t> (i)], want, 2e-6) << i;
    }
}

/** Runs a left stage and a right one that reads its factors through calls of varied lengths
    (some cross a block end, some end on one) with a decay that changes on every sample, once
    as a pair and once one stage after the other, and expects every output bit to match. */
template <typename TailType>
void expectPairMatchesStagesOneAfterTheOther (typename TailType::Timing timing, int total)
{
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    std::vector<float> tapsLeft (3 * TailType::partitionSize), tapsRight (tapsLeft.size());
    for (size_t i = 0; i < tapsLeft.size(); ++i)
    {
        tapsLeft[i] = d (rng);
        tapsRight[i] = d (rng);
    }
    const auto count = static_cast<int> (tapsLeft.size());
    TailType pairLeft (tapsLeft.data(), count, timing), pairRight (tapsRight.data(), count, timing);
    TailType soloLeft (tapsLeft.data(), count, timing), soloRight (tapsRight.data(), count, timing);
    pairRight.readFactorsFrom (pairLeft);
    soloRight.readFactorsFrom (soloLeft);

    std::vector<float> left (static_cast<size_t> (total)), right (left.size());
    std::vector<double> factors (left.size()), times (left.size());
    double t = 0.0;
    for (int i = 0; i < total; ++i)
    {
        left[(size_t) i] = d (rng);
        right[(size_t) i] = d (rng);
        const double rate = 1.0e-4 * (1.5 + std::sin (0.001 * i)) * (i % 500 < 250 ? 1.0 : 0.0);
        t += rate;
        factors[(size_t) i] = std::exp (-rate);
        times[(size_t) i] = t;
    }
    std::vector<float> pairOutLeft (left.size()), pairOutRight (left.size());
    auto soloOutLeft = left, soloOutRight = right;   // in place, as the kernel may call it

    const int lengths[] = { 64, 13, 64, 51, 1, 64, 7, 300, 64, 64 };
    int which = 0;
    for (int pos = 0; pos < total;)
    {
        const int n = std::min (lengths[which++ % 10], total - pos);
        const size_t at = static_cast<size_t> (pos);
        pairLeft.processWithPartner (pairRight, left.data() + at, pairOutLeft.data() + at, right.data() + at,
                                     pairOutRight.data() + at, n, factors.data() + at, times.data() + at);
        soloLeft.process (soloOutLeft.data() + at, soloOutLeft.data() + at, n, factors.data() + at, times.data() + at);
        soloRight.process (soloOutRight.data() + at, soloOutRight.data() + at, n, factors.data() + at, times.data() + at);
        pos += n;
    }
    for (int i = 0; i < total; ++i)
    {
        ASSERT_EQ (std::memcmp (&pairOutLeft[(size_t) i], &soloOutLeft[(size_t) i], sizeof (float)), 0) << "left " << i;
        ASSERT_EQ (std::memcmp (&pairOutRight[(size_t) i], &soloOutRight[(size_t) i], sizeof (float)), 0) << "right " << i;
    }
    // Something was convolved: the comparison is not one of silences.
    EXPECT_GT (std::abs (soloOutRight[(size_t) total - 1]) + std::abs (soloOutRight[(size_t) total - 2]), 0.0f);
}

TEST (StretchKernelTail, ChannelPairMatchesItsStagesRunOneAfterTheOther)
{
    expectPairMatchesStagesOneAfterTheOther<StretchKernel::Tail<64, 7>> (StretchKernel::Tail<64, 7>::Timing::immediate, 3000);
    expectPairMatchesStagesOneAfterTheOther<StretchKernel::Tail<2048, 12>> (StretchKernel::Tail<2048, 12>::Timing::nextBlock, 12000);
    expectPairMatchesStagesOneAfterTheOther<StretchKernel::Tail<2048, 12>> (StretchKernel::Tail<2048, 12>::Timing::immediate, 9000);
}

} // namespace stretch_kernel_test
