// The Evolve layer heard through the built bundle: with "evolve" on, schools of 1 to 256 fish
// (one row, two rows, the largest school that shares eight participants, the smallest that
// spreads over one participant per row, the full school) at both common rates stay finite
// and under the output ceiling, and once the fish have captured they are clearly audible
// against the same input with "evolve" off. The Spectral engine with its hold keeps the school
// sounding from the frozen spectrum after the input stops.

#include "host/AudioCompare.h"
#include "host/PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using kestrimon::test::PluginHost;
using kestrimon::test::countNonFinite;

namespace evolve_render_test
{
constexpr float outputCeiling = 0.8912509f; // -1 dBFS
constexpr int block = 512;
constexpr double seconds = 1.2;
constexpr double compareFrom = 0.7; // every loop (≤ 0.18 s) is captured and faded in by then

struct EvolveCase
{
    int fish;
    double rate;
};

std::string evolveCaseName (const ::testing::TestParamInfo<EvolveCase>& info)
{
    return "fish" + std::to_string (info.param.fish) + "_rate" + std::to_string ((int) info.param.rate);
}

/** Renders noise through a fresh instance, fully wet, Evolve on or off, with the engine and
    hold given; the input falls silent from `silentFrom` seconds on. */
juce::AudioBuffer<float> render (const EvolveCase& c, bool evolve, bool spectral = false, bool hold = false,
                                 double length = seconds, double silentFrom = seconds)
{
    PluginHost host;
    EXPECT_TRUE (host.isLoaded()) << host.getLoadError();
    const std::pair<const char*, juce::String> settings[] = {
        { "mix", "1" }, { "evolve", evolve ? "1" : "0" }, { "evolvemix", "1" }, { "evolvefish", juce::String (c.fish) },
        { "evolveengine", spectral ? "Spectral" : "Grain" }, { "evolvespectralhold", hold ? "1" : "0" },
    };
    for (const auto& [id, value] : settings)
    {
        juce::String error;
        EXPECT_TRUE (host.setParameter (id, value, error)) << id << ": " << error;
    }
    host.prepare (c.rate, block);
    auto buffer = kestrimon::test::makeBandLimitedNoise (2, (int) (length * c.rate), c.rate, 0.25f, 29);
    const int silent = (int) (silentFrom * c.rate);
    if (silent < buffer.getNumSamples())
        buffer.clear (silent, buffer.getNumSamples() - silent);
    host.process (buffer);
    return buffer;
}

double rmsOf (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>* minus, int start, int end = -1)
{
    if (end < 0)
        end = a.getNumSamples();
    double sum = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = start; i < end; ++i)
        {
            const double v = a.getSample (ch, i) - (minus != nullptr ? minus->getSample (ch, i) : 0.0f);
            sum += v * v;
        }
    return std::sqrt (sum / (2.0 * (end - start)));
}

float peakOf (const juce::AudioBuffer<float>& a)
{
    float peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        peak = std::max (peak, a.getMagnitude (ch, 0, a.getNumSamples()));
    return peak;
}

class EvolveRender : public ::testing::TestWithParam<EvolveCase> {};

TEST_P (EvolveRender, FishAreFiniteUnderTheCeilingAndAudible)
{
    const auto c = GetParam();
    const auto off = render (c, false);
    const auto on = render (c, true);

    EXPECT_EQ (countNonFinite (on), 0);
    EXPECT_LE (peakOf (on), outputCeiling);

    // Two instances render the same input identically, so any difference is the fish.
    const int start = (int) (compareFrom * c.rate);
    const double wet = rmsOf (off, nullptr, start);
    const double difference = rmsOf (on, &off, start);
    ASSERT_GT (wet, 1e-3) << "the corners gave no wet signal to compare with";
    EXPECT_GT (difference, 0.1 * wet) << "difference " << 20.0 * std::log10 (difference / wet) << " dB below the wet";
}

INSTANTIATE_TEST_SUITE_P (Render, EvolveRender, ::testing::Values (
    EvolveCase { 1, 44100.0 }, EvolveCase { 9, 44100.0 }, EvolveCase { 64, 44100.0 },
    EvolveCase { 96, 44100.0 }, EvolveCase { 97, 44100.0 }, EvolveCase { 256, 44100.0 },
    EvolveCase { 1, 48000.0 }, EvolveCase { 9, 48000.0 }, EvolveCase { 64, 48000.0 },
    EvolveCase { 96, 48000.0 }, EvolveCase { 97, 48000.0 }, EvolveCase { 256, 48000.0 }),
    evolveCaseName);

// The Spectral engine with the hold on: the capture analyser freezes the corners' spectrum
// while the noise plays, and the fish go on resynthesising it after the input has stopped
// (measured against the same render with "evolve" off, so the corners' own tails cancel);
// without the hold the same school fades with the corners' tails.
TEST (EvolveRender, SpectralHoldKeepsSoundingAfterTheInputStops)
{
    const EvolveCase c { 64, 48000.0 };
    constexpr double length = 4.0, inputEnds = 1.5;
    const auto off = render (c, false, true, true, length, inputEnds);
    const auto held = render (c, true, true, true, length, inputEnds);

    EXPECT_EQ (countNonFinite (held), 0);
    EXPECT_LE (peakOf (held), outputCeiling);

    // While the input plays (after the voices have warmed up) and in the last second, two
    // seconds after it stopped: the held school is about as loud late as early.
    const auto at = [&] (double t) { return (int) (t * c.rate); };
    const double playing = rmsOf (held, &off, at (1.0), at (inputEnds));
    const double late = rmsOf (held, &off, at (length - 1.0), at (length));
    ASSERT_GT (playing, 1e-3) << "the school never sounded";
    EXPECT_GT (late, 0.3 * playing) << "late " << 20.0 * std::log10 (late / playing) << " dB against the playing level";

    // It is the hold that sustains them: without it the fish follow the corners' tails down.
    const auto live = render (c, true, true, false, length, inputEnds);
    EXPECT_LT (rmsOf (live, &off, at (length - 1.0), at (length)), 0.2 * late);
}

} // namespace evolve_render_test
