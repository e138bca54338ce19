/*
 * Tests the processor's block routine: how nextSubBlockLength cuts a host block, division beats,
 * mono and extra-channel buffers, the validation of the play head's tempo, bypass targets,
 * host-synced resyncs, when Evolve modulation counts as active, and whether processing allocates.
 * setPlain sets a parameter by its plain value and notifies the host, the way automation would.
 * FakePlayHead returns whatever PositionInfo the test has set. cuts calls nextSubBlockLength
 * repeatedly, advancing the offset and the running counter, and collects the lengths.
 */
#include "core/AudioCallbackCounter.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorAccess.h"
#include "support/ShortCornerImpulses.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Access = KestrimonProcessorTestAccess;

void setPlain (KestrimonProcessor& p, const char* id, float plain)
{
    auto* param = p.getParameterState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

// The counter advances with each cut, so every call sees the position the previous cut left
// behind.
std::vector<int> cuts (int samples, int64_t counter, int limit, bool shortCut, double rate)
{
    std::vector<int> lengths;
    for (int off = 0; off < samples;)
    {
        const int n = KestrimonProcessor::nextSubBlockLength (samples - off, counter, limit, shortCut, rate);
        lengths.push_back (n);
        off += n;
        counter += n;
    }
    return lengths;
}
} // namespace

TEST (BlockRoutine, SubBlockCuts)
{
    // A counter of 1000 first takes 24 to reach 1024, a multiple of 256; then come full 256-sample
    // cuts, and the last 208 completes 1000.
    EXPECT_EQ (cuts (1000, 1000, 256, false, 48000.0), (std::vector<int> { 24, 256, 256, 256, 208 }));
    EXPECT_EQ (cuts (300, 0, 256, true, 48000.0), (std::vector<int> { 128, 128, 44 }));
    EXPECT_EQ (cuts (200, 0, 256, true, 22050.0), (std::vector<int> { 66, 66, 66, 2 }));
    // From 1020, four samples reach 1024, and the remaining 6 follow.
    EXPECT_EQ (cuts (10, 1020, 256, false, 48000.0), (std::vector<int> { 4, 6 }));
    // A limit of 1 cuts every sample on its own.
    EXPECT_EQ (cuts (5, 0, 1, false, 48000.0), (std::vector<int> { 1, 1, 1, 1, 1 }));
}

TEST (BlockRoutine, DivisionBeats)
{
    EXPECT_DOUBLE_EQ (getDivisionBeats (9, 1), 48.0);
    EXPECT_DOUBLE_EQ (getDivisionBeats (-3, 2), 0.25 * 0.6666666666666666);
    EXPECT_DOUBLE_EQ (getDivisionBeats (3, 0), 2.0);
    EXPECT_DOUBLE_EQ (getDivisionBeats (4, 7), 4.0);
}

// The routine's checks below do not depend on the corners' impulses: short ones keep each
// preparation cheap. The allocation check keeps the factory impulses, whose long partitions
// the blocks run through.
TEST (BlockRoutine, MonoIsClearedWithoutCountingIn)
{
    KestrimonProcessor p (false);
    kestrimon::test::giveCornersShortImpulses (p);
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> mono (1, 64);
    mono.applyGain (0.0f);
    for (int i = 0; i < 64; ++i)
        mono.setSample (0, i, 0.5f);
    juce::MidiBuffer midi;
    p.processBlock (mono, midi);
    // A one-channel buffer is zeroed and not processed: the sample counter stays at 0.
    EXPECT_EQ (mono.getMagnitude (0, 64), 0.0f);
    EXPECT_EQ (Access::runningSampleCounter (p), 0);
    EXPECT_EQ (getAudioCallbackCount(), 0u);
}

TEST (BlockRoutine, ExtraChannelsAreSilencedAndTheCounterAdvances)
{
    KestrimonProcessor p (false);
    kestrimon::test::giveCornersShortImpulses (p);
    p.prepareToPlay (48000.0, 512);
    // 4000 samples is far above the prepared 512, and the counter still advances by the whole
    // block. Channels 2 and 3 must come out silent.
    juce::AudioBuffer<float> buffer (4, 4000);
    for (int ch = 0; ch < 4; ++ch)
        for (int i = 0; i < 4000; ++i)
            buffer.setSample (ch, i, 0.25f);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (2, 0, 4000), 0.0f);
    EXPECT_EQ (buffer.getMagnitude (3, 0, 4000), 0.0f);
    EXPECT_GT (buffer.getMagnitude (0, 0, 4000), 0.0f);
    EXPECT_EQ (Access::runningSampleCounter (p), 4000);
    EXPECT_EQ (getAudioCallbackCount(), 0u);
}

TEST (BlockRoutine, PlayHeadTempoRules)
{
    KestrimonProcessor p (false);
    kestrimon::test::giveCornersShortImpulses (p);
    p.prepareToPlay (48000.0, 256);
    FakePlayHead head;
    p.setPlayHead (&head);
    juce::AudioBuffer<float> buffer (2, 32);
    juce::MidiBuffer midi;

    struct Case { double bpm; double expected; bool valid; };
    // 0 and NaN fall back to 120. 1000 is accepted and 1000.5 is not, so the bound is 1000
    // inclusive. After a valid 1000, an invalid tempo gives 120 rather than keeping the last valid
    // one.
    const Case cases[] = { { 0.0, 120.0, false }, { std::nan (""), 120.0, false }, { 1000.0, 1000.0, true },
                           { 1000.5, 120.0, false }, { 87.0, 87.0, true } };
    for (const auto& c : cases)
    {
        head.info.setBpm (c.bpm);
        p.processBlock (buffer, midi);
        EXPECT_EQ (Access::hostTempo (p), c.expected) << c.bpm;
        EXPECT_EQ (Access::tempoValid (p), c.valid) << c.bpm;
    }
    p.setPlayHead (nullptr);
    // Without a play head, the tempo falls back to 120 as well.
    p.processBlock (buffer, midi);
    EXPECT_EQ (Access::hostTempo (p), 120.0);
}

TEST (BlockRoutine, BypassMovesMixToDryAndOutputToUnity)
{
    KestrimonProcessor p (false);
    kestrimon::test::giveCornersShortImpulses (p);
    p.prepareToPlay (48000.0, 256);
    setPlain (p, "output", -12.0f);
    setPlain (p, "mix", 0.7f);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;

    // Bypass targets unity output and a fully dry mix; the next normal block restores the
    // parameters.
    p.processBlockBypassed (buffer, midi);
    EXPECT_EQ (Access::outputGainTarget (p), 1.0f);
    EXPECT_EQ (Access::mixTarget (p), 0.0f);

    p.processBlock (buffer, midi);
    // -12 dB is 10^(-12/20) = 10^-0.6, about 0.251.
    EXPECT_NEAR (Access::outputGainTarget (p), std::pow (10.0f, -0.6f), 1e-6f);
    EXPECT_FLOAT_EQ (Access::mixTarget (p), 0.7f);
}

TEST (BlockRoutine, HostSyncedPathResyncsOnlyOnPartialCycleJumps)
{
    KestrimonProcessor p (false);
    kestrimon::test::giveCornersShortImpulses (p);
    p.prepareToPlay (48000.0, 256);
    setPlain (p, "mode", 2.0f);
    setPlain (p, "division", 2.0f); // "1/4": one beat per cycle
    FakePlayHead head;
    head.info.setBpm (120.0);
    head.info.setIsPlaying (true);
    head.info.setPpqPosition (16.0);
    p.setPlayHead (&head);
    juce::AudioBuffer<float> buffer (2, 4096);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi); // mode change: a crossfade starts and runs out within 4,096 samples
    p.processBlock (buffer, midi);
    ASSERT_EQ (Access::weightCrossfade (p), 1.0f);

    // Eight beats back is a whole number of one-beat cycles, so the phase stays the same and no
    // crossfade starts.
    head.info.setPpqPosition (8.0); // two bars back: whole cycles
    p.processBlock (buffer, midi);
    EXPECT_EQ (Access::weightCrossfade (p), 1.0f);

    head.info.setPpqPosition (8.5); // half a beat: the phase jumps
    juce::AudioBuffer<float> small (2, 16);
    // A 16-sample block is too short for the new crossfade to finish, so it is still seen below 1.
    p.processBlock (small, midi);
    EXPECT_LT (Access::weightCrossfade (p), 1.0f);
}

TEST (BlockRoutine, EvolveModulationShortensSubBlocksOnlyForEvolveTargets)
{
    KestrimonProcessor p (false);
    // The target parameter takes the destination index plus one. Amount 1 makes the route count.
    auto routeTo = [&p] (const char* id)
    {
        const int index = p.getDestinationIndex (id);
        setPlain (p, "lfo1target", (float) (index + 1));
        setPlain (p, "lfo1amount1", 1.0f);
    };
    routeTo ("dna3gene2");
    EXPECT_FALSE (Access::evolveModulationActive (p)); // Evolve off and settled

    setPlain (p, "evolve", 1.0f);
    EXPECT_TRUE (Access::evolveModulationActive (p));
    routeTo ("evolvemix");
    EXPECT_FALSE (Access::evolveModulationActive (p));
    routeTo ("evolvedrift");
    EXPECT_TRUE (Access::evolveModulationActive (p));
    // Bypassing the route's slot takes Evolve modulation out again, even with an Evolve target.
    setPlain (p, "lfo1bypass1", 1.0f);
    EXPECT_FALSE (Access::evolveModulationActive (p));
}

TEST (BlockRoutine, ProcessingNeverAllocates)
{
    KestrimonProcessor p (false);
    // No short impulses here: the factory impulses keep their long partitions in the processed
    // path.
    p.prepareToPlay (48000.0, 512);
    FakePlayHead head;
    head.info.setBpm (133.0);
    head.info.setIsPlaying (true);
    head.info.setPpqPosition (3.25);
    p.setPlayHead (&head);
    setPlain (p, "mode", 2.0f);
    setPlain (p, "evolve", 1.0f);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi); // settle first-use statics

    int allocations = 0, deallocations = 0;
    {
        kestrimon::test::ScopedAllocationCounter counter;
        for (int i = 0; i < 20; ++i)
        {
            p.processBlock (buffer, midi);
            p.processBlockBypassed (buffer, midi);
        }
        allocations = counter.allocations();
        deallocations = counter.deallocations();
    }
    EXPECT_EQ (allocations, 0);
    // Neither allocations nor frees may happen across 20 normal and 20 bypassed blocks.
    EXPECT_EQ (deallocations, 0);
}
