// Our partitioned convolver beside zita-convolver and JUCE's non-uniform convolution.
//
// Every engine convolves the same 17 s of stereo noise (2 s warm-up, then 15 s timed) with the
// same stereo impulse (decaying noise, -60 dB at its end) of 0.5 s, 3 s or 10 s at 48 kHz, in
// host blocks of 32, 64, 128, 256 or 512 samples. One benchmark iteration is one host block, timed by
// hand (steady clock), so that the block-time distribution is known:
//   cpu_per_audio_s  process CPU time (all threads) per second of audio processed,
//   mean_us, p99_us, max_us  wall time of one block call on the calling thread.
//
// StretchKernel: called in chunks of at most 64 samples as the stretch engine does, without
// decay rates (plain convolution, the same work as the others), in its default layout (the
// large stages transform in slices while their next block fills); StretchKernelImmediate is the
// layout whose stages transform on the sample that completes a block, for comparison. Both
// also report points_worst_over_mean: the most transform points one block moved over the mean
// (SimdFFT's count, independent of the machine's load).
//
// zita-convolver (Convproc, libzita-convolver 4): configured with quantum = block size and
// minimum partition = max(64, block size) (its smallest allowed partition is 64; with blocks of
// 32 it runs with 32 samples of latency), maximum partition 8192, FFTW_MEASURE plans. Its larger
// partitions run on its own worker threads (started with SCHED_OTHER, so no privileges are
// needed); process(true) is the synchronous mode that waits for every level whose output is
// due, so no work is dropped when the benchmark runs faster than real time. The worker threads'
// CPU is counted through the process CPU clock; the block times are what the caller waits.
//
// juce::dsp::Convolution with NonUniform{64}: zero latency, head of 64; the impulse is loaded
// before timing and the engine is given time to finish its load and crossfade.

#include "engine/StretchKernel.h"

#include "BenchSignals.h"
#include "BlockTiming.h"
#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>
#include <zita-convolver.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <random>
#include <string>
#include <sched.h>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int warmupSeconds = 2;
constexpr int timedSeconds = 15;
const double impulseSeconds[] = { 0.5, 3.0, 10.0 };

juce::AudioBuffer<float> makeImpulse (double seconds)
{
    return makeDecayingNoiseImpulse (seconds, sampleRate);
}

const juce::AudioBuffer<float>& noise()
{
    static const juce::AudioBuffer<float> buffer = [] {
        const int length = static_cast<int> (sampleRate) * (warmupSeconds + timedSeconds) + 1024;
        juce::AudioBuffer<float> b (2, length);
        std::mt19937 rng (5);
        std::uniform_real_distribution<float> d (-0.5f, 0.5f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                b.setSample (ch, i, d (rng));
        return b;
    }();
    return buffer;
}

/** Runs warm-up blocks untimed, then one benchmark iteration per timed block. */
template <typename ProcessBlock>
void runEngine (benchmark::State& state, int blockSize, ProcessBlock&& processBlock)
{
    juce::ScopedNoDenormals noDenormals;
    const auto& in = noise();
    juce::AudioBuffer<float> block (2, blockSize);
    int position = 0;
    auto nextBlock = [&] {
        block.copyFrom (0, 0, in, 0, position, blockSize);
        block.copyFrom (1, 0, in, 1, position, blockSize);
        position += blockSize;
    };

    const int warmupBlocks = warmupSeconds * static_cast<int> (sampleRate) / blockSize;
    for (int i = 0; i < warmupBlocks; ++i)
    {
        nextBlock();
        processBlock (block);
    }

    timeAudioBlocks (state, blockSize, sampleRate, [&]
    {
        nextBlock();
        processBlock (block);
        benchmark::DoNotOptimize (block.getReadPointer (0)[0]);
    });
}

int64_t timedBlocks (int blockSize)
{
    return static_cast<int64_t> (timedSeconds * sampleRate) / blockSize;
}

//==============================================================================
void runStretchKernel (benchmark::State& state, StretchKernel::Layout layout)
{
    const auto impulse = makeImpulse (impulseSeconds[state.range (0)]);
    const int blockSize = static_cast<int> (state.range (1));
    StretchKernel kernel (impulse, sampleRate, sampleRate, 64, layout);
    kernel.reset();

    std::vector<int64_t> blockPoints;
    blockPoints.reserve (static_cast<size_t> ((warmupSeconds + timedSeconds) * sampleRate) / static_cast<size_t> (blockSize) + 16);
    runEngine (state, blockSize, [&] (juce::AudioBuffer<float>& block) {
        const int64_t before = kernel.getTransformedPoints();
        juce::dsp::AudioBlock<float> audio (block);
        for (int start = 0; start < blockSize; start += 64)
        {
            auto chunk = audio.getSubBlock (static_cast<size_t> (start), static_cast<size_t> (std::min (64, blockSize - start)));
            juce::dsp::ProcessContextReplacing<float> context (chunk);
            kernel.process (context, nullptr);
        }
        blockPoints.push_back (kernel.getTransformedPoints() - before);
    });

    if (! blockPoints.empty())
    {
        double sum = 0.0;
        for (auto p : blockPoints)
            sum += static_cast<double> (p);
        const auto worst = *std::max_element (blockPoints.begin(), blockPoints.end());
        state.counters["points_worst_over_mean"] = static_cast<double> (worst) / (sum / static_cast<double> (blockPoints.size()));
    }
}

void BM_Convolver_StretchKernel (benchmark::State& state)          { runStretchKernel (state, StretchKernel::Layout::headroom); }
void BM_Convolver_StretchKernelImmediate (benchmark::State& state) { runStretchKernel (state, StretchKernel::Layout::immediate); }

// The same with a decay rate that changes on every sample (a slow wobble around a 3 s decay):
// the head recomputes its weighted taps per sample and the stages weight each block by the
// running product of its factors. The cost of the decay model at its most expensive.
void BM_Convolver_StretchKernelVaryingDecay (benchmark::State& state)
{
    const auto impulse = makeImpulse (impulseSeconds[state.range (0)]);
    const int blockSize = static_cast<int> (state.range (1));
    StretchKernel kernel (impulse, sampleRate, sampleRate, 64);
    kernel.reset();

    const double baseRate = 6.9 / (3.0 * sampleRate);
    std::vector<double> rates (static_cast<size_t> (blockSize));
    int64_t sampleIndex = 0;
    runEngine (state, blockSize, [&] (juce::AudioBuffer<float>& block) {
        for (auto& r : rates)
            r = baseRate * (1.0 + 0.5 * std::sin (6.283185307179586 * static_cast<double> (sampleIndex++) / sampleRate));
        juce::dsp::AudioBlock<float> audio (block);
        for (int start = 0; start < blockSize; start += 64)
        {
            auto chunk = audio.getSubBlock (static_cast<size_t> (start), static_cast<size_t> (std::min (64, blockSize - start)));
            juce::dsp::ProcessContextReplacing<float> context (chunk);
            kernel.process (context, rates.data() + start);
        }
    });
}

void BM_Convolver_Zita (benchmark::State& state)
{
    auto impulse = makeImpulse (impulseSeconds[state.range (0)]);
    const int blockSize = static_cast<int> (state.range (1));
    const auto length = static_cast<uint32_t> (impulse.getNumSamples());

    Convproc conv;
    conv.set_options (Convproc::OPT_FFTW_MEASURE);
    if (conv.configure (2, 2, length, static_cast<uint32_t> (blockSize), static_cast<uint32_t> (std::max (64, blockSize)),
                        Convproc::MAXPART, 0.5f) != 0)
    {
        state.SkipWithError ("zita-convolver refused the configuration");
        return;
    }
    conv.impdata_create (0, 0, 1, impulse.getWritePointer (0), 0, static_cast<int32_t> (length));
    conv.impdata_create (1, 1, 1, impulse.getWritePointer (1), 0, static_cast<int32_t> (length));
    if (conv.start_process (0, SCHED_OTHER) != 0)
    {
        state.SkipWithError ("zita-convolver could not start its threads");
        return;
    }

    runEngine (state, blockSize, [&] (juce::AudioBuffer<float>& block) {
        std::copy_n (block.getReadPointer (0), blockSize, conv.inpdata (0));
        std::copy_n (block.getReadPointer (1), blockSize, conv.inpdata (1));
        conv.process (true);
        std::copy_n (conv.outdata (0), blockSize, block.getWritePointer (0));
        std::copy_n (conv.outdata (1), blockSize, block.getWritePointer (1));
    });

    conv.stop_process();
    while (! conv.check_stop())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    conv.cleanup();
}

void BM_Convolver_JuceNonUniform64 (benchmark::State& state)
{
    auto impulse = makeImpulse (impulseSeconds[state.range (0)]);
    const int blockSize = static_cast<int> (state.range (1));
    const int length = impulse.getNumSamples();

    juce::dsp::Convolution conv { juce::dsp::Convolution::NonUniform { 64 } };
    conv.prepare ({ sampleRate, static_cast<juce::uint32> (blockSize), 2 });
    conv.loadImpulseResponse (std::move (impulse), sampleRate, juce::dsp::Convolution::Stereo::yes,
                              juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);

    // The impulse is loaded on JUCE's background thread and swapped in by process().
    juce::AudioBuffer<float> silence (2, blockSize);
    for (int attempt = 0; attempt < 20000 && conv.getCurrentIRSize() != length; ++attempt)
    {
        silence.clear();
        juce::dsp::AudioBlock<float> audio (silence);
        conv.process (juce::dsp::ProcessContextReplacing<float> (audio));
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    if (conv.getCurrentIRSize() != length)
    {
        state.SkipWithError ("JUCE convolution did not load the impulse");
        return;
    }

    runEngine (state, blockSize, [&] (juce::AudioBuffer<float>& block) {
        juce::dsp::AudioBlock<float> audio (block);
        conv.process (juce::dsp::ProcessContextReplacing<float> (audio));
    });
}

// Each (engine, impulse, block) pair is its own benchmark so that it can run a fixed number of
// blocks: 15 s of audio, long enough to include every stage's largest transforms many times.
const bool registered = [] {
    struct Engine { const char* name; void (*fn) (benchmark::State&); };
    const Engine engines[] = { { "StretchKernel", BM_Convolver_StretchKernel },
                               { "StretchKernelImmediate", BM_Convolver_StretchKernelImmediate },
                               { "StretchKernelVaryingDecay", BM_Convolver_StretchKernelVaryingDecay },
                               { "Zita", BM_Convolver_Zita },
                               { "JuceNonUniform64", BM_Convolver_JuceNonUniform64 } };
    const char* irNames[] = { "0.5s", "3s", "10s" };
    for (int ir = 0; ir < 3; ++ir)
        for (int block : { 32, 64, 128, 256, 512 })
            for (const auto& e : engines)
            {
                const std::string name = std::string ("BM_Convolver/") + e.name + "/ir:" + irNames[ir] + "/block:" + std::to_string (block);
                benchmark::RegisterBenchmark (name.c_str(), e.fn)
                    ->Args ({ ir, block })
                    ->Iterations (timedBlocks (block))
                    ->UseManualTime()
                    ->Unit (benchmark::kMicrosecond);
            }
    return true;
}();
} // namespace
