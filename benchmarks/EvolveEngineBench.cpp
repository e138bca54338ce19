// The Evolve engine's floor: what every sub-block costs with "evolve" on while no fish sounds
// (the render step's engine calls: the step-shuffle clock once per host sample, the school
// step, and the row mix over the active rows with the makeup gains, the envelope scan and the
// wet sum). Args: sub-block length (samples at 48 kHz: 144 is the 3 ms cut the block routine
// uses while Evolve runs, 256 the longest) and the fish count (64, the default, and 256). One
// iteration is one sub-block; the counter ns_per_block is its CPU time, and
// cpu_per_audio_s the engine's CPU seconds per second of audio.

#include "evolve/EvolveEngine.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace evolve_engine_bench
{

namespace
{
constexpr double sampleRate = 48000.0;

void evolveEngineFloor (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    const int fish = static_cast<int> (state.range (1));
    auto engine = std::make_unique<EvolveEngine>();
    engine->prepare (sampleRate, 256);

    juce::AudioBuffer<float> wet (2, 256);
    wet.clear();
    std::vector<float> level (256, 0.3f);
    const float point[3] = { 0.4f, 0.5f, 0.6f };
    EvolveSettings settings;
    settings.evolveOn = 1;
    settings.fishCount = fish;
    settings.singularity = 0.5f; // the send sum runs too

    int64_t step = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < n; ++i)
            engine->updateStepShuffle (true, (uint64_t) (step / 4096), (int) ((step / 1024) % 16), 0.125f);
        step += n;
        auto s = settings;
        benchmark::DoNotOptimize (engine->stepSchool (s, point, 0.25f, n));
        engine->mixRowOutputs (wet, n, level.data());
        benchmark::DoNotOptimize (wet.getReadPointer (0));
    }

    state.counters["ns_per_block"] = benchmark::Counter ((double) state.iterations() * 1.0e-9,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["cpu_per_audio_s"] = benchmark::Counter ((double) state.iterations() * n / sampleRate,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (evolveEngineFloor)->ArgsProduct ({ { 144, 256 }, { 64, 256 } })->Unit (benchmark::kMicrosecond);

} // namespace evolve_engine_bench
