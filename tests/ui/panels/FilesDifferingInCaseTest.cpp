/*
 * Checks that sample folder lists, sample scans, preset bank lists, preset sample-folder
 * collection and preset description stores treat two paths that differ only in letter case as two
 * entries, while the same path given twice stays one entry. Each parameterised case gets a fresh
 * CaseTree holding data/Drums and data/drums, each with a kick.wav of different bytes. A case is
 * skipped when the temporary file system folds case. Path lists are compared through toStd, so a
 * failure prints them in order.
 */
#include "builder/ContentLocations.h"
#include "builder/SampleFolderList.h"
#include "builder/SampleFolderScan.h"
#include "state/PresetDescriptions.h"
#include "support/TemporaryTestFolder.h"
#include "ui/panels/PresetBankList.h"
#include "ui/panels/PresetBankScan.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

// Paths that differ only in letter case name two files on Linux. Every place that remembers,
// finds or keys a file or folder keeps them apart, and the same path twice is still one entry.
// Each case runs on real folders in a fresh temporary tree.
namespace files_differing_in_case_test
{
using kestrimon::test::TemporaryTestFolder;
using Paths = std::vector<juce::String>;

namespace
{
/** <tmp>/data/Drums and <tmp>/data/drums, each with its own kick.wav. */
struct CaseTree
{
    // Declared first because members are initialised in declaration order and every member below
    // builds on it.
    TemporaryTestFolder root;
    juce::File upperFolder = root.makeFolder ("data/Drums");
    juce::File lowerFolder = root.makeFolder ("data/drums");
    juce::String upper = upperFolder.getFullPathName();
    juce::String lower = lowerFolder.getFullPathName();

    CaseTree()
    {
        // Different contents let foldersAreDistinct tell the two files apart; where case folds,
        // the second write replaces the first and the upper file reads "lower".
        root.writeBytes ("data/Drums/kick.wav", "upper");
        root.writeBytes ("data/drums/kick.wav", "lower");
    }

    /** False on a file system that folds case, where the two spellings are one folder. */
    bool foldersAreDistinct() const
    {
        return kestrimon::test::readAllBytes (upperFolder.getChildFile ("kick.wav")) == "upper"
               && kestrimon::test::readAllBytes (lowerFolder.getChildFile ("kick.wav")) == "lower";
    }

    juce::String upperKick() const { return upperFolder.getChildFile ("kick.wav").getFullPathName(); }
    juce::String lowerKick() const { return lowerFolder.getChildFile ("kick.wav").getFullPathName(); }
    juce::File sampleStore() const { return root.child ("config/SampleFolders.xml"); }
    // The list file and user folder sit inside the tree, so every bank list made from one tree
    // shares one stored file; an empty factory File means no factory bank unless a case passes
    // one.
    PresetBankList bankList (const juce::File& factory = {}) const
    {
        return PresetBankList (root.child ("config/PresetBanks.xml"), root.child ("User").getFullPathName(), factory);
    }
};

// Brackets mark each path's boundaries: {"a", "b"} gives "[a][b]" and cannot equal {"ab"}, which
// gives "[ab]".
std::string toStd (const Paths& paths)
{
    std::string s;
    for (const auto& p : paths)
        s += "[" + p.toStdString() + "]";
    return s;
}

// Expects a single advance call to finish scanning these small trees; an unfinished scan records a
// failure and returns what was found so far.
Paths scanned (const Paths& roots)
{
    SampleScanState scan (1, roots);
    EXPECT_EQ (scan.advance ({}, {}), SampleScanState::Progress::finished);
    return scan.found;
}

juce::ValueTree irEntry (const juce::String& path)
{
    juce::ValueTree ir ("IR");
    ir.setProperty ("path", path, nullptr);
    return ir;
}

struct CaseCheck
{
    // Also becomes the test's name suffix through the naming lambda, so it holds only letters,
    // digits and underscores.
    const char* name;
    std::function<void (const CaseTree&)> check;
};

// A failure names the case, not the parameter's bytes.
void PrintTo (const CaseCheck& c, std::ostream* os)
{
    *os << c.name;
}

class FilesDifferingInCase : public ::testing::TestWithParam<CaseCheck> {};

TEST_P (FilesDifferingInCase, AreKeptApart)
{
    const CaseTree tree;
    // Where the two spellings are one folder, every check below would fail for reasons that have
    // nothing to do with the code under test.
    if (! tree.foldersAreDistinct())
        GTEST_SKIP() << "the temporary folder's file system folds case";
    GetParam().check (tree);
}

INSTANTIATE_TEST_SUITE_P (Cases, FilesDifferingInCase, ::testing::Values (
    CaseCheck { "SampleFoldersAreBothAddedAndBothScanned", [] (const CaseTree& tree)
    {
        SampleFolderList list (tree.sampleStore());
        // An empty returned string means success; the folders go in by separate calls, and the
        // stored list must keep both in the order added.
        ASSERT_EQ (list.addFolders ({ tree.upper }), juce::String());
        ASSERT_EQ (list.addFolders ({ tree.lower }), juce::String());

        // A second list reading the same store shows that both spellings reached the file, not
        // only the first list's memory.
        SampleFolderList stored (tree.sampleStore());
        stored.load();
        EXPECT_EQ (toStd (stored.folders), toStd ({ tree.upper, tree.lower }));
        EXPECT_EQ (toStd (stored.activeFolders), toStd ({ tree.upper, tree.lower }));
        EXPECT_EQ (toStd (scanned (stored.activeFolders)), toStd ({ tree.upperKick(), tree.lowerKick() }));

        // Removing one forgets that one only.
        ASSERT_EQ (list.removeFolder (tree.upper), juce::String());
        EXPECT_EQ (toStd (list.folders), toStd ({ tree.lower }));
        EXPECT_EQ (toStd (list.activeFolders), toStd ({ tree.lower }));
    } },

    CaseCheck { "SamePathTwiceIsOneEntry", [] (const CaseTree& tree)
    {
        SampleFolderList list (tree.sampleStore());
        // Duplicates within one call and across calls both collapse to one entry.
        ASSERT_EQ (list.addFolders ({ tree.upper, tree.upper }), juce::String());
        ASSERT_EQ (list.addFolders ({ tree.upper }), juce::String());
        EXPECT_EQ (toStd (list.folders), toStd ({ tree.upper }));
        ASSERT_EQ (list.setFolders ({ tree.upper, tree.upper }), juce::String());
        EXPECT_EQ (toStd (list.activeFolders), toStd ({ tree.upper }));
        // Scanning one root listed twice still reports the kick once.
        EXPECT_EQ (toStd (scanned ({ tree.upper, tree.upper })), toStd ({ tree.upperKick() }));

        auto banks = tree.bankList();
        ASSERT_TRUE (banks.addFolder (tree.upper).wasOk());
        // Adding a remembered bank again keeps one entry behind the user bank.
        ASSERT_TRUE (banks.addFolder (tree.upper).wasOk());
        EXPECT_EQ (toStd (banks.getFolders()), toStd ({ banks.getUserFolder(), tree.upper }));

        juce::ValueTree preset ("KESTRIMON");
        preset.setProperty ("sampleFolders", juce::Array<juce::var> { tree.upper, tree.upper }, nullptr);
        EXPECT_EQ (toStd (collectPresetSampleFolders (preset, juce::File())), toStd ({ tree.upper }));

        DescriptionTable table;
        table.set ("Hall.ktpreset", "first");
        // A second set on the same name replaces the text instead of adding an entry.
        table.set ("Hall.ktpreset", "second");
        ASSERT_EQ (table.getEntries().size(), 1u);
        EXPECT_EQ (table.find ("Hall.ktpreset"), juce::String ("second"));
    } },

    CaseCheck { "BankAddAndSelectChooseTheExactFolder", [] (const CaseTree& tree)
    {
        auto banks = tree.bankList();
        ASSERT_TRUE (banks.addFolder (tree.upper).wasOk());
        ASSERT_TRUE (banks.addFolder (tree.lower).wasOk());
        EXPECT_EQ (toStd (banks.getFolders()), toStd ({ banks.getUserFolder(), tree.upper, tree.lower }));
        // The bank added last becomes the selection.
        EXPECT_EQ (banks.getSelectedFolder(), tree.lower);

        ASSERT_TRUE (banks.selectFolder (tree.upper).wasOk());
        // A fresh list reads the stored file, so this shows the upper spelling was saved as
        // selected.
        EXPECT_EQ (tree.bankList().getSelectedFolder(), tree.upper) << "the file remembers the exact spelling";
        EXPECT_EQ (banks.selectFolder (tree.root.child ("data/DRUMS").getFullPathName()).getErrorMessage(),
                   PresetBankList::notRememberedSentence);

        ASSERT_TRUE (banks.removeSelectedFolder().wasOk());
        EXPECT_EQ (toStd (banks.getFolders()), toStd ({ banks.getUserFolder(), tree.lower }));

        // A folder spelled like a built-in bank in another case is a bank of the user's.
        const auto userTwin = tree.root.makeFolder ("user").getFullPathName();
        EXPECT_FALSE (banks.isUserFolder (userTwin));
        tree.root.writeBytes ("Factory/factory-bank.json", "{\"presets\": []}");
        const auto factoryTwin = tree.root.makeFolder ("factory").getFullPathName();
        // This list shares the stored file and so already holds tree.lower; its Factory folder has
        // factory-bank.json, yet the lower-case twin must still count as an ordinary bank.
        auto withFactory = tree.bankList (tree.root.child ("Factory"));
        ASSERT_TRUE (withFactory.addFolder (factoryTwin).wasOk());
        EXPECT_FALSE (withFactory.isFactoryFolder (factoryTwin));
        EXPECT_FALSE (withFactory.isFactoryBankSelected());
        ASSERT_TRUE (withFactory.addFolder (userTwin).wasOk());
        ASSERT_TRUE (withFactory.removeSelectedFolder().wasOk()) << "not refused as a built-in bank";
        // The user twin was selected by being added last; removing it leaves user, factory, the
        // lower folder and the factory twin.
        EXPECT_EQ (toStd (withFactory.getFolders()),
                   toStd ({ withFactory.getUserFolder(), withFactory.getFactoryFolder(), tree.lower, factoryTwin }));
    } },

    CaseCheck { "PresetsKeepTheirOwnDescriptionsAndBothList", [] (const CaseTree& tree)
    {
        const auto upperHall = tree.root.writeBytes ("data/Drums/Hall.ktpreset", "x");
        const auto lowerHall = tree.root.writeBytes ("data/Drums/hall.ktpreset", "x");
        // This bank file names only Hall.ktpreset, so the shipped description and Rooms category
        // belong to the upper-case preset alone, although the Factory Presets folder passed below
        // does not exist.
        tree.root.writeBytes ("data/Drums/factory-bank.json",
                           R"({"presets": [{"file": "Hall.ktpreset", "category": "Rooms", "description": "Shipped hall"}]})");
        const auto noFactory = tree.root.child ("Factory Presets");

        ASSERT_TRUE (savePresetDescription (upperHall, "Upper hall", std::nullopt, noFactory).wasOk());
        ASSERT_TRUE (savePresetDescription (lowerHall, "Lower hall", std::nullopt, noFactory).wasOk());
        // Both texts land in one preset-descriptions.json, keyed by exact file name.
        const auto stored = juce::JSON::parse (tree.upperFolder.getChildFile ("preset-descriptions.json"));
        EXPECT_EQ (stored["Hall.ktpreset"].toString(), "Upper hall");
        EXPECT_EQ (stored["hall.ktpreset"].toString(), "Lower hall");
        EXPECT_EQ (getFactoryDescription (upperHall, noFactory), "Shipped hall");
        EXPECT_EQ (getFactoryDescription (lowerHall, noFactory), "");

        const auto bank = scanPresetFolder (tree.upperFolder, {}, noFactory);
        ASSERT_EQ (bank.entries.size(), 2u);
        EXPECT_EQ (bank.entries[0].file, upperHall.getFullPathName());
        EXPECT_EQ (bank.entries[0].description, "Upper hall");
        EXPECT_EQ (bank.entries[0].category, "Rooms");
        EXPECT_EQ (bank.entries[1].file, lowerHall.getFullPathName());
        EXPECT_EQ (bank.entries[1].description, "Lower hall");
        EXPECT_EQ (bank.entries[1].category, "");

        // Saving the shipped text removes the own description of that preset alone.
        ASSERT_TRUE (savePresetDescription (upperHall, "Shipped hall", std::nullopt, noFactory).wasOk());
        const auto after = juce::JSON::parse (tree.upperFolder.getChildFile ("preset-descriptions.json"));
        EXPECT_FALSE (after.hasProperty ("Hall.ktpreset"));
        EXPECT_EQ (after["hall.ktpreset"].toString(), "Lower hall");
    } },

    CaseCheck { "LowerCaseFolderIsNotInsideTheUpperCaseOne", [] (const CaseTree& tree)
    {
        juce::ValueTree preset ("KESTRIMON");
        preset.setProperty ("sampleFolder", tree.upper, nullptr);
        preset.appendChild (irEntry (tree.upperKick()), nullptr);   // inside: nothing new
        // The lower-case folder is not under the upper-case one, so this IR adds tree.lower as a
        // second folder.
        preset.appendChild (irEntry (tree.lowerKick()), nullptr);
        EXPECT_EQ (toStd (collectPresetSampleFolders (preset, juce::File())), toStd ({ tree.upper, tree.lower }));
    } }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });
} // namespace
} // namespace files_differing_in_case_test
