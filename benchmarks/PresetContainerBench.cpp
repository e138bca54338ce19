// Writing and reading the largest preset file: a state tree with eight corners of 12 s at
// 192 kHz embedded (as a portable sound carries them) and a full Evolve buffer (256 captured
// fish at 48 kHz with a held spectrum). Writing includes the sync to the device and the rename;
// reading includes the CRC, the bounded tree check, the impulse checks and the loop copies.

#include "state/PresetContainer.h"
#include "tests/support/LargestState.h"

#include <benchmark/benchmark.h>

namespace
{
struct LargestPreset
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("kestrimon-preset-bench", "");
    juce::File file = folder.getChildFile ("Largest.ktsound");
    EvolveBufferPtr buffer { new EvolveBuffer (48000.0, true, 256) };

    LargestPreset()
    {
        folder.createDirectory();
        KestrimonProcessor p (false);
        juce::MemoryOutputStream state;
        makeLargestStateTree (p).writeToStream (state);
        buffer->presetState = state.getMemoryBlock();

        buffer->settings[17] = 0.5f;
        buffer->hasHeldSpectrum = 1;
        for (size_t k = 0; k < buffer->heldSpectrum.size(); ++k)
            buffer->heldSpectrum[k] = { 1.0f, 0.5f, 1.0f, 0.0f, 0.0f, 1.0f, (float) (k % 1025) * 48000.0f / 2048.0f };
        for (int i = 0; i < 256; ++i)
        {
            auto& slot = buffer->slots[(size_t) i];
            slot.captured = 1;
            slot.seed = (uint32_t) i;
            for (int c = 0; c < 16; ++c)
            {
                auto* x = slot.audio.getWritePointer (c);
                for (int s = 0; s < slot.audio.getNumSamples(); ++s)
                    x[s] = 0.25f * std::sin (0.001f * (float) (s * (c + 1) + i));
            }
        }
    }

    ~LargestPreset() { folder.deleteRecursively(); }
};

LargestPreset& largestPreset()
{
    static LargestPreset preset;
    return preset;
}
} // namespace

static void BM_WriteLargestPreset (benchmark::State& state)
{
    auto& preset = largestPreset();
    juce::String error;
    for (auto _ : state)
        if (! writePresetContainer (*preset.buffer, preset.file, error))
            state.SkipWithError (error.toRawUTF8());
    state.counters["fileMB"] = (double) preset.file.getSize() / 1.0e6;
}
BENCHMARK (BM_WriteLargestPreset)->Unit (benchmark::kMillisecond)->Iterations (3);

static void BM_ReadLargestPreset (benchmark::State& state)
{
    auto& preset = largestPreset();
    juce::String error;
    if (! preset.file.existsAsFile())
        writePresetContainer (*preset.buffer, preset.file, error);
    for (auto _ : state)
    {
        auto read = readPresetContainer (preset.file, 48000.0, error);
        if (read == nullptr)
            state.SkipWithError (error.toRawUTF8());
        benchmark::DoNotOptimize (read.get());
    }
    state.counters["fileMB"] = (double) preset.file.getSize() / 1.0e6;
}
BENCHMARK (BM_ReadLargestPreset)->Unit (benchmark::kMillisecond)->Iterations (3);

// A full Evolve buffer captured at 44.1 kHz opened by an engine at 48 kHz: every loop of the
// 256 fish goes through the 128-tap resampler.
static void BM_ReadFullBufferAtAnotherRate (benchmark::State& state)
{
    EvolveBuffer buffer (44100.0, true, 256);
    buffer.settings[17] = 0.5f;
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 16; ++c)
            for (int s = 0; s < buffer.slots[(size_t) i].audio.getNumSamples(); ++s)
                buffer.slots[(size_t) i].audio.setSample (c, s, 0.25f * std::sin (0.003f * (float) (s + c + i)));
    const auto image = writePresetContainerImage (buffer);

    juce::String error;
    for (auto _ : state)
    {
        auto read = readPresetContainerImage (image.getData(), image.getSize(), 48000.0, error);
        if (read == nullptr)
            state.SkipWithError (error.toRawUTF8());
        benchmark::DoNotOptimize (read.get());
    }
    state.counters["fileMB"] = (double) image.getSize() / 1.0e6;
}
BENCHMARK (BM_ReadFullBufferAtAnotherRate)->Unit (benchmark::kMillisecond)->Iterations (3);
