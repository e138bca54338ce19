// The whole render step heard through the built bundle, as a DAW runs it: the bypassed path
// at the rates and block sizes the probe does not cover, the output ceiling under loud input,
// the corner blend with eight distinct impulses, the corner weights moved by an LFO route and
// by the free vector path, tail freeze, and the output meter's hold.

#include "host/AudioCompare.h"
#include "host/PluginHost.h"
#include "core/HostTestHooks.h"
#include "support/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace render_test
{

using kestrimon::test::PluginHost;
using kestrimon::test::countNonFinite;

constexpr int numCorners = 8;

const KestrimonHostTestHooks* pluginHooks()
{
    return PluginHost::testHooks (2);
}

void setParameters (PluginHost& host, std::initializer_list<std::pair<const char*, const char*>> settings)
{
    for (const auto& [id, value] : settings)
    {
        juce::String error;
        ASSERT_TRUE (host.setParameter (id, value, error)) << id << " = " << value << ": " << error;
    }
}

/** Processes `seconds` of silence in host blocks of `block` samples, calling `afterBlock`
    (with the samples processed so far) after each block. */
template <typename AfterBlock>
void processSilence (PluginHost& host, double sampleRate, int block, double seconds, AfterBlock&& afterBlock)
{
    const auto total = (int) std::lround (seconds * sampleRate);
    juce::AudioBuffer<float> buffer (2, block);
    for (int done = 0; done < total; done += block)
    {
        buffer.clear();
        host.process (buffer);
        afterBlock (done + block);
    }
}

void processSilence (PluginHost& host, double sampleRate, int block, double seconds)
{
    processSilence (host, sampleRate, block, seconds, [] (int) {});
}

double rms (const juce::AudioBuffer<float>& buffer, int start, int end)
{
    double sum = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = start; i < end; ++i)
            sum += (double) buffer.getSample (ch, i) * buffer.getSample (ch, i);
    return std::sqrt (sum / (2.0 * std::max (1, end - start)));
}

double toDb (double linear) { return 20.0 * std::log10 (std::max (linear, 1e-30)); }

std::string caseName (double rate, int block)
{
    return "rate" + std::to_string ((int) rate) + "_block" + std::to_string (block);
}

struct RateAndBlock
{
    double sampleRate;
    int blockSize;
};

std::string rateAndBlockName (const ::testing::TestParamInfo<RateAndBlock>& info)
{
    return caseName (info.param.sampleRate, info.param.blockSize);
}

//==============================================================================
// Bypassed: the dry input, delayed by exactly the reported latency. The probe already covers
// 44.1 kHz at 512 and 48 kHz at 1, 64 and 1,024 samples; these are the rest of the grid.
class Bypassed : public ::testing::TestWithParam<RateAndBlock> {};

TEST_P (Bypassed, OutputIsTheInputDelayedByTheReportedLatency)
{
    const auto [rate, block] = GetParam();
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    auto* bypass = host.plugin().getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    bypass->setValueNotifyingHost (1.0f);
    host.prepare (rate, block);

    // The first 100 ms may hold start-up ramps; 100 ms after that cross many blocks. A
    // residual 60 dB down catches wet leakage, a lost block or a latency off by one sample.
    const auto latency = host.latencySamples();
    const auto skip = (int) std::ceil (0.1 * rate);
    const auto input = kestrimon::test::makeBandLimitedNoise (2, skip + latency + (int) std::ceil (0.1 * rate), rate, 0.25f, 7);
    auto output = input;
    host.process (output);

    EXPECT_EQ (countNonFinite (output), 0);
    EXPECT_LT (kestrimon::test::delayedResidualDb (input, output, latency, skip + latency), -60.0)
        << "latency " << latency << " samples";
}

INSTANTIATE_TEST_SUITE_P (Render, Bypassed, ::testing::Values (
    RateAndBlock { 44100.0, 1 }, RateAndBlock { 44100.0, 64 }, RateAndBlock { 44100.0, 441 },
    RateAndBlock { 44100.0, 4096 }, RateAndBlock { 48000.0, 441 }, RateAndBlock { 48000.0, 4096 }),
    rateAndBlockName);

//==============================================================================
// Not bypassed, fully wet, with full-scale noise in: finite, and never above the -1 dB
// output ceiling. The output gain at its +6 dB top makes sure the ceiling is what holds it.
constexpr float outputCeiling = 0.8912509f; // -1 dBFS

/** Full-scale noise through a prepared instance in blocks of `block`: the output's peak, after
    checking that every sample is finite. Block size 1 costs a whole render step per sample: a
    shorter take there, more elsewhere, so the wet's build-up has time to reach the ceiling. */
static float loudNoisePeak (PluginHost& host, double rate, int block, unsigned seed)
{
    host.prepare (rate, block);
    const double seconds = block == 1 ? 0.12 : 1.0;
    auto buffer = kestrimon::test::makeNoise (2, (int) (seconds * rate), 1.0f, seed);
    host.process (buffer);

    EXPECT_EQ (countNonFinite (buffer), 0);
    float peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            peak = std::max (peak, std::abs (buffer.getSample (ch, i)));
    return peak;
}

class Ceiling : public ::testing::TestWithParam<RateAndBlock> {};

TEST_P (Ceiling, LoudNoiseStaysFiniteAndUnderTheCeiling)
{
    const auto [rate, block] = GetParam();
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    setParameters (host, { { "mix", "1" }, { "output", "6" } });

    const float peak = loudNoisePeak (host, rate, block, 11);
    EXPECT_LE (peak, outputCeiling);
    // The limiter must have had work to do, or this checks nothing: the wet is loud enough.
    EXPECT_GT (peak, 0.9f * outputCeiling) << "the output never came near the ceiling";
}

INSTANTIATE_TEST_SUITE_P (Render, Ceiling, ::testing::Values (
    RateAndBlock { 44100.0, 1 }, RateAndBlock { 44100.0, 64 }, RateAndBlock { 44100.0, 441 }, RateAndBlock { 44100.0, 4096 },
    RateAndBlock { 48000.0, 1 }, RateAndBlock { 48000.0, 64 }, RateAndBlock { 48000.0, 441 }, RateAndBlock { 48000.0, 4096 }),
    rateAndBlockName);

// The same with the Evolve layer running every sub-block: 256 fish, every Evolve setting that
// feeds back into the corners at its top, and the sequencer driving the step shuffle.
class EvolveCeiling : public ::testing::TestWithParam<RateAndBlock> {};

TEST_P (EvolveCeiling, LoudNoiseStaysFiniteAndUnderTheCeilingWithEvolveOn)
{
    const auto [rate, block] = GetParam();
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    setParameters (host, { { "mix", "1" }, { "output", "6" }, { "evolve", "1" }, { "evolvemix", "1" },
                           { "evolvefish", "256" }, { "evolvesingularity", "1" }, { "evolvecollapse", "1" },
                           { "evolvedrift", "1" }, { "evolvemutation", "1" }, { "sequence", "1" },
                           { "seqclock", "1" }, { "evolvestepshuffle", "1" } });

    const float peak = loudNoisePeak (host, rate, block, 23);
    EXPECT_LE (peak, outputCeiling);
    EXPECT_GT (peak, 0.9f * outputCeiling) << "the output never came near the ceiling";
}

INSTANTIATE_TEST_SUITE_P (Render, EvolveCeiling, ::testing::Values (
    RateAndBlock { 44100.0, 1 }, RateAndBlock { 44100.0, 64 }, RateAndBlock { 44100.0, 4096 },
    RateAndBlock { 48000.0, 1 }, RateAndBlock { 48000.0, 64 }, RateAndBlock { 48000.0, 4096 }),
    rateAndBlockName);

//==============================================================================
// Runs with the module's hooks at hand.
struct RenderWithHooks : ::testing::Test
{
    PluginHost host;
    const KestrimonHostTestHooks* hooks = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
        hooks = pluginHooks();
        ASSERT_NE (hooks, nullptr) << "the bundle exports no version-2 test hooks";
    }

    std::array<float, numCorners> weights() const
    {
        std::array<float, numCorners> w {};
        EXPECT_TRUE (hooks->getCornerWeights (w.data()));
        return w;
    }
};

//==============================================================================
// Eight corners with eight unrelated impulses and the point at corner B: a click comes back
// as B's impulse and nothing of the other seven.
constexpr double impulseRate = 48000.0;
constexpr int impulseLength = 9600;   // 200 ms
constexpr int correlatedLength = 4096; // where nearly all of the energy is (time constant 25 ms)

/** Decaying white noise, the same on both channels, from a seed per corner. */
std::vector<float> makeCornerImpulse (unsigned seed)
{
    std::vector<float> ir ((size_t) impulseLength);
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    for (int i = 0; i < impulseLength; ++i)
        ir[(size_t) i] = uniform (generator) * std::exp (-(float) i / (0.025f * (float) impulseRate));
    return ir;
}

juce::File writeImpulse (const juce::File& file, const std::vector<float>& ir)
{
    juce::WavAudioFormat wav;
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), impulseRate, 2, 32, {}, 0));
    juce::AudioBuffer<float> buffer (2, impulseLength);
    for (int ch = 0; ch < 2; ++ch)
        buffer.copyFrom (ch, 0, ir.data(), impulseLength);
    writer->writeFromAudioSampleBuffer (buffer, 0, impulseLength);
    return file;
}

/** The largest normalised correlation of the left output, from `start` on, with the head of
    an impulse over lags 0..maxLag, summed in double. */
double bestCorrelation (const juce::AudioBuffer<float>& out, int start, int maxLag, const std::vector<float>& ir)
{
    double irEnergy = 0.0;
    for (int i = 0; i < correlatedLength; ++i)
        irEnergy += (double) ir[(size_t) i] * ir[(size_t) i];

    const float* y = out.getReadPointer (0);
    double best = 0.0;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        const int at = start + lag;
        if (at + correlatedLength > out.getNumSamples())
            break;
        double cross = 0.0, energy = 0.0;
        for (int i = 0; i < correlatedLength; ++i)
        {
            cross += (double) y[at + i] * ir[(size_t) i];
            energy += (double) y[at + i] * y[at + i];
        }
        if (energy > 0.0)
            best = std::max (best, std::abs (cross) / std::sqrt (energy * irEnergy));
    }
    return best;
}

TEST_F (RenderWithHooks, PointAtCornerBPlaysOnlyCornerBsImpulse)
{
    const juce::File folder = juce::File::createTempFile ("kestrimon-corners");
    ASSERT_TRUE (folder.createDirectory());
    std::vector<std::vector<float>> impulses;
    for (int c = 0; c < numCorners; ++c)
        impulses.push_back (makeCornerImpulse (100u + (unsigned) c));

    setParameters (host, { { "mix", "1" }, { "x", "1" }, { "y", "0" }, { "z", "0" } });
    constexpr int block = 480;
    host.prepare (impulseRate, block);

    for (int c = 0; c < numCorners; ++c)
    {
        const auto file = writeImpulse (folder.getChildFile ("corner" + juce::String (c) + ".wav"), impulses[(size_t) c]);
        ASSERT_TRUE (hooks->requestCornerSource (c, file.getFullPathName().toRawUTF8()));
    }

    // Promotion happens at sub-block starts, so the wait keeps processing silence; the
    // 10 ms crossfades end inside it too. The deadline only guards against a hang.
    bool settled = false;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 300000.0;
    while (! settled && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        processSilence (host, impulseRate, block, 0.01);
        settled = true;
        for (int c = 0; c < numCorners; ++c)
        {
            const auto state = hooks->getCornerSourceState (c);
            ASSERT_NE (state, 2) << "corner " << c << " failed to load";
            settled = settled && state == 1;
        }
        if (! settled)
            juce::Thread::sleep (5);
    }
    ASSERT_TRUE (settled) << "the new impulses were never promoted";
    processSilence (host, impulseRate, block, 0.1);

    const auto w = weights();
    EXPECT_FLOAT_EQ (w[1], 1.0f);

    // A click, then enough silence for its whole response.
    juce::AudioBuffer<float> buffer (2, (int) (0.6 * impulseRate));
    buffer.clear();
    buffer.setSample (0, 0, 0.5f);
    buffer.setSample (1, 0, 0.5f);
    host.process (buffer);
    EXPECT_EQ (countNonFinite (buffer), 0);

    // The wet path starts at the reported latency; the stretch engine and the oversamplers
    // may add a little more, hence the lag search.
    const int latency = host.latencySamples();
    std::array<double, numCorners> rho {};
    for (int c = 0; c < numCorners; ++c)
        rho[(size_t) c] = bestCorrelation (buffer, std::max (0, latency - 64), 2048, impulses[(size_t) c]);

    // The wet path runs through the polyphase IIR oversamplers (not linear phase; the
    // correlation peaks one sample after the reported latency, between samples), which
    // disperses a white-noise impulse: B's correlation is well under 1 (about 0.55 here,
    // whatever the decay or wet-unity setting). Unrelated decaying noise of ~1,000 effective
    // samples correlates at about 0.03 per lag, about 0.1 at the best of 2,000 lags: that is
    // the floor every other corner must stay near, and B must stand at least three times
    // above the loudest of them.
    std::string all;
    for (int c = 0; c < numCorners; ++c)
        all += std::string (1, (char) ('A' + c)) + "=" + std::to_string (rho[(size_t) c]) + " ";
    double others = 0.0;
    for (int c = 0; c < numCorners; ++c)
        if (c != 1)
            others = std::max (others, rho[(size_t) c]);
    EXPECT_GT (rho[1], 0.35) << all;
    EXPECT_LT (others, 0.15) << all;
    EXPECT_GT (rho[1], 3.0 * others) << all;

    folder.deleteRecursively();
}

//==============================================================================
// The corner weights move with an LFO route on "x" and with the free vector path, and hold
// still without either.
struct MotionCase
{
    const char* name;
    std::vector<std::pair<const char*, const char*>> settings;
    bool moves;
};

class WeightMotion : public RenderWithHooks, public ::testing::WithParamInterface<MotionCase> {};

TEST_P (WeightMotion, PublishedCornerWeightsFollowTheModulation)
{
    const auto& c = GetParam();
    for (const auto& [id, value] : c.settings)
    {
        juce::String error;
        ASSERT_TRUE (host.setParameter (id, value, error)) << id << " = " << value << ": " << error;
    }
    constexpr double rate = 48000.0;
    constexpr int block = 480;
    host.prepare (rate, block);

    // One second at 2 Hz holds two cycles; every 10 ms block gives one reading.
    std::array<float, numCorners> lowest, highest;
    lowest.fill (2.0f);
    highest.fill (-1.0f);
    processSilence (host, rate, block, 1.0, [&] (int)
    {
        const auto w = weights();
        float sum = 0.0f;
        for (int k = 0; k < numCorners; ++k)
        {
            EXPECT_TRUE (std::isfinite (w[(size_t) k]));
            lowest[(size_t) k] = std::min (lowest[(size_t) k], w[(size_t) k]);
            highest[(size_t) k] = std::max (highest[(size_t) k], w[(size_t) k]);
            sum += w[(size_t) k];
        }
        EXPECT_NEAR (sum, 1.0f, 1e-4f); // normalised weights
    });

    float largestSwing = 0.0f;
    for (int k = 0; k < numCorners; ++k)
        largestSwing = std::max (largestSwing, highest[(size_t) k] - lowest[(size_t) k]);

    // At the centre each weight is 0.125; x swinging over most of its range moves the
    // weights by a good part of that, while a still point moves them by nothing.
    if (c.moves)
        EXPECT_GT (largestSwing, 0.05f);
    else
        EXPECT_LT (largestSwing, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P (Render, WeightMotion, ::testing::Values (
    MotionCase { "still", { { "mode", "Manual" } }, false },
    MotionCase { "lfoRouteOnX", { { "lfo1target", "x" }, { "lfo1amount1", "1" }, { "lfo1depth", "1" }, { "lfo1rate", "2" } }, true },
    MotionCase { "freeVectorPath", { { "mode", "Free LFO" }, { "depth", "1" }, { "rate", "2" } }, true }),
    [] (const ::testing::TestParamInfo<MotionCase>& info) { return std::string (info.param.name); });

//==============================================================================
// Corner C frozen, the point at C: after a burst and seconds of silence the tail still
// sounds at nearly its level; without the freeze the same tail dies away.
TEST_F (RenderWithHooks, FrozenCornerKeepsItsTailAndAnUnfrozenOneDecays)
{
    constexpr double rate = 48000.0;
    constexpr int block = 480;

    auto tailLevels = [&] (bool frozen, double& earlyDb, double& lateDb)
    {
        PluginHost local;
        ASSERT_TRUE (local.isLoaded());
        setParameters (local, { { "mix", "1" }, { "x", "0" }, { "y", "1" }, { "z", "0" }, { "decay", "0.5" } });
        local.prepare (rate, block);
        processSilence (local, rate, block, 0.1);

        // Half a second of noise; the freeze goes on 0.4 s in, while the tail sounds (it
        // captures what it recorded before the switch), then 3 s of silence follow.
        auto lead = kestrimon::test::makeNoise (2, (int) (0.4 * rate), 0.5f, 3);
        local.process (lead);
        if (frozen)
            setParameters (local, { { "freeze3", "On" } });
        const int burst = (int) (0.1 * rate);
        auto buffer = kestrimon::test::makeNoise (2, burst + (int) (3.0 * rate), 0.5f, 4);
        for (int ch = 0; ch < 2; ++ch)
            buffer.clear (ch, burst, buffer.getNumSamples() - burst);
        local.process (buffer);
        EXPECT_EQ (countNonFinite (lead) + countNonFinite (buffer), 0);

        const int half = (int) (0.5 * rate);
        earlyDb = toDb (rms (buffer, burst + half, burst + 2 * half));                          // 0.5..1 s after the burst
        lateDb = toDb (rms (buffer, buffer.getNumSamples() - half, buffer.getNumSamples()));   // 2.5..3 s after
    };

    double frozenEarly = 0.0, frozenLate = 0.0, freeEarly = 0.0, freeLate = 0.0;
    tailLevels (true, frozenEarly, frozenLate);
    tailLevels (false, freeEarly, freeLate);

    // A frozen tail is held, not decaying: far above silence (about -13 dBFS here) and within
    // 6 dB of itself two seconds earlier. The unfrozen one, with a 0.5 s decay, falls by far
    // more than 20 dB in that time (it reaches digital silence).
    EXPECT_GT (frozenLate, -60.0) << "frozen tail " << frozenEarly << " -> " << frozenLate << " dB";
    EXPECT_GT (frozenLate, frozenEarly - 6.0) << "frozen tail " << frozenEarly << " -> " << frozenLate << " dB";
    EXPECT_LT (freeLate, freeEarly - 20.0) << "free tail " << freeEarly << " -> " << freeLate << " dB";
}

//==============================================================================
// The output meter: a held peak stays for 2 s after its last rise and then falls by a factor
// e every 0.3 s. The clip light needs a sample at full scale, which the -1 dB output ceiling
// never lets through, so here it must stay dark even under +12 dB of input (its timing is
// covered on the meter itself).
TEST_F (RenderWithHooks, MeterHoldsThePeakTwoSecondsThenLetsItFall)
{
    constexpr double rate = 48000.0;
    constexpr int block = 480;
    setParameters (host, { { "mix", "0" } }); // the dry path alone: a click stays a click
    host.prepare (rate, block);
    processSilence (host, rate, block, 0.2);

    juce::AudioBuffer<float> click (2, block);
    click.clear();
    click.setSample (0, 0, 0.5f);
    click.setSample (1, 0, 0.5f);
    host.process (click);

    // The click leaves the plug-in `latency` samples later; readings come every 10 ms block.
    const int latency = host.latencySamples();
    float peaks[4] {};
    bool clip = false;
    struct Reading { double seconds; float peak, held; };
    std::vector<Reading> readings;
    processSilence (host, rate, block, 3.0, [&] (int done)
    {
        ASSERT_TRUE (hooks->getMeterSnapshot (peaks, &clip));
        EXPECT_FALSE (clip);
        const double t = (double) (done + block - latency) / rate; // seconds since the click left
        readings.push_back ({ t, peaks[0], peaks[2] });
    });

    // The held peak once the click (and the oversampler's ringing around it) has passed.
    float held = 0.0f;
    for (const auto& r : readings)
        if (r.seconds > 0.05)
        {
            held = r.held;
            break;
        }
    ASSERT_GT (held, 0.25f) << "the click never reached the meter";

    for (const auto& r : readings)
    {
        if (r.seconds > 0.05 && r.seconds < 1.95)
            EXPECT_EQ (r.held, held) << "held peak moved at " << r.seconds << " s";
        // Publication every 64 samples puts a reading up to 1.3 ms late (0.5 % at a 0.3 s
        // time constant); 3 % also covers the click's spread through the oversamplers.
        if (r.seconds > 2.05)
        {
            const double expected = std::exp (-(r.seconds - 2.0) / 0.3);
            EXPECT_NEAR (r.held / held, expected, 0.03 * expected) << "held peak at " << r.seconds << " s";
        }
        if (r.seconds > 0.05 && r.seconds < 1.0)
        {
            const double expected = std::exp (-r.seconds / 0.3);
            EXPECT_NEAR (r.peak / held, expected, 0.03 * expected) << "peak at " << r.seconds << " s";
        }
    }

    // Loud input: the ceiling keeps every output sample under full scale, so no clip.
    setParameters (host, { { "mix", "1" }, { "output", "6" } });
    auto loud = kestrimon::test::makeNoise (2, (int) (0.5 * rate), 4.0f, 5);
    host.process (loud);
    ASSERT_TRUE (hooks->getMeterSnapshot (peaks, &clip));
    EXPECT_FALSE (clip);
    EXPECT_LE (std::max (peaks[2], peaks[3]), outputCeiling);
}

} // namespace render_test
