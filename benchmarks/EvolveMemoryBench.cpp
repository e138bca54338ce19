// Resident memory of whole plug-in instances with the Evolve layer on: "evolve" set before
// preparation (48 kHz / 256, pooled corner rows), the default 64 fish, then two seconds of noise
// rendered so that every fish has captured its loop and sounds. Arg: the engine (0 Grain, 1
// Spectral with the hold on). Counters (megabytes, the kernel's page counts, not timings):
//   base_mb              resident memory before the first instance;
//   rss_1_mb, rss_2_mb   resident memory with 1 and 2 such instances rendering;
//   first_instance_mb    rss_1 - base;
//   further_instance_mb  rss_2 - rss_1.
// One iteration; run it alone (--benchmark_filter=EvolveInstanceMemory) so that earlier
// benchmarks' memory does not count.

#include "core/KestrimonProcessor.h"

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
            processor->prepareToPlay (sampleRate, blockSize);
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
        state.counters["sounding_rms"] = instances.front()->getEvolveEngine().outputRms.load();
        for (auto& p : instances)
            p->releaseResources();
    }
}
} // namespace

BENCHMARK (EvolveInstanceMemory)->Arg (0)->Arg (1)->ArgName ("spectral")->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace evolve_memory_bench
