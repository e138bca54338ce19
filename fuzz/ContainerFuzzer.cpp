// libFuzzer target: arbitrary bytes as a preset, sound or Evolve-buffer file. The trailer is
// rewritten with the CRC of the bytes before it: a mutated image would almost never pass the
// CRC, and the parser behind it is what needs the fuzzing (the unit tests pin the CRC check).
// Nothing may crash, hang, leak or read out of bounds.

#include "state/PresetContainer.h"

#include <cstdint>
#include <cstring>
#include <vector>

// libFuzzer's entry points, declared as its own header would.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::vector<uint8_t> image (data, data + size);
    if (size >= 4)
    {
        const auto crc = juce::ByteOrder::swapIfBigEndian (containerCrc32 (image.data(), size - 4));
        std::memcpy (image.data() + size - 4, &crc, 4);
    }

    // Loops at another rate go through the resampler; at their own rate they are copied.
    const double hostRate = size % 4 == 0 ? 48000.0 : 8000.0;
    juce::String error;
    const auto buffer = readPresetContainerImage (image.data(), image.size(), hostRate, error);
    if (buffer == nullptr && error.isEmpty())
        __builtin_trap(); // a refusal always says why
    return 0;
}
