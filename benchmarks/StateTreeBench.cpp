// Writing and reading the largest host state (eight corners of 12 s at 192 kHz, embedded):
// the time of getStateInformation and setStateInformation and the process's peak resident
// memory once both have run.

#include "tests/support/LargestState.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>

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

// First: an instance that has never seen the state (a project opened). Again: the instance that
// read it reads it once more (an undo or a host restoring what it has): the embedded texts it
// already holds are neither checked nor decoded again.
static void BM_ReadLargestHostState (benchmark::State& state, bool again)
{
    auto& source = largestStateProcessor();
    juce::MemoryBlock blob;
    source.getStateInformation (blob);
    std::unique_ptr<KestrimonProcessor> target;
    if (again)
    {
        target = std::make_unique<KestrimonProcessor> (false);
        target->setStateInformation (blob.getData(), (int) blob.getSize());
    }
    for (auto _ : state)
    {
        if (! again)
        {
            state.PauseTiming();
            target.reset();
            target = std::make_unique<KestrimonProcessor> (false);
            state.ResumeTiming();
        }
        target->setStateInformation (blob.getData(), (int) blob.getSize());
    }
    state.counters["stateMB"] = (double) blob.getSize() / 1.0e6;
    state.counters["peakRssMB"] = peakResidentMegabytes();
}
BENCHMARK_CAPTURE (BM_ReadLargestHostState, First, false)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (BM_ReadLargestHostState, Again, true)->Unit (benchmark::kMillisecond)->Iterations (3);
