// libFuzzer target: arbitrary bytes as a JSON file (built with KESTRIMON_FUZZ_GUARD_XML=0) or
// an XML file (=1) read through its guarded reader: size, zero bytes, UTF-8 and the structural
// pre-scan, then the framework's parser. Nothing may crash, hang, leak, overflow the stack or
// read out of bounds.

#include "state/GuardedFiles.h"

#include <unistd.h>

// libFuzzer's entry points, declared as its own header would.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getChildFile ("kestrimon-guard-fuzz-" + juce::String ((int) ::getpid()));
    file.replaceWithData (data, size);

   #if KESTRIMON_FUZZ_GUARD_XML
    if (const auto xml = parseXmlFileSafely (file, 1048576))
        juce::ignoreUnused (xml->toString());
   #else
    juce::ignoreUnused (juce::JSON::toString (readJsonFileSafely (file, 65536), true));
   #endif
    return 0;
}
