/*
 * Tests the sample-folder walk, the expansion-link roots and the random pick of files for corners.
 * Each scan test builds a real folder tree on disk, runs a SampleScanState over a list of roots
 * until it reports finished, and then checks which files it found, how many roots were unavailable
 * and the sentence it reports at the end. The sliced test drives the same walk one file per call,
 * with stops now and then, and expects the same list as a single walk. The pick tests seed
 * juce::Random many times so that every rule holds whatever order the shuffle gives.
 */
#include "builder/SampleFolderScan.h"

#include "support/SampleTreeFixtures.h"
#include "support/TemporaryTestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using kestrimon::test::TemporaryTestFolder;
using Paths = std::vector<juce::String>;

namespace
{
/** Relative paths under `base`, sorted, for comparing sets of found files. */
std::vector<std::string> relativeSorted (const Paths& found, const juce::File& base)
{
    // Paths are made relative to the base and sorted, so a test compares which files were found
    // and not the order they were found in.
    std::vector<std::string> relative;
    for (const auto& path : found)
        relative.push_back (juce::File (path).getRelativePathFrom (base).toStdString());
    // std::string sorts by byte, so capitals come first: "B.WAV" and "Dup.wav" sort before "a.wav"
    // and "dup.WAV".
    std::sort (relative.begin(), relative.end());
    return relative;
}

SampleScanState::Progress scanToEnd (SampleScanState& scan)
{
    // With no stop check and no slice check, the tests expect one call to walk every root and
    // return finished.
    return scan.advance ({}, {});
}

/** A tree with everything the walk must handle:
      lib/a.wav, lib/B.WAV, lib/notes.txt, lib/.hidden.wav, lib/.cache/x.wav,
      lib/Dup.wav and lib/dup.WAV (two files: names differing in case), lib/sub/d.flac, lib/sub/deep/e.mp3,
      lib/sub/deep/f.Ogg, lib/sub/g.aif, lib/sub/h.aiff, lib/loop -> lib (a link loop),
      lib/outside -> elsewhere (a linked folder, not followed), elsewhere/o.wav. */
struct ScanTree
{
    ScanTree()
    {
        // The files are empty because the walk only looks at names and paths; writeBytes makes any
        // missing parent folders on the way.
        for (auto* f : { "lib/a.wav", "lib/B.WAV", "lib/notes.txt", "lib/.hidden.wav", "lib/.cache/x.wav", "lib/Dup.wav",
                         "lib/dup.WAV", "lib/sub/d.flac", "lib/sub/deep/e.mp3", "lib/sub/deep/f.Ogg", "lib/sub/g.aif",
                         "lib/sub/h.aiff", "elsewhere/o.wav" })
            folder.writeBytes (f, "");
        // lib/loop links back to lib itself, so a walk that followed links would never end.
        lib.createSymbolicLink (lib.getChildFile ("loop"), true);
        // lib/outside leads to elsewhere/o.wav, which must not appear among the found files.
        folder.child ("elsewhere").createSymbolicLink (lib.getChildFile ("outside"), true);
    }

    juce::String path (const char* relative) const { return folder.child (relative).getFullPathName(); }

    TemporaryTestFolder folder;
    juce::File lib { folder.child ("lib") };
};

// The expected walk of lib: notes.txt has no audio extension, the dot-named file and folder are
// skipped, and neither link is followed. Dup.wav and dup.WAV both stay, and extensions match in
// any case. The list is already in byte order, as relativeSorted produces it.
const std::vector<std::string> libFiles = { "B.WAV", "Dup.wav", "a.wav", "dup.WAV", "sub/d.flac", "sub/deep/e.mp3",
                                            "sub/deep/f.Ogg", "sub/g.aif", "sub/h.aiff" };

// ---------------------------------------------------------------------------------------------
TEST (SampleFolderScan, WalkSkipsHiddenAndLinksAndListsEachFileOnce)
{
    // Each test builds its own tree, and the temporary folder removes it when the test ends.
    ScanTree tree;
    // Overlapping roots (lib/sub inside lib, lib/sub/deep inside both) and a missing root.
    SampleScanState scan (7, { tree.path ("lib/sub"), tree.path ("missing"), tree.path ("lib"), tree.path ("lib/sub/deep") });

    // ASSERT stops the test here, because the later checks only make sense for a walk that
    // finished.
    ASSERT_EQ (scanToEnd (scan), SampleScanState::Progress::finished);
    // lib/sub and lib/sub/deep lie inside lib, yet each file appears once, so overlapping roots
    // must not add duplicates.
    EXPECT_EQ (relativeSorted (scan.found, tree.lib), libFiles);
    // Only "missing" counts. Roots that lie inside other roots are still available.
    EXPECT_EQ (scan.unavailableCount, 1);
    EXPECT_EQ (scan.completionMessage (true), "1 sample folder is unavailable");
    // requestCount holds the first constructor argument as given, so a caller can tell which
    // request a finished scan belongs to.
    EXPECT_EQ (scan.requestCount, 7);

    // Discovery order: everything under the first root comes first.
    EXPECT_TRUE (scan.found.front().startsWith (tree.path ("lib/sub/")));
}

// Checks the sentence for each outcome. A count of missing roots takes priority, "no audio files"
// is used only when some roots were given, and finding files or having no roots gives an empty
// sentence.
TEST (SampleFolderScan, CompletionSentences)
{
    TemporaryTestFolder folder;
    folder.writeBytes ("audio/a.wav", "");
    folder.writeBytes ("text/a.txt", "");
    const auto audio = folder.child ("audio").getFullPathName();
    const auto text = folder.child ("text").getFullPathName();
    // Each index gives a different path that is never created, so the three missing roots count as
    // three.
    const auto gone = [&] (int i) { return folder.child ("gone" + juce::String (i)).getFullPathName(); };

    struct Case { const char* name; Paths roots; juce::String message; };
    const Case cases[] = {
        { "FilesFound", { audio }, "" },
        { "NoFolders", {}, "" },
        { "NoAudioFiles", { text }, "No supported audio files in the selected folders" },
        { "OneMissing", { gone (1), text }, "1 sample folder is unavailable" },
        // Missing folders are reported even when the others yield files.
        { "ThreeOfFiveMissing", { gone (1), audio, gone (2), text, gone (3) }, "3 sample folders are unavailable" },
        { "MissingFileIsNotAFolder", { folder.child ("audio/a.wav").getFullPathName() }, "1 sample folder is unavailable" },
    };

    for (const auto& c : cases)
    {
        // The request number plays no part in the sentence, so each case uses 1.
        SampleScanState scan (1, c.roots);
        ASSERT_EQ (scanToEnd (scan), SampleScanState::Progress::finished) << c.name;
        // The argument says whether any roots were selected. This is what separates NoFolders
        // (empty) from NoAudioFiles.
        EXPECT_EQ (scan.completionMessage (! c.roots.empty()), c.message) << c.name;
    }
}

// A root with 10,000 audio files, plus a second root inside it and a missing root, is walked once
// in full and once one file per call. The second walk must give the same list in the same order.
TEST (SampleFolderScan, TenThousandFilesInSlicesGiveTheSameResultAsOneWalk)
{
    TemporaryTestFolder folder;
    const auto root = folder.child ("big");
    kestrimon::test::writeSampleTree (root, 100, 100);
    // folder3 lies inside root and is walked again as a root of its own, but its files must not be
    // listed twice. whole.found stays at 10,000.
    const Paths roots = { root.getFullPathName(), root.getChildFile ("folder3").getFullPathName(), folder.child ("nowhere").getFullPathName() };

    SampleScanState whole (1, roots);
    ASSERT_EQ (scanToEnd (whole), SampleScanState::Progress::finished);
    ASSERT_EQ (whole.found.size(), 10000u);
    EXPECT_EQ (whole.unavailableCount, 1);

    // One file per slice, with a newer-list check that stops the walk now and then: the walk
    // resumes exactly where it left off.
    SampleScanState sliced (1, roots);
    // slices counts paused returns and stops counts stopped returns. calls feeds the stop check.
    int slices = 0, stops = 0, calls = 0;
    for (auto progress = SampleScanState::Progress::paused; progress != SampleScanState::Progress::finished;)
    {
        // The first check stops the walk on every 997th call. The second check returns true after
        // each file, so every file walked ends a slice. The loop calls advance again after a stop,
        // and the walk must resume where it stopped.
        progress = sliced.advance ([&] { return ++calls % 997 == 0; }, [] { return true; });
        slices += progress == SampleScanState::Progress::paused ? 1 : 0;
        stops += progress == SampleScanState::Progress::stopped ? 1 : 0;
        // This guards against a walk that never finishes, since 20,000 is well above the expected
        // count.
        ASSERT_LT (slices, 20000) << "the walk must end";
    }
    // folder3's files are counted twice because they are walked twice, once under root and once as
    // their own root, even though each file is listed once.
    EXPECT_EQ (slices, 10100 + 101) << "one slice per file walked: audio, text, and folder3's files again";
    EXPECT_GT (stops, 0);
    // Equal vectors here means the same files in the same order, not only the same set.
    EXPECT_EQ (sliced.found, whole.found);
    EXPECT_EQ (sliced.unavailableCount, 1);
}

// Symbolic links inside the expansion folder that lead to folders are added as extra roots. Only
// Pads is expected: the dot-named link, the link whose target is missing and the link whose name
// differs only in case from a real subfolder are all left out. Real subfolders such as Drums are
// not added, because the expansion root already covers them.
TEST (SampleFolderScan, ExpansionLinkFoldersBecomeRoots)
{
    TemporaryTestFolder folder;
    const auto expansion = folder.makeFolder ("Kestrimon Expansion");
    folder.makeFolder ("Kestrimon Expansion/Drums");
    folder.makeFolder ("Kestrimon Expansion/Factory Presets");
    const auto pads = folder.makeFolder ("store/Pads");
    const auto presets = folder.makeFolder ("store/Presets");
    pads.createSymbolicLink (expansion.getChildFile ("Pads"), true);
    pads.createSymbolicLink (expansion.getChildFile (".HiddenPads"), true);
    presets.createSymbolicLink (expansion.getChildFile ("factory presets"), true);
    folder.child ("store/gone").createSymbolicLink (expansion.getChildFile ("Dangling"), true);
    folder.writeBytes ("store/Pads/pad.wav", "");

    Paths roots = { expansion.getFullPathName() };
    addExpansionLinkFolders (roots, expansion);
    // The existing root stays first and the link is appended by its own path inside the expansion
    // folder, not by its target's path.
    EXPECT_EQ (roots, (Paths { expansion.getFullPathName(), expansion.getChildFile ("Pads").getFullPathName() }));

    // The link is walked as a root of its own, so its files are found under the link's path.
    SampleScanState scan (1, roots);
    ASSERT_EQ (scanToEnd (scan), SampleScanState::Progress::finished);
    // The walk does not follow links inside a root, so pad.wav is found only because Pads became a
    // root of its own.
    EXPECT_EQ (scan.found, Paths { expansion.getChildFile ("Pads/pad.wav").getFullPathName() });
}

// ---------------------------------------------------------------------------------------------
std::vector<RandomSampleRequest> corners (int count, const juce::String& name = {})
{
    std::vector<RandomSampleRequest> requests;
    for (int c = 0; c < count; ++c)
        requests.push_back ({ c, name });
    return requests;
}

// Eight corners over five files: the first five picks use five different files, and the last three
// come from a refilled pool, so they differ from each other. Picks come back in request order. Two
// hundred seeds cover many shuffles.
TEST (RandomSamplePicks, EightCornersOverFiveFilesUseEveryFileBeforeRepeating)
{
    const Paths files = { "/s/a.wav", "/s/b.wav", "/s/c.wav", "/s/d.wav", "/s/e.wav" };

    for (int seed = 0; seed < 200; ++seed)
    {
        juce::Random random (seed);
        const auto picks = pickRandomSampleFiles (files, corners (8), random);
        ASSERT_EQ (picks.size(), 8u);

        std::set<juce::String> first, refill;
        for (size_t i = 0; i < picks.size(); ++i)
        {
            EXPECT_EQ (picks[i].first, (int) i);
            (i < 5 ? first : refill).insert (picks[i].second);
        }
        EXPECT_EQ (first.size(), 5u) << "seed " << seed;
        EXPECT_EQ (refill.size(), 3u) << "seed " << seed << ": the last three come from a fresh pool";
    }
}

// A request carries a name, and a file whose name contains it is skipped when another file is
// available.
TEST (RandomSamplePicks, TheFileACornerHoldsIsPassedOverWhenThereIsAnother)
{
    const Paths two = { "/s/Glass.wav", "/t/Metal.flac" };
    for (int seed = 0; seed < 100; ++seed)
    {
        juce::Random random (seed);
        const auto picks = pickRandomSampleFiles (two, { { 3, "Glass" } }, random);
        ASSERT_EQ (picks.size(), 1u);
        // With two files and the corner named "Glass", every seed must give the other file.
        EXPECT_EQ (picks[0], std::make_pair (3, juce::String ("/t/Metal.flac")));
    }

    // The only file, or a pool whose files all carry the name: the corner gets it again.
    juce::Random random (1);
    // When every file carries the name, the corner still gets a file instead of none.
    EXPECT_EQ (pickRandomSampleFiles ({ "/s/Glass.wav" }, { { 0, "Glass" } }, random)[0].second, "/s/Glass.wav");
    const auto same = pickRandomSampleFiles ({ "/s/Glass.wav", "/t/Glass.aif" }, { { 0, "Glass" } }, random);
    EXPECT_TRUE (same[0].second.contains ("Glass"));

    // The name is compared with case.
    bool pickedOtherCase = false;
    // The loop ends at the first seed that picks Glass.wav for a corner named "glass". Finding
    // such a seed shows the lower-case name did not rule that file out.
    for (int seed = 0; seed < 100 && ! pickedOtherCase; ++seed)
    {
        juce::Random r (seed);
        pickedOtherCase = pickRandomSampleFiles (two, { { 0, "glass" } }, r)[0].second == "/s/Glass.wav";
    }
    EXPECT_TRUE (pickedOtherCase);
}

TEST (RandomSamplePicks, NoFilesNoPicks)
{
    juce::Random random (1);
    // No files or no requests each give an empty result and not an error.
    EXPECT_TRUE (pickRandomSampleFiles ({}, corners (8), random).empty());
    EXPECT_TRUE (pickRandomSampleFiles ({ "/s/a.wav" }, {}, random).empty());
}
} // namespace
