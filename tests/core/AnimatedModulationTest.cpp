#include "support/AnimatedModulation.h"
#include "support/ProcessorAccess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

namespace animated_modulation_test
{

/*  Everything the modulated reads feed, pinned bit for bit while four LFOs move sixteen
    destinations (free and host-synced, one LFO driving another, the motion path and the
    sequencer on): the 8x control records, the per-sample decay, release, stretch, singularity
    and listen tables, each routed destination's modulated value across the sub-block, and
    the LFOs' published values and phases. All of it is scalar control arithmetic, so the pins
    hold on any x86-64 processor. A change of the arithmetic (a reordered sum, a value cached
    or skipped that someone reads) shows as another hash; a change meant to alter the control
    values must update the pins and say why. The audio itself is compared with the block
    trace's digest, whose kernels depend on the processor. */

using Access = KestrimonProcessorTestAccess;

constexpr double sampleRate = 48000.0;

struct PinCase
{
    const char* name;
    int blockSize;
    int blocks;
    uint64_t hash;
};

void PrintTo (const PinCase& c, std::ostream* os) { *os << c.name; }

/** FNV-1a over bit patterns. */
struct BitHash
{
    uint64_t value = 1469598103934665603ull;

    template <typename T>
    void add (T v)
    {
        unsigned char bytes[sizeof (T)];
        std::memcpy (bytes, &v, sizeof (T));
        for (auto b : bytes)
        {
            value ^= b;
            value *= 1099511628211ull;
        }
    }

    void add (const float* values, int n)
    {
        for (int i = 0; i < n; ++i)
            add (values[i]);
    }
};

struct MovingPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

struct AnimatedModulation : ::testing::TestWithParam<PinCase> {};

TEST_P (AnimatedModulation, ControlValuesArePinnedBitForBit)
{
    const auto& c = GetParam();
    KestrimonProcessor processor (false);
    processor.setPlayConfigDetails (2, 2, sampleRate, c.blockSize);
    ASSERT_TRUE (kestrimon::test::routeLfosToSeveralDestinations (processor));
    processor.prepareToPlay (sampleRate, c.blockSize);

    MovingPlayHead playHead;
    playHead.info.setBpm (123.0);
    playHead.info.setIsPlaying (true);
    processor.setPlayHead (&playHead);

    const char* routed[] { "x", "y", "z", "decay", "stretch", "release", "harmonics", "mix", "rate", "depth",
                           "stretch3", "harmonics2", "volume5", "vectorlevel", "seqswing", "lfo1rate" };
    int indices[std::size (routed)];
    for (size_t k = 0; k < std::size (routed); ++k)
    {
        indices[k] = processor.getDestinationIndex (routed[k]);
        ASSERT_GE (indices[k], 0) << routed[k];
    }

    juce::AudioBuffer<float> buffer (2, c.blockSize);
    juce::MidiBuffer midi;
    uint32_t noise = 12345u;
    const int n = c.blockSize; // one sub-block per host block at these sizes
    int animatedSeen = 0;
    BitHash hash;
    for (int b = 0; b < c.blocks; ++b)
    {
        playHead.info.setPpqPosition ((double) b * c.blockSize * 123.0 / (60.0 * sampleRate));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.blockSize; ++i)
            {
                noise = noise * 1664525u + 1013904223u;
                buffer.setSample (ch, i, 0.25f * ((float) (noise >> 8) / 8388608.0f - 1.0f));
            }
        processor.processBlock (buffer, midi);

        for (int s = 0; s < 8 * n; ++s)
        {
            const auto& r = Access::controlRecord (processor, s);
            hash.add (r.weights, KestrimonProcessor::numCorners);
            hash.add (r.targetWeights, KestrimonProcessor::numCorners);
            hash.add (r.unityGain);
            hash.add (r.lingering);
        }
        for (int corner = 0; corner < KestrimonProcessor::numCorners; ++corner)
            hash.add (Access::stretchRatios (processor, corner).data(), n);
        hash.add (Access::decays (processor).data(), n);
        hash.add (Access::releases (processor).data(), n);
        hash.add (Access::singularityGains (processor).data(), n);
        hash.add (Access::listenAmounts (processor).data(), n);

        // The sub-block's tables stay in place until the next block: read each destination
        // at host positions and between 8x steps.
        for (const int i : indices)
        {
            animatedSeen += processor.isDestinationAnimated (i) ? 1 : 0;
            for (const double t : { 0.0, 0.3125, 0.5 * n + 0.375, (double) n - 1.0 })
                hash.add (processor.getDestinationValueAt (i, t, std::numeric_limits<double>::quiet_NaN()));
        }
        for (int l = 0; l < KestrimonProcessor::numLfos; ++l)
        {
            hash.add (Access::publishedLfoValue (processor, l));
            hash.add (processor.getLfoPhase (l));
        }
    }

    // After the routes' 40 ms ramps every destination is moved in every block.
    EXPECT_GT (animatedSeen, (int) std::size (routed) * (c.blocks - c.blocks / 4));
    EXPECT_EQ (hash.value, c.hash) << std::hex << "0x" << hash.value;
    processor.releaseResources();
}

INSTANTIATE_TEST_SUITE_P (
    Routes, AnimatedModulation,
    ::testing::Values (PinCase { "Block64", 64, 900, 0x7a2acad1c9040264ull },
                       PinCase { "Block256", 256, 240, 0xc5c8b09f3a0e9d2bull }),
    [] (const ::testing::TestParamInfo<PinCase>& paramInfo) { return std::string (paramInfo.param.name); });
} // namespace animated_modulation_test
