// The sample-folder scan over a tree of 10,000 audio files (100 folders of 100 files, with a
// text file in each and a link loop), walked in the builder's 8 ms slices: the scan rate in
// files per second and the longest slice, which bounds how long one builder pass scans before
// it serves loads and builds again. Measured twice: the walk alone, and the processor's whole
// builder step (locks, the expansion lookup of a new scan, handing the result over).

#include "builder/SampleFolderScan.h"
#include "tests/support/ProcessorAccess.h"
#include "tests/support/SampleTreeFixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace
{
struct ScanTree
{
    ScanTree() { kestrimon::test::writeSampleTree (root, 100, 100); }

    ~ScanTree() { root.deleteRecursively(); }

    juce::File root { juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("kestrimon-bench-scan-", {}, false) };
};

ScanTree& tree()
{
    static ScanTree instance;
    return instance;
}

void BM_SampleFolderScan (benchmark::State& state)
{
    const std::vector<juce::String> roots { tree().root.getFullPathName() };
    double longestSliceMs = 0.0;
    int64_t files = 0, slices = 0;

    for (auto _ : state)
    {
        SampleScanState scan (1, roots);
        for (;;)
        {
            // The same slice test as the builder's: 8 ms from the start of the slice.
            const auto start = juce::Time::getMillisecondCounterHiRes();
            const auto deadline = start + SampleScanState::sliceMilliseconds;
            const auto progress = scan.advance ({}, [deadline] { return juce::Time::getMillisecondCounterHiRes() >= deadline; });
            longestSliceMs = std::max (longestSliceMs, juce::Time::getMillisecondCounterHiRes() - start);
            ++slices;
            if (progress == SampleScanState::Progress::finished)
                break;
        }
        if (scan.found.size() != 10000)
            state.SkipWithError ("the scan did not find the 10,000 files");
        files += (int64_t) scan.found.size();
    }

    state.counters["files_per_s"] = benchmark::Counter ((double) files, benchmark::Counter::kIsRate);
    state.counters["longest_slice_ms"] = longestSliceMs;
    state.counters["slices_per_scan"] = (double) slices / (double) state.iterations();
}
BENCHMARK (BM_SampleFolderScan)->Unit (benchmark::kMillisecond)->UseRealTime();

// The builder's own step, called here in place of the stopped builder thread, one call per
// pass as the builder makes them: files per second from the new list to the finished scan, and
// the longest single call.
void BM_BuilderScanStep (benchmark::State& state)
{
    KestrimonProcessor processor (false);
    KestrimonProcessorTestAccess::stopBuilder (processor);
    const std::vector<juce::String> roots { tree().root.getFullPathName() };
    double longestStepMs = 0.0;
    int64_t files = 0, steps = 0;

    for (auto _ : state)
    {
        processor.setSampleFolders (roots, false); // a new list: the scan starts over
        do
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            KestrimonProcessorTestAccess::scanSampleFolders (processor);
            longestStepMs = std::max (longestStepMs, juce::Time::getMillisecondCounterHiRes() - start);
            ++steps;
        } while (processor.getSampleFolderState().scanning);

        const auto found = processor.getSampleFolderState().foundFileCount;
        if (found != 10000)
            state.SkipWithError ("the scan did not find the 10,000 files");
        files += found;
    }

    state.counters["files_per_s"] = benchmark::Counter ((double) files, benchmark::Counter::kIsRate);
    state.counters["longest_step_ms"] = longestStepMs;
    state.counters["steps_per_scan"] = (double) steps / (double) state.iterations();
}
BENCHMARK (BM_BuilderScanStep)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
