/*
 * Builds one serialized tree shaped like a saved host state and times
 * BinaryTreeValidator::checkHostStateBlock on it beside the framework's own parse of the same
 * bytes, then times isValidUtf8 over a megabyte of ASCII and a megabyte of mixed text. Every
 * benchmark reports bytes processed, so results read as throughput and the validator can be
 * compared directly with the full parse.
 */
#include "core/Utf8.h"
#include "state/BinaryTreeValidator.h"

#include <benchmark/benchmark.h>
#include <juce_data_structures/juce_data_structures.h>

namespace
{
// A host-state-sized tree: 3,000 parameters, 256 fish of eleven genes, and eight corners each
// carrying about 1 MB of audio as base64 text, which dominates real saved states.
const juce::MemoryBlock& hostLikeState()
{
    // The static lambda runs once, on the first call, so both host-state benchmarks see identical
    // bytes and the cost of building them stays outside every timed loop.
    static const juce::MemoryBlock block = []
    {
        juce::ValueTree root ("KESTRIMON");
        root.setProperty ("schema", 25, nullptr);

        for (int i = 0; i < 3000; ++i)
        {
            juce::ValueTree param ("PARAM");
            param.setProperty ("id", "parameter" + juce::String (i), nullptr);
            param.setProperty ("value", i * 0.001, nullptr);
            root.appendChild (param, nullptr);
        }

        for (int f = 0; f < 256; ++f)
        {
            juce::ValueTree fish ("FISH");
            for (int g = 0; g < 11; ++g)
                fish.setProperty ("gene" + juce::String (g), (g - 5) * 0.1, nullptr);
            root.appendChild (fish, nullptr);
        }

        // A fixed seed makes the random audio bytes, and so the block size, the same on every run.
        juce::Random random (7);
        for (int c = 0; c < 8; ++c)
        {
            // 768 KiB of raw bytes base64-encodes to 4/3 of its size, 1,048,576 characters, which
            // gives each corner its roughly 1 MB of text.
            juce::MemoryBlock audio (768 * 1024);
            random.fillBitsRandomly (audio.getData(), audio.getSize());
            juce::ValueTree corner ("IR");
            corner.setProperty ("audio", audio.toBase64Encoding(), nullptr);
            root.appendChild (corner, nullptr);
        }

        juce::MemoryBlock out;
        juce::MemoryOutputStream stream (out, false);
        root.writeToStream (stream);
        // Flushing before the block is returned makes sure it holds everything the stream wrote.
        stream.flush();
        return out;
    }();
    return block;
}
} // namespace

static void BM_ValidateHostState (benchmark::State& state)
{
    const auto& block = hostLikeState();
    for (auto _ : state)
        benchmark::DoNotOptimize (BinaryTreeValidator::checkHostStateBlock (block.getData(), (int) block.getSize()));
    // Multiplying by iterations gives the total bytes checked, which the library turns into a
    // bytes-per-second rate.
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) block.getSize());
}
BENCHMARK (BM_ValidateHostState)->Unit (benchmark::kMillisecond);

// The framework's parse of the same bytes: the check should cost a small fraction of it.
static void BM_ReadHostStateWithFramework (benchmark::State& state)
{
    const auto& block = hostLikeState();
    for (auto _ : state)
        benchmark::DoNotOptimize (juce::ValueTree::readFromData (block.getData(), block.getSize()));
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) block.getSize());
}
BENCHMARK (BM_ReadHostStateWithFramework)->Unit (benchmark::kMillisecond);

static void BM_Utf8AsciiMegabyte (benchmark::State& state)
{
    const std::string text (1 << 20, 'k');
    for (auto _ : state)
        benchmark::DoNotOptimize (isValidUtf8 (text.data(), (int) text.size()));
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.size());
}
BENCHMARK (BM_Utf8AsciiMegabyte);

static void BM_Utf8MixedMegabyte (benchmark::State& state)
{
    std::string text;
    // Whole copies of the pattern are appended until the text reaches at least 1 MiB, so it can
    // run slightly past 2^20 bytes; the byte count below uses the actual size.
    while (text.size() < (1u << 20))
        text += "Kestrimon caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x9f ";
    for (auto _ : state)
        benchmark::DoNotOptimize (isValidUtf8 (text.data(), (int) text.size()));
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.size());
}
BENCHMARK (BM_Utf8MixedMegabyte);
