/*
 * Tests the sound library's helpers against a live processor. It covers how a Save As proposal is
 * built from the active preset path, how a chosen name gains a preset extension, and how a load
 * refuses some files and queues a preset to reveal. It also covers how chosen sample folders are
 * checked and stored, and how the preset bank panel scans a folder tree and reports a failed load
 * while audio keeps running. Loads run as a background file job and the stored folder list is
 * written by the builder thread, so several tests poll with waitUntil before checking. The sample
 * folder tests delete the shared store before starting, and again only after the processor is
 * destroyed.
 */
#include "EditorTestSupport.h"

#include "builder/SampleFolderList.h"
#include "core/KestrimonProcessor.h"
#include "support/TemporaryTestFolder.h"
#include "ui/panels/SoundLibrary.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

namespace sound_library_test
{
using namespace kestrimon::test;

// One row of the Save As table: the active preset path, the file name expected inside the target
// folder, and the expected pattern string.
struct ProposalCase
{
    const char* active;
    const char* file;
    const char* patterns;
};

class SaveAsProposal : public ::testing::TestWithParam<ProposalCase> {};

TEST_P (SaveAsProposal, NamesTheActivePresetWithItsKind)
{
    const auto c = GetParam();
    const juce::File folder ("/banks/User");
    const auto proposal = proposeSaveAs (folder, c.active);
    // The active path's own folder is dropped: "/b/Night Hall.ktsound" is proposed inside
    // /banks/User.
    EXPECT_EQ (proposal.file, folder.getChildFile (c.file)) << c.active;
    EXPECT_EQ (proposal.patterns, c.patterns) << c.active;
}

INSTANTIATE_TEST_SUITE_P (
    ActivePresets, SaveAsProposal,
    ::testing::Values (ProposalCase { "", "Untitled.ktpreset", "*.ktpreset;*.ktsound" },
                       ProposalCase { "/b/Night Hall.ktsound", "Night Hall.ktsound", "*.ktsound;*.ktpreset" },
                       ProposalCase { "/b/Room.KTSOUND", "Room.ktsound", "*.ktsound;*.ktpreset" },
                       ProposalCase { "/b/Day.ktpreset", "Day.ktpreset", "*.ktpreset;*.ktsound" },
                       ProposalCase { "/b/Capture.Freeze.ktevolve", "Capture.Freeze.ktpreset", "*.ktpreset;*.ktsound" },
                       ProposalCase { "relative.ktsound", "Untitled.ktpreset", "*.ktpreset;*.ktsound" }));

// Only a recognised preset extension, in any case, counts as present. "Hall.v2" gets ".ktsound"
// appended rather than having ".v2" replaced. A name already ending in ".ktpreset" or ".KTSOUND"
// is kept even when the other extension is proposed.
TEST (SaveAsChoice, ANameWithoutAPresetExtensionGetsTheProposedOneAppended)
{
    const juce::File folder ("/banks/User");
    EXPECT_EQ (withPresetExtension (folder.getChildFile ("Night Hall"), ".ktpreset"), folder.getChildFile ("Night Hall.ktpreset"));
    EXPECT_EQ (withPresetExtension (folder.getChildFile ("Hall.v2"), ".ktsound"), folder.getChildFile ("Hall.v2.ktsound"));
    EXPECT_EQ (withPresetExtension (folder.getChildFile ("Hall.KTSOUND"), ".ktpreset"), folder.getChildFile ("Hall.KTSOUND"));
    EXPECT_EQ (withPresetExtension (folder.getChildFile ("x.ktpreset"), ".ktsound"), folder.getChildFile ("x.ktpreset"));
}

//==============================================================================
TEST (LoadPresetOrSound, ARhythmRecipeIsRefusedWithItsSentenceAndNoJob)
{
    KestrimonProcessor processor { false };
    NavigationHolder holder;
    TemporaryTestFolder folder;
    // The refusal is decided without a file job starting, and nothing is queued for reveal, even
    // though the extension is in capitals and the file has content.
    const auto recipe = folder.writeBytes ("Old Groove.KTSCHOOL", "KTEBUF0...");
    loadPresetOrSoundFile (holder, processor, recipe, true);
    EXPECT_EQ (processor.getStatusMessage(),
               "Rhythm recipes belong to the prior Tarnwell version. Load a portable sound, settings preset or Freeze capture.");
    EXPECT_FALSE (processor.isFileJobBusy());
    EXPECT_TRUE (holder.navigation->pendingRevealFile.isEmpty());
}

TEST (LoadPresetOrSound, ARememberedPresetWaitsToBeRevealedAndABadOneEndsWithTheReadersSentence)
{
    KestrimonProcessor processor { false };
    NavigationHolder holder;
    TemporaryTestFolder folder;
    // A preset holding only a few header bytes: the load starts a job and queues the path for
    // reveal before the reader has failed.
    const auto truncated = folder.writeBytes ("Cut.ktpreset", "KTEBUF0");
    loadPresetOrSoundFile (holder, processor, truncated, true);
    EXPECT_EQ (holder.navigation->pendingRevealFile, truncated.getFullPathName());
    EXPECT_TRUE (processor.isFileJobBusy());

    // A second request while the job runs is dropped.
    const auto other = folder.writeBytes ("Other.ktpreset", "");
    // The first job is still busy, so this request is dropped and the pending reveal keeps naming
    // the first file.
    loadPresetOrSoundFile (holder, processor, other, true);
    EXPECT_EQ (holder.navigation->pendingRevealFile, truncated.getFullPathName());

    // Once the job ends, the reader's error becomes the status message and no preset becomes
    // active.
    ASSERT_TRUE (waitUntil ([&] { return ! processor.isFileJobBusy(); }));
    EXPECT_EQ (processor.getStatusMessage(), "Invalid, truncated or oversized Evolve buffer file");
    EXPECT_TRUE (processor.getActivePresetFile().isEmpty());

    // Clearing the pending reveal lets the next check see only what the Evolve buffer load does.
    holder.navigation->pendingRevealFile = {};
    loadPresetOrSoundFile (holder, processor, folder.writeBytes ("Capture.ktevolve", ""), true);
    EXPECT_TRUE (holder.navigation->pendingRevealFile.isEmpty()) << "an Evolve buffer is not a preset to reveal";
    // Waiting here lets the job end before the processor and the temporary folder are destroyed at
    // scope end.
    ASSERT_TRUE (waitUntil ([&] { return ! processor.isFileJobBusy(); }));
}

//==============================================================================
TEST (AddChosenSampleFolders, ANonExistentFolderIsRefusedAndLeavesTheFileAlone)
{
    // The store is a file shared between runs, so deleting it makes the test start with no
    // remembered folders.
    const auto store = getSampleFoldersFile();
    store.deleteFile();
    auto owner = std::make_unique<KestrimonProcessor> (false);
    auto& processor = *owner;
    TemporaryTestFolder folder;
    const auto existing = folder.makeFolder ("Samples A");
    // One existing folder is stored, so "before" is a non-empty snapshot to compare against.
    addChosenSampleFolders (processor, { existing });
    const auto before = readAllBytes (store);
    ASSERT_NE (before, "");

    // The batch is refused as a whole: the existing "Samples B" is not stored either, so the
    // store's bytes stay identical.
    addChosenSampleFolders (processor, { folder.makeFolder ("Samples B"), folder.child ("Missing") });
    EXPECT_EQ (processor.getStatusMessage(), "That sample folder is unavailable. Choose an existing folder.");
    EXPECT_EQ (readAllBytes (store), before);
    owner.reset(); // its builder remembers the selection too: gone before the file goes
    store.deleteFile();
}

TEST (AddChosenSampleFolders, RemembersTheFoldersAndAddsThemToTheSelection)
{
    const auto store = getSampleFoldersFile();
    store.deleteFile();
    auto owner = std::make_unique<KestrimonProcessor> (false);
    auto& processor = *owner;
    TemporaryTestFolder folder;
    const auto a = folder.makeFolder ("A"), b = folder.makeFolder ("B");
    // Order follows first addition and duplicates are skipped: {a}, then {b, a}, gives [a, b]. An
    // empty batch changes nothing.
    addChosenSampleFolders (processor, { a });
    addChosenSampleFolders (processor, { b, a });
    addChosenSampleFolders (processor, {});

    const auto selection = processor.getSampleFolderState().folders;
    EXPECT_EQ (selection, (std::vector<juce::String> { a.getFullPathName(), b.getFullPathName() }));
    // The builder thread writes the remembered selection: wait for it.
    SampleFolderList stored;
    // Each poll reloads the file until the builder's write appears; both the active list and the
    // full list must equal the selection.
    EXPECT_TRUE (waitUntil ([&] { stored.load(); return stored.activeFolders == selection; }))
        << stored.activeFolders.size() << " active folders stored";
    EXPECT_EQ (stored.folders, selection);
    owner.reset();
    store.deleteFile();
}

//==============================================================================
TEST (BadBank, ListsOnlyRegularPresetFilesAndABadLoadEndsWithTheReadersSentenceWhileAudioPlays)
{
    // Twenty subfolders of 100 presets each, less two in Sub 0 that are replaced by a truncated
    // .ktpreset and an empty .ktsound, give exactly 2000 regular files. The hidden files, the
    // hidden subfolder, a symlink and a FIFO must all add nothing.
    TemporaryTestFolder folder;
    const auto bank = folder.makeFolder ("Bank");
    for (int f = 0; f < 20; ++f)
        for (int i = 0; i < 100; ++i)
            if (! (f == 0 && i < 2))
                folder.writeBytes ("Bank/Sub " + juce::String (f) + "/Preset " + juce::String (i) + ".ktpreset", "x");
    folder.writeBytes ("Bank/Sub 0/Truncated.ktpreset", "KTEBUF06\x01\x02");
    folder.writeBytes ("Bank/Sub 0/Empty.ktsound", "");
    for (int i = 0; i < 50; ++i)
        folder.writeBytes ("Bank/Sub 1/.hidden " + juce::String (i) + ".ktpreset", "x");
    folder.writeBytes ("Bank/.Hidden Bank/Inside.ktpreset", "x");
    // A symlink from Sub 2 back to the bank forms a directory loop, and x.ktpreset is made a FIFO
    // rather than a regular file.
    ASSERT_EQ (::symlink (bank.getFullPathName().toRawUTF8(), bank.getChildFile ("Sub 2/loop").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::mkfifo (bank.getChildFile ("x.ktpreset").getFullPathName().toRawUTF8(), 0644), 0);

    KestrimonProcessor processor { false };
    // The processor is prepared so processBlock can run while the loads are in progress.
    processor.prepareToPlay (48000.0, 480);
    NavigationHolder holder;
    SoundLibraryCallbacks callbacks;
    // The panel's load goes through the same helper as the other tests, so it reaches the
    // processor's file job.
    callbacks.loadPreset = [&] (const juce::File& f) { loadPresetOrSoundFile (holder, processor, f, false); };
    callbacks.isFileJobBusy = [&] { return processor.isFileJobBusy(); };
    callbacks.getStatusMessage = [&] { return processor.getStatusMessage(); };
    PresetBankPanel panel (PresetBankList (folder.child ("PresetBanks.xml"), bank.getFullPathName(), juce::File()), callbacks, false,
                           nullptr, false);
    // The scan runs in the background; entries are read only after it stops.
    ASSERT_TRUE (waitUntil ([&] { return ! panel.isScanning(); }));
    EXPECT_EQ (panel.getEntries().size(), 2000u);
    for (const auto& e : panel.getEntries())
        ASSERT_FALSE (e.relativePath.contains ("hidden") || e.relativePath.contains ("Hidden") || e.relativePath.contains ("loop")
                      || e.relativePath == "x.ktpreset")
            << e.relativePath;

    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    int64_t blocks = 0;
    // Each poll renders one 480-sample block with an impulse in its first sample and counts it.
    // The poll succeeds only when the condition holds and channel 0's magnitude is finite, so
    // audio keeps running during the load.
    const auto playUntil = [&] (const std::function<bool()>& done) {
        return waitUntil ([&] {
            buffer.clear();
            buffer.setSample (0, 0, 0.5f);
            processor.processBlock (buffer, midi);
            ++blocks;
            return done() && std::isfinite (buffer.getMagnitude (0, 480));
        });
    };
    for (const auto* name : { "Truncated", "Empty" })
    {
        const auto& entries = panel.getEntries();
        const auto index = std::find_if (entries.begin(), entries.end(), [&] (const auto& e) { return e.name == name; }) - entries.begin();
        // The entry's index is looked up in getVisibleRows rather than assumed to be its row.
        const auto row = std::find (panel.getVisibleRows().begin(), panel.getVisibleRows().end(), (size_t) index) - panel.getVisibleRows().begin();
        panel.presetList.selectRow ((int) row);
        // An empty status before the load lets a non-empty one mark that this load has finished.
        processor.setStatusMessage ({});
        panel.loadSelected();
        const auto before = blocks;
        // The builder may finish so short a job at once: the sentence tells that it ran.
        ASSERT_TRUE (playUntil ([&] { return ! processor.isFileJobBusy() && processor.getStatusMessage().isNotEmpty(); })) << name;
        // At least one block was processed while the job ran.
        EXPECT_GT (blocks, before);
        EXPECT_EQ (processor.getStatusMessage(), "Invalid, truncated or oversized Evolve buffer file") << name;
        EXPECT_EQ (panel.statusText().first, "Invalid, truncated or oversized Evolve buffer file");
    }
    // Neither bad file became the active preset.
    EXPECT_TRUE (processor.getActivePresetFile().isEmpty());
    processor.releaseResources();
}
} // namespace sound_library_test
