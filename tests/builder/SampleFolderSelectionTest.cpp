/*
 * Tests how KestrimonProcessor decides its sample folders at start-up. An older single-folder text
 * file is taken over and written into the folder store, unless its contents fail the checks or the
 * store already holds a chosen selection. Each test removes the older file, the store file and the
 * ~/.config copy before and after it runs, so no run sees files left from another. The store is
 * written in the background, so tests wait for the file to appear before reading it with
 * SampleFolderList.
 */
#include "builder/SampleFolderList.h"
#include "core/KestrimonProcessor.h"
#include "platform/UserFolders.h"
#include "support/TestAudioFiles.h"

#include <gtest/gtest.h>

namespace sample_folder_selection_test
{
// All the paths are resolved through the same settings base folder as the code under test, so the
// test reads and writes where it does.
juce::File appData() { return getUserSettingsBaseFolder(); }
juce::File legacyFile() { return appData().getChildFile ("Kestrimon Tarnwell/ImpulseFolder.txt"); }
// The home ~/.config folder, found without the settings base folder, for the case where the two
// differ.
juce::File dotConfig() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config"); }

struct SampleFolderSelection : ::testing::Test
{
    void SetUp() override { clean(); }
    void TearDown() override { clean(); }

    static void clean()
    {
        legacyFile().deleteFile();
        getSampleFoldersFile().deleteFile();
        // The whole folder is removed because the takeover test creates the folder as well as the
        // file.
        dotConfig().getChildFile ("Kestrimon Tarnwell").deleteRecursively();
    }

    static void writeLegacy (const void* bytes, size_t size)
    {
        legacyFile().getParentDirectory().createDirectory();
        // An ASSERT inside a helper only returns from the helper; the calling test goes on.
        ASSERT_TRUE (legacyFile().replaceWithData (bytes, size));
    }

    // Writes the text without its terminating NUL.
    static void writeLegacy (const char* text) { writeLegacy (text, strlen (text)); }
};

TEST_F (SampleFolderSelection, TakesOverTheOlderSingleFolderAndRemembersIt)
{
    // Leading and trailing spaces and the newline are stripped from the path that is taken over.
    writeLegacy ("  /music/impulses \n");
    {
        KestrimonProcessor p (false);
        EXPECT_EQ (p.getSampleFolders(), std::vector<juce::String> { "/music/impulses" });
        EXPECT_FALSE (p.isUsingDefaultSampleFolders());

        // The builder writes the remembered folder to the store.
        EXPECT_TRUE (kestrimon::test::waitFor ([] { return getSampleFoldersFile().existsAsFile(); }));
    }
    // A new list loaded from the store after the processor is gone shows the folder was written to
    // disk, not only held in memory.
    SampleFolderList stored;
    stored.load();
    EXPECT_TRUE (stored.selectionSet);
    EXPECT_EQ (stored.activeFolders, std::vector<juce::String> { "/music/impulses" });
}

TEST_F (SampleFolderSelection, UntrustworthyOlderFilesAreIgnored)
{
    // A file of 65,537 bytes, one byte over 64 KiB.
    const std::string oversized (65537, 'a');
    // sizeof minus one drops the terminator but keeps the embedded NUL inside the path.
    const char withNul[] = "/music\0/x";
    // 0xC0 0x80 is an overlong UTF-8 encoding of NUL, which is not valid UTF-8.
    const unsigned char overlong[] = { '/', 'm', 0xC0, 0x80 };
    struct Case { const void* bytes; size_t size; };
    const Case cases[] = {
        { oversized.data(), oversized.size() },
        { withNul, sizeof withNul - 1 },
        { overlong, sizeof overlong },
        { "relative/folder", 15 },
        { "/music/with\ttab", 15 },
    };
    for (const auto& c : cases)
    {
        // SetUp only cleans once, so each case cleans before it writes.
        clean();
        writeLegacy (c.bytes, c.size);
        KestrimonProcessor p (false);
        EXPECT_TRUE (p.getSampleFolders().empty());
        // A rejected file must also leave the store unwritten, so nothing is remembered from it.
        EXPECT_FALSE (getSampleFoldersFile().existsAsFile());
    }
}

TEST_F (SampleFolderSelection, ChosenSelectionInTheStoreWins)
{
    {
        SampleFolderList list;
        // setFolders reports success with an empty string.
        ASSERT_TRUE (list.setFolders ({ "/library/rooms", "/library/plates" }).isEmpty());
    }
    writeLegacy ("/music/impulses");
    KestrimonProcessor p (false);
    // The store's selection is used as saved, and the older file is ignored.
    EXPECT_EQ (p.getSampleFolders(), (std::vector<juce::String> { "/library/rooms", "/library/plates" }));
}

// An earlier version wrote the file under ~/.config while $XDG_CONFIG_HOME pointed elsewhere
// (as it does in the test home): it is taken over from there, the selection is remembered under
// the variable, and the older file stays as it was.
TEST_F (SampleFolderSelection, TakesOverTheOlderFolderFromDotConfigWhenTheVariablePointsElsewhere)
{
    // This test only means something when the settings base folder is not ~/.config.
    ASSERT_NE (appData(), dotConfig());
    const auto older = dotConfig().getChildFile ("Kestrimon Tarnwell/ImpulseFolder.txt");
    ASSERT_TRUE (older.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (older.replaceWithText ("/music/impulses"));
    {
        KestrimonProcessor p (false);
        EXPECT_EQ (p.getSampleFolders(), std::vector<juce::String> { "/music/impulses" });
        EXPECT_TRUE (kestrimon::test::waitFor ([] { return getSampleFoldersFile().existsAsFile(); }));
    }
    // The takeover copies nothing into the settings base folder's older location.
    EXPECT_FALSE (legacyFile().exists());
    // The older file is read but not changed or deleted.
    EXPECT_EQ (older.loadFileAsString(), "/music/impulses");
    EXPECT_FALSE (dotConfig().getChildFile ("Kestrimon Halvane").exists());
}
} // namespace sample_folder_selection_test
