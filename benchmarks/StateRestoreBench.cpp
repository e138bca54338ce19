// Restoring a state the plug-in already holds, as hosts do on every undo, preset switch and
// project load (and a conformance checker once for each of its thousands of parameters):
// setStateInformation of the blob a prepared processor wrote, then playing silent blocks until
// its builder has settled, every corner playing what its request asks for.
//
// Cases:
//   Unchanged   the same blob each time;
//   TrimMoved   a corner's trim moved before each read (and so restored by it), as a checker
//               moves each parameter before restoring the state.
// One iteration is one read and its settling (manual wall time), at 48 kHz with the built-in
// corners (a 6 MB state); the counter readMs is the setStateInformation call alone.

#include "core/KestrimonProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace state_restore_bench
{

namespace
{
constexpr int blockSize = 512;
using Clock = std::chrono::steady_clock;

bool settled (KestrimonProcessor& p)
{
    for (int c = 0; c < KestrimonProcessor::numCorners; ++c)
        if (p.getPromotedRequest (c) != p.getCornerSource (c).requestCounter || p.isCornerCrossfading (c))
            return false;
    return true;
}

void BM_RestoreState (benchmark::State& state, bool moveTrim)
{
    KestrimonProcessor processor;
    processor.setPlayConfigDetails (2, 2, 48000.0, blockSize);
    processor.prepareToPlay (48000.0, blockSize);
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);

    auto* trim = processor.getParameterState().getParameter ("start3");
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    double readSeconds = 0.0;
    for (auto _ : state)
    {
        if (moveTrim)
            trim->setValueNotifyingHost (0.25f);
        const auto t0 = Clock::now();
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        const auto t1 = Clock::now();
        do
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
        } while (! settled (processor));
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - t0).count());
        readSeconds += std::chrono::duration<double> (t1 - t0).count();
    }
    state.counters["readMs"] = benchmark::Counter (1000.0 * readSeconds / (double) state.iterations());
    state.counters["stateMB"] = (double) blob.getSize() / 1.0e6;
    processor.releaseResources();
}
} // namespace

BENCHMARK_CAPTURE (BM_RestoreState, Unchanged, false)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (20);
BENCHMARK_CAPTURE (BM_RestoreState, TrimMoved, true)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (20);
} // namespace state_restore_bench
