// Writing and reading the largest host state (eight corners of 12 s at 192 kHz, embedded):
// the time of getStateInformation and setStateInformation and the process's peak resident
// memory once both have run.

#include "tests/support/LargestState.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace
{
double peakResidentMegabytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss / 1024.0;
}

KestrimonProcessor& largestStateProcessor()
{
    static KestrimonProcessor* p = []
    {
        auto* processor = new KestrimonProcessor (false);
        processor->readStateTree (makeLargestStateTree (*processor), false, true);
        return processor;
    }();
    return *p;
}
} // namespace

static void BM_WriteLargestHostState (benchmark::State& state)
{
    auto& p = largestStateProcessor();
    size_t bytes = 0;
    for (auto _ : state)
    {
        juce::MemoryBlock blob;
        p.getStateInformation (blob);
        bytes = blob.getSize();
        benchmark::DoNotOptimize (blob.getData());
    }
    state.counters["stateMB"] = (double) bytes / 1.0e6;
    state.counters["peakRssMB"] = peakResidentMegabytes();
}
BENCHMARK (BM_WriteLargestHostState)->Unit (benchmark::kMillisecond)->Iterations (3);

static void BM_ReadLargestHostState (benchmark::State& state)
{
    auto& source = largestStateProcessor();
    juce::MemoryBlock blob;
    source.getStateInformation (blob);
    KestrimonProcessor target (false);
    for (auto _ : state)
        target.setStateInformation (blob.getData(), (int) blob.getSize());
    state.counters["stateMB"] = (double) blob.getSize() / 1.0e6;
    state.counters["peakRssMB"] = peakResidentMegabytes();
}
BENCHMARK (BM_ReadLargestHostState)->Unit (benchmark::kMillisecond)->Iterations (3);
