// The probing a DAW does when it scans and first uses the built bundle: the class it declares,
// its buses and MIDI, preparing at every rate and block size a host may choose, and state.
// Audio is checked as "bypassed, the output is the input delayed by the reported latency": the
// engines keep running, only the mix, the output gain and the high-pass step aside.

#include "host/AudioCompare.h"
#include "host/PluginHost.h"
#include "host/Vst3TestHost.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using kestrimon::test::PluginHost;
using kestrimon::test::countNonFinite;
using kestrimon::test::delayedResidualDb;
using kestrimon::test::makeNoise;

namespace
{
// A residual 60 dB under the signal allows a dry path with float rounding or a gain a hair
// off unity, yet catches any wet leakage, a lost or repeated block, a swapped channel or a
// latency misreported by even one sample (white noise shifted by one is +3 dB).
constexpr double passThroughLimitDb = -60.0;

// The first 100 ms may hold a start-up ramp (smoothers, a crossfade from silence).
constexpr double settleSeconds = 0.1;

// The span compared after settling: long enough to cross many blocks at every block size.
constexpr double checkedSeconds = 0.1;

/** Switches the host's bypass on: the output becomes the dry input, delayed like the wet. */
void setBypassed (PluginHost& host)
{
    auto* bypass = host.plugin().getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    bypass->setValueNotifyingHost (1.0f);
}

/** Processes band-limited noise with the given block-size source and checks the output:
    finite, and the input delayed by the reported latency. */
void expectDryPassThrough (PluginHost& host, double sampleRate, const std::function<void (juce::AudioBuffer<float>&)>& process,
                           unsigned seed = 1)
{
    const auto latency = host.latencySamples();
    ASSERT_GE (latency, 0);

    const auto skip = (int) std::ceil (settleSeconds * sampleRate);
    const auto length = skip + latency + (int) std::ceil (checkedSeconds * sampleRate);
    const auto input = kestrimon::test::makeBandLimitedNoise (2, length, sampleRate, 0.25f, seed);

    auto output = input;
    process (output);

    EXPECT_EQ (countNonFinite (output), 0);
    EXPECT_LT (delayedResidualDb (input, output, latency, skip + latency), passThroughLimitDb)
        << "latency " << latency << " samples";
}

juce::AudioProcessor::BusesLayout stereoLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}
} // namespace

//==============================================================================
TEST (PluginProbe, BundleDeclaresOneEffectClassKestrimon)
{
    juce::String error;
    const auto types = PluginHost::scanBuiltBundle (error);
    ASSERT_EQ (types.size(), 1) << error;

    const auto& d = *types[0];

    struct Field
    {
        const char* name;
        juce::String actual;
        std::function<bool (const juce::String&)> matches;
        const char* expected;
    };

    auto equals = [] (const char* s) { return [s] (const juce::String& v) { return v == s; }; };

    const Field fields[] = {
        { "name",              d.name,                         equals ("Kestrimon"), "Kestrimon" },
        { "manufacturer",      d.manufacturerName,             equals ("Kestrimon Audio"), "Kestrimon Audio" },
        { "version",           d.version,                      equals (KESTRIMON_PROJECT_VERSION), KESTRIMON_PROJECT_VERSION },
        { "format",            d.pluginFormatName,             equals ("VST3"), "VST3" },
        { "category",          d.category,
          [] (const juce::String& v) { return v.contains ("Fx") && v.contains ("Reverb"); }, "contains Fx and Reverb" },
        { "is instrument",     juce::String ((int) d.isInstrument),   equals ("0"), "0" },
        { "input channels",    juce::String (d.numInputChannels),     equals ("2"), "2" },
        { "output channels",   juce::String (d.numOutputChannels),    equals ("2"), "2" },
    };

    for (const auto& f : fields)
        EXPECT_TRUE (f.matches (f.actual)) << f.name << " is \"" << f.actual << "\", expected " << f.expected;
}

TEST (PluginProbe, InstanceNameMatchesTheDescription)
{
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    EXPECT_EQ (host.plugin().getName(), "Kestrimon");
    EXPECT_EQ (host.description().name, "Kestrimon");
}

// Hosts list the plug-in's programs; a nameless one shows blank and fails the conformance checks.
TEST (PluginProbe, TheOneProgramIsNamedDefault)
{
    kestrimon::test::Vst3TestHost host { PluginHost::builtBundle() };
    ASSERT_TRUE (host.isLoaded()) << host.getError();
    EXPECT_EQ (host.programNames(), juce::StringArray { "Default" });
}

TEST (PluginProbe, OneStereoInputBusAndOneStereoOutputBus)
{
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    auto& p = host.plugin();

    EXPECT_EQ (p.getBusCount (true), 1);
    EXPECT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p.getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

TEST (PluginProbe, OnlyStereoToStereoPassesTheBusLayoutCheck)
{
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    auto& p = host.plugin();

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto surround = juce::AudioChannelSet::create5point1();

    struct Case { const char* name; juce::AudioChannelSet in, out; bool accepted; };

    const Case cases[] = {
        { "stereo to stereo", stereo,   stereo,   true },
        { "mono to mono",     mono,     mono,     false },
        { "mono to stereo",   mono,     stereo,   false },
        { "stereo to mono",   stereo,   mono,     false },
        { "5.1 to 5.1",       surround, surround, false },
        { "stereo to 5.1",    stereo,   surround, false },
        { "5.1 to stereo",    surround, stereo,   false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto layout = stereoLayout (c.in, c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted);
        EXPECT_EQ (p.setBusesLayout (layout), c.accepted);

        // A refused layout leaves the plug-in as it was: stereo in and out.
        EXPECT_EQ (p.getChannelLayoutOfBus (true, 0), stereo);
        EXPECT_EQ (p.getChannelLayoutOfBus (false, 0), stereo);
    }
}

TEST (PluginProbe, NeitherTakesNorMakesMidi)
{
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    auto& p = host.plugin();

    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_FALSE (host.description().isInstrument);

    // MIDI handed in with a block must not come back out.
    host.prepare (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 10);
    p.processBlock (buffer, midi);
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (countNonFinite (buffer), 0);
}

//==============================================================================
TEST (PluginProbe, RepeatedPrepareAndReleaseKeepsTheBypassedPath)
{
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    setBypassed (host);

    // A host's life: re-prepare on a rate or buffer change, sometimes without releasing,
    // sometimes with the same settings again, sometimes releasing twice.
    struct Step { const char* name; bool releaseFirst; double rate; int block; };

    const Step steps[] = {
        { "first prepare",                     false, 48000.0,  512 },
        { "after release, new rate and block", true,  96000.0,  64 },
        { "re-prepare without release",        false, 44100.0,  1024 },
        { "same settings again",               false, 44100.0,  1024 },
        { "after release, back to the first",  true,  48000.0,  512 },
    };

    unsigned seed = 10;

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.name);

        if (s.releaseFirst)
            host.release();

        host.prepare (s.rate, s.block);
        expectDryPassThrough (host, s.rate, [&] (auto& b) { host.process (b); }, seed++);
    }

    host.release();
    host.release();   // releasing an inactive plug-in is harmless
    host.prepare (48000.0, 256);
    expectDryPassThrough (host, 48000.0, [&] (auto& b) { host.process (b); }, seed);
}

TEST (PluginProbe, ReportedLatencyIsKnownRightAfterTheFirstPrepare)
{
    // The plug-in sets its latency while being activated; the host must see it at once, not
    // only from the second prepare on (which is what JUCE's host alone gives a console host).
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();

    for (const double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        host.prepare (rate, 512);
        const auto first = host.latencySamples();
        host.release();
        host.prepare (rate, 512);
        EXPECT_EQ (host.latencySamples(), first);
        EXPECT_GE (first, 0);
        host.release();
    }
}

//==============================================================================
struct AudioCase
{
    const char* name;
    double sampleRate;
    int blockSize;
    bool variableBlocks;   ///< random sizes in 1..blockSize
};

class PluginAudio : public ::testing::TestWithParam<AudioCase> {};

TEST_P (PluginAudio, BypassedOutputIsTheInputDelayedByTheReportedLatency)
{
    const auto& c = GetParam();
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    setBypassed (host);
    host.prepare (c.sampleRate, c.blockSize);

    expectDryPassThrough (host, c.sampleRate, [&] (auto& b)
    {
        if (c.variableBlocks)
            host.processVariable (b, 1234);
        else
            host.process (b);
    });
}

// Every rate a host offers from 22.05 to 192 kHz, and block sizes from 1 to 8,192 including
// odd and non-power-of-two ones; not the full cross product, but each rate and each size.
// Blocks larger than the prepared maximum are not probed: VST3 forbids them, and JUCE's
// host passes them through unchecked into buffers sized for the prepared maximum.
INSTANTIATE_TEST_SUITE_P (RatesAndBlockSizes, PluginAudio, ::testing::Values (
    AudioCase { "rate22050_block256",         22050.0,  256,  false },
    AudioCase { "rate22050_block1",           22050.0,  1,    false },
    AudioCase { "rate44100_block512",         44100.0,  512,  false },
    AudioCase { "rate48000_block1",           48000.0,  1,    false },
    AudioCase { "rate48000_block2",           48000.0,  2,    false },
    AudioCase { "rate48000_block31",          48000.0,  31,   false },
    AudioCase { "rate48000_block64",          48000.0,  64,   false },
    AudioCase { "rate48000_block257",         48000.0,  257,  false },
    AudioCase { "rate48000_block1024",        48000.0,  1024, false },
    AudioCase { "rate48000_block8192",        48000.0,  8192, false },
    AudioCase { "rate88200_block256",         88200.0,  256,  false },
    AudioCase { "rate96000_block480",         96000.0,  480,  false },
    AudioCase { "rate176400_block2048",       176400.0, 2048, false },
    AudioCase { "rate192000_block8192",       192000.0, 8192, false },
    AudioCase { "rate192000_block1",          192000.0, 1,    false },
    AudioCase { "rate48000_variable_upto3",   48000.0,  3,    true },
    AudioCase { "rate44100_variable_upto512", 44100.0,  512,  true },
    AudioCase { "rate96000_variable_upto4096",96000.0,  4096, true },
    AudioCase { "rate192000_variable_upto8192",192000.0, 8192, true }),
    [] (const ::testing::TestParamInfo<AudioCase>& info) { return std::string (info.param.name); });

//==============================================================================
// State: a DAW saves the host-side blob with the project and gives it back to a fresh
// instance, before or after activating it.

struct StateCase
{
    const char* name;
    bool sourcePrepared;   ///< state taken from an active instance
    bool targetPrepared;   ///< state set on an active instance
};

class PluginStateTransfer : public ::testing::TestWithParam<StateCase> {};

TEST_P (PluginStateTransfer, StateRoundTripsIntoAFreshInstance)
{
    const auto& c = GetParam();
    PluginHost source, target;
    ASSERT_TRUE (source.isLoaded()) << source.getLoadError();
    ASSERT_TRUE (target.isLoaded()) << target.getLoadError();

    {
        juce::String error;
        ASSERT_TRUE (source.setParameter ("mix", "0", error)) << error; // a value the state must carry
    }

    if (c.sourcePrepared)
        source.prepare (48000.0, 512);

    if (c.targetPrepared)
        target.prepare (48000.0, 512);

    const auto state = source.getState();
    ASSERT_GT (state.getSize(), 0u);

    target.setState (state);
    EXPECT_EQ (target.getState(), state);

    // Every parameter arrives with the value it was saved with.
    const auto& from = source.plugin().getParameters();
    const auto& to = target.plugin().getParameters();
    ASSERT_EQ (from.size(), to.size());

    for (int i = 0; i < from.size(); ++i)
        EXPECT_FLOAT_EQ (to[i]->getValue(), from[i]->getValue()) << from[i]->getName (64);

    // The restored instance still plays.
    if (! c.targetPrepared)
        target.prepare (48000.0, 512);
    setBypassed (target);

    expectDryPassThrough (target, 48000.0, [&] (auto& b) { target.process (b); });
}

INSTANTIATE_TEST_SUITE_P (BeforeAndAfterActivation, PluginStateTransfer, ::testing::Values (
    StateCase { "inactive_to_inactive", false, false },
    StateCase { "inactive_to_active",   false, true },
    StateCase { "active_to_inactive",   true,  false },
    StateCase { "active_to_active",     true,  true }),
    [] (const ::testing::TestParamInfo<StateCase>& info) { return std::string (info.param.name); });

TEST (PluginState, GetStateIsStableAndSetStateOfItsOwnStateChangesNothing)
{
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    host.prepare (44100.0, 256);

    const auto first = host.getState();
    EXPECT_EQ (host.getState(), first);

    host.setState (first);
    EXPECT_EQ (host.getState(), first);
}

TEST (PluginState, ChangedParametersTravelWithTheState)
{
    PluginHost source;
    ASSERT_TRUE (source.isLoaded()) << source.getLoadError();

    // Plain values away from the defaults; a parameter the plug-in does not have yet is
    // left out, so the check grows with the parameter set.
    struct Setting { const char* id; const char* plain; };
    const Setting settings[] = { { "mix", "0.6" }, { "decay", "4" }, { "Bypass", "1" } };

    std::vector<std::pair<juce::String, float>> expected;

    for (const auto& s : settings)
    {
        if (auto* p = source.findParameter (s.id))
        {
            juce::String error;
            ASSERT_TRUE (source.setParameter (s.id, s.plain, error)) << s.id << ": " << error;
            expected.emplace_back (s.id, p->getValue());
        }
    }

    ASSERT_FALSE (expected.empty()) << "the plug-in has none of the probed parameters";

    PluginHost target;
    ASSERT_TRUE (target.isLoaded()) << target.getLoadError();
    target.setState (source.getState());

    for (const auto& [id, value] : expected)
    {
        auto* p = target.findParameter (id);
        ASSERT_NE (p, nullptr) << id;
        EXPECT_NEAR (p->getValue(), value, 1.0e-6f) << id;
    }
}

TEST (PluginState, DamagedOrForeignComponentStateLeavesAWorkingPlugin)
{
    PluginHost reference;
    ASSERT_TRUE (reference.isLoaded()) << reference.getLoadError();
    const auto good = reference.getComponentState();

    std::mt19937 generator (7);
    auto randomBytes = [&generator] (size_t n)
    {
        juce::MemoryBlock block (n);

        for (size_t i = 0; i < n; ++i)
            block[i] = (char) (generator() & 0xff);

        return block;
    };

    struct Case { const char* name; juce::MemoryBlock bytes; };

    std::vector<Case> cases;
    cases.push_back ({ "empty", {} });
    cases.push_back ({ "one byte", juce::MemoryBlock ("\x01", 1) });
    cases.push_back ({ "64 random bytes", randomBytes (64) });
    cases.push_back ({ "64 KiB random bytes", randomBytes (65536) });
    cases.push_back ({ "first half of a real state", juce::MemoryBlock (good.getData(), good.getSize() / 2) });

    auto flipped = good;

    if (flipped.getSize() > 0)
        flipped[flipped.getSize() / 2] = (char) (flipped[flipped.getSize() / 2] ^ 0x5a);

    cases.push_back ({ "real state with one byte changed", flipped });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PluginHost host;
        ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
        host.prepare (48000.0, 512);
        host.setComponentState (c.bytes);

        // Whatever the plug-in made of it, it still plays finite audio and its state
        // still round-trips.
        auto buffer = makeNoise (2, 48000 / 4, 0.25f, 3);
        host.process (buffer);
        EXPECT_EQ (countNonFinite (buffer), 0);

        const auto after = host.getState();
        host.setState (after);
        EXPECT_EQ (host.getState(), after);
    }
}
