// One second of the dry path's delay at a 48 kHz host rate in 256-sample sub-blocks: the block
// delay line against the framework line it replaces, fed sample by sample.

#include "engine/BlockDelayLine.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace dry_delay_bench
{

namespace
{
// Times about one second of stereo delay at 48 kHz in 256-sample sub-blocks, two ways: the
// framework delay line, pushed and popped once per sample and channel, and the block delay line,
// which takes both channels in one call per sub-block. Both use a 4096-sample capacity, a
// 300-sample delay and the same noise block.
constexpr int subBlock = 256;
// Integer division truncates 187.5 to 187, so each iteration covers 187 × 256 = 47872 samples per
// channel.
constexpr int blocksPerSecond = 48000 / subBlock;
constexpr float delay = 300.0f;

std::vector<float> noise (unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    std::vector<float> v (subBlock);
    for (auto& x : v)
        x = d (rng);
    return v;
}

void BM_DryDelayFrameworkLine (benchmark::State& state)
{
    juce::dsp::DelayLine<float> line { 4096 };
    line.prepare ({ 48000.0, (juce::uint32) subBlock, 2 });
    line.setDelay (delay);
    // Seed 1 in both benchmarks gives them identical input.
    const auto in = noise (1);
    std::vector<float> out (subBlock);

    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerSecond; ++b)
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < subBlock; ++i)
                {
                    line.pushSample (ch, in[(size_t) i]);
                    out[(size_t) i] = line.popSample (ch);
                }
        benchmark::DoNotOptimize (out.data());
    }
}
BENCHMARK (BM_DryDelayFrameworkLine)->Unit (benchmark::kMicrosecond);

void BM_DryDelayBlockLine (benchmark::State& state)
{
    BlockDelayLine line;
    line.prepare (4096, subBlock);
    line.setDelay (delay);
    const auto in = noise (1);
    std::vector<float> l (subBlock), r (subBlock);
    // Both channels read the same noise buffer.
    const float* inputs[2] = { in.data(), in.data() };
    float* outputs[2] = { l.data(), r.data() };

    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerSecond; ++b)
            line.process (inputs, outputs, subBlock);
        // Marking the output buffers as used keeps the compiler from dropping the processing.
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
    }
}
BENCHMARK (BM_DryDelayBlockLine)->Unit (benchmark::kMicrosecond);
} // namespace

} // namespace dry_delay_bench
