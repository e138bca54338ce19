#include "support/ProcessorAccess.h"
#include "support/SignalReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace repeated_preparation_test
{

/*  Preparing again: a processor that played, was released and is prepared again renders bit
    for bit what a new instance prepared the same way renders, whether the second preparation
    renews its corners' engines in place (same impulses at the same rate, whatever the block
    size, the state or the tails still ringing) or has to build them again (another rate, a
    changed corner). The new instance is made while the first is alive, so it also meets the
    process's shared products. */

namespace
{
using Access = KestrimonProcessorTestAccess;
constexpr int blockSize = 256;
constexpr int renderSamples = 96 * 256;   // about half a second: every corner's tail stages run

void setPlain (KestrimonProcessor& p, const char* id, float plain)
{
    auto* param = p.getParameterState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

void prepare (KestrimonProcessor& p, double rate, int block = blockSize)
{
    p.setPlayConfigDetails (2, 2, rate, block);
    p.prepareToPlay (rate, block);
}

/** The output of `renderSamples` samples of seeded noise in blocks of `block`, both channels of
    each block one after the other. */
std::vector<float> render (KestrimonProcessor& p, int block = blockSize)
{
    const auto noise = kestrimon::test::whiteNoise ((size_t) (2 * renderSamples), 0.25f, 7);
    std::vector<float> out;
    out.reserve (noise.size());
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int b = 0; b < renderSamples / block; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, noise.data() + (size_t) ((2 * b + ch) * block), block);
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.insert (out.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + block);
    }
    return out;
}

/** A state saved by an instance whose controls differ from the defaults. */
juce::MemoryBlock savedStateWithOtherControls()
{
    KestrimonProcessor donor (false);
    setPlain (donor, "decay", 9.0f);
    setPlain (donor, "stretch", 1.4f);
    setPlain (donor, "stretch6", 0.7f);
    setPlain (donor, "x", 0.3f);
    juce::MemoryBlock state;
    donor.getStateInformation (state);
    return state;
}

/** Corner `corner` given an impulse of its own: decaying noise, 1.2 s at 44.1 kHz. */
void giveCornerOtherImpulse (KestrimonProcessor& p, int corner)
{
    const auto noise = kestrimon::test::whiteNoise ((size_t) (2 * 52920), 0.5f, 11);
    juce::AudioBuffer<float> audio (2, 52920);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 52920; ++i)
            audio.setSample (ch, i, noise[(size_t) (ch * 52920 + i)] * std::exp (-5.0f * (float) i / 52920.0f));
    Access::editCorner (p, corner, [&] (CornerSource& s)
    {
        s.sharedAudio.reset();
        s.audio = audio;
        s.sampleRate = 44100.0;
        s.path = "/tmp/other-room.wav";
        s.name = "Other room";
        s.factoryVersion = 0;
        ++s.requestCounter;
        s.computeOverview();
    });
}

struct RepeatCase
{
    const char* name;
    double secondRate;
    std::function<void (KestrimonProcessor&)> change;   // applied before the second preparation
    int changedCorner;                                   // -1: every corner keeps its digest; 8: all change
    std::function<void (KestrimonProcessor&)> setup = {};   // applied before the first preparation
    int secondBlock = blockSize;                         // the second preparation's block size
};

class RepeatedPreparation : public ::testing::TestWithParam<RepeatCase> {};

TEST_P (RepeatedPreparation, RendersWhatANewInstancePreparedTheSameWayRenders)
{
    const auto& c = GetParam();

    KestrimonProcessor played (false);
    if (c.setup)
        c.setup (played);
    prepare (played, 48000.0);
    render (played);   // loud to the end: the tails still ring when it is released

    std::array<CornerBuildRecord, 8> before;
    std::array<const StretchEngine*, 8> rawBefore {}, processedBefore {};
    for (int corner = 0; corner < 8; ++corner)
    {
        before[(size_t) corner] = Access::installedBuild (played, corner);
        ASSERT_TRUE (before[(size_t) corner].valid) << "corner " << corner;
        rawBefore[(size_t) corner] = Access::rawEngine (played, corner).get();
        processedBefore[(size_t) corner] = Access::processedEngine (played, corner).get();
    }

    if (c.change)
        c.change (played);
    played.releaseResources();
    prepare (played, c.secondRate, c.secondBlock);
    const auto again = render (played, c.secondBlock);

    for (int corner = 0; corner < 8; ++corner)
    {
        const auto& after = Access::installedBuild (played, corner);
        EXPECT_TRUE (after.valid);
        const bool changed = c.changedCorner == 8 || c.changedCorner == corner;
        EXPECT_EQ (after.digest != before[(size_t) corner].digest, changed) << "corner " << corner;
        // An unchanged corner keeps its engines, renewed; a changed one gets new ones.
        EXPECT_EQ (Access::rawEngine (played, corner).get() == rawBefore[(size_t) corner], ! changed) << "corner " << corner;
        EXPECT_EQ (Access::processedEngine (played, corner).get() == processedBefore[(size_t) corner], ! changed)
            << "corner " << corner;
    }

    KestrimonProcessor fresh (false);
    if (c.setup)
        c.setup (fresh);
    if (c.change)
        c.change (fresh);
    prepare (fresh, c.secondRate, c.secondBlock);
    const auto expected = render (fresh, c.secondBlock);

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
    RepeatCase { "CornerTrimmed", 48000.0, [] (KestrimonProcessor& p) { setPlain (p, "start3", 0.1f); }, 2 },
    RepeatCase { "LongTailsRinging", 48000.0, {}, -1,
                 [] (KestrimonProcessor& p) { setPlain (p, "decay", 12.0f); setPlain (p, "stretch", 2.5f); } },
    RepeatCase { "OtherBlockSize", 48000.0, {}, -1, {}, 64 },
    RepeatCase { "StateLoadedWhileInactive", 48000.0,
                 [] (KestrimonProcessor& p)
                 {
                     const auto state = savedStateWithOtherControls();
                     p.setStateInformation (state.getData(), (int) state.getSize());
                 },
                 -1 },
    RepeatCase { "CornerImpulseReplaced", 48000.0, [] (KestrimonProcessor& p) { giveCornerOtherImpulse (p, 5); }, 5 },
    RepeatCase { "EvolvePlaying", 48000.0, {}, -1, [] (KestrimonProcessor& p) { setPlain (p, "evolve", 1.0f); } }),
    [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });
} // namespace

} // namespace repeated_preparation_test
