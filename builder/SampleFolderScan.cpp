/*
 * Walks a list of root folders one directory entry per step and collects each audio file path
 * once. The open iterator and the root index live in the state, so a later call resumes exactly
 * where the last one stopped. The file also adds the expansion's linked sub-folders as extra
 * roots, and draws random found files for corners without repeating one until every file has been
 * drawn.
 */
#include "builder/SampleFolderScan.h"

#include "builder/ContentLocations.h"
#include "builder/SampleFolderList.h"

SampleScanState::SampleScanState (juce::int64 requestCountToServe, std::vector<juce::String> rootsToScan)
    : requestCount (requestCountToServe), roots (std::move (rootsToScan))
{
}

SampleScanState::Progress SampleScanState::advance (const std::function<bool()>& shouldStop,
                                                    const std::function<bool()>& sliceOver)
{
    // Each pass of the loop is one step: it skips a missing root, opens the next root, closes an
    // exhausted one or takes one entry.
    while (folderIndex < (juce::int64) roots.size())
    {
        // The stop test comes before a step, and folderIndex and the iterator are left as they
        // are, so a later call continues with the same entry.
        if (shouldStop && shouldStop())
            return Progress::stopped;

        if (! iteratorOpen)
        {
            const juce::File root (roots[(size_t) folderIndex]);

            // Missing roots, and roots that are plain files, are counted for completionMessage and
            // skipped.
            if (! root.isDirectory())
            {
                ++unavailableCount;
                ++folderIndex;
                continue;
            }

            // Every file is returned and the extension tested here: the iterator's own
            // wildcard would match case-sensitively on Linux, and would walk any number of
            // other files inside one step, past the end of the slice.
            iterator = juce::RangedDirectoryIterator (root, true, "*",
                                                      juce::File::findFiles | juce::File::ignoreHiddenFiles,
                                                      juce::File::FollowSymlinks::no);
            iteratorOpen = true;
        }

        // A default-constructed iterator is the end sentinel, so this is true once the root has no
        // more entries.
        if (iterator == juce::RangedDirectoryIterator())
        {
            ++folderIndex;
            iteratorOpen = false;
            continue;
        }

        const auto file = iterator->getFile();
        // The iterator advances before the file is tested, so a call that resumes after a pause
        // starts at the next entry.
        ++iterator;

        if (matchesAudioFileWildcard (file.getFileName()))
        {
            auto path = file.getFullPathName();

            // `seen` makes a file reached through overlapping roots count once, while `found`
            // keeps the order of discovery.
            if (seen.insert (path).second)
                found.push_back (std::move (path));
        }

        if (sliceOver && sliceOver())
            return Progress::paused;
    }

    // Replacing the iterator releases the last directory it held.
    iterator = {};
    iteratorOpen = false;
    return Progress::finished;
}

juce::String SampleScanState::completionMessage (bool foldersGiven) const
{
    // Unavailable roots take precedence over an empty result; for example, 2 missing roots give "2
    // sample folders are unavailable".
    if (unavailableCount > 0)
        return juce::String (unavailableCount)
             + (unavailableCount == 1 ? " sample folder is unavailable" : " sample folders are unavailable");

    if (found.empty() && foldersGiven)
        return "No supported audio files in the selected folders";

    return {};
}

void addExpansionLinkFolders (std::vector<juce::String>& roots, const juce::File& expansion)
{
    for (const auto& entry : juce::RangedDirectoryIterator (expansion, false, "*",
                                                            juce::File::findDirectories | juce::File::ignoreHiddenFiles,
                                                            juce::File::FollowSymlinks::no))
    {
        const auto folder = entry.getFile();

        // Only linked sub-folders are added, because the walk does not follow links and their
        // content would otherwise never be reached.
        if (folder.isSymbolicLink() && ! folder.getFileName().equalsIgnoreCase ("Factory Presets"))
            addSampleFolderPath (roots, folder.getFullPathName());
    }
}

std::vector<std::pair<int, juce::String>> pickRandomSampleFiles (const std::vector<juce::String>& foundFiles,
                                                                 const std::vector<RandomSampleRequest>& requests,
                                                                 juce::Random& random)
{
    std::vector<std::pair<int, juce::String>> picks;

    if (foundFiles.empty())
        return picks;

    const int n = (int) foundFiles.size();
    // `pool` holds the indices into foundFiles that have not yet been drawn in the current round.
    std::vector<int> pool;

    for (const auto& request : requests)
    {
        // For example, with 3 files and 4 requests, the first three picks are distinct, the pool
        // then runs empty and is refilled for the fourth.
        if (pool.empty())
            for (int i = 0; i < n; ++i)
                pool.push_back (i);

        const int size = (int) pool.size();
        int r = random.nextInt (size);

        const auto nameAt = [&] (int position)
        {
            return juce::File (foundFiles[(size_t) pool[(size_t) position]]).getFileNameWithoutExtension();
        };

        // Prefer a file other than the one the corner holds now, when the pool offers one.
        if (size > 1 && nameAt (r) == request.currentName)
        {
            // The search steps forward and wraps around; for example, with size 3 and r = 1, it
            // tries 2 and then 0, and keeps r when every name matches.
            for (int step = 1; step < size; ++step)
            {
                const int candidate = (r + step) % size;

                if (nameAt (candidate) != request.currentName)
                {
                    r = candidate;
                    break;
                }
            }
        }

        picks.emplace_back (request.corner, foundFiles[(size_t) pool[(size_t) r]]);
        // Removing the drawn index keeps the picks of one round distinct.
        pool.erase (pool.begin() + r);
    }

    return picks;
}
