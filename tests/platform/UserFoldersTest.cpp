/*
 * Checks how an XDG user-dirs file is parsed into one folder, and how the music, documents and
 * videos folders follow that file under the settings folder. The first test writes each case's
 * text to the same temporary file and compares readXdgUserFolder's optional result. An empty
 * optional means no valid assignment was found, and a default juce::File means the assignment
 * names home itself or a relative path. The second test runs only under an isolated HOME, and it
 * deletes and rewrites the real file there.
 */
#include "platform/UserFolders.h"

#include "support/TemporaryTestFolder.h"

#include <gtest/gtest.h>

using kestrimon::test::TemporaryTestFolder;

namespace
{
TEST (UserFolders, ReadsTheUserDirsFileAsTheShellWould)
{
    TemporaryTestFolder folder;
    const juce::File home ("/home/someone");
    // An empty optional means the name was never validly assigned, while the default juce::File on
    // the next line means it was assigned but gives no usable folder.
    const std::optional<juce::File> notAssigned;
    const std::optional<juce::File> disabled = juce::File();

    struct Case { const char* name; std::string text; std::optional<juce::File> music; };
    const Case cases[] = {
        { "HomeRelative", "XDG_MUSIC_DIR=\"$HOME/Musik\"\n", home.getChildFile ("Musik") },
        { "Absolute", "XDG_MUSIC_DIR=\"/data/music\"\n", juce::File ("/data/music") },
        { "DesktopFileWithComments",
          "# This file is written by xdg-user-dirs-update\n#XDG_MUSIC_DIR=\"/commented\"\n"
          "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/M\\\"usic \\\\ box\"\nXDG_DOCUMENTS_DIR=\"$HOME/Doc\"\n",
          home.getChildFile ("M\"usic \\ box") },
        { "LastAssignmentWins", "XDG_MUSIC_DIR=\"$HOME/one\"\nXDG_MUSIC_DIR=\"$HOME/two\"\n", home.getChildFile ("two") },
        { "CrLfAndSpacesAndTrailingComment", "  XDG_MUSIC_DIR=\"$HOME/Musique\"  # mine\r\n", home.getChildFile ("Musique") },
        { "HomeItselfIsDisabled", "XDG_MUSIC_DIR=\"$HOME/\"\n", disabled },
        { "RelativeIsNoFolder", "XDG_MUSIC_DIR=\"Music\"\n", disabled },
        { "UnquotedIsIgnored", "XDG_MUSIC_DIR=$HOME/Music\n", notAssigned },
        { "UnclosedQuoteIsIgnored", "XDG_MUSIC_DIR=\"$HOME/Music\n", notAssigned },
        { "OtherNameWithSamePrefix", "XDG_MUSIC_DIRS=\"/x\"\n", notAssigned },
        { "NotAssigned", "XDG_DOCUMENTS_DIR=\"$HOME/Doc\"\n", notAssigned },
        { "Empty", "", notAssigned },
        { "Oversized", "XDG_MUSIC_DIR=\"/data/music\"\n#" + std::string (70000, 'x') + "\n", notAssigned },
    };

    for (const auto& c : cases)
    {
        // The same file name is overwritten on each pass, so every case reads only its own text.
        const auto file = folder.writeBytes ("user-dirs.dirs", c.text);
        EXPECT_EQ (readXdgUserFolder (file, "XDG_MUSIC_DIR", home), c.music) << c.name;
    }

    // A file that does not exist reads the same as one without the assignment.
    EXPECT_EQ (readXdgUserFolder (folder.child ("missing"), "XDG_MUSIC_DIR", home), notAssigned);
}

TEST (UserFolders, MusicDocumentsAndVideosFollowTheUsersFile)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // The test deletes and rewrites user-dirs.dirs below the settings folder, so it runs only when
    // HOME carries the test home's marker name.
    if (! home.getFullPathName().contains ("kestrimon-test-home"))
        GTEST_SKIP() << "HOME is not an isolated test folder";

    const auto userDirs = getUserSettingsBaseFolder().getChildFile ("user-dirs.dirs");
    EXPECT_EQ (userDirs, home.getChildFile ("xdg-config/user-dirs.dirs")) << "the test main points XDG_CONFIG_HOME there";

    // With no file, each folder falls back to its English name directly below home.
    userDirs.deleteFile();
    EXPECT_EQ (getUserMusicFolder(), home.getChildFile ("Music"));
    EXPECT_EQ (getUserDocumentsFolder(), home.getChildFile ("Documents"));
    EXPECT_EQ (getUserVideosFolder(), home.getChildFile ("Videos"));

    // The xdg-config folder may not exist yet in a fresh test home.
    userDirs.getParentDirectory().createDirectory();
    userDirs.replaceWithText ("XDG_MUSIC_DIR=\"$HOME/Musik\"\nXDG_DOCUMENTS_DIR=\"$HOME/\"\nXDG_VIDEOS_DIR=\"/srv/clips\"\n");
    EXPECT_EQ (getUserMusicFolder(), home.getChildFile ("Musik"));
    // "$HOME/" alone yields a default juce::File, as in the HomeItselfIsDisabled parser case.
    EXPECT_EQ (getUserDocumentsFolder(), juce::File());
    EXPECT_EQ (getUserVideosFolder(), juce::File ("/srv/clips"));
    // Leaves no user-dirs file behind in the test home.
    userDirs.deleteFile();
}
} // namespace
