/*
 * Tests how take file names are built from a title and subtitle, how a free file is proposed in a
 * folder, and where the take folder lies. Each parameterized case puts a title and subtitle into
 * VideoTakeSettings and compares makeVideoFileName's result with an expected UTF-8 string.
 * nextFreeVideoFile is checked against files created in a temporary folder. videoTakeFolder is
 * checked by writing a user-dirs.dirs file under the user settings base folder, and only when HOME
 * is an isolated test folder.
 */
#include "platform/UserFolders.h"
#include "support/TemporaryTestFolder.h"
#include "video/VideoFileNames.h"

#include <gtest/gtest.h>

namespace video_file_names_test
{

using namespace kestrimon;

struct NameCase
{
    const char* label;
    juce::String title, subtitle;
    const char* expected;
};

// Lets gtest name a failing case by its label instead of dumping the struct's bytes.
void PrintTo (const NameCase& c, std::ostream* out) { *out << c.label; }

class VideoFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P (VideoFileName, IsALegalNameForEverySystem)
{
    const auto& c = GetParam();
    VideoTakeSettings settings;
    settings.title = c.title;
    settings.subtitle = c.subtitle;
    // The expected text is read as UTF-8, so the NonAsciiKept case compares characters rather than
    // bytes in some default encoding.
    EXPECT_EQ (makeVideoFileName (settings), juce::String (juce::CharPointer_UTF8 (c.expected)));
}

// Reserved device names gain a "Video " prefix, even with an extension. COM0, COM10 and names that
// only contain CON stay unchanged. Names that end up empty after trimming or stripping forbidden
// characters become "Untitled".
INSTANTIATE_TEST_SUITE_P (
    Titles, VideoFileName,
    ::testing::Values (
        NameCase { "TitleAndSubtitle", "Night Drive", "native take", "Night Drive - native take" },
        NameCase { "TrimmedParts", "  Night Drive ", "\tnative take  ", "Night Drive - native take" },
        NameCase { "SubtitleAlone", "", "native take", "native take" },
        NameCase { "TitleAlone", "Night Drive", "   ", "Night Drive" },
        NameCase { "BothEmpty", "", "", "Untitled" },
        NameCase { "OnlyForbiddenCharacters", "<>:\"/\\|?*", "", "Untitled" },
        NameCase { "ControlCharactersRemoved", juce::String ("Tape") + juce::String::charToString (7) + "Loop\x7f", "", "TapeLoop" },
        NameCase { "SlashesRemoved", "A/B\\C", "", "ABC" },
        NameCase { "TrailingDotsAndSpacesStripped", "Ending. . .", "", "Ending" },
        NameCase { "ReservedCon", "con", "", "Video con" },
        NameCase { "ReservedWithExtension", "nul.txt", "", "Video nul.txt" },
        NameCase { "ReservedCom1", "COM1", "", "Video COM1" },
        NameCase { "ReservedLpt9", "lpt9", "", "Video lpt9" },
        NameCase { "Com0IsNoDevice", "COM0", "", "COM0" },
        NameCase { "Com10IsNoDevice", "COM10", "", "COM10" },
        NameCase { "ConInsideAName", "Console", "", "Console" },
        NameCase { "NonAsciiKept", juce::CharPointer_UTF8 ("Fj\xc3\xa4rran"), "ljud", "Fj\xc3\xa4rran - ljud" },
        NameCase { "CutTo128", juce::String::repeatedString ("x", 150), "", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx" }),
    [] (const ::testing::TestParamInfo<NameCase>& p) { return std::string (p.param.label); });

// The counter takes the lowest free number. With "- 2" and "- 4" present, the answer is "- 3", not
// "- 5". The first duplicate is numbered 2.
TEST (NextFreeVideoFile, CountsUpPastTakesThatExist)
{
    kestrimon::test::TemporaryTestFolder folder;
    VideoTakeSettings settings;
    settings.title = "Night Drive";
    settings.subtitle = "native take";

    const auto first = nextFreeVideoFile (settings, folder.get());
    EXPECT_EQ (first, folder.child ("Night Drive - native take.mp4"));
    EXPECT_FALSE (first.exists()) << "proposing creates nothing";

    ASSERT_TRUE (first.create().wasOk());
    EXPECT_EQ (nextFreeVideoFile (settings, folder.get()), folder.child ("Night Drive - native take - 2.mp4"));

    ASSERT_TRUE (folder.child ("Night Drive - native take - 2.mp4").create().wasOk());
    ASSERT_TRUE (folder.child ("Night Drive - native take - 4.mp4").create().wasOk());
    EXPECT_EQ (nextFreeVideoFile (settings, folder.get()), folder.child ("Night Drive - native take - 3.mp4"));

    settings.title = settings.subtitle = {};
    EXPECT_EQ (nextFreeVideoFile (settings, folder.get()), folder.child ("Untitled.mp4"));
}

TEST (VideoTakeFolder, IsKestrimonInsideTheUsersVideos)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // The test deletes and rewrites user-dirs.dirs, so it would change a real user's settings if
    // it ran outside an isolated home.
    if (! home.getFullPathName().contains ("kestrimon-test-home"))
        GTEST_SKIP() << "HOME is not an isolated test folder";
    const auto userDirs = getUserSettingsBaseFolder().getChildFile ("user-dirs.dirs");
    userDirs.deleteFile();
    EXPECT_EQ (videoTakeFolder(), home.getChildFile ("Videos/Kestrimon"));

    userDirs.getParentDirectory().createDirectory();
    // $HOME in XDG_VIDEOS_DIR is expanded. A value of HOME itself puts Kestrimon directly in HOME
    // rather than in a Videos folder.
    userDirs.replaceWithText ("XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
    EXPECT_EQ (videoTakeFolder(), home.getChildFile ("Filme/Kestrimon"));
    userDirs.replaceWithText ("XDG_VIDEOS_DIR=\"$HOME\"\n");
    EXPECT_EQ (videoTakeFolder(), home.getChildFile ("Kestrimon")) << "a disabled Videos folder";
    userDirs.deleteFile();
}
} // namespace video_file_names_test
