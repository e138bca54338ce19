// libFuzzer target: arbitrary bytes as a host's saved state. They go through the bounded
// binary check, and when it passes through the framework's parser and the state reader, as
// setStateInformation does. Nothing may crash, hang, leak or read out of bounds.
//
// With KESTRIMON_FUZZ_WRITE_SEEDS=<folder> in the environment the target instead writes its
// seed corpus there (valid states, truncations, bit flips) and exits.

#include "core/KestrimonProcessor.h"

#include <cstdint>
#include <cstdlib>

namespace
{
KestrimonProcessor* processor = nullptr;

void writeSeed (const juce::File& folder, const juce::String& name, const void* data, size_t size)
{
    folder.getChildFile (name).replaceWithData (data, size);
}

/** Valid states of two sizes, then damaged copies of the small one. */
void writeSeeds (const juce::File& folder)
{
    folder.createDirectory();

    // Every part of a real state, with the corners by reference (embedded noise would make
    // each run decode megabytes).
    juce::MemoryOutputStream full;
    processor->writeStateTree (false).writeToStream (full);
    writeSeed (folder, "full-state", full.getData(), full.getDataSize());

    // A small tree in the same form: a few parameters, one LFO curve, an embedded impulse of
    // four samples and a reference to a file that does not exist.
    auto tree = processor->writeStateTree (false);
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto child = tree.getChild (i);
        const bool keep = (child.hasType ("PARAM") && i % 400 == 0) || (child.hasType ("LFOCURVE") && (int) child["index"] == 0)
                          || (child.hasType ("IR") && (int) child["corner"] < 2) || (child.hasType ("FISH") && (int) child["index"] == 0);
        if (! keep)
            tree.removeChild (i, nullptr);
    }
    const float samples[8] = { 0.5f, -0.25f, 0.125f, 0.0f, 0.5f, 0.25f, -0.125f, 0.0f };
    juce::MemoryBlock audio (samples, sizeof (samples));
    if (auto ir = tree.getChildWithProperty ("corner", 0); ir.isValid())
        ir.setProperty ("referenceOnly", false, nullptr).setProperty ("samples", 4, nullptr).setProperty ("rate", 48000.0, nullptr)
          .setProperty ("factory", false, nullptr).setProperty ("audio", audio.toBase64Encoding(), nullptr);
    if (auto ir = tree.getChildWithProperty ("corner", 1); ir.isValid())
        ir.setProperty ("factory", false, nullptr).setProperty ("path", "/nonexistent/room.wav", nullptr);
    juce::MemoryOutputStream small;
    tree.writeToStream (small);
    writeSeed (folder, "small-state", small.getData(), small.getDataSize());

    const auto* bytes = static_cast<const uint8_t*> (small.getData());
    const auto size = small.getDataSize();
    for (size_t cut : { size / 2, size - 1, (size_t) 7 })
        writeSeed (folder, "truncated-" + juce::String ((juce::int64) cut), bytes, cut);

    juce::Random random (1234);
    for (int flip = 0; flip < 8; ++flip)
    {
        juce::MemoryBlock damaged (bytes, size);
        const auto at = (size_t) random.nextInt ((int) size);
        damaged[at] = (char) (damaged[at] ^ (char) (1 << random.nextInt (8)));
        writeSeed (folder, "flipped-" + juce::String (flip), damaged.getData(), damaged.getSize());
    }
}
} // namespace

// libFuzzer's entry points, declared as its own header would.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Never destroyed: the framework and the instance (with its builder thread) live as long
    // as the process, and no static destructor races them at exit.
    static auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInitialiser);
    processor = new KestrimonProcessor (false);

    if (const char* seeds = std::getenv ("KESTRIMON_FUZZ_WRITE_SEEDS"))
    {
        writeSeeds (juce::File (juce::String (juce::CharPointer_UTF8 (seeds))));
        std::_Exit (0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    processor->setStateInformation (data, (int) std::min (size, (size_t) std::numeric_limits<int>::max()));
    return 0;
}
