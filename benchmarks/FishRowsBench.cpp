// The Evolve layer at work: every fish captured and sounding, one host block of 256 samples at
// 48 kHz per iteration through the engine's whole render-step share (school step, the fish
// rows, the row mix). Args: fish count (64, the default, and 256) and where the rows run
// (0 inline on the calling thread, 1 on a real-time task pool shared as the render step
// shares it: every row its own participant above 96 fish, else at most 8). The corner taps
// and the live wet input are fresh noise every block. Third arg: 0 the default settings (one
// grain read per fish and sample), 1 singularity, collapse and wash at 0.5 so every stage of
// a voice runs (two collapse heads, the singularity layer, the wash's spectral frames). Fourth
// arg: 0 the Grain engine, 1 the Spectral engine with the hold on: the spectral batch (both
// analysers, eight corner rows, on the pool's first eight participants when pooled) runs
// every block and every fish resynthesises the frozen spectrum through its spectral voice
// (the hold freezes and the voices warm up within the warm-up blocks). Counters
// (BlockTiming.h): cpu_per_audio_s is the process's CPU seconds per second of stereo audio
// (workers included), wall_per_audio_s the wall time per second of audio, mean_us / p99_us /
// max_us per block; hold_engaged is 1 when the spectral hold was frozen at the end.
//
// KESTRIMON_CPU_LEVEL=avx2 (or sse) in the environment puts the whole engine on that level's
// code instead of the CPU's widest: instruction counters that cannot run AVX-512
// (valgrind --tool=callgrind) can then count the layer, e.g. with this one command:
//   KESTRIMON_CPU_LEVEL=avx2 valgrind --tool=callgrind --toggle-collect='*EvolveLayer::runBlock*'
//       build/benchmarks/kestrimon_benchmarks --benchmark_filter='evolveLayer/fish:64/pool:0/stages:0/spectral:0'

#include "core/RealtimeTaskPool.h"
#include "evolve/EvolveEngine.h"

#include "BlockTiming.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace fish_rows_bench
{

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int warmupBlocks = 200;  // ~1 s: every fish captures and fades in
constexpr int timedBlocks = 750;   // 4 s of audio

struct EvolveLayer
{
    std::unique_ptr<EvolveEngine> engine = std::make_unique<EvolveEngine>();
    juce::AudioBuffer<float> taps { 16, blockSize }, live { 16, blockSize }, wet { 2, blockSize };
    std::vector<float> level = std::vector<float> ((size_t) blockSize, 0.3f);
    std::vector<float> noise;
    std::mt19937 random { 5 };
    int noiseOffset = 0;
    int rows = 1, participants = 1;
    bool spectralBatch = false;

    EvolveLayer (int fish, bool everyStage, bool spectral)
    {
        settings.spectralEngine = settings.holdOn = spectral ? 1 : 0;
        engine->prepare (sampleRate, blockSize);
        settings.evolveOn = 1;
        settings.fishCount = fish;
        if (everyStage)
            settings.singularity = settings.collapse = settings.wash = 0.5f;
        std::normal_distribution<float> gaussian (0.0f, 0.1f);
        noise.resize ((size_t) (1 << 16) + blockSize);
        for (auto& v : noise)
            v = gaussian (random);
    }

    EvolveSettings settings;

    /** The task pool's row body: corner row r of the spectral batch, or fish rows r, r + P, ... */
    void runRealtimeRow (int row) noexcept
    {
        if (spectralBatch)
        {
            engine->runSpectralRow (row, engine->rawAnalysis ? &taps : nullptr, &live, blockSize);
            return;
        }
        for (int r = row; r < rows; r += participants)
            engine->renderFishRow (r, taps, blockSize, &live);
    }

    void fillInputs() noexcept
    {
        for (int ch = 0; ch < 16; ++ch)
        {
            taps.copyFrom (ch, 0, noise.data() + ((noiseOffset + 977 * ch) & 0xFFFF), blockSize);
            live.copyFrom (ch, 0, noise.data() + ((noiseOffset + 3119 * ch + 17) & 0xFFFF), blockSize);
        }
        noiseOffset = (noiseOffset + blockSize) & 0xFFFF;
    }

    template <typename Pool>
    void runBlock (Pool* pool) noexcept
    {
        const juce::ScopedNoDenormals noDenormals; // as the processor's block and its workers
        fillInputs();
        auto s = settings;
        const float point[3] = { 0.4f, 0.5f, 0.6f };
        engine->stepSchool (s, point, 0.25f, blockSize);
        if (engine->getReceivedSettings().evolveOn != 0 && engine->beginSpectralRows())
        {
            spectralBatch = true;
            if (pool != nullptr)
            {
                pool->kickWorkers (7);
                runRealtimeRow (0);
                pool->waitForWorkers (7);
            }
            else
            {
                for (int r = 0; r < 8; ++r)
                    runRealtimeRow (r);
            }
            spectralBatch = false;
            engine->finishSpectralRows();
        }
        const int active = engine->activeFishCount.load (std::memory_order_relaxed);
        rows = EvolveEngine::fishRowCount (active);
        participants = pool != nullptr ? EvolveEngine::fishBatchParticipants (active) : 1;
        if (participants > 1)
        {
            pool->kickWorkers (participants - 1);
            runRealtimeRow (0);
            pool->waitForWorkers (participants - 1);
        }
        else
        {
            runRealtimeRow (0);
        }
        engine->renderedRows = rows;
        wet.clear();
        engine->mixRowOutputs (wet, blockSize, level.data());
    }
};

void evolveLayer (benchmark::State& state)
{
    const int fish = (int) state.range (0);
    const bool pooled = state.range (1) != 0;
    EvolveLayer layer (fish, state.range (2) != 0, state.range (3) != 0);
    RealtimeTaskPool<32> pool;
    if (pooled)
        pool.start (layer);
    auto* poolPointer = pooled ? &pool : nullptr;

    for (int i = 0; i < warmupBlocks; ++i)
        layer.runBlock (poolPointer);

    timeAudioBlocks (state, blockSize, sampleRate, [&] {
        layer.runBlock (poolPointer);
        benchmark::DoNotOptimize (layer.wet.getReadPointer (0)[0]);
    });
    if (state.counters.count ("mean_us") != 0)
        state.counters["wall_per_audio_s"] = state.counters["mean_us"].value * 1.0e-6 * sampleRate / blockSize;
    state.counters["sounding_rms"] = layer.engine->outputRms.load();
    state.counters["hold_engaged"] = layer.engine->holdEngaged.load() ? 1.0 : 0.0;
    state.SetLabel (pooled ? "task pool" : "inline");
    if (pooled)
        pool.stop();
}
} // namespace

BENCHMARK (evolveLayer)
    ->ArgsProduct ({ { 64, 256 }, { 0, 1 }, { 0, 1 }, { 0 } })
    ->ArgsProduct ({ { 64, 256 }, { 0, 1 }, { 0 }, { 1 } })
    ->ArgNames ({ "fish", "pool", "stages", "spectral" })
    ->UseManualTime()
    ->Iterations (timedBlocks)
    ->Unit (benchmark::kMicrosecond);

} // namespace fish_rows_bench
