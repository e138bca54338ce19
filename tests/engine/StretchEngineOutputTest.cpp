#include "engine/StretchEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// The stretch engine's output pinned bit for bit at each kernel level, over ratios that reach
// every kind of resampler read: plain phase rows of one table (1, 2, 1/2), rows of many phases
// (1/16), blended rows (6.25) and a ratio and decay time moving on every sample. Host blocks of
// changing sizes put the reads at every place in a block. A level covers the whole engine, its
// convolution kernel's head included, so each pin is what a processor of that level gives.
namespace stretch_engine_output_test
{
namespace
{
constexpr double fs = 48000.0;
constexpr int length = 12000;

enum class Level { sse, avx2, avx512 };
} // namespace

struct OutputCase
{
    const char* name;
    double ratio;   // <= 0: moving
    std::uint64_t hashes[3];   // sse, avx2, avx512 (the two wide levels sum in the same order)
};

namespace
{
KernelCpuFeatures featuresOf (Level level)
{
    KernelCpuFeatures f;
    f.avx2 = level != Level::sse;
    f.avx512f = f.avx512dq = level == Level::avx512;
    return f;
}

bool supported (Level level)
{
    const auto here = KernelCpuFeatures::current();
    switch (level)
    {
        case Level::sse:    return true;
        case Level::avx2:   return here.avx2;
        case Level::avx512: return here.avx512f && here.avx512dq;
    }
    return false;
}

struct SampleHash
{
    std::uint64_t value = 1469598103934665603ull;

    void add (const float* samples, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            std::uint32_t bits = 0;
            std::memcpy (&bits, samples + i, sizeof bits);
            for (int b = 0; b < 4; ++b)
            {
                value ^= (bits >> (8 * b)) & 0xffu;
                value *= 1099511628211ull;
            }
        }
    }
};


std::uint64_t render (const OutputCase& c, Level level)
{
    juce::AudioBuffer<float> ir (2, 3000);
    std::mt19937 rng (17);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < ir.getNumSamples(); ++i)
            ir.setSample (ch, i, d (rng) * std::exp (-3.0f * (float) i / (float) ir.getNumSamples()));

    const bool moving = c.ratio <= 0.0;
    StretchEngine engine (ir, fs, fs, moving ? 1.0 : c.ratio, 2, 1.5, nullptr);
    engine.useKernelsFor (featuresOf (level));

    const int blocks[] = { 64, 256, 1, 37, 200, 7 };
    juce::AudioBuffer<float> buffer (2, StretchEngine::maxBlockSize);
    std::vector<float> ratios (StretchEngine::maxBlockSize), decays (StretchEngine::maxBlockSize);
    SampleHash hash;
    int which = 0;
    for (int pos = 0; pos < length;)
    {
        const int n = std::min (blocks[which++ % 6], length - pos);
        for (int i = 0; i < n; ++i)
        {
            const double t = (double) (pos + i) / fs;
            buffer.setSample (0, i, 0.5f * d (rng));
            buffer.setSample (1, i, 0.5f * d (rng));
            ratios[(size_t) i] = moving ? (float) std::exp2 (3.0 * std::sin (6.283185307179586 * 4.0 * t)) : (float) c.ratio;
            decays[(size_t) i] = moving ? (float) (1.0 + 0.8 * std::sin (6.283185307179586 * 3.0 * t)) : 1.5f;
        }
        engine.process (buffer, n, ratios.data(), decays.data(), moving, moving);
        hash.add (buffer.getReadPointer (0), n);
        hash.add (buffer.getReadPointer (1), n);
        pos += n;
    }
    return hash.value;
}
} // namespace

struct StretchEngineOutput : ::testing::TestWithParam<OutputCase> {};

TEST_P (StretchEngineOutput, IsPinnedBitForBit)
{
    const auto& c = GetParam();
    for (const auto level : { Level::sse, Level::avx2, Level::avx512 })
    {
        if (! supported (level))
            continue;
        const auto got = render (c, level);
        EXPECT_EQ (got, c.hashes[(int) level]) << "level " << (int) level << std::hex << ": 0x" << got;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Ratios, StretchEngineOutput,
    ::testing::Values (OutputCase { "Unity", 1.0, { 0x740b85e19f6c1e04ull, 0xdf391e338ba4beb0ull, 0xdf391e338ba4beb0ull } },
                       OutputCase { "Double", 2.0, { 0x52594e5433443386ull, 0x31d462f8e00901a9ull, 0x31d462f8e00901a9ull } },
                       OutputCase { "Half", 0.5, { 0x55ef42680c477abcull, 0x1b67dce7c7c9d723ull, 0x1b67dce7c7c9d723ull } },
                       OutputCase { "Sixteenth", 0.0625, { 0x907eaa3867d8e072ull, 0xd0978e57c70a8734ull, 0xd0978e57c70a8734ull } },
                       OutputCase { "Longest", 6.25, { 0x0cde143fd2fcf63aull, 0xf396eb893344a276ull, 0xf396eb893344a276ull } },
                       OutputCase { "Moving", 0.0, { 0x3e2b77d1b5809f52ull, 0x29e4d2f18468667eull, 0x29e4d2f18468667eull } }),
    [] (const ::testing::TestParamInfo<OutputCase>& p) { return std::string (p.param.name); });
} // namespace stretch_engine_output_test
