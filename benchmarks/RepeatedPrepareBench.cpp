// Preparation cost of the whole plug-in: prepareToPlay of a KestrimonProcessor holding its
// built-in corner impulses (24 kHz sources, so every corner is resampled to the host's rate).
//
// Cases (rate:N in the name):
//   First    a new instance's first preparation (the instance is made outside the timing; any
//            other instance's products are gone by then);
//   Repeat   releaseResources then prepareToPlay at the rate and block size it was prepared
//            with, as hosts do on every activation (JUCE's VST3 wrapper on each setActive);
//   RepeatAfterPlaying  Repeat with a quarter of a second of audio played before each
//            release (not timed), so the engines hold ringing tails when they are prepared again;
//   NewRate  the same, alternating between two rates, so every preparation rebuilds.
// One iteration is one prepareToPlay call (manual wall time); multithreaded processors, so the
// builder and workers stop and start as they do in a host.

#include "core/KestrimonProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace repeated_prepare_bench
{

namespace
{
constexpr int blockSize = 512;

double timedPrepare (KestrimonProcessor& processor, double rate)
{
    processor.setPlayConfigDetails (2, 2, rate, blockSize);
    const auto t0 = std::chrono::steady_clock::now();
    processor.prepareToPlay (rate, blockSize);
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
}

void BM_Prepare_First (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    for (auto _ : state)
    {
        auto processor = std::make_unique<KestrimonProcessor>();
        state.SetIterationTime (timedPrepare (*processor, rate));
        processor->releaseResources();
    }
}

void BM_Prepare_Repeat (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    KestrimonProcessor processor;
    timedPrepare (processor, rate);
    for (auto _ : state)
    {
        processor.releaseResources();
        state.SetIterationTime (timedPrepare (processor, rate));
    }
    processor.releaseResources();
}

void BM_Prepare_RepeatAfterPlaying (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    KestrimonProcessor processor;
    timedPrepare (processor, rate);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (3);
    for (auto _ : state)
    {
        for (int b = 0; b < (int) (0.25 * rate) / blockSize; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, 0.25f * (random.nextFloat() - 0.5f));
            processor.processBlock (buffer, midi);
        }
        processor.releaseResources();
        state.SetIterationTime (timedPrepare (processor, rate));
    }
    processor.releaseResources();
}

void BM_Prepare_NewRate (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    KestrimonProcessor processor;
    timedPrepare (processor, rate);
    bool other = false;
    for (auto _ : state)
    {
        other = ! other;
        processor.releaseResources();
        state.SetIterationTime (timedPrepare (processor, other ? 48000.0 : rate));
    }
    processor.releaseResources();
}
} // namespace

BENCHMARK (BM_Prepare_First)->ArgName ("rate")->Arg (44100)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (4);
BENCHMARK (BM_Prepare_Repeat)->ArgName ("rate")->Arg (44100)->Arg (48000)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (8);
BENCHMARK (BM_Prepare_RepeatAfterPlaying)->ArgName ("rate")->Arg (48000)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (8);
BENCHMARK (BM_Prepare_NewRate)->ArgName ("rate")->Arg (44100)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (4);

} // namespace repeated_prepare_bench
