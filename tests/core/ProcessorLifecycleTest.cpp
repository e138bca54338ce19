/*
 * Tests the processor's fixed identity and bus layout, its tail-length rule, how corner load
 * requests coalesce, and when a build counts as stale. It also checks that bypassed output is the
 * input delayed by the reported latency, and that a block arriving before any preparation comes
 * back silent. Each test builds its own KestrimonProcessor with false. The setPlain helper lets
 * tests state values in parameter units rather than normalised ones.
 */
#include "core/KestrimonProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace processor_lifecycle_test
{

namespace
{
void setPlain (KestrimonProcessor& p, const char* id, float plain)
{
    // getParameter returns null for an unknown ID, so callers must pass IDs that exist.
    auto* param = p.getParameterState().getParameter (id);
    // Converts the plain value to 0..1 first; for example, evolvemix 0.2 is mapped through the
    // parameter's own range.
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}
} // namespace

TEST (ProcessorLifecycle, IdentityAndBuses)
{
    KestrimonProcessor p (false);
    EXPECT_EQ (p.getName(), "Kestrimon");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getBusCount (true), 1);
    EXPECT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (p.getMainBusNumOutputChannels(), 2);
}

TEST (ProcessorLifecycle, TailRule)
{
    KestrimonProcessor p (false);
    // With no freeze and Evolve off, the tail is a finite 75 s.
    EXPECT_EQ (p.getTailLengthSeconds(), 75.0);

    setPlain (p, "freeze3", 1.0f);
    // A frozen corner holds its sound indefinitely, so the reported tail becomes infinite.
    EXPECT_TRUE (std::isinf (p.getTailLengthSeconds()));
    // Freeze is cleared again so that only the Evolve settings decide the next cases.
    setPlain (p, "freeze3", 0.0f);

    setPlain (p, "evolve", 1.0f);
    setPlain (p, "evolvemix", 0.0f);
    // Evolve switched on but mixed at 0 adds nothing audible, so the tail stays at 75 s.
    EXPECT_EQ (p.getTailLengthSeconds(), 75.0);
    setPlain (p, "evolvemix", 0.2f);
    EXPECT_TRUE (std::isinf (p.getTailLengthSeconds()));
}

TEST (ProcessorLifecycle, CornerRequestsKeepOnlyTheLatestPath)
{
    KestrimonProcessor p (false);
    const auto before = p.getCornerSource (1).requestCounter;
    p.requestCornerSource (1, "/tmp/first.wav");
    // Both requests raise the counter, giving before + 2, but only the latest path stays pending.
    p.requestCornerSource (1, "/tmp/second.wav");
    // Corners 8 and -1 are out of range and change nothing; corner 0 was never requested and has
    // nothing pending.
    p.requestCornerSource (8, "/tmp/ignored.wav");
    p.requestCornerSource (-1, "/tmp/ignored.wav");

    const auto source = p.getCornerSource (1);
    EXPECT_EQ (source.pendingPath, "/tmp/second.wav");
    EXPECT_TRUE (source.loadPending);
    EXPECT_EQ (source.requestCounter, before + 2);
    EXPECT_FALSE (p.getCornerSource (0).loadPending);
}

TEST (ProcessorLifecycle, BuildStaleness)
{
    KestrimonProcessor p (false);
    std::array<uint64_t, 8> counters {};
    std::array<float, 8> starts {}, ends {};
    // Snapshots each corner's request counter and its start and end trims, as a build would record
    // them when it begins.
    auto capture = [&]
    {
        for (int c = 0; c < 8; ++c)
        {
            counters[(size_t) c] = p.getCornerSource (c).requestCounter;
            starts[(size_t) c] = p.getRawParameter (("start" + juce::String (c + 1)).toRawUTF8());
            ends[(size_t) c] = p.getRawParameter (("end" + juce::String (c + 1)).toRawUTF8());
        }
    };

    capture();
    EXPECT_FALSE (p.isBuildStale (counters, starts, ends));

    setPlain (p, "start2", 0.25f); // moving a trim of the second corner during its build
    // Any trim differing from the snapshot makes the build stale.
    EXPECT_TRUE (p.isBuildStale (counters, starts, ends));

    capture();
    p.requestCornerSource (5, "/tmp/x.wav");
    // A new request on any corner raises its counter past the snapshot, which also makes the build
    // stale.
    EXPECT_TRUE (p.isBuildStale (counters, starts, ends));

    capture();
    // The comparison is by equality, so a NaN snapshot value always reads as stale.
    starts[0] = std::nanf (""); // a NaN never compares equal
    EXPECT_TRUE (p.isBuildStale (counters, starts, ends));
}

TEST (ProcessorLifecycle, BypassedOutputIsTheInputDelayedByTheReportedLatencyAtAnyBlockSize)
{
    KestrimonProcessor p (false);
    p.setPlayConfigDetails (2, 2, 48000.0, 512);
    // Output can only be compared against the input shifted by the reported latency, so the
    // processor is prepared first.
    p.prepareToPlay (48000.0, 512);
    const int latency = p.getLatencySamples();
    ASSERT_GT (latency, 0);

    // A 7.6 kHz and a 3.1 kHz tone, cut into awkward block sizes, must come back `latency`
    // samples later once the bypass ramps (mix 25 ms, gate 40 ms) have settled. The 2x
    // half-band filters that the dry path shares with the wet path keep the in-band signal
    // to far better than -60 dB.
    juce::MidiBuffer midi;
    std::vector<float> in[2], out[2];
    int t = 0;
    for (int round = 0; round < 5; ++round)
        for (int n : { 1, 7, 64, 512, 333, 512, 512, 512 })
        {
            juce::AudioBuffer<float> buffer (2, n);
            for (int i = 0; i < n; ++i, ++t)
            {
                // sin(t) advances 1 radian per sample, about 7.6 kHz at 48 kHz. The 0.4 rad step
                // on channel 1 gives about 3.1 kHz.
                buffer.setSample (0, i, 0.5f * std::sin ((float) t));
                buffer.setSample (1, i, 0.5f * std::cos (0.4f * (float) t));
                in[0].push_back (buffer.getSample (0, i));
                in[1].push_back (buffer.getSample (1, i));
            }
            p.processBlockBypassed (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    out[ch].push_back (buffer.getSample (ch, i));
        }

    // 4800 samples is 100 ms at 48 kHz, well past the 25 ms and 40 ms ramps. Comparison starts
    // after that plus the latency.
    const size_t settled = 4800 + (size_t) latency;
    // Requires at least 4800 samples measured after settling, so the energy ratio has enough
    // signal to be meaningful.
    ASSERT_GT (out[0].size(), settled + 4800);
    for (int ch = 0; ch < 2; ++ch)
    {
        double residual = 0.0, reference = 0.0;
        for (size_t i = settled; i < out[ch].size(); ++i)
        {
            const double x = in[ch][i - (size_t) latency];
            residual += (out[ch][i] - x) * (out[ch][i] - x);
            reference += x * x;
        }
        // Below -60 dB means the error energy is under one millionth of the delayed input's
        // energy.
        EXPECT_LT (10.0 * std::log10 (residual / reference), -60.0) << "channel " << ch;
    }
    p.releaseResources();
}

TEST (ProcessorLifecycle, ABlockBeforeTheFirstPreparationIsSilencedAndReturns)
{
    // Hosts should prepare first; one that does not must get silence, not a hung audio thread.
    KestrimonProcessor p (false);
    juce::AudioBuffer<float> buffer (2, 512);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            buffer.setSample (ch, i, 0.25f);
    juce::MidiBuffer midi;
    // Both the normal and the bypassed path are run on the unprepared instance, one after the
    // other on the same buffer.
    p.processBlock (buffer, midi);
    p.processBlockBypassed (buffer, midi);
    // This overload of getMagnitude takes the peak across all channels, so both channels must be
    // exactly zero.
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
}

} // namespace processor_lifecycle_test
