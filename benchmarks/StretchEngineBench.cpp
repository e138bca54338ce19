// The stretch engine's cost per second of stereo audio at 48 kHz with a 3 s impulse response
// (all four convolver stages), at the two ratio limits and at 1:
//   1/16  16 stretched samples per input sample: the input side interpolates between phase
//         rows of the unity table, the output side reads with the 2,048-tap 1/16 table, and
//         the kernel convolves 16 times as many samples;
//   1     one stretched sample per input sample on integral positions: plain phase-0 rows,
//         no interpolated kernel;
//   6.25  0.16 stretched samples per input sample: the input side blends the 864- and 792-tap
//         tables (index 10.85) on fractional positions, the output side the unity table.
// A fourth case moves the ratio (0.5..2, a 0.3 Hz wobble) and the decay time on every sample,
// the costliest steady use (interpolated kernels on both sides, decay rates that never settle).
//
// One benchmark iteration is one host block of 128 samples (process: input then output), timed
// by hand with a steady clock after 4 s of warm-up:
//   cpu_per_audio_s  process CPU time per second of audio (1.0 = one core at real time),
//   mean_us, p99_us, max_us  wall time of one block call.

#include "engine/StretchEngine.h"

#include "BenchSignals.h"
#include "BlockTiming.h"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <random>
#include <vector>

namespace stretch_engine_bench
{

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;
constexpr int warmupSeconds = 4;
constexpr int timedSeconds = 10;
constexpr double impulseSeconds = 3.0;

juce::AudioBuffer<float> makeImpulse()
{
    return makeDecayingNoiseImpulse (impulseSeconds, sampleRate);
}

const juce::AudioBuffer<float>& noise()
{
    static const juce::AudioBuffer<float> buffer = [] {
        const int length = static_cast<int> (sampleRate) * (warmupSeconds + timedSeconds) + 4 * blockSize;
        juce::AudioBuffer<float> b (2, length);
        std::mt19937 rng (5);
        std::uniform_real_distribution<float> d (-0.5f, 0.5f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                b.setSample (ch, i, d (rng));
        return b;
    }();
    return buffer;
}

/** ratio <= 0 selects the moving case. */
void runStretchEngine (benchmark::State& state, double ratio)
{
    juce::ScopedNoDenormals noDenormals;
    const bool moving = ratio <= 0.0;
    StretchEngine engine (makeImpulse(), sampleRate, sampleRate, moving ? 1.0 : ratio, 0, 3.0, nullptr);

    const auto& in = noise();
    juce::AudioBuffer<float> block (2, blockSize);
    std::vector<float> ratios (blockSize, static_cast<float> (ratio)), decays (blockSize, 3.0f);
    int position = 0;
    auto runBlock = [&] {
        block.copyFrom (0, 0, in, 0, position, blockSize);
        block.copyFrom (1, 0, in, 1, position, blockSize);
        if (moving)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const double t = static_cast<double> (position + i) / sampleRate;
                ratios[(size_t) i] = static_cast<float> (std::exp2 (std::sin (6.283185307179586 * 0.3 * t)));
                decays[(size_t) i] = static_cast<float> (3.0 + 2.0 * std::sin (6.283185307179586 * 0.2 * t));
            }
        }
        position += blockSize;
        engine.process (block, blockSize, ratios.data(), moving ? decays.data() : nullptr, moving, moving);
    };

    for (int i = 0; i < warmupSeconds * static_cast<int> (sampleRate) / blockSize; ++i)
        runBlock();

    timeAudioBlocks (state, blockSize, sampleRate, [&]
    {
        runBlock();
        benchmark::DoNotOptimize (block.getReadPointer (0)[0]);
    });
}

const int64_t timedBlocks = static_cast<int64_t> (timedSeconds * sampleRate) / blockSize;

void BM_StretchEngine_Ratio1_16 (benchmark::State& state)  { runStretchEngine (state, 0.0625); }
void BM_StretchEngine_Ratio1 (benchmark::State& state)     { runStretchEngine (state, 1.0); }
void BM_StretchEngine_Ratio6_25 (benchmark::State& state)  { runStretchEngine (state, 6.25); }
void BM_StretchEngine_Moving (benchmark::State& state)     { runStretchEngine (state, 0.0); }
} // namespace

BENCHMARK (BM_StretchEngine_Ratio1_16)->UseManualTime()->Iterations (timedBlocks)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_StretchEngine_Ratio1)->UseManualTime()->Iterations (timedBlocks)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_StretchEngine_Ratio6_25)->UseManualTime()->Iterations (timedBlocks)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_StretchEngine_Moving)->UseManualTime()->Iterations (timedBlocks)->Unit (benchmark::kMicrosecond);

} // namespace stretch_engine_bench
