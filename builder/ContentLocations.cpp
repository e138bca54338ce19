/*
 * Locates the installed factory-content folder and re-roots stored paths onto it, with no state
 * kept between calls. locateExpansionFolder admits the installer's record as first candidate only
 * under the main expansion name, and pickExpansionFolder takes the first candidate that exists and
 * holds a sub-folder or audio file. resolveSampleFolderPath climbs to a stored path's nearest
 * expansion-named ancestor and, when the path is gone, joins its remainder onto the located
 * folder; collectPresetSampleFolders and getDefaultSampleFolders build their lists on that.
 */
#include "builder/ContentLocations.h"

#include "builder/SampleFolderList.h"
#include "platform/ExpansionInstallLocation.h"
#include "platform/UserFolders.h"

#include <algorithm>

// Must list the same extensions as the table in matchesAudioFileWildcard, which tests names
// without parsing this string.
const char* const audioFileWildcard = "*.wav;*.aif;*.aiff;*.flac;*.ogg;*.mp3";

namespace
{
const char* const expansionFolderName = "Kestrimon Expansion";
const char* const editionExpansionFolderName = "Kestrimon Halvane Expansion";
const char* const factoryPresetsFolderName = "Factory Presets";

juce::File getCommonApplicationDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory);
}

// Non-recursive; true at the first sub-folder whose name differs, ignoring case, from exceptName,
// so a folder holding only that sub-folder counts as having none.
bool hasSubFolder (const juce::File& folder, bool countHidden, const char* exceptName = nullptr)
{
    auto what = juce::File::findDirectories;

    if (! countHidden)
        what = (juce::File::TypesOfFileToFind) (what | juce::File::ignoreHiddenFiles);

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", what))
        if (exceptName == nullptr || ! entry.getFile().getFileName().equalsIgnoreCase (exceptName))
            return true;

    return false;
}

bool hasAudioFile (const juce::File& folder, bool countHidden)
{
    auto what = juce::File::findFiles;

    if (! countHidden)
        what = (juce::File::TypesOfFileToFind) (what | juce::File::ignoreHiddenFiles);

    // The wildcard is matched here, not by the iterator, so that it ignores case on Linux too.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", what))
        if (matchesAudioFileWildcard (entry.getFile().getFileName()))
            return true;

    return false;
}

bool qualifiesAsExpansion (const juce::File& candidate)
{
    // The empty-File test comes first, so the blank candidates pickExpansionFolder makes for
    // missing Music or Documents folders are rejected without touching the disk; hidden entries
    // count here.
    return candidate != juce::File()
        && candidate.isDirectory()
        && (hasSubFolder (candidate, true) || hasAudioFile (candidate, true));
}

/** True when `inner` equals `outer` or lies inside it, comparing paths exactly: "/data/drums"
    is not inside "/data/Drums". */
bool isSameOrInsideFolder (const juce::String& inner, const juce::String& outer)
{
    if (inner == outer)
        return true;

    // The appended slash keeps a sibling that merely shares the prefix out: with outer
    // "/data/drums", "/data/drums/kit" is inside but "/data/drumsX" is not.
    const auto prefix = outer.endsWithChar ('/') ? outer : outer + "/";
    return inner.length() > prefix.length() && inner.startsWith (prefix);
}

void addWithoutDuplicate (std::vector<juce::String>& list, const juce::String& path)
{
    if (! containsFolderPath (list, path))
        list.push_back (path);
}
} // namespace

bool matchesAudioFileWildcard (const juce::String& fileName)
{
    // The wildcard's extensions, tested without building a pattern list: the folder scan
    // calls this for every file it walks.
    static const char* const extensions[] = { ".wav", ".aif", ".aiff", ".flac", ".ogg", ".mp3" };

    for (auto* extension : extensions)
        if (fileName.endsWithIgnoreCase (extension))
            return true;

    return false;
}

bool isExpansionFolderName (const juce::File& folder)
{
    const auto name = folder.getFileName();
    return name.equalsIgnoreCase (expansionFolderName) || name.equalsIgnoreCase (editionExpansionFolderName);
}

juce::File getCommonExpansionFolder()
{
    return getCommonApplicationDataFolder().getChildFile ("Kestrimon").getChildFile ("Expansions/Kestrimon Expansion");
}

juce::File pickExpansionFolder (const juce::File& installLocation,
                                const juce::File& musicFolder,
                                const juce::File& documentsFolder)
{
    // The order is the priority: the first candidate that qualifies wins, so a valid recorded
    // install location hides every later one.
    const juce::File candidates[] = {
        installLocation,
        getCommonExpansionFolder(),
        getCommonApplicationDataFolder().getChildFile ("Kestrimon/Halvane/Expansions/Kestrimon Halvane Expansion"),
        musicFolder == juce::File() ? juce::File() : musicFolder.getChildFile (expansionFolderName),
        documentsFolder == juce::File() ? juce::File() : documentsFolder.getChildFile (expansionFolderName),
    };

    for (const auto& candidate : candidates)
        if (qualifiesAsExpansion (candidate))
            return candidate;

    return {};
}

juce::File locateExpansionFolder()
{
    juce::File install;
    const auto recorded = readExpansionInstallLocation();

    if (isValidFolderPath (recorded))
    {
        const juce::File recordedFolder (recorded);

        // Only the main expansion name is accepted from the record; a recorded folder under the
        // edition name or any other name leaves install empty, which pickExpansionFolder rejects.
        if (recordedFolder.getFileName().equalsIgnoreCase (expansionFolderName))
            install = recordedFolder;
    }

    return pickExpansionFolder (install, getUserMusicFolder(), getUserDocumentsFolder());
}

juce::File findExpansionRoot (const juce::File& path)
{
    auto p = path;

    // Walks up one parent at a time: for "/a/E/Drums/Kick" with E expansion-named it returns
    // "/a/E"; without such an ancestor it stops at the root, whose parent is itself.
    while (p != juce::File())
    {
        if (isExpansionFolderName (p))
            return p;

        const auto parent = p.getParentDirectory();

        if (parent == p)
            break;

        p = parent;
    }

    return {};
}

juce::String resolveSampleFolderPath (const juce::String& path, const std::optional<juce::File>& expansionOverride)
{
    // juce::File takes only absolute paths; anything else cannot lie in an expansion folder.
    if (! path.startsWithChar ('/'))
        return path;

    const juce::File stored (path);
    const auto oldRoot = findExpansionRoot (stored);

    // A path still on disk is kept even inside an expansion, as is one outside any; only vanished
    // paths are re-rooted.
    if (oldRoot == juce::File() || stored.exists())
        return path;

    // A present override is used as is, so one holding an empty File makes the next test return
    // path unchanged.
    const auto installed = expansionOverride.has_value() ? *expansionOverride : locateExpansionFolder();

    if (installed == juce::File())
        return path;

    // Example: stored "/old/E/Drums/Kick" with root "/old/E" and installed "/new/F" gives
    // "/new/F/Drums/Kick"; a stored path that is the root itself maps to the installed folder.
    const auto candidate = stored == oldRoot ? installed
                                             : installed.getChildFile (stored.getRelativePathFrom (oldRoot));

    return candidate.exists() ? candidate.getFullPathName() : path;
}

juce::File getFactoryPresetsFolder()
{
    auto expansion = locateExpansionFolder();

    if (expansion == juce::File())
        expansion = getCommonExpansionFolder();

    return expansion.getChildFile (factoryPresetsFolderName);
}

std::vector<juce::String> getDefaultSampleFolders()
{
    const auto expansion = locateExpansionFolder();

    if (expansion == juce::File() || ! expansion.isDirectory())
        return {};

    // Hidden entries are ignored here and the factory-presets sub-folder does not count, so an
    // expansion holding only presets yields no default folder.
    if (hasSubFolder (expansion, false, factoryPresetsFolderName) || hasAudioFile (expansion, false))
        return { expansion.getFullPathName() };

    return {};
}

std::vector<juce::String> collectPresetSampleFolders (const juce::ValueTree& presetState,
                                                      const std::optional<juce::File>& expansionOverride)
{
    std::vector<juce::String> folders;

    const auto& listed = presetState.getProperty ("sampleFolders");

    // An array-valued "sampleFolders" decides alone: the early return skips the single
    // "sampleFolder" property and every IR child.
    if (const auto* array = listed.getArray())
    {
        for (const auto& element : *array)
        {
            const auto path = element.toString();

            if (! isValidFolderPath (path))
                continue;

            const auto resolved = resolveSampleFolderPath (path, expansionOverride);

            // Checked again after resolution, since the re-rooted path is validated separately
            // from the stored one.
            if (isValidFolderPath (resolved))
                addWithoutDuplicate (folders, resolved);
        }

        return folders;
    }

    const auto single = presetState.getProperty ("sampleFolder").toString();

    if (isValidFolderPath (single))
    {
        const auto resolved = resolveSampleFolderPath (single, expansionOverride);

        if (isValidFolderPath (resolved))
            addWithoutDuplicate (folders, resolved);
    }

    for (const auto& child : presetState)
    {
        // Children other than IR and those flagged factory are skipped; a missing "factory"
        // property reads as false.
        if (! child.hasType ("IR") || static_cast<bool> (child.getProperty ("factory", false)))
            continue;

        const auto path = child.getProperty ("path").toString();

        if (! isValidFolderPath (path))
            continue;

        // An IR path names a file, so its parent folder is what gets listed.
        const auto folder = juce::File (resolveSampleFolderPath (path, expansionOverride))
                                .getParentDirectory().getFullPathName();

        if (! isValidFolderPath (folder))
            continue;

        // Equality counts as covered, so this also prevents duplicates: with "/s" listed, IR
        // folders "/s" and "/s/kicks" add nothing, while "/t" is appended.
        const bool covered = std::any_of (folders.begin(), folders.end(),
                                          [&] (const juce::String& listedFolder)
                                          { return isSameOrInsideFolder (folder, listedFolder); });

        if (! covered)
            folders.push_back (folder);
    }

    return folders;
}
