// The Evolve layer heard through the built bundle: with "evolve" on the render step runs the
// engine every sub-block (modulation hand-over, school step, step shuffle, row mix) at the
// rates and block sizes a DAW uses, with the sequencer driving the step shuffle and the Evolve
// settings at their extremes. The output stays finite and under the -1 dB ceiling.

#include "host/AudioCompare.h"
#include "host/PluginHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using kestrimon::test::PluginHost;
using kestrimon::test::countNonFinite;

namespace
{
constexpr float outputCeiling = 0.8912509f; // -1 dBFS

struct EvolveCase
{
    double sampleRate;
    int blockSize;
};

std::string evolveCaseName (const ::testing::TestParamInfo<EvolveCase>& info)
{
    return "rate" + std::to_string ((int) info.param.sampleRate) + "_block" + std::to_string (info.param.blockSize);
}
} // namespace

class EvolveOn : public ::testing::TestWithParam<EvolveCase> {};

TEST_P (EvolveOn, LoudNoiseStaysFiniteAndUnderTheCeiling)
{
    const auto [rate, block] = GetParam();
    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    const std::pair<const char*, const char*> settings[] = {
        { "mix", "1" }, { "output", "6" }, { "evolve", "1" }, { "evolvemix", "1" }, { "evolvefish", "256" },
        { "evolvesingularity", "1" }, { "evolvecollapse", "1" }, { "evolvedrift", "1" }, { "evolvemutation", "1" },
        { "sequence", "1" }, { "seqclock", "1" }, { "evolvestepshuffle", "1" },
    };
    for (const auto& [id, value] : settings)
    {
        juce::String error;
        ASSERT_TRUE (host.setParameter (id, value, error)) << id << " = " << value << ": " << error;
    }
    host.prepare (rate, block);

    // Block size 1 runs a whole render step per sample: a shorter take there.
    const double seconds = block == 1 ? 0.12 : 1.0;
    auto buffer = kestrimon::test::makeNoise (2, (int) (seconds * rate), 1.0f, 23);
    host.process (buffer);

    EXPECT_EQ (countNonFinite (buffer), 0);
    float peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            peak = std::max (peak, std::abs (buffer.getSample (ch, i)));
    EXPECT_LE (peak, outputCeiling);
    EXPECT_GT (peak, 0.0f) << "the wet path went silent with Evolve on";
}

INSTANTIATE_TEST_SUITE_P (Render, EvolveOn, ::testing::Values (
    EvolveCase { 44100.0, 1 }, EvolveCase { 44100.0, 64 }, EvolveCase { 44100.0, 4096 },
    EvolveCase { 48000.0, 1 }, EvolveCase { 48000.0, 64 }, EvolveCase { 48000.0, 4096 }),
    evolveCaseName);
