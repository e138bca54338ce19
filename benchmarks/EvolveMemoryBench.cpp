// Resident memory of whole plug-in instances with the Evolve layer on: "evolve" set before
// preparation (48 kHz / 256, pooled corner rows), the default 64 fish, then two seconds of noise
// rendered so that every fish has captured its loop and sounds. Args: the engine (0 Grain, 1
// Spectral with the hold on) and the singularity layer (0 off, 1 at 0.5). Counters (megabytes,
// the kernel's page counts, not timings):
//   base_mb              resident memory before the first instance;
//   rss_1_mb, rss_2_mb   resident memory with 1 and 2 such instances rendering;
//   first_instance_mb    rss_1 - base;
//   further_instance_mb  rss_2 - rss_1;
// and where the first instance's Evolve memory lies (resident megabytes, from the kernel's page
// table): prepared_mb (rss right after prepareToPlay, before any block, minus base), then
// capture_loops_mb, singularity_loops_mb, fish_effects_mb (wash, collapse diffuser, size
// stage) and spectral_voices_mb over all 256 fish.
// One iteration; run it alone (--benchmark_filter=EvolveInstanceMemory) so that earlier
// benchmarks' memory does not count.

#include "core/KestrimonProcessor.h"
#include "platform/FreshZeroAllocator.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace evolve_memory_bench
{

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

/** VmRSS of /proc/self/status in megabytes. */
double residentMegabytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stod (line.substr (6)) / 1024.0; // kB
    return 0.0;
}

/** Resident megabytes of a range (whole pages it touches). */
double residentRangeMegabytes (const void* data, std::size_t bytes)
{
    const double fraction = freshzero::residentFraction (data, bytes);
    return fraction > 0.0 ? fraction * (double) bytes / (1024.0 * 1024.0) : 0.0;
}

double residentChannelsMegabytes (const juce::AudioBuffer<float>& buffer)
{
    double sum = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        sum += residentRangeMegabytes (buffer.getReadPointer (ch), (std::size_t) buffer.getNumSamples() * sizeof (float));
    return sum;
}

double residentBlockMegabytes (const ZeroPageBlock& block) { return residentRangeMegabytes (block.data(), block.size()); }

/** The Evolve layer's resident memory by owner, into the benchmark's counters. */
void countEvolveBreakdown (const EvolveEngine& engine, benchmark::State& state)
{
    double capture = 0.0, singularity = 0.0, effects = 0.0, spectral = 0.0;
    for (int f = 0; f < EvolveEngine::numFish; ++f)
    {
        const auto& voice = engine.getVoice (f);
        for (const auto& buffer : voice.captureBuffers)
            capture += residentChannelsMegabytes (buffer);
        for (const auto& buffer : voice.singularityBuffers)
            singularity += residentChannelsMegabytes (buffer);
        effects += residentBlockMegabytes (voice.wash.getMemory()) + residentBlockMegabytes (voice.diffuser.getMemory())
                   + residentBlockMegabytes (voice.sizeStage.getMemory());
        for (const auto& v : voice.spectralVoices)
            spectral += residentBlockMegabytes (v.getMemory());
    }
    state.counters["capture_loops_mb"] = capture;
    state.counters["singularity_loops_mb"] = singularity;
    state.counters["fish_effects_mb"] = effects;
    state.counters["spectral_voices_mb"] = spectral;
}

void setParameter (KestrimonProcessor& processor, const char* id, float normalised)
{
    if (auto* parameter = processor.getParameterState().getParameter (id))
        parameter->setValueNotifyingHost (normalised);
}

void renderSeconds (KestrimonProcessor& processor, int seconds, unsigned seed)
{
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    std::mt19937 rng (seed);
    std::normal_distribution<float> d (0.0f, 0.25f);
    for (int b = 0; b < seconds * static_cast<int> (sampleRate) / blockSize; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (ch, i, d (rng));
        processor.processBlock (block, midi);
    }
}

void EvolveInstanceMemory (benchmark::State& state)
{
    const bool spectral = state.range (0) != 0;
    const bool singularity = state.range (1) != 0;
    for (auto _ : state)
    {
        const double base = residentMegabytes();
        std::vector<std::unique_ptr<KestrimonProcessor>> instances;
        double rss[3] = {};
        for (int count : { 1, 2 })
        {
            auto processor = std::make_unique<KestrimonProcessor> (true);
            processor->setPlayConfigDetails (2, 2, sampleRate, blockSize);
            setParameter (*processor, "evolve", 1.0f);
            setParameter (*processor, "evolveengine", spectral ? 1.0f : 0.0f);
            setParameter (*processor, "evolvespectralhold", spectral ? 1.0f : 0.0f);
            setParameter (*processor, "evolvesingularity", singularity ? 0.5f : 0.0f);
            processor->prepareToPlay (sampleRate, blockSize);
            if (count == 1)
                state.counters["prepared_mb"] = residentMegabytes() - base;
            instances.push_back (std::move (processor));
            for (size_t i = 0; i < instances.size(); ++i)
                renderSeconds (*instances[i], 2, static_cast<unsigned> (i + 1));
            rss[count] = residentMegabytes();
        }
        state.counters["base_mb"] = base;
        state.counters["rss_1_mb"] = rss[1];
        state.counters["rss_2_mb"] = rss[2];
        state.counters["first_instance_mb"] = rss[1] - base;
        state.counters["further_instance_mb"] = rss[2] - rss[1];
        countEvolveBreakdown (instances.front()->getEvolveEngine(), state);
        state.counters["sounding_rms"] = instances.front()->getEvolveEngine().outputRms.load();
        for (auto& p : instances)
            p->releaseResources();
    }
}
} // namespace

BENCHMARK (EvolveInstanceMemory)->Args ({ 0, 0 })->Args ({ 1, 0 })->Args ({ 0, 1 })->ArgNames ({ "spectral", "singularity" })
    ->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace evolve_memory_bench
