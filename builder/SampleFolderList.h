#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/*  The remembered sample folders: SampleFolders.xml and its in-memory form.

    SampleFolders.xml (in the user's settings folder / "Kestrimon Halvane": $XDG_CONFIG_HOME,
    else ~/.config, see getUserSettingsBaseFolder; read from ~/.config while missing there, see
    getUserSettingsFileToRead) is UTF-8 XML with a declaration and CR LF line ends:
        <SAMPLE_FOLDERS version="3" selectionSet="1" [expansionRemoved="1"] selected="...">
          <FOLDER path="..." active="1"/>
        </SAMPLE_FOLDERS>
    Versions 1 and 2 are read too: version 1 has no "active" and names its one active folder
    in "selected"; from version 2 on "active" decides and "selected" is ignored.

    A valid folder path is absolute (on Linux: begins with "/") and holds none of CR, LF and
    TAB. Folder paths are compared exactly: on Linux "/data/Drums" and "/data/drums" are two
    folders.

    Threads: message and builder threads, never the audio thread (file access and allocation).
    Every read-modify-write of the store holds getSampleFoldersLock(), which all processor
    instances of the process share because they share the file. */

/** True when `path` is an absolute path without CR, LF or TAB. */
bool isValidFolderPath (const juce::String& path);

/** True when `folders` holds `path`, spelled exactly so. */
bool containsFolderPath (const std::vector<juce::String>& folders, const juce::String& path);

/** Appends `path` when it is a valid folder path not yet in `folders` (compared
    exactly); otherwise leaves `folders` unchanged. */
void addSampleFolderPath (std::vector<juce::String>& folders, const juce::String& path);

/** The standard store: getUserSettingsBaseFolder() / "Kestrimon Halvane" / "SampleFolders.xml",
    from the environment at each call. */
juce::File getSampleFoldersFile();

/** The process-wide recursive lock of SampleFolders.xml, created on first use. Held only
    for file access and short list edits; take it before, never while holding, the
    processor's corners lock. */
juce::CriticalSection& getSampleFoldersLock();

/** The in-memory form of one sample-folder store file. Nothing is cached between loads:
    each load reads the file again. */
struct SampleFolderList
{
    explicit SampleFolderList (juce::File storeFile = getSampleFoldersFile());

    juce::File file;                          // the store file this list reads and writes
    std::vector<juce::String> folders;        // every remembered folder, no duplicates
    std::vector<juce::String> activeFolders;  // the folders selected for scanning
    std::vector<juce::String> defaultFolders; // the installed expansion's folders (standard store only)
    bool selectionSet = false;                // the user chose the active folders; else the defaults are active
    bool expansionRemoved = false;            // the user removed the default folder from the list

    /** Reads `file` into the record, taking the store lock. A missing, oversized (over
        1 MiB), malformed or foreign file loads as an empty list with selectionSet false, so
        that the default folders become active. Stored paths are re-rooted onto the installed
        expansion (resolveSampleFolderPath). */
    void load();

    /** Writes the record (version 3) through a temporary file beside `file`, moved over it,
        so a failed write leaves the old file as it was. Returns an empty string, or on
        failure reloads the record from disk and returns
        "Could not remember the sample folders. Check folder permissions.".
        The caller holds the store lock (taken again here; it is recursive). */
    juce::String save();

    /** Under the store lock: reloads, makes `list` the active selection, adds its folders to
        the remembered ones and saves. Returns save()'s result. */
    juce::String setFolders (const std::vector<juce::String>& list);

    /** The sample folder panel's "Add folders": under the store lock, refuses the whole choice
        with "That sample folder is unavailable. Choose an existing folder." when any folder is
        not an existing directory (nothing changes); else reloads, marks the selection as set,
        adds each valid folder to the remembered and the active ones (a chosen first default
        folder is no longer removed) and saves. Returns the refusal or save()'s result. */
    juce::String addFolders (const std::vector<juce::String>& chosen);

    /** The panel's "Remove folder from list": under the store lock, reloads and forgets the
        path (its selection goes with it; forgetting the first default folder marks it removed)
        and saves. Returns save()'s result. */
    juce::String removeFolder (const juce::String& path);

private:
    /** Adds the valid folders of list to the remembered and active ones; choosing the first
        default folder clears expansionRemoved. The caller holds the store lock. */
    void addToSelection (const std::vector<juce::String>& list);
};
