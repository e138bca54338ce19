// Cost of one second of audio through each master stage at a 48 kHz host rate, each at the
// rate it runs at: the corner correlation updates at the host rate and its match gain at 8x,
// the wet offset at 2x, the mode morph, peak limiter and mel-band dynamics at the host rate.
// One benchmark iteration is one second of audio, so the reported time per iteration divided
// by one second is the share of a core the stage needs.

#include "engine/CornerCorrelation.h"
#include "engine/MelBandDynamics.h"
#include "engine/ModeMorph.h"
#include "engine/PeakLimiter.h"
#include "engine/WetOffset.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace master_stages_bench
{

namespace
{
constexpr double hostRate = 48000.0;
constexpr int subBlock = 256;

std::vector<float> noise (size_t n, unsigned seed, float level)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-level, level);
    std::vector<float> v (n);

    for (auto& x : v)
        x = d (rng);

    return v;
}

void BM_CornerCorrelationUpdate (benchmark::State& state)
{
    CornerCorrelation record;
    record.prepare (hostRate);
    const auto values = noise (16 * 1024, 1, 1.0f);
    const int samples = (int) hostRate;

    for (auto _ : state)
    {
        for (int n = 0; n < samples; ++n)
        {
            const float* frame = values.data() + (size_t) (n & 1023) * 16;
            updateCornerCorrelation (record, frame, frame + 8);

            if (n % subBlock == 0)
                normaliseCornerCorrelation (record);
        }

        benchmark::DoNotOptimize (record.covariance[3][5]);
    }
}
BENCHMARK (BM_CornerCorrelationUpdate)->Unit (benchmark::kMillisecond);

// The same second of updates a sub-block at a time, as the corner mix makes them: the 8x
// channels read at every eighth sample.
void BM_CornerCorrelationRun (benchmark::State& state)
{
    CornerCorrelation record;
    record.prepare (hostRate);
    std::vector<std::vector<float>> channels (16);
    for (int ch = 0; ch < 16; ++ch)
        channels[(size_t) ch] = noise ((size_t) (8 * subBlock), (unsigned) ch + 1, 1.0f);
    const float* pointers[16];
    for (int ch = 0; ch < 16; ++ch)
        pointers[ch] = channels[(size_t) ch].data();

    for (auto _ : state)
    {
        for (int n = 0; n < (int) hostRate; n += subBlock)
        {
            updateCornerCorrelationRun (record, pointers, 0, 8 * subBlock, 8);
            normaliseCornerCorrelation (record);
        }

        benchmark::DoNotOptimize (record.covariance[3][5]);
    }
}
BENCHMARK (BM_CornerCorrelationRun)->Unit (benchmark::kMillisecond);

void BM_CornerMatchGain (benchmark::State& state)
{
    CornerCorrelation record;
    record.prepare (hostRate);
    const auto values = noise (16 * 1024, 2, 1.0f);

    for (int n = 0; n < 10000; ++n)
        updateCornerCorrelation (record, values.data() + (size_t) (n & 1023) * 16, values.data() + (size_t) (n & 1023) * 16 + 8);

    normaliseCornerCorrelation (record);
    const auto weights = noise (16 * 1024, 3, 1.0f);
    const int samples = (int) (8.0 * hostRate);
    float sum = 0.0f;

    for (auto _ : state)
    {
        for (int n = 0; n < samples; ++n)
        {
            const float* w = weights.data() + (size_t) (n & 1023) * 16;
            sum += computeCornerMatchGain (record, w, w + 8);
        }

        benchmark::DoNotOptimize (sum);
    }
}
BENCHMARK (BM_CornerMatchGain)->Unit (benchmark::kMillisecond);

// arg 0: steady path with a crossfade starting every 100 ms; arg 1: modulated path.
void BM_WetOffset (benchmark::State& state)
{
    const bool modulated = state.range (0) == 1;
    WetOffset offset;
    offset.prepare (hostRate);
    const int block = 2 * subBlock;
    const int blocks = (int) (2.0 * hostRate) / block;
    juce::AudioBuffer<float> buffer (2, block);
    const auto input = noise ((size_t) block * 2, 4, 1.0f);
    std::vector<double> offsets ((size_t) block);
    int blockCount = 0;

    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b, ++blockCount)
        {
            std::copy_n (input.data(), block, buffer.getWritePointer (0));
            std::copy_n (input.data() + block, block, buffer.getWritePointer (1));

            if (modulated)
            {
                for (int i = 0; i < block; ++i)
                    offsets[(size_t) i] = 250.0 + 50.0 * std::sin (0.001 * (blockCount * block + i));

                offset.processModulated (buffer, block, offsets.data());
            }
            else
            {
                offset.process (buffer, block, 100.0 + 20.0 * ((blockCount / 19) % 3));
            }
        }

        benchmark::DoNotOptimize (buffer.getReadPointer (0)[3]);
    }
}
BENCHMARK (BM_WetOffset)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

void BM_ModeMorph (benchmark::State& state)
{
    ModeMorph morph;
    morph.prepare (200.0, hostRate, 3);
    const auto input = noise (4096, 5, 1.0f);
    double sum = 0.0;

    for (auto _ : state)
    {
        for (int n = 0; n < (int) hostRate; ++n)
        {
            double l, r;
            morph.process (input[(size_t) (n & 2047)], input[(size_t) (2048 + (n & 2047))], l, r);
            sum += l + r;
        }

        benchmark::DoNotOptimize (sum);
    }
}
BENCHMARK (BM_ModeMorph)->Unit (benchmark::kMillisecond);

void BM_PeakLimiter (benchmark::State& state)
{
    PeakLimiter limiter;
    limiter.prepare (hostRate);
    const auto input = noise (4096, 6, 2.0f);
    float sum = 0.0f;

    for (auto _ : state)
    {
        for (int n = 0; n < (int) hostRate; ++n)
        {
            const auto out = limiter.process (input[(size_t) (n & 2047)], input[(size_t) (2048 + (n & 2047))]);
            sum += out.left + out.right;
        }

        benchmark::DoNotOptimize (sum);
    }
}
BENCHMARK (BM_PeakLimiter)->Unit (benchmark::kMillisecond);

// arg: input level; 0.5 stays under the ceiling (no band gains act), 8 drives the solver.
void BM_MelBandDynamics (benchmark::State& state)
{
    const float level = (float) state.range (0) / 10.0f;
    MelBandDynamics stage;
    stage.prepare (hostRate);
    const auto source = noise ((size_t) subBlock * 2, 7, level);
    std::vector<float> left ((size_t) subBlock), right ((size_t) subBlock);
    const int blocks = (int) hostRate / subBlock;

    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
        {
            std::copy_n (source.data(), subBlock, left.data());
            std::copy_n (source.data() + subBlock, subBlock, right.data());
            float* channels[2] { left.data(), right.data() };
            stage.process (channels, 2, subBlock, false);
        }

        benchmark::DoNotOptimize (left[7]);
    }
}
BENCHMARK (BM_MelBandDynamics)->Arg (5)->Arg (80)->Unit (benchmark::kMillisecond);
} // namespace

} // namespace master_stages_bench
