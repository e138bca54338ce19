// libFuzzer target: arbitrary bytes as an XML file read through the guarded reader (size,
// zero bytes, UTF-8, no DOCTYPE or ENTITY, bounded tags and depth, then the framework's
// parser). Nothing may crash, hang, leak, overflow the stack or read out of bounds.

#include "state/GuardedFiles.h"

#include <unistd.h>

namespace
{
juce::File scratchFile()
{
    static const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getChildFile ("kestrimon-xml-fuzz-" + juce::String ((int) ::getpid()) + ".xml");
    return file;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto file = scratchFile();
    file.replaceWithData (data, size);
    if (const auto xml = parseXmlFileSafely (file, 1048576))
        juce::ignoreUnused (xml->toString());
    return 0;
}
