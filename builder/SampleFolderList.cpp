/*
 * Reads and writes the remembered sample-folder list as XML and merges the installed default
 * folders into it each time it loads. Every editing method takes the process-wide store lock,
 * reloads the file, changes the in-memory lists and saves, so an edit made by another instance in
 * the meantime is not written over with a stale copy. A save goes through a temporary file beside
 * the store, and a failed save reloads the record so that memory again matches the file left on
 * disk.
 */
#include "builder/SampleFolderList.h"

#include "builder/ContentLocations.h"
#include "platform/UserFolders.h"
#include "state/GuardedFiles.h"

#include <algorithm>

namespace
{
// Store files larger than this (1 MiB) are not parsed, and load then treats the store as empty.
constexpr juce::int64 maxStoreBytes = 1048576;
const char* const saveFailedMessage = "Could not remember the sample folders. Check folder permissions.";
const char* const unavailableFolderMessage = "That sample folder is unavailable. Choose an existing folder.";

// Returns false, leaving `target` as it was, when the folder cannot be made, the stream cannot
// open or report success, or the final move fails.
bool writeStoreFile (const juce::XmlElement& root, const juce::File& target)
{
    if (! target.getParentDirectory().createDirectory())
        return false;

    // The temporary sits beside `target`, so the final move replaces the file in one step; on an
    // early return its destructor deletes the half-written temporary.
    juce::TemporaryFile temporary (target);

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk())
            return false;

        // The framework's default text format: XML declaration, UTF-8, CR LF line ends.
        root.writeTo (out, juce::XmlElement::TextFormat());
        out.flush();

        // Checked after the flush so that a write that failed part way is never moved over the old
        // file; the inner scope closes the stream before the move.
        if (out.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}
} // namespace

bool isValidFolderPath (const juce::String& path)
{
    // For example, "/data/Drums" passes, while "data/Drums", the empty string and any path holding
    // a tab fail.
    return path.startsWithChar ('/') && ! path.containsAnyOf ("\r\n\t");
}

bool containsFolderPath (const std::vector<juce::String>& folders, const juce::String& path)
{
    return std::find (folders.begin(), folders.end(), path) != folders.end();
}

// The first spelling added keeps its place, so the list stays in order of first addition.
void addSampleFolderPath (std::vector<juce::String>& folders, const juce::String& path)
{
    if (isValidFolderPath (path) && ! containsFolderPath (folders, path))
        folders.push_back (path);
}

juce::File getSampleFoldersFile()
{
    return getUserSettingsBaseFolder()
               .getChildFile ("Kestrimon Halvane")
               .getChildFile ("SampleFolders.xml");
}

juce::CriticalSection& getSampleFoldersLock()
{
    // Shared by every processor instance in the process, which all share the file.
    static juce::CriticalSection lock;
    return lock;
}

SampleFolderList::SampleFolderList (juce::File storeFile)
    : file (std::move (storeFile))
{
}

void SampleFolderList::load()
{
    const juce::ScopedLock storeLock (getSampleFoldersLock());

    // Everything is reset first, so a missing or unreadable file leaves nothing behind from an
    // earlier load.
    folders.clear();
    activeFolders.clear();
    selectionSet = false;
    expansionRemoved = false;

    if (auto root = parseXmlFileSafely (getUserSettingsFileToRead (file), maxStoreBytes); root != nullptr && root->hasTagName ("SAMPLE_FOLDERS"))
    {
        // selectionSet defaults to true only when a readable file lacks the attribute; with no
        // file read it stays false.
        selectionSet = root->getBoolAttribute ("selectionSet", true);
        expansionRemoved = root->getBoolAttribute ("expansionRemoved", false);
        const auto version = root->getIntAttribute ("version", 1);

        for (auto* child : root->getChildIterator())
        {
            if (! child->hasTagName ("FOLDER"))
                continue;

            const auto path = child->getStringAttribute ("path");

            if (! isValidFolderPath (path))
                continue;

            // Paths are resolved before the duplicate check, so two stored paths that resolve to
            // the same folder become one entry.
            const auto resolved = resolveSampleFolderPath (path);
            addSampleFolderPath (folders, resolved);

            if (version >= 2 && child->getBoolAttribute ("active", false))
                addSampleFolderPath (activeFolders, resolved);
        }

        // For example, a version 1 file whose "selected" is absent or not among the remembered
        // folders makes the first remembered folder the only active one.
        if (version < 2)
        {
            const auto selected = root->getStringAttribute ("selected");

            if (isValidFolderPath (selected))
            {
                const auto resolved = resolveSampleFolderPath (selected);

                if (containsFolderPath (folders, resolved))
                    activeFolders = { resolved };
            }

            if (activeFolders.empty() && ! folders.empty())
                activeFolders = { folders.front() };
        }
    }

    // Only the standard store gets default folders; a list over any other file never gains them.
    if (file == getSampleFoldersFile())
        defaultFolders = getDefaultSampleFolders();
    else
        defaultFolders.clear();

    // Defaults are added again on every load because save leaves out an inactive first default, so
    // expansionRemoved alone keeps a removed default from coming back.
    if (! expansionRemoved)
    {
        for (const auto& f : defaultFolders)
            addSampleFolderPath (folders, f);

        // Without an explicit selection, the defaults replace whatever active folders the file
        // listed.
        if (! selectionSet)
            activeFolders = defaultFolders;
    }
}

juce::String SampleFolderList::save()
{
    const juce::ScopedLock storeLock (getSampleFoldersLock());

    juce::XmlElement root ("SAMPLE_FOLDERS");
    root.setAttribute ("version", 3);
    root.setAttribute ("selectionSet", selectionSet ? 1 : 0);

    if (expansionRemoved)
        root.setAttribute ("expansionRemoved", 1);

    root.setAttribute ("selected", selectionSet && ! activeFolders.empty() ? activeFolders.front() : juce::String());

    const juce::String firstDefault = defaultFolders.empty() ? juce::String() : defaultFolders.front();

    for (const auto& f : folders)
    {
        // For example, with the defaults {"/x/Exp"}, an inactive "/x/Exp" is not written and
        // returns from the defaults on the next load, while an active one is written with
        // active="1" so that the selection survives.
        const bool isFirstDefault = firstDefault.isNotEmpty() && f == firstDefault;
        const bool active = selectionSet && containsFolderPath (activeFolders, f);

        // The installed expansion is implied while it is not chosen explicitly, and it
        // follows the installation rather than being pinned to one place in the file.
        if (isFirstDefault && ! active)
            continue;

        auto* folder = root.createNewChildElement ("FOLDER");
        folder->setAttribute ("path", f);
        folder->setAttribute ("active", active ? 1 : 0);
    }

    if (! writeStoreFile (root, file))
    {
        // Drops the unsaved edit, so the record again shows the file that was kept.
        load();
        return saveFailedMessage;
    }

    return {};
}

juce::String SampleFolderList::setFolders (const std::vector<juce::String>& list)
{
    const juce::ScopedLock storeLock (getSampleFoldersLock());

    // Reloading under the lock applies the edit to the file's current content; the lock is
    // recursive, so load and save can take it again.
    load();
    selectionSet = true;
    // Clearing first makes `list` the whole selection, while the remembered folders keep every
    // entry.
    activeFolders.clear();
    addToSelection (list);
    return save();
}

juce::String SampleFolderList::addFolders (const std::vector<juce::String>& chosen)
{
    const juce::ScopedLock storeLock (getSampleFoldersLock());

    // Every path is checked before anything changes, so a choice that is only partly valid changes
    // nothing.
    for (const auto& path : chosen)
        if (! isValidFolderPath (path) || ! juce::File (path).isDirectory())
            return unavailableFolderMessage;

    load();
    selectionSet = true;
    addToSelection (chosen);
    return save();
}

juce::String SampleFolderList::removeFolder (const juce::String& path)
{
    const juce::ScopedLock storeLock (getSampleFoldersLock());

    load();
    const auto same = [&] (const juce::String& f) { return f == path; };
    folders.erase (std::remove_if (folders.begin(), folders.end(), same), folders.end());

    // The removed default would come back on the next load, so it is marked removed, and the
    // selection becomes explicit so that the defaults are not made active again.
    if (! defaultFolders.empty() && same (defaultFolders.front()))
    {
        selectionSet = true;
        expansionRemoved = true;
    }
    // Removing an active folder makes the remaining selection explicit, so an emptied selection is
    // not refilled from the defaults on load.
    if (containsFolderPath (activeFolders, path))
        selectionSet = true;
    activeFolders.erase (std::remove_if (activeFolders.begin(), activeFolders.end(), same), activeFolders.end());
    return save();
}

void SampleFolderList::addToSelection (const std::vector<juce::String>& list)
{
    const juce::String firstDefault = defaultFolders.empty() ? juce::String() : defaultFolders.front();

    for (const auto& path : list)
    {
        // This is tested before validity, so re-choosing the first default brings it back to the
        // list for good.
        if (firstDefault.isNotEmpty() && path == firstDefault)
            expansionRemoved = false;

        if (isValidFolderPath (path))
        {
            addSampleFolderPath (folders, path);
            addSampleFolderPath (activeFolders, path);
        }
    }
}
