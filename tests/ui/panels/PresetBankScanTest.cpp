/*
 * Tests the folder scan behind the preset banks, the natural ordering it sorts by and the search
 * match on a single entry. scan() wraps scanPresetFolder with a cancel check that never fires, and
 * relativePaths reduces a result to its ordered relative paths. The scans run on temporary folders
 * of one-byte files, with symlinks, a FIFO and hidden entries to check which files count.
 * Descriptions come from each folder's own JSON file, from a bank index, and from a settings file
 * for factory presets.
 */
#include "platform/UserFolders.h"
#include "support/TemporaryTestFolder.h"
#include "ui/panels/PresetBankScan.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace preset_bank_scan_test
{
using kestrimon::test::TemporaryTestFolder;

namespace
{
std::vector<std::string> relativePaths (const PresetBankScanResult& r)
{
    std::vector<std::string> out;
    for (const auto& e : r.entries)
        out.push_back (e.relativePath.toStdString());
    return out;
}

PresetBankScanResult scan (const juce::File& folder, const juce::File& factoryRoot = {})
{
    // The cancel check always answers no, so the walk runs to the end.
    return scanPresetFolder (folder, [] { return false; }, factoryRoot);
}

const juce::File factoryDescriptionsFile()
{
    return getUserSettingsBaseFolder().getChildFile ("Kestrimon Halvane/FactoryPresetDescriptions.json");
}
} // namespace

//==============================================================================
struct NaturalOrderCase
{
    const char* first;
    const char* second;
};

class NaturalOrder : public ::testing::TestWithParam<NaturalOrderCase> {};

TEST_P (NaturalOrder, PutsTheFirstBeforeTheSecond)
{
    const auto c = GetParam();
    // Checks both directions, so each pair must order the same way whichever side it is on.
    EXPECT_LT (compareNaturally (c.first, c.second), 0) << c.first << " / " << c.second;
    EXPECT_GT (compareNaturally (c.second, c.first), 0) << c.second << " / " << c.first;
}

// Digit runs compare by value (x2 before x10, v1.9 before v1.10); an equal value with fewer digits
// comes first (x2 before x02); a prefix comes first; "/" sorts before "2"; the 20- and 21-digit
// runs exceed 64 bits, so they must be compared without converting them to integers.
INSTANTIATE_TEST_SUITE_P (Pairs, NaturalOrder,
                          ::testing::Values (NaturalOrderCase { "x2.ktpreset", "x10.ktpreset" }, NaturalOrderCase { "a.ktpreset", "B.ktpreset" },
                                             NaturalOrderCase { "B.ktpreset", "c.ktpreset" }, NaturalOrderCase { "Hall 9/z", "Hall 10/a" },
                                             NaturalOrderCase { "x2", "x02" }, NaturalOrderCase { "x", "x1" },
                                             NaturalOrderCase { "dir/b", "dir2/a" }, NaturalOrderCase { "v1.9", "v1.10" },
                                             NaturalOrderCase { "r99999999999999999999", "r100000000000000000000" }));

TEST (NaturalOrder, IgnoresCase)
{
    // Case alone never separates two names; the result is 0, not an ordering.
    EXPECT_EQ (compareNaturally ("Night Hall.ktpreset", "NIGHT hall.KTPRESET"), 0);
}

//==============================================================================
TEST (PresetBankScan, ListsRegularPresetFilesOnlyInNaturalCaselessOrder)
{
    TemporaryTestFolder bank;
    // Only regular files named .ktpreset or .ktsound, in any case, count; hidden files, hidden
    // folders and other extensions do not.
    for (const auto* name : { "x10.ktpreset", "x2.ktpreset", "B.ktsound", "a.KTPRESET", "Sub/inner.ktpreset", "Sub/Deeper/c1.ktpreset",
                              ".hidden.ktpreset", ".Hidden Folder/in.ktpreset", "notes.txt", "x.ktpreset.bak", "impulse.wav" })
        bank.writeBytes (name, "x");
    bank.makeFolder ("folder.ktpreset");
    // Lives in a sibling of the bank, so the symlink below points outside it; the test removes
    // that sibling at the end.
    const auto outside = bank.writeBytes ("../" + bank.get().getFileName() + "-outside/linked.ktpreset", "x");
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), bank.child ("link.ktpreset").getFullPathName().toRawUTF8()), 0);
    // A link from Sub back to the bank itself; the expected list has no repeated entries, so the
    // link is not followed.
    ASSERT_EQ (::symlink (bank.get().getFullPathName().toRawUTF8(), bank.child ("Sub/loop").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::mkfifo (bank.child ("fifo.ktpreset").getFullPathName().toRawUTF8(), 0644), 0);

    const auto result = scan (bank.get());
    EXPECT_TRUE (result.folderExists);
    // Caseless order puts a before B and Deeper before inner; natural order puts x2 before x10.
    EXPECT_EQ (relativePaths (result), (std::vector<std::string> { "a.KTPRESET", "B.ktsound", "Sub/Deeper/c1.ktpreset", "Sub/inner.ktpreset",
                                                                   "x2.ktpreset", "x10.ktpreset" }));
    ASSERT_EQ (result.entries.size(), 6u);
    // name drops the folder and the extension, while file keeps the full path.
    EXPECT_EQ (result.entries[2].name, "c1");
    EXPECT_EQ (result.entries[2].file, bank.child ("Sub/Deeper/c1.ktpreset").getFullPathName());
    outside.getParentDirectory().deleteRecursively();
}

TEST (PresetBankScan, AMissingFolderOrACancelGivesNothing)
{
    TemporaryTestFolder bank;
    bank.writeBytes ("a.ktpreset", "x");
    const auto missing = scan (bank.child ("missing"));
    EXPECT_FALSE (missing.folderExists);
    EXPECT_TRUE (missing.entries.empty());

    // A path to a plain file counts as a missing folder.
    const auto fileAsBank = scan (bank.child ("a.ktpreset"));
    EXPECT_FALSE (fileAsBank.folderExists);

    const auto cancelled = scanPresetFolder (bank.get(), [] { return true; });
    EXPECT_FALSE (cancelled.folderExists);
    EXPECT_TRUE (cancelled.entries.empty());

    // Cancelled after the walk began: still nothing.
    int polls = 0;
    // The first poll answers no and every later one yes, so the walk starts and then stops; the
    // partial results are discarded.
    const auto late = scanPresetFolder (bank.get(), [&] { return ++polls > 1; });
    EXPECT_FALSE (late.folderExists);
    EXPECT_TRUE (late.entries.empty());
}

TEST (PresetBankScan, DescriptionsComeFromTheFolderThenItsBankIndex)
{
    TemporaryTestFolder bank;
    for (const auto* name : { "Own.ktpreset", "Indexed.ktpreset", "Plain.ktpreset", "Sub/Deep.ktpreset", "Broken/Listed.ktpreset" })
        bank.writeBytes (name, "x");
    // Keys name files exactly: "own.KTPRESET" would be another preset's.
    bank.writeBytes ("preset-descriptions.json", R"({"own.KTPRESET": "Another file's words", "Own.ktpreset": "My own words"})");
    bank.writeBytes ("factory-bank.json", R"({"presets": [
        {"file": "Indexed.ktpreset", "category": "Halls", "description": "From the index"},
        {"file": "Own.ktpreset", "category": "Rooms", "description": "Index text"},
        {"file": "Sub/Deep.ktpreset", "category": "Deep", "description": "Deep by relative path"}]})");
    // A value that is not a string makes this folder's file give no descriptions.
    bank.writeBytes ("Broken/preset-descriptions.json", R"({"Listed.ktpreset": 3})");

    const auto result = scan (bank.get());
    ASSERT_EQ (relativePaths (result), (std::vector<std::string> { "Broken/Listed.ktpreset", "Indexed.ktpreset", "Own.ktpreset",
                                                                   "Plain.ktpreset", "Sub/Deep.ktpreset" }));
    const auto& e = result.entries;
    EXPECT_EQ (e[0].description, "") << "a malformed description file gives no description; the preset is listed";
    EXPECT_EQ (e[1].description, "From the index");
    EXPECT_EQ (e[1].category, "Halls");
    EXPECT_EQ (e[1].factoryDescription, "From the index");
    // The folder's own text wins over the index, while the category and the factory description
    // still come from the index.
    EXPECT_EQ (e[2].description, "My own words");
    EXPECT_EQ (e[2].category, "Rooms");
    EXPECT_EQ (e[2].factoryDescription, "Index text");
    EXPECT_EQ (e[3].description, "");
    EXPECT_EQ (e[4].description, "Deep by relative path") << "the scanned bank's index knows it by its relative path";
    EXPECT_EQ (e[4].category, "Deep");
}

TEST (PresetBankScan, FactoryPresetsTakeTheApplicationDataDescriptionsEvenFromASubFolder)
{
    TemporaryTestFolder content;
    const auto factory = content.makeFolder ("Factory Presets");
    content.writeBytes ("Factory Presets/Halls/Night.ktpreset", "x");
    content.writeBytes ("Factory Presets/Halls/Day.ktpreset", "x");
    content.writeBytes ("Factory Presets/factory-bank.json",
                        R"({"presets": [{"file": "Halls/Day.ktpreset", "category": "Halls", "description": "Bright"},
                                        {"file": "Halls/Night.ktpreset", "category": "Halls", "description": "Dark"}]})");
    const auto descriptions = factoryDescriptionsFile();
    descriptions.getParentDirectory().createDirectory();
    ASSERT_TRUE (descriptions.replaceWithText (R"({"Halls/Night.ktpreset": "Edited by the user"})"));

    // Scanning the Halls subfolder with the factory root given: the index keys are relative to the
    // root, but each entry's relative path is relative to the scanned folder.
    const auto result = scan (factory.getChildFile ("Halls"), factory);
    // Deleted before the assertions, so a failing check cannot leave the settings file behind.
    descriptions.deleteFile();
    ASSERT_EQ (result.entries.size(), 2u);
    EXPECT_EQ (result.entries[0].relativePath, "Day.ktpreset");
    EXPECT_EQ (result.entries[0].description, "Bright");
    EXPECT_EQ (result.entries[0].category, "Halls");
    // The user's edited text replaces the index description, which stays available as
    // factoryDescription.
    EXPECT_EQ (result.entries[1].description, "Edited by the user");
    EXPECT_EQ (result.entries[1].factoryDescription, "Dark");
}

//==============================================================================
struct SearchCase
{
    const char* query;
    bool matches;
};

class PresetSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P (PresetSearch, LooksAtPathDescriptionAndCategoryIgnoringCase)
{
    const PresetBankEntry entry { "/b/Halls/Night Hall.ktpreset", "Night Hall", "Halls/Night Hall.ktpreset", "Long dark tail", "Cathedral", "" };
    EXPECT_EQ (entry.matchesSearch (GetParam().query), GetParam().matches) << GetParam().query;
}

// An empty query matches everything; the relative path, the description and the category are each
// searched caselessly, including partial words and the extension; the doubled blank fails, so
// blanks inside a query are kept as typed.
INSTANTIATE_TEST_SUITE_P (Queries, PresetSearch,
                          ::testing::Values (SearchCase { "", true }, SearchCase { "night", true }, SearchCase { "HALLS/", true },
                                             SearchCase { "dark TAIL", true }, SearchCase { "cathed", true }, SearchCase { "ktpreset", true },
                                             SearchCase { "spring", false }, SearchCase { "Night  Hall", false }));
} // namespace preset_bank_scan_test
