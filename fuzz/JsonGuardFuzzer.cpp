// libFuzzer target: arbitrary bytes as a JSON file read through the guarded reader (size,
// zero bytes, UTF-8, nesting pre-scan, then the framework's parser). Nothing may crash, hang,
// leak, overflow the stack or read out of bounds.

#include "state/GuardedFiles.h"

#include <unistd.h>

namespace
{
juce::File scratchFile()
{
    static const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getChildFile ("kestrimon-json-fuzz-" + juce::String ((int) ::getpid()) + ".json");
    return file;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto file = scratchFile();
    file.replaceWithData (data, size);
    const auto value = readJsonFileSafely (file, 65536);
    juce::ignoreUnused (juce::JSON::toString (value, true));
    return 0;
}
