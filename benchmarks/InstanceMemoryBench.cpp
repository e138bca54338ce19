// Resident memory of whole plug-in instances in one process: 1, then 2, then 4 instances of
// KestrimonProcessor with their default corner impulses, each prepared at 48 kHz / 256 and
// rendering one second of noise (pooled corner rows, as in a host). Counters (megabytes):
//   base_mb              resident memory before the first instance;
//   rss_1_mb, rss_2_mb, rss_4_mb   resident memory with 1, 2 and 4 instances prepared and rendering;
//   peak_mb              the process's peak resident memory (VmHWM) after all four;
//   first_instance_mb    rss_1 - base;
//   further_instance_mb  (rss_4 - rss_1) / 3, the cost of each instance after the first.
// The figures are the kernel's page counts, not timings, so a busy machine changes them little.
// BM_InstanceMemorySixteen does the same with 1 and then 16 instances (rss_16_mb, peak_mb,
// first_instance_mb and further_instance_mb = (rss_16 - rss_1) / 15), as a host holding a
// larger session.
// One iteration; run each alone (--benchmark_filter=BM_InstanceMemory/ or
// BM_InstanceMemorySixteen), in a process of its own, so that earlier benchmarks' memory does
// not count.

#include "core/KestrimonProcessor.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace instance_memory_bench
{

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

/** A field of /proc/self/status in megabytes (VmRSS, VmHWM). */
double statusMegabytes (const std::string& field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (field + ":", 0) == 0)
            return std::stod (line.substr (field.size() + 1)) / 1024.0;   // kB
    return 0.0;
}

void renderOneSecond (KestrimonProcessor& processor, unsigned seed)
{
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    std::mt19937 rng (seed);
    std::normal_distribution<float> d (0.0f, 0.25f);
    for (int b = 0; b < static_cast<int> (sampleRate) / blockSize; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (ch, i, d (rng));
        processor.processBlock (block, midi);
    }
}

/** Resident memory with 1, then each of `counts` instances prepared and rendering. */
void measureInstances (benchmark::State& state, std::initializer_list<int> counts)
{
    for (auto _ : state)
    {
        const double base = statusMegabytes ("VmRSS");
        std::vector<std::unique_ptr<KestrimonProcessor>> instances;
        double rss[17] = {};
        for (int count : counts)
        {
            while (static_cast<int> (instances.size()) < count)
            {
                auto processor = std::make_unique<KestrimonProcessor> (true);
                processor->setPlayConfigDetails (2, 2, sampleRate, blockSize);
                processor->prepareToPlay (sampleRate, blockSize);
                instances.push_back (std::move (processor));
            }
            // Every instance renders, so buffers touched only while playing count too.
            for (size_t i = 0; i < instances.size(); ++i)
                renderOneSecond (*instances[i], static_cast<unsigned> (i + 1));
            rss[count] = statusMegabytes ("VmRSS");
        }
        const int most = *std::prev (counts.end());
        state.counters["base_mb"] = base;
        for (int count : counts)
            state.counters["rss_" + std::to_string (count) + "_mb"] = rss[count];
        state.counters["peak_mb"] = statusMegabytes ("VmHWM");
        state.counters["first_instance_mb"] = rss[1] - base;
        state.counters["further_instance_mb"] = (rss[most] - rss[1]) / (double) (most - 1);
        for (auto& p : instances)
            p->releaseResources();
    }
}

void BM_InstanceMemory (benchmark::State& state) { measureInstances (state, { 1, 2, 4 }); }
void BM_InstanceMemorySixteen (benchmark::State& state) { measureInstances (state, { 1, 16 }); }
} // namespace

BENCHMARK (BM_InstanceMemory)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_InstanceMemorySixteen)->Iterations (1)->Unit (benchmark::kMillisecond);

} // namespace instance_memory_bench
