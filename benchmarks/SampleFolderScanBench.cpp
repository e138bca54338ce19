// The sample-folder scan over a tree of 10,000 audio files (100 folders of 100 files, with a
// text file in each and a link loop), walked in the builder's 8 ms slices: the scan rate in
// files per second and the longest slice, which bounds how long one builder pass scans before
// it serves loads and builds again. Measured twice: the walk alone, and the processor's whole
// builder step (locks, the expansion lookup of a new scan, handing the result over).

#include "builder/SampleFolderScan.h"
#include "tests/support/ProcessorAccess.h"
#include "tests/support/SampleTreeFixtures.h"
#include "tests/support/TestAudioFiles.h"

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

// The processor's builder scanning the tree between its other work, as a user's scan runs:
// files per second from setting the list to the finished scan (the 4 ms sleeps between slices
// included), and the longest time one builder pass spent in its scan step.
void BM_BuilderScanStep (benchmark::State& state)
{
    using Access = KestrimonProcessorTestAccess;

    std::atomic<double> longestStepMs { 0.0 }; // written by the builder only
    std::atomic<int64_t> passes { 0 };
    juce::WaitableEvent scanEnded;
    const std::function<void (const Access::BuilderIdleWait&)> observer = [&] (const Access::BuilderIdleWait& pass)
    {
        longestStepMs.store (std::max (longestStepMs.load(), pass.scanStepMs));
        passes.fetch_add (1);
        if (! pass.scanPending)
            scanEnded.signal();
    };

    KestrimonProcessor processor (false); // after the observer: its builder stops first
    Access::watchBuilderIdle (processor, &observer);
    const std::vector<juce::String> roots { tree().root.getFullPathName() };
    auto scanFinished = [&processor]
    {
        const auto folders = processor.getSampleFolderState();
        return ! folders.scanning && folders.foundFileCount == 10000;
    };

    // The start-up passes (default folders, the noise corners) are not measured.
    kestrimon::test::waitFor ([&passes] { return passes.load() > 0; }, 60000);
    longestStepMs.store (0.0);
    int64_t files = 0, passesInScans = 0;

    for (auto _ : state)
    {
        const auto passesBefore = passes.load();
        processor.setSampleFolders (roots, false); // a new list: the scan starts over
        do
        {
            scanEnded.reset();
            if (scanFinished())
                break;
        } while (scanEnded.wait (60000));

        if (! scanFinished())
            state.SkipWithError ("the scan did not find the 10,000 files");
        files += 10000;
        passesInScans += passes.load() - passesBefore;
    }

    state.counters["files_per_s"] = benchmark::Counter ((double) files, benchmark::Counter::kIsRate);
    state.counters["longest_step_ms"] = longestStepMs.load();
    state.counters["passes_per_scan"] = (double) passesInScans / (double) state.iterations();
}
BENCHMARK (BM_BuilderScanStep)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
