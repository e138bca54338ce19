#include "builder/SampleFolderList.h"
#include "core/KestrimonProcessor.h"
#include "platform/UserFolders.h"
#include "support/TestAudioFiles.h"

#include <gtest/gtest.h>

namespace
{
juce::File appData() { return getUserSettingsBaseFolder(); }
juce::File legacyFile() { return appData().getChildFile ("Kestrimon Tarnwell/ImpulseFolder.txt"); }

struct SampleFolderSelection : ::testing::Test
{
    void SetUp() override { clean(); }
    void TearDown() override { clean(); }

    static void clean()
    {
        legacyFile().deleteFile();
        getSampleFoldersFile().deleteFile();
    }

    static void writeLegacy (const void* bytes, size_t size)
    {
        legacyFile().getParentDirectory().createDirectory();
        ASSERT_TRUE (legacyFile().replaceWithData (bytes, size));
    }

    static void writeLegacy (const char* text) { writeLegacy (text, strlen (text)); }
};
} // namespace

TEST_F (SampleFolderSelection, TakesOverTheOlderSingleFolderAndRemembersIt)
{
    writeLegacy ("  /music/impulses \n");
    {
        KestrimonProcessor p (false);
        EXPECT_EQ (p.getSampleFolders(), std::vector<juce::String> { "/music/impulses" });
        EXPECT_FALSE (p.isUsingDefaultSampleFolders());

        // The builder writes the remembered folder to the store.
        EXPECT_TRUE (kestrimon::test::waitFor ([] { return getSampleFoldersFile().existsAsFile(); }));
    }
    SampleFolderList stored;
    stored.load();
    EXPECT_TRUE (stored.selectionSet);
    EXPECT_EQ (stored.activeFolders, std::vector<juce::String> { "/music/impulses" });
}

TEST_F (SampleFolderSelection, UntrustworthyOlderFilesAreIgnored)
{
    const std::string oversized (65537, 'a');
    const char withNul[] = "/music\0/x";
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
        clean();
        writeLegacy (c.bytes, c.size);
        KestrimonProcessor p (false);
        EXPECT_TRUE (p.getSampleFolders().empty());
        EXPECT_FALSE (getSampleFoldersFile().existsAsFile());
    }
}

TEST_F (SampleFolderSelection, ChosenSelectionInTheStoreWins)
{
    {
        SampleFolderList list;
        ASSERT_TRUE (list.setFolders ({ "/library/rooms", "/library/plates" }).isEmpty());
    }
    writeLegacy ("/music/impulses");
    KestrimonProcessor p (false);
    EXPECT_EQ (p.getSampleFolders(), (std::vector<juce::String> { "/library/rooms", "/library/plates" }));
}
