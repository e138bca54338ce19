/*
 * Tests the recent-sounds list kept in a JSON file and the processor that feeds it.
 * readRecentSounds parses an array of path strings. It keeps string entries only, drops repeats,
 * stops at eight, and gives an empty list for a missing, damaged or non-array file. addRecentSound
 * rewrites the file with the new path in front. The last test uses the user's real file from
 * getRecentSoundsFile, so it deletes that file before and after.
 */
#include "state/RecentSounds.h"

#include "core/KestrimonProcessor.h"
#include "support/TemporaryTestFolder.h"

#include <gtest/gtest.h>

using kestrimon::test::TemporaryTestFolder;

namespace
{
// Builds an expected list from string literals, so that each case can compare a std::vector of
// juce::String with EXPECT_EQ.
std::vector<juce::String> paths (std::initializer_list<const char*> list)
{
    std::vector<juce::String> out;
    for (auto* p : list)
        out.emplace_back (p);
    return out;
}

TEST (RecentSounds, ReadsAtMostEightDistinctPathsInOrder)
{
    TemporaryTestFolder folder;
    struct Case { const char* name; std::string json; std::vector<juce::String> expected; };
    // The number 5 is skipped without taking a place, so eleven entries give /a to /h. "/a" and
    // "/A" both stay because repeats are compared case-sensitively.
    const Case cases[] = {
        { "TenPathsAndANumber", "[\"/a\", 5, \"/b\", \"/c\", \"/d\", \"/e\", \"/f\", \"/g\", \"/h\", \"/i\", \"/j\"]",
          paths ({ "/a", "/b", "/c", "/d", "/e", "/f", "/g", "/h" }) },
        { "RepeatsSkippedCaseKept", "[\"/a\", \"/a\", \"/A\"]", paths ({ "/a", "/A" }) },
        { "NotAnArray", "{\"a\": \"/a\"}", {} },
        { "Damaged", "[\"/a\"", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (readRecentSounds (folder.writeBytes ("RecentSounds.json", c.json)), c.expected) << c.name;
    EXPECT_TRUE (readRecentSounds (folder.child ("missing.json")).empty());
}

TEST (RecentSounds, AddingPutsTheFileFirstWithoutDuplicatesAndKeepsEight)
{
    TemporaryTestFolder folder;
    // The parent folder does not exist yet. The child count at the end checks that writing creates
    // it and leaves only the JSON file inside.
    const auto file = folder.child ("Kestrimon Tarnwell/RecentSounds.json"); // the folder is created
    // Nine adds push /presets/0 out: the newest path is first and eight are kept.
    for (int i = 0; i < 9; ++i)
        addRecentSound (file, "/presets/" + juce::String (i) + ".ktpreset");
    EXPECT_EQ (readRecentSounds (file), paths ({ "/presets/8.ktpreset", "/presets/7.ktpreset", "/presets/6.ktpreset",
                                                 "/presets/5.ktpreset", "/presets/4.ktpreset", "/presets/3.ktpreset",
                                                 "/presets/2.ktpreset", "/presets/1.ktpreset" }));

    // Adding a path already listed moves it to the front instead of adding a copy, and the list
    // stays at eight.
    addRecentSound (file, "/presets/4.ktpreset");
    const auto list = readRecentSounds (file);
    ASSERT_EQ (list.size(), 8u);
    EXPECT_EQ (list[0], "/presets/4.ktpreset");
    EXPECT_EQ (std::count (list.begin(), list.end(), "/presets/4.ktpreset"), 1);
    EXPECT_EQ (list[1], "/presets/8.ktpreset");

    const auto text = kestrimon::test::readAllBytes (file);
    // The written file uses CRLF line breaks.
    EXPECT_NE (text.find ("\r\n"), std::string::npos);
    EXPECT_EQ (folder.child ("Kestrimon Tarnwell").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

// The processor records the active file and lists it first in the user's RecentSounds.json.
TEST (RecentSounds, SettingTheActivePresetListsItFirst)
{
    getRecentSoundsFile().deleteFile();
    KestrimonProcessor p (false);
    TemporaryTestFolder folder;
    const auto first = folder.writeBytes ("First.ktpreset", "x");
    const auto second = folder.writeBytes ("Second.ktsound", "x");

    p.setActivePresetFile (first, "f1");
    p.setActivePresetFile (second, "f2");
    EXPECT_EQ (p.getActivePresetFile(), second.getFullPathName());
    EXPECT_EQ (p.getRecentSounds(), (std::vector<juce::String> { second.getFullPathName(), first.getFullPathName() }));
    getRecentSoundsFile().deleteFile();
}
} // namespace
