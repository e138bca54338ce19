#include "ChooserScript.h"
#include "EditorTestSupport.h"

#include "builder/SampleFolderList.h"
#include "core/KestrimonProcessor.h"
#include "support/TemporaryTestFolder.h"
#include "ui/panels/SoundLibrary.h"

#include <gtest/gtest.h>

using namespace kestrimon::test;

namespace
{
struct ProposalCase
{
    const char* active;
    const char* file;
    const char* patterns;
};

class SaveAsProposal : public ::testing::TestWithParam<ProposalCase> {};
} // namespace

TEST_P (SaveAsProposal, NamesTheActivePresetWithItsKind)
{
    const auto c = GetParam();
    const juce::File folder ("/banks/User");
    const auto proposal = proposeSaveAs (folder, c.active);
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
    const auto truncated = folder.writeBytes ("Cut.ktpreset", "KTEBUF0");
    loadPresetOrSoundFile (holder, processor, truncated, true);
    EXPECT_EQ (holder.navigation->pendingRevealFile, truncated.getFullPathName());
    EXPECT_TRUE (processor.isFileJobBusy());

    // A second request while the job runs is dropped.
    const auto other = folder.writeBytes ("Other.ktpreset", "");
    loadPresetOrSoundFile (holder, processor, other, true);
    EXPECT_EQ (holder.navigation->pendingRevealFile, truncated.getFullPathName());

    ASSERT_TRUE (waitUntil ([&] { return ! processor.isFileJobBusy(); }));
    EXPECT_EQ (processor.getStatusMessage(), "Invalid, truncated or oversized Evolve buffer file");
    EXPECT_TRUE (processor.getActivePresetFile().isEmpty());

    holder.navigation->pendingRevealFile = {};
    loadPresetOrSoundFile (holder, processor, folder.writeBytes ("Capture.ktevolve", ""), true);
    EXPECT_TRUE (holder.navigation->pendingRevealFile.isEmpty()) << "an Evolve buffer is not a preset to reveal";
    ASSERT_TRUE (waitUntil ([&] { return ! processor.isFileJobBusy(); }));
}

//==============================================================================
TEST (AddChosenSampleFolders, ANonExistentFolderIsRefusedAndLeavesTheFileAlone)
{
    KestrimonProcessor processor { false };
    TemporaryTestFolder folder;
    const auto existing = folder.makeFolder ("Samples A");
    const auto store = getSampleFoldersFile();
    store.deleteFile();
    addChosenSampleFolders (processor, { existing });
    const auto before = readAllBytes (store);
    ASSERT_NE (before, "");

    addChosenSampleFolders (processor, { folder.makeFolder ("Samples B"), folder.child ("Missing") });
    EXPECT_EQ (processor.getStatusMessage(), "That sample folder is unavailable. Choose an existing folder.");
    EXPECT_EQ (readAllBytes (store), before);
    store.deleteFile();
}

TEST (AddChosenSampleFolders, RemembersTheFoldersAndAddsThemToTheSelection)
{
    KestrimonProcessor processor { false };
    TemporaryTestFolder folder;
    const auto a = folder.makeFolder ("A"), b = folder.makeFolder ("B");
    const auto store = getSampleFoldersFile();
    store.deleteFile();
    addChosenSampleFolders (processor, { a });
    addChosenSampleFolders (processor, { b, a });
    addChosenSampleFolders (processor, {});

    const auto selection = processor.getSampleFolderState().folders;
    EXPECT_EQ (selection, (std::vector<juce::String> { a.getFullPathName(), b.getFullPathName() }));
    SampleFolderList stored;
    stored.load();
    EXPECT_EQ (stored.folders, selection);
    EXPECT_EQ (stored.activeFolders, selection);
    store.deleteFile();
}
