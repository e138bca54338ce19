/*
 * Checks StereoOversampler against juce::dsp::Oversampling<float>. Both are set up with the same
 * stages and latency mode, fed the same stereo noise with denormal tails, and compared bit for bit
 * on the up-sampled block and again on the down-sampled output, after a shaping step on the
 * up-sampled data. The comparison runs at each CPU dispatch level and with and without
 * flush-to-zero. Further tests require that processing allocates nothing, that a block taken with
 * getUpsampledBlock gives the same output as one up-sampled from silence, and that an unprepared
 * oversampler gives an empty block and leaves its input alone.
 */
#include "engine/StereoOversampler.h"

#include "support/AllocationCounter.h"
#include "support/CpuLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace stereo_oversampler_test
{
using OS = juce::dsp::Oversampling<float>;

struct StageSpec
{
    // Passed unchanged as the up and down transition widths and stopband attenuations (in dB) of
    // one addOversamplingStage call, on both the reference and ours.
    OS::FilterType type;
    float twUp, dbUp, twDown, dbDown;
};

struct Case
{
    const char* name;
    std::vector<StageSpec> stages;
    bool integerLatency;
    bool noDenormals; // the audio thread runs with flush-to-zero; tests also run without it
};

// Lets gtest print a parameter by its case name rather than as raw bytes.
std::ostream& operator<< (std::ostream& os, const Case& c) { return os << c.name; }

constexpr StageSpec iirFirst { OS::filterHalfBandPolyphaseIIR, 0.04f, -110.0f, 0.04f, -110.0f };
constexpr StageSpec iirLater { OS::filterHalfBandPolyphaseIIR, 0.1f, -110.0f, 0.1f, -110.0f };
constexpr StageSpec firTwice { OS::filterHalfBandFIREquiripple, 0.04f, -110.0f, 0.04f, -110.0f };

// Noise bursts of varied level, each decaying through the denormal range into exact silence,
// plus lone tiny values: the states pass through values the snap to zero and denormals touch.
std::vector<float> testSignal (int length, int seed, int channel)
{
    // Seeding with seed * 2 + channel gives each channel its own noise stream.
    std::mt19937 rng ((unsigned) (seed * 2 + channel));
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> x ((size_t) length, 0.0f);
    int i = 0;
    while (i < length)
    {
        // noise * 3 lies in [-3, 3), so the level spans 1e-3 to 1e3 on the left channel and half
        // that on the right.
        const float level = std::pow (10.0f, noise (rng) * 3.0f) * (channel == 0 ? 1.0f : 0.5f);
        const int burst = 200 + (int) (rng() % 3000);
        for (int k = 0; k < burst && i < length; ++k, ++i)
            x[(size_t) i] = level * noise (rng);
        float tail = level;
        const int decay = 1000 + (int) (rng() % 4000);
        for (int k = 0; k < decay && i < length; ++k, ++i)
        {
            tail *= 0.97f; // reaches denormals (below 1.2e-38) within about 3,000 samples
            x[(size_t) i] = tail * noise (rng);
        }
        const int silence = (int) (rng() % 5000);
        for (int k = 0; k < silence && i < length; ++k, ++i)
            x[(size_t) i] = (rng() % 97 == 0) ? 1.0e-39f * noise (rng) : 0.0f;
    }
    return x;
}

// Clears first so the same objects can be set up again. Stages and latency mode are set before
// initProcessing, which both tests call afterwards.
void configure (OS& reference, StereoOversampler& ours, const Case& c)
{
    reference.clearOversamplingStages();
    ours.clearStages();
    for (const auto& s : c.stages)
    {
        reference.addOversamplingStage (s.type, s.twUp, s.dbUp, s.twDown, s.dbDown);
        ours.addStage (s.type, s.twUp, s.dbUp, s.twDown, s.dbDown);
    }
    reference.setUsingIntegerLatency (c.integerLatency);
    ours.setUsingIntegerLatency (c.integerLatency);
}

// The processing between up and down: a gain and a cubic, as the saturators and the corner
// mix change the up-sampled block in place.
void shape (juce::dsp::AudioBlock<float> block)
{
    for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
    {
        float* p = block.getChannelPointer (ch);
        for (size_t i = 0; i < block.getNumSamples(); ++i)
            p[i] = 0.8f * p[i] - 0.1f * p[i] * p[i] * p[i];
    }
}

// memcmp per sample rather than == so that +0.0 against -0.0, or differing NaN bits, count as
// mismatches. On a mismatch firstDifference holds the index for the failure message.
bool sameBits (const float* a, const float* b, size_t n, size_t& firstDifference)
{
    for (size_t i = 0; i < n; ++i)
        if (std::memcmp (a + i, b + i, sizeof (float)) != 0)
        {
            firstDifference = i;
            return false;
        }
    return true;
}

class StereoOversamplerMatches : public testing::TestWithParam<std::tuple<Case, int>>
{
};

// Bit for bit the framework's output, up and down, over ~12 s of stereo noise in blocks of
// every awkward size (1, odd, the prepared maximum), across a reset and a second preparation,
// with the kernels of every dispatch level this process runs.
TEST_P (StereoOversamplerMatches, TheFrameworkBitForBit)
{
    const Case& c = std::get<0> (GetParam());
    const auto features = kestrimon::test::featuresAtLevel (std::get<1> (GetParam()));
    // featuresAtLevel returns nothing for a level that cannot run on its own here, and the case is
    // skipped.
    if (! features)
        GTEST_SKIP() << "this level's kernels run at the level above";
    // Held in a pointer so flush-to-zero stays on for the whole test only in cases that ask for
    // it.
    std::unique_ptr<juce::ScopedNoDenormals> noDenormals;
    if (c.noDenormals)
        noDenormals = std::make_unique<juce::ScopedNoDenormals>();

    OS reference (2);
    StereoOversampler ours;
    configure (reference, ours, c);
    ours.useKernelsFor (*features);

    const int maxBlock = 300;
    const int length = 48000 * 12;
    const auto left = testSignal (length, 7, 0);
    const auto right = testSignal (length, 7, 1);
    const int sizes[] = { 1, 2, 3, 64, 255, 256, 300, 17, 128, 299 };

    // Round 1 prepares both objects again without rebuilding them, so a second preparation must
    // also match.
    for (int round = 0; round < 2; ++round)
    {
        reference.initProcessing ((size_t) maxBlock);
        ours.initProcessing ((size_t) maxBlock);
        // Factor and latency must agree before any sample is compared; otherwise block lengths and
        // alignments would differ.
        ASSERT_EQ (ours.getOversamplingFactor(), reference.getOversamplingFactor());
        ASSERT_EQ (ours.getLatencyInSamples(), reference.getLatencyInSamples());

        std::vector<float> refL ((size_t) maxBlock), refR ((size_t) maxBlock), ourL ((size_t) maxBlock), ourR ((size_t) maxBlock);
        // Round 1 starts 1000 samples in and one step further along the size list, so block
        // boundaries fall at other places than in round 0.
        int position = round * 1000, sizeIndex = round;
        long blocks = 0;
        while (position < length)
        {
            // Cycles through the ten sizes; the min clips only the final block to what is left of
            // the signal.
            const int n = std::min (sizes[(size_t) (sizeIndex++ % 10)], length - position);
            std::copy_n (left.data() + position, n, refL.data());
            std::copy_n (right.data() + position, n, refR.data());
            std::copy_n (left.data() + position, n, ourL.data());
            std::copy_n (right.data() + position, n, ourR.data());
            float* refChannels[] = { refL.data(), refR.data() };
            float* ourChannels[] = { ourL.data(), ourR.data() };
            juce::dsp::AudioBlock<float> refBlock (refChannels, 2, (size_t) n), ourBlock (ourChannels, 2, (size_t) n);

            auto refUp = reference.processSamplesUp (refBlock);
            auto ourUp = ours.processSamplesUp (ourBlock);
            ASSERT_EQ (ourUp.getNumSamples(), refUp.getNumSamples());
            ASSERT_EQ (ourUp.getNumChannels(), 2u);
            size_t at = 0;
            for (size_t ch = 0; ch < 2; ++ch)
                ASSERT_TRUE (sameBits (refUp.getChannelPointer (ch), ourUp.getChannelPointer (ch), refUp.getNumSamples(), at))
                    << "up, round " << round << ", block " << blocks << " (" << n << " samples), channel " << ch
                    << ", sample " << at << ": " << refUp.getChannelPointer (ch)[at] << " vs " << ourUp.getChannelPointer (ch)[at];

            // Both up-sampled blocks are changed in place, so the down path is compared on the
            // same nonlinear data.
            shape (refUp);
            shape (ourUp);
            // The down path writes back into the original-rate blocks, which are then compared for
            // n samples.
            reference.processSamplesDown (refBlock);
            ours.processSamplesDown (ourBlock);
            for (size_t ch = 0; ch < 2; ++ch)
                ASSERT_TRUE (sameBits (refBlock.getChannelPointer (ch), ourBlock.getChannelPointer (ch), (size_t) n, at))
                    << "down, round " << round << ", block " << blocks << " (" << n << " samples), channel " << ch
                    << ", sample " << at << ": " << refBlock.getChannelPointer (ch)[at] << " vs " << ourBlock.getChannelPointer (ch)[at];

            position += n;
            ++blocks;
            // A reset partway through round 0 checks that both return to the same state while
            // running.
            if (round == 0 && blocks == 5000)
            {
                reference.reset();
                ours.reset();
            }
        }
    }
}

// Every case runs at every CPU level. The name generator joins the case name and the level name,
// giving names like EightTimesIir_ plus the level.
INSTANTIATE_TEST_SUITE_P (
    Stages, StereoOversamplerMatches,
    testing::Combine (testing::Values (
        Case { "EightTimesIir", { iirFirst, iirLater, iirLater }, true, true },
        Case { "EightTimesIirDenormals", { iirFirst, iirLater, iirLater }, true, false },
        Case { "TwiceFir", { firTwice }, true, true },
        Case { "TwiceFirDenormals", { firTwice }, true, false },
        // Other designs: an odd and an even allpass count, a longer FIR, fractional latency.
        Case { "FourTimesIirFractional", { { OS::filterHalfBandPolyphaseIIR, 0.05f, -90.0f, 0.06f, -75.0f },
                                           { OS::filterHalfBandPolyphaseIIR, 0.12f, -60.0f, 0.15f, -70.0f } }, false, true },
        Case { "FourTimesFirFractional", { { OS::filterHalfBandFIREquiripple, 0.02f, -100.0f, 0.05f, -80.0f },
                                           { OS::filterHalfBandFIREquiripple, 0.12f, -70.0f, 0.15f, -60.0f } }, false, true },
        Case { "MixedStages", { firTwice, iirLater }, true, true }),
        testing::Range (0, kestrimon::test::cpuLevelCount)),
    [] (const testing::TestParamInfo<std::tuple<Case, int>>& paramInfo)
    { return std::string (std::get<0> (paramInfo.param).name) + "_" + kestrimon::test::cpuLevelName (std::get<1> (paramInfo.param)); });

TEST (StereoOversampler, ProcessingAllocatesNothing)
{
    StereoOversampler ours;
    ours.addStage (OS::filterHalfBandPolyphaseIIR, 0.04f, -110.0f, 0.04f, -110.0f);
    ours.addStage (OS::filterHalfBandFIREquiripple, 0.1f, -110.0f, 0.1f, -110.0f);
    ours.setUsingIntegerLatency (true);
    // Prepared for 64 samples; the sub-blocks below grow 1, 8, 15 … 64, so the last one is exactly
    // the maximum.
    ours.initProcessing (64);
    std::vector<float> l (64, 0.25f), r (64, -0.5f);
    float* channels[] = { l.data(), r.data() };
    juce::dsp::AudioBlock<float> block (channels, 2, 64);
    int allocations = 0;
    {
        kestrimon::test::ScopedAllocationCounter counter;
        for (int i = 0; i < 10; ++i)
        {
            auto up = ours.processSamplesUp (block.getSubBlock (0, (size_t) (1 + i * 7)));
            juce::ignoreUnused (up);
            auto out = block.getSubBlock (0, (size_t) (1 + i * 7));
            ours.processSamplesDown (out);
        }
        ours.reset();
        // Both allocations and deallocations count, including those from reset, so any heap use
        // inside the scope fails the test.
        allocations = counter.allocations() + counter.deallocations();
    }
    EXPECT_EQ (allocations, 0);
}

// A caller that overwrites the whole 8x block (the corner mix) may take it without
// up-sampling the silence it would overwrite: the same block, and the same bits out of the
// way down, block after block, as when the silence goes up first.
TEST (StereoOversampler, OverwrittenBlockTakenWithoutUpsamplingGivesTheSameOutput)
{
    // Two identical eight-times oversamplers (three 2x stages). One up-samples silence, the other
    // only takes its block, and both then receive the same wet data.
    StereoOversampler upsampling, taking;
    for (auto* os : { &upsampling, &taking })
    {
        os->setUsingIntegerLatency (true);
        os->addStage (OS::filterHalfBandPolyphaseIIR, 0.04f, -110.0f, 0.04f, -110.0f);
        os->addStage (OS::filterHalfBandPolyphaseIIR, 0.1f, -110.0f, 0.1f, -110.0f);
        os->addStage (OS::filterHalfBandPolyphaseIIR, 0.1f, -110.0f, 0.1f, -110.0f);
        os->initProcessing (256);
    }
    // The wet signal is read continuously through at across all blocks: 8 × 1456 = 11648 samples
    // are used of the 32768 made.
    const auto wetL = testSignal (8 * 4096, 7, 0), wetR = testSignal (8 * 4096, 7, 1);
    std::vector<float> silentL (256), silentR (256), outL (256), outR (256);
    size_t at = 0;
    for (const int n : { 256, 1, 64, 255, 37, 256, 128, 3, 200, 256 })
    {
        std::fill (silentL.begin(), silentL.end(), 0.0f);
        std::fill (silentR.begin(), silentR.end(), 0.0f);
        float* silent[] = { silentL.data(), silentR.data() };
        juce::dsp::AudioBlock<float> upBlock (silent, 2, (size_t) n);
        auto up = upsampling.processSamplesUp (upBlock);
        // Taking the block must give 8 × n samples, the same as up-sampling n samples would.
        auto taken = taking.getUpsampledBlock ((size_t) n);
        ASSERT_EQ (taken.getNumSamples(), (size_t) (8 * n));
        ASSERT_EQ (up.getNumSamples(), taken.getNumSamples());
        for (size_t k = 0; k < (size_t) (8 * n); ++k, ++at)
            for (auto* block : { &up, &taken })
            {
                block->setSample (0, (int) k, wetL[at]);
                block->setSample (1, (int) k, wetR[at]);
            }

        // upsampling writes its result into the silent buffers and taking writes into out, and the
        // two are then compared bytewise.
        upsampling.processSamplesDown (upBlock);
        float* out[] = { outL.data(), outR.data() };
        juce::dsp::AudioBlock<float> takenOut (out, 2, (size_t) n);
        taking.processSamplesDown (takenOut);
        EXPECT_EQ (std::memcmp (silentL.data(), outL.data(), sizeof (float) * (size_t) n), 0) << "block of " << n;
        EXPECT_EQ (std::memcmp (silentR.data(), outR.data(), sizeof (float) * (size_t) n), 0) << "block of " << n;
    }

    StereoOversampler unprepared;
    unprepared.addStage (OS::filterHalfBandPolyphaseIIR, 0.1f, -90.0f, 0.1f, -90.0f);
    // Without initProcessing, taking a block gives an empty one even though a stage was added.
    EXPECT_EQ (unprepared.getUpsampledBlock (8).getNumSamples(), 0u);
}

TEST (StereoOversampler, UnpreparedGivesAnEmptyBlock)
{
    StereoOversampler ours;
    ours.addStage (OS::filterHalfBandPolyphaseIIR, 0.1f, -90.0f, 0.1f, -90.0f);
    std::vector<float> l (8, 1.0f), r (8, 1.0f);
    float* channels[] = { l.data(), r.data() };
    juce::dsp::AudioBlock<float> block (channels, 2, 8);
    // Unprepared up-sampling returns an empty block instead of processing.
    EXPECT_EQ (ours.processSamplesUp (block).getNumSamples(), 0u);
    ours.processSamplesDown (block);
    // Down-sampling while unprepared must leave the caller's samples as they were.
    EXPECT_EQ (l[3], 1.0f);
}
} // namespace stereo_oversampler_test
