// Reading corner sources: a 12 s stereo 48 kHz file through the loader's checks, as WAV and as
// FLAC, against the bare framework read of the same file (no checks, no overview); the loading
// step for all eight corners with one to four workers; and the synthesis of the built-in
// impulses that every reset and Init preset runs.

#include "builder/CornerSourceLoader.h"
#include "builder/FactoryImpulses.h"
#include "tests/support/AudioFileFixtures.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

namespace
{
/** The fixture files, written once per run into a private temporary folder. */
struct SourceFiles
{
    // Runs once per process, because files() keeps the fixture in a function-local static; each
    // benchmark calls files() before its timed loop, so writing the files is never timed.
    SourceFiles()
    {
        folder.createDirectory();
        // 12 × 48000 = 576,000 frames per channel, which at 24 bits gives about 3.46 MB of WAV
        // sample data for the two channels.
        juce::AudioBuffer<float> audio (2, 12 * 48000);
        // The fixed seed writes the same noise on every run, and the 0.5 scale keeps every sample
        // within ±0.5.
        juce::Random random (7);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (ch, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));

        juce::WavAudioFormat wavFormat;
        juce::FlacAudioFormat flacFormat;
        kestrimon::test::writeAudioFile (wav, wavFormat, audio, 48000.0, 24);
        kestrimon::test::writeAudioFile (flac, flacFormat, audio, 48000.0, 24);
        // Only the readers use the format manager, so it is filled after the files are written.
        formats.registerBasicFormats();
    }

    ~SourceFiles() { folder.deleteRecursively(); }

    // This member is declared before wav and flac because their initialisers call
    // folder.getChildFile, so the member order has to stay as it is.
    juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("kestrimon-bench-", {}, false) };
    juce::File wav { folder.getChildFile ("source.wav") };
    juce::File flac { folder.getChildFile ("source.flac") };
    juce::AudioFormatManager formats;
};

SourceFiles& files()
{
    static SourceFiles instance;
    return instance;
}

void loadThroughLoader (benchmark::State& state, const juce::File& file)
{
    auto& f = files();
    for (auto _ : state)
    {
        // A non-empty error string marks a failed read; the iteration stays counted but the
        // benchmark is flagged.
        auto result = CornerSourceLoader::readSourceFile (file.getFullPathName(), f.formats);
        if (result.error.isNotEmpty())
            state.SkipWithError (result.error.toRawUTF8());
        benchmark::DoNotOptimize (result.source.audio.getReadPointer (0));
    }
    // Bytes come from the file's size on disk, so the FLAC rate counts compressed bytes rather
    // than decoded frames.
    state.SetBytesProcessed ((int64_t) state.iterations() * file.getSize());
}

void loadBare (benchmark::State& state, const juce::File& file)
{
    auto& f = files();
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (f.formats.createReaderFor (file));
        // The buffer is allocated inside the loop, so its allocation is part of each timed read;
        // 576,000 frames fit easily in the int cast.
        juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
        reader->read (audio.getArrayOfWritePointers(), 2, 0, audio.getNumSamples());
        benchmark::DoNotOptimize (audio.getReadPointer (0));
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * file.getSize());
}

void BM_LoadWav12sStereo48k (benchmark::State& state) { loadThroughLoader (state, files().wav); }
void BM_LoadFlac12sStereo48k (benchmark::State& state) { loadThroughLoader (state, files().flac); }
void BM_BareReadWav12sStereo48k (benchmark::State& state) { loadBare (state, files().wav); }
void BM_BareReadFlac12sStereo48k (benchmark::State& state) { loadBare (state, files().flac); }

/** The builder's loading step for eight corners (four WAV, four FLAC requests) with 1..4
    workers: how much the bounded parallel loading saves. */
void BM_LoadEightCorners (benchmark::State& state)
{
    auto& f = files();
    const int workers = (int) state.range (0);
    // The loader keeps pointers to corners and lock, so both are declared first and outlive it.
    std::array<CornerSource, CornerSourceLoader::numCorners> corners;
    juce::CriticalSection lock;
    CornerSourceLoader loader (corners.data(), lock, f.formats);
    // The pool holds three threads whatever the worker argument is; the argument (1, 2 or 4) is
    // passed on each loadPendingSources call.
    juce::ThreadPool pool (3);

    for (auto _ : state)
    {
        // Re-arming the requests is untimed: even corners (0, 2, 4, 6) get the WAV file and odd
        // ones get the FLAC file, and each request counter is increased so every pass carries a
        // new request number.
        state.PauseTiming();
        for (int c = 0; c < CornerSourceLoader::numCorners; ++c)
        {
            corners[(size_t) c].pendingPath = (c % 2 == 0 ? f.wav : f.flac).getFullPathName();
            corners[(size_t) c].loadPending = true;
            ++corners[(size_t) c].requestCounter;
        }
        state.ResumeTiming();

        loader.loadPendingSources (&pool, workers);
    }
}

void BM_SynthesiseAllNoises (benchmark::State& state)
{
    // One buffer is reused for every impulse, and one iteration synthesises all numImpulses of
    // them.
    juce::AudioBuffer<float> audio;
    for (auto _ : state)
        for (int i = 0; i < FactoryImpulses::numImpulses; ++i)
        {
            synthesiseNoiseImpulse (audio, i);
            benchmark::DoNotOptimize (audio.getReadPointer (0));
        }
}

void BM_SynthesiseAllRooms (benchmark::State& state)
{
    juce::AudioBuffer<float> audio;
    for (auto _ : state)
        for (int i = 0; i < FactoryImpulses::numImpulses; ++i)
        {
            synthesiseRoomImpulse (audio, i);
            benchmark::DoNotOptimize (audio.getReadPointer (0));
        }
}
} // namespace

BENCHMARK (BM_LoadWav12sStereo48k)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BareReadWav12sStereo48k)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadFlac12sStereo48k)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BareReadFlac12sStereo48k)->Unit (benchmark::kMillisecond);
// Real time is needed because the reads run on pool threads, whose work the main thread's CPU time
// would not show.
BENCHMARK (BM_LoadEightCorners)->Arg (1)->Arg (2)->Arg (4)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_SynthesiseAllNoises)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SynthesiseAllRooms)->Unit (benchmark::kMillisecond);
