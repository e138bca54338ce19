#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <set>
#include <utility>
#include <vector>

/*  The walk of the sample folders for audio files, and the random picks from what it found.

    A scan runs in slices on the builder thread: each builder pass advances it for about 8 ms
    and it carries on from the same file in the next pass, so large folders never hold up the
    loads and builds. The walk is recursive, skips hidden files and folders (names beginning
    with "."), does not follow symbolic links into folders (so a link loop is harmless), and
    lists each file once even when roots overlap; full paths are compared exactly, like every
    folder path of the sample-folder lists (names differing only in case are different files
    here). Audio files are recognised by extension, ignoring case (matchesAudioFileWildcard).

    Threads: the builder thread (or a test or benchmark standing in for it); nothing here is
    shared or locked. Everything allocates and blocks on the file system. */

/** What the editor polls about the sample folders: a copy taken under the corners lock. */
struct SampleFolderState
{
    juce::String firstFolder;             // the first folder to scan, or empty
    int foundFileCount = 0;               // audio files found by the last completed scan (0 while one runs)
    bool scanning = false;                // a scan was requested and has not completed
    juce::String scanMessage;             // the scan's sentence, empty when none
    std::vector<juce::String> folders;    // the folders to scan
};

/** One scan of a folder list, resumable between builder passes. */
struct SampleScanState
{
    /** How long one builder pass scans before it hands the thread back. */
    static constexpr double sliceMilliseconds = 8.0;

    enum class Progress
    {
        paused,    // the slice ended; call advance again to continue from the same file
        stopped,   // shouldStop asked to stop before a step; nothing was lost, advance resumes
        finished   // every root has been walked; found holds the result
    };

    SampleScanState (juce::int64 requestCountToServe, std::vector<juce::String> rootsToScan);

    /** Walks on. shouldStop is tested before each step (a newer folder list, thread exit);
        sliceOver after each file taken from a folder (audio or not), so a slice ends soon
        after its time even in folders without audio files. Either may be empty. */
    Progress advance (const std::function<bool()>& shouldStop, const std::function<bool()>& sliceOver);

    /** The sentence of a finished scan: "<n> sample folder is unavailable" (one) or
        "<n> sample folders are unavailable" (more), else, when folders were given and nothing
        was found, "No supported audio files in the selected folders", else empty. */
    juce::String completionMessage (bool foldersGiven) const;

    juce::int64 requestCount;                    // the folder-list generation this scan serves
    juce::int64 folderIndex = 0;                 // the root being walked, or the next one
    int unavailableCount = 0;                    // roots that were not existing folders
    bool iteratorOpen = false;
    std::vector<juce::String> roots;             // the folder list plus the expansion's linked folders
    std::vector<juce::String> found;             // full paths, in discovery order
    std::set<juce::String> seen;                 // every path in found
    juce::RangedDirectoryIterator iterator;      // over roots[folderIndex] while iteratorOpen
};

/** Adds to `roots` every visible direct sub-folder of the expansion folder that is a symbolic
    link, except "Factory Presets" (ignoring case): the scan does not follow links, so linked
    content of the expansion is reached only as roots of its own. Builder thread. */
void addExpansionLinkFolders (std::vector<juce::String>& roots, const juce::File& expansion);

/** A corner that asks for a random file: its index and the name of what it holds now. */
struct RandomSampleRequest
{
    int corner = 0;
    juce::String currentName;
};

/** Picks a file of `foundFiles` for each request, in order: different files until every file
    has been used once, then from a fresh pool again; a file whose name (without extension)
    equals the corner's current name is passed over for the next one in the pool when there is
    another. Returns {corner, full path} per request; none when foundFiles is empty. */
std::vector<std::pair<int, juce::String>> pickRandomSampleFiles (const std::vector<juce::String>& foundFiles,
                                                                 const std::vector<RandomSampleRequest>& requests,
                                                                 juce::Random& random);
