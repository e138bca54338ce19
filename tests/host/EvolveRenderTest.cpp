// The Evolve layer heard through the built bundle: with "evolve" on, schools of 1 to 256 fish
// (one row, two rows, the largest school that shares eight participants, the smallest that
// spreads over one participant per row, the full school) at both common rates stay finite
// and under the output ceiling, and once the fish have captured they are clearly audible
// against the same input with "evolve" off.

#include "host/AudioCompare.h"
#include "host/PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using kestrimon::test::PluginHost;
using kestrimon::test::countNonFinite;

namespace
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

/** Renders the same noise through a fresh instance, fully wet, Evolve on or off. */
juce::AudioBuffer<float> render (const EvolveCase& c, bool evolve)
{
    PluginHost host;
    EXPECT_TRUE (host.isLoaded()) << host.getLoadError();
    const std::pair<const char*, juce::String> settings[] = {
        { "mix", "1" }, { "evolve", evolve ? "1" : "0" }, { "evolvemix", "1" }, { "evolvefish", juce::String (c.fish) },
    };
    for (const auto& [id, value] : settings)
    {
        juce::String error;
        EXPECT_TRUE (host.setParameter (id, value, error)) << id << ": " << error;
    }
    host.prepare (c.rate, block);
    auto buffer = kestrimon::test::makeBandLimitedNoise (2, (int) (seconds * c.rate), c.rate, 0.25f, 29);
    host.process (buffer);
    return buffer;
}

double rmsOf (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>* minus, int start)
{
    double sum = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = start; i < a.getNumSamples(); ++i)
        {
            const double v = a.getSample (ch, i) - (minus != nullptr ? minus->getSample (ch, i) : 0.0f);
            sum += v * v;
        }
    return std::sqrt (sum / (2.0 * (a.getNumSamples() - start)));
}
} // namespace

class EvolveRender : public ::testing::TestWithParam<EvolveCase> {};

TEST_P (EvolveRender, FishAreFiniteUnderTheCeilingAndAudible)
{
    const auto c = GetParam();
    const auto off = render (c, false);
    const auto on = render (c, true);

    EXPECT_EQ (countNonFinite (on), 0);
    float peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        peak = std::max (peak, on.getMagnitude (ch, 0, on.getNumSamples()));
    EXPECT_LE (peak, outputCeiling);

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
