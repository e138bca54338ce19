/*
 * Keeps the recent-files list as a JSON array. readRecentSounds filters what is on disk,
 * addRecentSound reads that list, moves a path to the front and writes the whole list back, and
 * the processor records each activated preset file through it.
 */
#include "state/RecentSounds.h"

#include "core/KestrimonProcessor.h"
#include "platform/FileDurability.h"
#include "platform/UserFolders.h"
#include "state/GuardedFiles.h"

#include <algorithm>

juce::File getRecentSoundsFile()
{
    return getUserSettingsBaseFolder()
        .getChildFile ("Kestrimon Tarnwell/RecentSounds.json");
}

std::vector<juce::String> readRecentSounds (const juce::File& file)
{
    std::vector<juce::String> list;
    const auto value = readJsonFileSafely (getUserSettingsFileToRead (file), maxRecentSoundsBytes);

    if (const auto* array = value.getArray())
    {
        for (const auto& element : *array)
        {
            // The cap counts kept entries, so skipped repeats and non-strings use no slots.
            if ((int) list.size() == maxRecentSounds)
                break;
            if (element.isString() && std::find (list.begin(), list.end(), element.toString()) == list.end())
                list.push_back (element.toString());
        }
    }
    return list;
}

void addRecentSound (const juce::File& file, const juce::String& path)
{
    auto list = readRecentSounds (file);
    // Removing before inserting moves a present path to the front instead of duplicating it: [B,
    // A, C] plus A gives [A, B, C].
    list.erase (std::remove (list.begin(), list.end(), path), list.end());
    list.insert (list.begin(), path);
    if ((int) list.size() > maxRecentSounds)
        list.resize ((size_t) maxRecentSounds);

    juce::Array<juce::var> array;
    for (const auto& entry : list)
        array.add (entry);

    // JUCE's formatter ends its lines with CR LF.
    const auto json = juce::JSON::toString (juce::var (array), false, 15);
    const auto utf8 = json.toUTF8();
    // When the folder cannot be created the write is skipped and nothing is reported.
    if (file.getParentDirectory().createDirectory().wasOk())
        writeFileDurably (file, utf8.getAddress(), utf8.sizeInBytes() - 1);
}

std::vector<juce::String> KestrimonProcessor::getRecentSounds() const
{
    return readRecentSounds (getRecentSoundsFile());
}

void KestrimonProcessor::setActivePresetFile (const juce::File& file, const juce::String& fingerprint)
{
    setActivePresetIdentity (file.getFullPathName(), fingerprint);
    // Every activation rewrites the list file, even when the path is already first.
    addRecentSound (getRecentSoundsFile(), file.getFullPathName());
}
