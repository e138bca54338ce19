// The whole plug-in's render cost: processBlock of a prepared KestrimonProcessor on stereo
// noise at 48 kHz in host blocks of 64 and 256 (block:N in the name), with every stage of the audio path running (corner
// rows, 8x control pass and corner mix, 2x master chain, output stage, mel-band dynamics).
//
// Cases, each single-threaded (corner rows inline on the audio thread) and pooled (corner rows
// on the real-time task pool):
//   Default  the built-in corner impulses of a new instance;
//   Evolve64 the Default case with "evolve" on and its 64 default fish captured and sounding
//            (compare with Default for the Evolve layer's share of the whole plug-in);
//   Long12s  a 12 s stereo decaying-noise impulse on all eight corners. The files are requested
//            before preparation; the builder loads them asynchronously, and preparation builds
//            its engines only from audio a corner already holds, so we wait for every corner to
//            hold the loaded file before preparing.
//
// The input is Gaussian noise at -12 dBFS RMS, fresh for every block. One second of audio runs
// before timing so the crossfades and smoothers settle, then one benchmark iteration is one
// processBlock call. Counters:
//   cpu_per_audio_s   process CPU seconds per second of audio: every thread of the process, so
//                     the pool's workers (and the builder, idle by then) count; 1.0 = one core
//                     busy all the time;
//   wall_per_audio_s  wall-clock seconds of processBlock per second of audio (the real-time
//                     factor the host sees: above 1.0 the plug-in cannot keep up);
//   mean_us, p99_us   mean and 99th percentile wall time of one processBlock call;
//   max_us            the worst block: the longest wall time of one processBlock call (a block
//                     of 256 lasts 5,333 us of audio, one of 64 1,333 us);
//   worst_over_mean   max_us over mean_us;
//   prepare_s         wall time of prepareToPlay (it rebuilds the eight corners), not timed.
// The convolvers transform their large partitions in slices while the next partition fills, so
// no host block carries a whole large transform; max and worst_over_mean show what remains.

#include "core/KestrimonProcessor.h"

#include "BenchSignals.h"
#include "BlockTiming.h"
#include "tests/support/ProcessorAccess.h"
#include "tests/support/TestAudioFiles.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>

namespace plugin_render_bench
{

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int warmupSeconds = 1;
constexpr int timedSeconds = 4;
constexpr double longImpulseSeconds = 12.0;

/** Noise for the warm-up and the timed blocks, so no block repeats another. */
const juce::AudioBuffer<float>& inputNoise()
{
    static const juce::AudioBuffer<float> buffer = [] {
        const int length = (warmupSeconds + timedSeconds) * static_cast<int> (sampleRate) + 1024;
        juce::AudioBuffer<float> b (2, length);
        std::mt19937 rng (23);
        std::normal_distribution<float> d (0.0f, juce::Decibels::decibelsToGain (-12.0f));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                b.setSample (ch, i, d (rng));
        return b;
    }();
    return buffer;
}

/** The 12 s impulse as a 24-bit stereo WAV in a temporary folder, written once per run and
    deleted at exit. */
juce::File longImpulseFile()
{
    struct TemporaryImpulse
    {
        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("kestrimon-render-bench", "");
        juce::File file = folder.getChildFile ("hall12s.wav");

        TemporaryImpulse()
        {
            folder.createDirectory();
            const auto impulse = makeDecayingNoiseImpulse (longImpulseSeconds, sampleRate);
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::FileOutputStream (file), sampleRate, 2, 24, {}, 0));
            if (writer != nullptr)
                writer->writeFromAudioSampleBuffer (impulse, 0, impulse.getNumSamples());
        }
        ~TemporaryImpulse() { folder.deleteRecursively(); }
    };
    static const TemporaryImpulse impulse;
    return impulse.file;
}

/** True once every corner holds the requested file's audio (or a load error). */
bool waitForCornerLoads (KestrimonProcessor& processor, const juce::String& path, juce::String& error)
{
    const int expectedSamples = static_cast<int> (longImpulseSeconds * sampleRate);
    return kestrimon::test::waitFor ([&] {
        for (int c = 0; c < KestrimonProcessor::numCorners; ++c)
        {
            const auto source = processor.getCornerSource (c);
            if (source.statusText.isNotEmpty())
            {
                error = source.statusText;
                return true;
            }
            if (source.loadPending || source.path != path || source.getAudio().getNumSamples() < expectedSamples)
                return false;
        }
        return true;
    }, 120000);
}

/** True when preparation built every corner from the long impulse: its wet reference (the
    impulse at the processing rate) is at least as long. */
bool everyCornerPlaysLongImpulse (const KestrimonProcessor& processor)
{
    const auto& references = KestrimonProcessorTestAccess::wetReferences (processor);
    for (const auto& reference : references)
        if (reference == nullptr || reference->buffer.getNumSamples() < static_cast<int> (longImpulseSeconds * sampleRate))
            return false;
    return true;
}

void runPluginRender (benchmark::State& state, bool multithreaded, bool longImpulses, bool evolve = false)
{
    const int blockSize = static_cast<int> (state.range (0));
    auto processor = std::make_unique<KestrimonProcessor> (multithreaded);
    processor->setPlayConfigDetails (2, 2, sampleRate, blockSize);
    if (evolve)
        if (auto* on = processor->getParameterState().getParameter ("evolve"))
            on->setValueNotifyingHost (1.0f);

    if (longImpulses)
    {
        const auto path = longImpulseFile().getFullPathName();
        for (int c = 0; c < KestrimonProcessor::numCorners; ++c)
            processor->requestCornerSource (c, path);
        juce::String error;
        if (! waitForCornerLoads (*processor, path, error) || error.isNotEmpty())
        {
            state.SkipWithError (("the 12 s impulses did not load: " + error).toRawUTF8());
            return;
        }
    }

    const auto prepareStart = std::chrono::steady_clock::now();
    processor->prepareToPlay (sampleRate, blockSize);
    const double prepareSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - prepareStart).count();

    if (longImpulses && ! everyCornerPlaysLongImpulse (*processor))
    {
        state.SkipWithError ("preparation did not build the corners from the 12 s impulses");
        return;
    }

    const auto& noise = inputNoise();
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int position = 0;
    auto runBlock = [&] {
        block.copyFrom (0, 0, noise, 0, position, blockSize);
        block.copyFrom (1, 0, noise, 1, position, blockSize);
        position += blockSize;
        processor->processBlock (block, midi);
    };

    for (int i = 0; i < warmupSeconds * static_cast<int> (sampleRate) / blockSize; ++i)
        runBlock();

    timeAudioBlocks (state, blockSize, sampleRate, [&] {
        runBlock();
        benchmark::DoNotOptimize (block.getReadPointer (0)[0]);
    });

    if (state.counters.count ("mean_us") != 0)
        state.counters["wall_per_audio_s"] = state.counters["mean_us"].value * 1.0e-6 * sampleRate / blockSize;
    state.counters["prepare_s"] = prepareSeconds;
    state.SetLabel (multithreaded ? "task pool" : "single thread");

    processor->releaseResources();
}

void BM_PluginRender_Default_SingleThread (benchmark::State& state) { runPluginRender (state, false, false); }
void BM_PluginRender_Default_TaskPool (benchmark::State& state)     { runPluginRender (state, true, false); }
void BM_PluginRender_Evolve64_SingleThread (benchmark::State& state) { runPluginRender (state, false, false, true); }
void BM_PluginRender_Evolve64_TaskPool (benchmark::State& state)     { runPluginRender (state, true, false, true); }
void BM_PluginRender_Long12s_SingleThread (benchmark::State& state) { runPluginRender (state, false, true); }
void BM_PluginRender_Long12s_TaskPool (benchmark::State& state)     { runPluginRender (state, true, true); }

// One run per block size, each a fixed number of blocks (4 s of audio).
const bool registered = [] {
    struct Case { const char* name; void (*fn) (benchmark::State&); };
    const Case cases[] = { { "BM_PluginRender_Default_SingleThread", BM_PluginRender_Default_SingleThread },
                           { "BM_PluginRender_Default_TaskPool", BM_PluginRender_Default_TaskPool },
                           { "BM_PluginRender_Evolve64_SingleThread", BM_PluginRender_Evolve64_SingleThread },
                           { "BM_PluginRender_Evolve64_TaskPool", BM_PluginRender_Evolve64_TaskPool },
                           { "BM_PluginRender_Long12s_SingleThread", BM_PluginRender_Long12s_SingleThread },
                           { "BM_PluginRender_Long12s_TaskPool", BM_PluginRender_Long12s_TaskPool } };
    for (const auto& c : cases)
        for (int block : { 64, 256 })
            benchmark::RegisterBenchmark ((std::string (c.name) + "/block:" + std::to_string (block)).c_str(), c.fn)
                ->Arg (block)
                ->UseManualTime()
                ->Iterations (timedSeconds * static_cast<int64_t> (sampleRate) / block)
                ->Unit (benchmark::kMicrosecond);
    return true;
}();
} // namespace

} // namespace plugin_render_bench
