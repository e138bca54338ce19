#include "evolve/EvolveBlockFixture.h"
#include "tests/support/CpuLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>

namespace evolve_layer_output_test
{

// The Evolve layer's output, pinned bit for bit: a school captured from noise in every corner
// tap, following a moving vector point, with a live wet input for the singularity layer. Any
// change of the engine's arithmetic (a reordered sum, a cached value computed differently)
// shows here as another hash; a change that is meant to alter the sound must update the pin
// and say why.
//
// The engine runs on the scalar twins of its vector kernels, which reproduce the SSE order,
// so the pins hold on every x86-64 processor; the other kernels sum in other orders (see
// engine/VectorKernels.h) and agree only to float rounding.

struct LayerCase
{
    const char* name;
    int fish;
    bool everyStage;   // singularity, collapse, wash, drift, chorus, formant, variation, mutation
    bool spectral;     // the Spectral engine with the hold on
    int blocks;
    uint64_t hash;
};

void PrintTo (const LayerCase& c, std::ostream* os) { *os << c.name; }

/** FNV-1a over the bit patterns of the samples. */
struct SampleHash
{
    uint64_t value = 1469598103934665603ull;

    void add (const float* samples, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            uint32_t bits = 0;
            std::memcpy (&bits, samples + i, sizeof bits);
            for (int b = 0; b < 4; ++b)
            {
                value ^= (bits >> (8 * b)) & 0xffu;
                value *= 1099511628211ull;
            }
        }
    }
};

struct EvolveLayerOutput : ::testing::TestWithParam<LayerCase> {};

TEST_P (EvolveLayerOutput, IsPinnedBitForBit)
{
    const auto& c = GetParam();
    evolve_test::Fixture f;
    auto& engine = *f.engine;
    engine.bandDotKernel = weightedBandDotScalar;
    engine.crossfadeKernel = twoFactorCrossfadeScalar;
    engine.dualDotKernel = dualDotProductScalar;

    f.settings.fishCount = c.fish;
    f.settings.spectralEngine = f.settings.holdOn = c.spectral ? 1 : 0;
    f.settings.mix = 1.0f;
    if (c.everyStage)
    {
        f.settings.singularity = f.settings.collapse = f.settings.wash = f.settings.drift = 0.5f;
        f.settings.chorus = 0.6f;
        f.settings.formant = 0.3f;
        f.settings.variation = 1.0f;
        f.settings.mutation = 0.3f;
        f.settings.tuning = 2.0f;
    }
    f.motionClock = 0.25f;

    juce::AudioBuffer<float> live (16, evolve_test::block);
    std::uniform_real_distribution<float> uniform (-0.25f, 0.25f);
    SampleHash hash;
    for (int b = 0; b < c.blocks; ++b)
    {
        f.fillTaps (0);
        for (int ch = 0; ch < 16; ++ch)
            for (int i = 0; i < evolve_test::block; ++i)
                live.setSample (ch, i, 0.5f * uniform (f.noise));
        const float t = 0.02f * (float) b;
        f.point[0] = 0.5f + 0.35f * std::sin (t);
        f.point[1] = 0.5f + 0.35f * std::cos (0.7f * t);
        f.point[2] = 0.5f + 0.2f * std::sin (1.3f * t + 1.0f);
        f.run (&live);
        for (int ch = 0; ch < 2; ++ch)
            hash.add (f.wet.getReadPointer (ch), evolve_test::block);
        for (int ch = 0; ch < 16; ++ch)
            hash.add (engine.getSingularitySends().getReadPointer (ch), evolve_test::block);
    }

    EXPECT_GT (engine.outputRms.load(), 1e-4f) << "the school should be sounding";
    EXPECT_EQ (engine.nonFiniteCount.load(), 0);
    if (c.spectral)
    {
        EXPECT_TRUE (engine.holdEngaged.load());
    }
    EXPECT_EQ (hash.value, c.hash) << std::hex << "0x" << hash.value;
}

// The per-sample fish loop's copies (x86-64-v3 and plain) give the same bits: every level this
// process runs against the SSE level, a school with every stage on.
TEST (EvolveLayerOutputLevels, FishLoopCopiesGiveTheSameBits)
{
    auto render = [] (const KernelCpuFeatures& features)
    {
        evolve_test::Fixture f;
        auto& engine = *f.engine;
        engine.useFishLoopFor (features);
        engine.bandDotKernel = weightedBandDotScalar;
        engine.crossfadeKernel = twoFactorCrossfadeScalar;
        engine.dualDotKernel = dualDotProductScalar;
        f.settings.fishCount = 64;
        f.settings.mix = 1.0f;
        f.settings.singularity = f.settings.collapse = f.settings.wash = f.settings.drift = 0.5f;
        f.settings.chorus = 0.6f;
        f.settings.formant = 0.3f;
        f.settings.variation = 1.0f;
        std::vector<float> out;
        for (int b = 0; b < 60; ++b)
        {
            f.fillTaps (0);
            f.point[0] = 0.5f + 0.35f * std::sin (0.02f * (float) b);
            f.run();
            for (int ch = 0; ch < 2; ++ch)
                out.insert (out.end(), f.wet.getReadPointer (ch), f.wet.getReadPointer (ch) + evolve_test::block);
        }
        return out;
    };
    const auto plain = render (KernelCpuFeatures::current().cappedAt ("sse"));
    float sum = 0.0f;
    for (float x : plain)
        sum += std::abs (x);
    EXPECT_GT (sum, 1.0f) << "the school should be sounding";
    for (int level = 0; level < kestrimon::test::cpuLevelCount; ++level)
    {
        const auto features = kestrimon::test::featuresAtLevel (level);
        if (! features || ! features->x86_64_v3)
            continue;
        const auto copy = render (*features);
        ASSERT_EQ (copy.size(), plain.size());
        EXPECT_EQ (0, std::memcmp (copy.data(), plain.data(), sizeof (float) * plain.size())) << features->levelName();
    }
}

// The Spectral pins follow the voices' inverse transform, the program's SimdFFT: it rounds
// otherwise than the framework's transform did, which moved the output by about -130 dB (rms,
// re the signal) and changed these two hashes.
INSTANTIATE_TEST_SUITE_P (
    Schools, EvolveLayerOutput,
    ::testing::Values (LayerCase { "Grain64Default", 64, false, false, 120, 0x636837b3b8469809ull },
                       LayerCase { "Grain64EveryStage", 64, true, false, 120, 0x1dcc62d71662405full },
                       LayerCase { "Grain256EveryStage", 256, true, false, 40, 0x162c9f681f528769ull },
                       LayerCase { "Spectral64Hold", 64, false, true, 160, 0xe9a8db63eefaffe8ull },
                       LayerCase { "Spectral64EveryStage", 64, true, true, 160, 0x40216204aeea9a7aull }),
    [] (const ::testing::TestParamInfo<LayerCase>& paramInfo) { return std::string (paramInfo.param.name); });
} // namespace evolve_layer_output_test
