#include "support/ProcessorAccess.h"
#include "support/SignalReference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace repeated_preparation_test
{

/*  Preparing again: a processor that played, was released and is prepared again renders bit
    for bit what a new instance prepared the same way renders, whether the second preparation
    reuses its corners' engines (same impulses at the same rate) or has to build them again
    (another rate, a changed corner). The new instance is made while the first is alive, so it
    also meets the process's shared products. */

namespace
{
using Access = KestrimonProcessorTestAccess;
constexpr int blockSize = 256;
constexpr int renderBlocks = 96;   // about half a second: every corner's tail stages run

void setPlain (KestrimonProcessor& p, const char* id, float plain)
{
    auto* param = p.getParameterState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

void prepare (KestrimonProcessor& p, double rate)
{
    p.setPlayConfigDetails (2, 2, rate, blockSize);
    p.prepareToPlay (rate, blockSize);
}

/** The output of `renderBlocks` blocks of seeded noise, both channels one after the other. */
std::vector<float> render (KestrimonProcessor& p)
{
    const auto noise = kestrimon::test::whiteNoise ((size_t) (2 * renderBlocks * blockSize), 0.25f, 7);
    std::vector<float> out;
    out.reserve (noise.size());
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < renderBlocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, noise.data() + (size_t) ((2 * b + ch) * blockSize), blockSize);
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.insert (out.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
    }
    return out;
}

struct RepeatCase
{
    const char* name;
    double secondRate;
    std::function<void (KestrimonProcessor&)> change;   // applied before the second preparation
    int changedCorner;                                   // -1: every corner keeps its digest; 8: all change
};

class RepeatedPreparation : public ::testing::TestWithParam<RepeatCase> {};

TEST_P (RepeatedPreparation, RendersWhatANewInstancePreparedTheSameWayRenders)
{
    const auto& c = GetParam();

    KestrimonProcessor played (false);
    prepare (played, 48000.0);
    render (played);

    std::array<CornerBuildRecord, 8> before;
    for (int corner = 0; corner < 8; ++corner)
    {
        before[(size_t) corner] = Access::installedBuild (played, corner);
        ASSERT_TRUE (before[(size_t) corner].valid) << "corner " << corner;
    }

    if (c.change)
        c.change (played);
    played.releaseResources();
    prepare (played, c.secondRate);
    const auto again = render (played);

    for (int corner = 0; corner < 8; ++corner)
    {
        const auto& after = Access::installedBuild (played, corner);
        EXPECT_TRUE (after.valid);
        const bool changed = c.changedCorner == 8 || c.changedCorner == corner;
        EXPECT_EQ (after.digest != before[(size_t) corner].digest, changed) << "corner " << corner;
    }

    KestrimonProcessor fresh (false);
    if (c.change)
        c.change (fresh);
    prepare (fresh, c.secondRate);
    const auto expected = render (fresh);

    ASSERT_EQ (again.size(), expected.size());
    EXPECT_EQ (std::memcmp (again.data(), expected.data(), sizeof (float) * again.size()), 0);
    EXPECT_GT (kestrimon::test::rms (expected.data(), expected.size()), 1e-4);   // the comparison saw sound

    played.releaseResources();
    fresh.releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Processor, RepeatedPreparation, ::testing::Values (
    RepeatCase { "SameSettings", 48000.0, {}, -1 },
    RepeatCase { "StretchAndDecayMoved", 48000.0,
                 [] (KestrimonProcessor& p) { setPlain (p, "stretch", 1.7f); setPlain (p, "decay", 2.5f); setPlain (p, "stretch4", 0.6f); },
                 -1 },
    RepeatCase { "OtherRate", 44100.0, {}, 8 },
    RepeatCase { "CornerTrimmed", 48000.0, [] (KestrimonProcessor& p) { setPlain (p, "start3", 0.1f); }, 2 }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace

} // namespace repeated_preparation_test
