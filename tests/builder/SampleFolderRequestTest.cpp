/*
 * End-to-end tests of a processor whose builder scans the chosen sample folders and fills corners
 * with random picks. Each test runs in an isolated home, and the store folder and an older
 * single-folder file are removed before and after it. Tests write real or empty audio files into a
 * temporary folder, then poll the processor's folder state or corner sources with waitFor under
 * the hang guard, because scanning and loading finish asynchronously. Together they cover scan
 * counts and messages, how picks spread over the files, case-distinct folders, the builder's sleep
 * lengths, locked corners, empty lists, expansion rescans and store failures.
 */
#include "builder/SampleFolderList.h"
#include "builder/UserExpansionScope.h"
#include "core/KestrimonProcessor.h"
#include "platform/UserFolders.h"
#include "support/ProcessorAccess.h"
#include "support/TemporaryTestFolder.h"
#include "support/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using kestrimon::test::TemporaryTestFolder;
using kestrimon::test::UserExpansionScope;
using kestrimon::test::waitFor;
using Access = KestrimonProcessorTestAccess;

namespace
{
// The upper bound, one minute, for every wait. It is large so that slow machines pass, while a
// real hang still fails instead of blocking the run.
constexpr int hangGuardMs = 60000;

/** The sample folders of a processor whose builder runs, in the isolated HOME: no store, no
    older single-folder file, so each processor starts from the default (expansion) list. */
struct SampleFolderRequests : ::testing::Test
{
    void SetUp() override { clean(); }
    void TearDown() override { clean(); }

    // Deletes the whole store folder and the older file, so no remembered list carries over
    // between tests or between processors within a test.
    static void clean()
    {
        getSampleFoldersFile().getParentDirectory().deleteRecursively();
        getUserSettingsBaseFolder().getChildFile ("Kestrimon Tarnwell/ImpulseFolder.txt").deleteFile();
    }

    /** Five short real audio files, tone0.wav .. tone4.wav. */
    std::vector<juce::String> writeTones (const juce::File& toneFolder)
    {
        std::vector<juce::String> files;
        // Returns the files' full paths in creation order; the tests use them as the set a
        // corner's path must come from.
        for (int i = 0; i < 5; ++i)
            files.push_back (kestrimon::test::writeDecayingTone (toneFolder.getChildFile ("tone" + juce::String (i) + ".wav"),
                                                                 48000.0, 4800, 0.05f * (float) (i + 1), 4.0f)
                                 .getFullPathName());
        return files;
    }

    // True only when no scan is running and the count matches, so waiting for a count also waits
    // for the scan to end.
    static bool scanDone (KestrimonProcessor& p, int files)
    {
        const auto state = p.getSampleFolderState();
        return ! state.scanning && state.foundFileCount == files;
    }

    /** True once every corner in `mask` has loaded a file of `files`. */
    static bool loadedFrom (KestrimonProcessor& p, int mask, const std::vector<juce::String>& files)
    {
        for (int c = 0; c < KestrimonProcessor::numCorners; ++c)
        {
            if ((mask & (1 << c)) == 0)
                continue;
            const auto source = p.getCornerSource (c);
            if (source.loadPending || std::find (files.begin(), files.end(), source.path) == files.end())
                return false;
        }
        return true;
    }

    TemporaryTestFolder folder;
};

// Only a.wav and d.flac are counted. The hidden file, the file in a hidden folder and the text
// file are not, and neither the nested root nor the link back to lib adds a file twice. The two
// missing roots produce the message, while all four roots stay listed and the first one is
// reported.
TEST_F (SampleFolderRequests, ScanOfATreeWithHiddenFilesLinksAndMissingRoots)
{
    for (auto* f : { "lib/a.wav", "lib/.b.wav", "lib/.hid/c.wav", "lib/sub/d.flac", "lib/sub/e.txt" })
        folder.writeBytes (f, "");
    folder.child ("lib").createSymbolicLink (folder.child ("lib/sub/loop"), true);

    KestrimonProcessor p (false);
    p.setSampleFolders ({ folder.child ("lib").getFullPathName(), folder.child ("lib/sub").getFullPathName(),
                          folder.child ("gone").getFullPathName(), folder.child ("gone2").getFullPathName() },
                        false);
    ASSERT_TRUE (waitFor ([&] { return ! p.getSampleFolderState().scanning; }, hangGuardMs));

    const auto state = p.getSampleFolderState();
    EXPECT_EQ (state.foundFileCount, 2);
    EXPECT_EQ (state.scanMessage, "2 sample folders are unavailable");
    EXPECT_EQ (state.firstFolder, folder.child ("lib").getFullPathName());
    EXPECT_EQ (state.folders.size(), 4u);
}

TEST_F (SampleFolderRequests, EightCornersOverFiveFilesWaitForTheScan)
{
    // Eight corners over five files: the first five picks use every file once, and the last three
    // are three different files.
    const auto files = writeTones (folder.makeFolder ("tones"));

    KestrimonProcessor p (false);
    // Asked for at once: the picks wait until the new list has been scanned.
    p.setSampleFolders ({ folder.child ("tones").getFullPathName() }, false);
    p.requestRandomSamples (0xff);
    ASSERT_TRUE (waitFor ([&] { return loadedFrom (p, 0xff, files); }, hangGuardMs));

    // Corners 0 to 4 hold the first pool and corners 5 to 7 the refill.
    std::set<juce::String> first, refill;
    for (int c = 0; c < 8; ++c)
        (c < 5 ? first : refill).insert (p.getCornerSource (c).path);
    EXPECT_EQ (first.size(), 5u) << "every file once before any repeats";
    EXPECT_EQ (refill.size(), 3u) << "the last three from a fresh pool";
    EXPECT_TRUE (p.getSampleFolderState().scanMessage.isEmpty());
}

// Two folders whose paths differ only in case, with files of the same names: both are kept,
// remembered and scanned, and the dice draw from both.
TEST_F (SampleFolderRequests, FoldersDifferingOnlyInCaseBothFeedTheDice)
{
    // The file written into the upper folder shows whether the lower path is a separate folder on
    // this file system.
    const auto upper = folder.makeFolder ("data/Drums"), lower = folder.makeFolder ("data/drums");
    folder.writeBytes ("data/Drums/only-here", "");
    if (lower.getChildFile ("only-here").exists())
        GTEST_SKIP() << "the temporary folder's file system folds case";
    // tone0..3.wav in each folder: eight files, one per corner.
    std::vector<juce::String> files;
    for (const auto& f : { upper, lower })
        for (int i = 0; i < 4; ++i)
            files.push_back (kestrimon::test::writeDecayingTone (f.getChildFile ("tone" + juce::String (i) + ".wav"),
                                                                 48000.0, 4800, 0.05f * (float) (i + 1), 4.0f)
                                 .getFullPathName());

    KestrimonProcessor p (false);
    // The upper path appears twice and is kept once, in first-seen order.
    p.setSampleFolders ({ upper.getFullPathName(), lower.getFullPathName(), upper.getFullPathName() }, true);
    EXPECT_EQ (p.getSampleFolders(), (std::vector<juce::String> { upper.getFullPathName(), lower.getFullPathName() }))
        << "the same path twice is one entry";
    ASSERT_TRUE (waitFor ([&] { return scanDone (p, 8); }, hangGuardMs)) << p.getSampleFolderState().foundFileCount;

    p.requestRandomSamples (0xff);
    ASSERT_TRUE (waitFor ([&] { return loadedFrom (p, 0xff, files); }, hangGuardMs));
    std::set<juce::String> picked;
    for (int c = 0; c < 8; ++c)
        picked.insert (p.getCornerSource (c).path);
    EXPECT_EQ (picked.size(), 8u) << "every file of both folders once";

    // The store is written asynchronously, so a freshly loaded record is polled until both folders
    // are active, in order.
    ASSERT_TRUE (waitFor ([&] {
        SampleFolderList stored;
        stored.load();
        return stored.activeFolders == std::vector<juce::String> { upper.getFullPathName(), lower.getFullPathName() };
    }, hangGuardMs)) << "both are remembered";
}

/** Every way a builder pass ended, as the builder reported it. */
struct BuilderIdleLog
{
    using Wait = Access::BuilderIdleWait;

    // Looks for a recorded wait that matches all three fields exactly.
    bool saw (bool picksPending, bool scanPending, int waitMs) const
    {
        const juce::ScopedLock sl (lock);
        return std::any_of (waits.begin(), waits.end(), [&] (const Wait& w)
                            { return w.picksPending == picksPending && w.scanPending == scanPending && w.waitMs == waitMs; });
    }

    // Returns a copy taken under the lock, so the caller can iterate while the builder keeps
    // appending.
    std::vector<Wait> taken() const
    {
        const juce::ScopedLock sl (lock);
        return waits;
    }

    juce::CriticalSection lock;
    std::vector<Wait> waits;
    // The observer may be called from the builder's thread; the lock guards waits against reads
    // from the test thread.
    const std::function<void (const Wait&)> observer = [this] (const Wait& w)
    {
        const juce::ScopedLock sl (lock);
        waits.push_back (w);
    };
};

// One file per scan slice, so a scan of 20 files spans at least 20 builder passes whatever the
// machine's speed; the builder reports how each idle pass ends.
TEST_F (SampleFolderRequests, BuilderSleepsFourMillisecondsWhileScanningAndNotAtAllWhilePicksWait)
{
    // "first" holds 20 empty .wav files and "second" holds 20 real tones. The empty files still
    // count as found, as scanDone(p, 20) expects.
    std::vector<juce::String> second;
    folder.makeFolder ("second");
    for (int i = 0; i < 20; ++i)
    {
        folder.writeBytes ("first/take" + juce::String (i) + ".wav", "");
        second.push_back (kestrimon::test::writeDecayingTone (folder.child ("second/tone" + juce::String (i) + ".wav"),
                                                              48000.0, 480, 0.2f, 4.0f).getFullPathName());
    }

    BuilderIdleLog log; // outlives the processor's builder
    KestrimonProcessor p (false);
    Access::setScanSliceMs (p, 0.0);
    Access::watchBuilderIdle (p, &log.observer);

    // The first idle pass has nothing pending and sleeps 75 ms.
    ASSERT_TRUE (waitFor ([&] { return log.saw (false, false, 75); }, hangGuardMs)) << "nothing to do: 75 ms";

    p.setSampleFolders ({ folder.child ("first").getFullPathName() }, false);
    ASSERT_TRUE (waitFor ([&] { return scanDone (p, 20); }, hangGuardMs));
    EXPECT_TRUE (log.saw (false, true, 4)) << "between the slices of a scan: 4 ms";

    // Picks asked for with a new list, both before the builder looks: they wait for the scan,
    // and the builder does not sleep between its slices until they are served.
    Access::underCornersLock (p, [&]
    {
        p.setSampleFolders ({ folder.child ("second").getFullPathName() }, false);
        p.requestRandomSamples (0xff);
    });
    ASSERT_TRUE (waitFor ([&] { return loadedFrom (p, 0xff, second); }, hangGuardMs)) << "every corner gets a file of the new list";
    EXPECT_TRUE (log.saw (true, true, 0)) << "picks waiting for the scan: no sleep";

    // Every recorded pass follows one rule: 0 ms while picks are pending, otherwise 4 ms while a
    // scan is pending, otherwise 75 ms.
    for (const auto& w : log.taken())
        EXPECT_EQ (w.waitMs, w.picksPending ? 0 : w.scanPending ? 4 : 75);
}

TEST_F (SampleFolderRequests, ALockedCornerKeepsItsFile)
{
    const auto files = writeTones (folder.makeFolder ("tones"));
    const auto kept = kestrimon::test::writeDecayingTone (folder.child ("kept.wav"), 48000.0, 4800, 0.3f, 4.0f).getFullPathName();

    KestrimonProcessor p (false);
    p.requestCornerSource (2, kept);
    ASSERT_TRUE (waitFor ([&] { return loadedFrom (p, 1 << 2, { kept }); }, hangGuardMs));
    // "lock3" locks the corner with index 2, so these parameter names count from one.
    p.getParameterState().getParameter ("lock3")->setValueNotifyingHost (1.0f);

    p.setSampleFolders ({ folder.child ("tones").getFullPathName() }, false);
    p.requestRandomSamples (0xff);
    // The mask leaves out bit 2, so only the seven unlocked corners must be filled from the tones.
    ASSERT_TRUE (waitFor ([&] { return loadedFrom (p, 0xff & ~(1 << 2), files); }, hangGuardMs));

    const auto corner2 = p.getCornerSource (2);
    EXPECT_EQ (corner2.path, kept);
    EXPECT_EQ (corner2.name, "kept");
    EXPECT_FALSE (corner2.loadPending);
}

// With no folders, a pick request loads nothing (the corner's request counter is unchanged) and
// sets the sentence asking for folders. With a folder holding only a text file, the request is
// consumed while the existing "no supported files" sentence stays.
TEST_F (SampleFolderRequests, PicksWithoutFilesAskForFolders)
{
    KestrimonProcessor p (false);
    p.setSampleFolders ({}, false);
    const auto before = p.getCornerSource (0).requestCounter;
    p.requestRandomSamples (1);
    ASSERT_TRUE (waitFor ([&] { return p.getSampleFolderState().scanMessage == "Select sample folders in Sound library first"; },
                          hangGuardMs));
    EXPECT_EQ (p.getCornerSource (0).requestCounter, before);

    // Another sentence already shown is kept.
    folder.writeBytes ("text/readme.txt", "");
    p.setSampleFolders ({ folder.child ("text").getFullPathName() }, false);
    p.requestRandomSamples (1);
    // A zero mask means the pending pick request has been consumed.
    ASSERT_TRUE (waitFor ([&] { return ! p.getSampleFolderState().scanning && Access::randomSampleMask (p) == 0; }, hangGuardMs));
    EXPECT_EQ (p.getCornerSource (0).requestCounter, before);
    EXPECT_EQ (p.getSampleFolderState().scanMessage, "No supported audio files in the selected folders");
}

// Without an installed expansion, the default list starts empty. After installation, a rescan
// lists only the expansion root and finds three files: the two drums and the pad reached through
// the linked folder. Deleting the expansion and rescanning empties the list again, while the
// defaults stay in use.
TEST_F (SampleFolderRequests, RescanFollowsANewlyInstalledExpansionAndItsLinkedFolders)
{
    KESTRIMON_REQUIRE_ISOLATED_EXPANSION();
    UserExpansionScope scope;

    KestrimonProcessor p (false);
    ASSERT_TRUE (p.isUsingDefaultSampleFolders());
    EXPECT_TRUE (p.getSampleFolders().empty());

    const auto expansion = UserExpansionScope::install (UserExpansionScope::music(), { "Factory Presets" },
                                                        { "Drums/kick.wav", "Drums/snare.flac" });
    folder.writeBytes ("store/pad.wav", "");
    folder.child ("store").createSymbolicLink (expansion.getChildFile ("Pads"), true);

    p.requestSampleRescan();
    ASSERT_TRUE (waitFor ([&] { return scanDone (p, 3); }, hangGuardMs));
    EXPECT_EQ (p.getSampleFolders(), std::vector<juce::String> { expansion.getFullPathName() });

    // Removed again: the rescan empties the list.
    expansion.deleteRecursively();
    p.requestSampleRescan();
    ASSERT_TRUE (waitFor ([&] { return p.getSampleFolders().empty() && scanDone (p, 0); }, hangGuardMs));
    EXPECT_TRUE (p.isUsingDefaultSampleFolders());
}

TEST_F (SampleFolderRequests, ChosenFoldersAreRememberedOrTheFailureIsReported)
{
    const auto chosen = folder.makeFolder ("chosen").getFullPathName();
    {
        // The processor is destroyed at the end of this block, before the store is read back
        // independently.
        KestrimonProcessor p (false);
        p.setSampleFolders ({ chosen }, true);
        ASSERT_TRUE (waitFor ([&] { return getSampleFoldersFile().existsAsFile(); }, hangGuardMs));
        EXPECT_FALSE (p.isUsingDefaultSampleFolders());
    }
    SampleFolderList stored;
    stored.load();
    EXPECT_TRUE (stored.selectionSet);
    EXPECT_EQ (stored.activeFolders, std::vector<juce::String> { chosen });

    // The store's folder is a regular file: nothing can be written, and the user is told.
    clean();
    // A regular file now stands where the store's folder should be, so no store can be written.
    getSampleFoldersFile().getParentDirectory().replaceWithText ("x");
    KestrimonProcessor p (false);
    p.setSampleFolders ({ chosen }, true);
    // The save happens asynchronously, so the status text is polled until it appears.
    ASSERT_TRUE (waitFor ([&] { return Access::statusText (p).isNotEmpty(); }, hangGuardMs));
    EXPECT_EQ (Access::statusText (p), "Could not remember the sample folders. Check folder permissions.");
    // The list is in force all the same, and its scan sentence is not replaced.
    ASSERT_TRUE (waitFor ([&] { return ! p.getSampleFolderState().scanning; }, hangGuardMs));
    EXPECT_EQ (p.getSampleFolders(), std::vector<juce::String> { chosen });
    EXPECT_EQ (p.getSampleFolderState().scanMessage, "No supported audio files in the selected folders");
    // Removes the file that stood in place of the store's folder.
    getSampleFoldersFile().getParentDirectory().deleteFile();
}
} // namespace
