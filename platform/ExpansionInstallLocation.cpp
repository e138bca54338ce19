/*
 * Finds the folder recorded by the expansion installer. readExpansionInstallLocation tries the
 * per-user record file and then the system-wide one. readExpansionLocationRecord turns each file
 * into one trimmed line of text, or an empty string when the file does not qualify.
 */
#include "platform/ExpansionInstallLocation.h"

#include "core/Utf8.h"
#include "platform/UserFolders.h"

#include <cstring>

namespace
{
constexpr juce::int64 maxRecordBytes = 65536;
} // namespace

juce::File getUserExpansionLocationRecord()
{
    return getXdgBaseFolder ("XDG_DATA_HOME", ".local/share").getChildFile ("Kestrimon Audio").getChildFile ("expansion-location");
}

juce::File getSystemExpansionLocationRecord()
{
    return juce::File ("/usr/share/kestrimon/expansion-location");
}

juce::String readExpansionLocationRecord (const juce::File& recordFile)
{
    juce::FileInputStream stream (recordFile);

    if (! stream.openedOk())
        return {};

    const auto size = stream.getTotalLength();

    // An empty file and any file over 65,536 bytes are refused before a buffer is allocated, so a
    // large file is never read.
    if (size <= 0 || size > maxRecordBytes)
        return {};

    juce::MemoryBlock bytes ((size_t) size);

    if (stream.read (bytes.getData(), (int) size) != (int) size || stream.getStatus().failed())
        return {};

    const auto* data = static_cast<const char*> (bytes.getData());

    if (std::memchr (data, 0, (size_t) size) != nullptr || ! isValidUtf8 (data, (int) size))
        return {};

    const auto text = juce::String::fromUTF8 (data, (int) size).trim();

    // Trimming comes first, so "/opt/x\n" passes as "/opt/x"; an inner line break or tab means
    // more than one line and gives nothing.
    if (text.containsAnyOf ("\r\n\t"))
        return {};

    return text;
}

juce::String readExpansionInstallLocation()
{
    const auto user = readExpansionLocationRecord (getUserExpansionLocationRecord());

    if (user.isNotEmpty())
        return user;

    return readExpansionLocationRecord (getSystemExpansionLocationRecord());
}
