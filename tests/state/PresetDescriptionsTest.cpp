/*
 * Tests where preset descriptions are stored and how they are saved. A factory preset is keyed by
 * its path inside the factory folder and stored in a file under the user settings folder. Any
 * other preset is keyed by its file name and stored in preset-descriptions.json beside it. The
 * Banks fixture builds a temporary expansion with a factory index, some preset files and a user
 * folder, which every test uses. The tests cover how the index is read, trimming and no-op saves,
 * removal on a matching baseline, limits on characters and file size, the error sentences, the
 * inter-process lock timeout, and the rewriting of factory references in a state tree.
 */
#include "state/PresetDescriptions.h"

#include "platform/InterProcessFileLock.h"
#include "platform/UserFolders.h"
#include "support/LockHoldingProcess.h"
#include "support/TemporaryTestFolder.h"

#include <gtest/gtest.h>

using kestrimon::test::TemporaryTestFolder;

namespace
{
/** A bank folder with a factory index, a folder for other presets, and a factory folder. */
struct Banks
{
    // root is declared first because members are initialised in declaration order, and the folders
    // below are made through it.
    TemporaryTestFolder root;
    juce::File factory = root.makeFolder ("Kestrimon Expansion/Factory Presets");
    juce::File expansion = root.makeFolder ("Installed Expansion");
    juce::File user = root.makeFolder ("My Presets");

    Banks()
    {
        // The index repeats Rooms/Hall so the later entry wins, and has a key differing only in
        // case. It also has an entry without a description and a bare 7, which must not stop the
        // valid entries from loading.
        root.writeBytes ("Kestrimon Expansion/Factory Presets/factory-bank.json",
                         "{\"presets\": [{\"file\": \"Rooms/Hall.ktpreset\", \"category\": \"Rooms\", \"description\": \"A hall\"},"
                         " {\"file\": \"Pads/Glass.ktpreset\", \"category\": \"Pads\"},"
                         " {\"file\": \"Rooms/Hall.ktpreset\", \"category\": \"Spaces\", \"description\": \"Wide hall\"},"
                         " {\"file\": \"rooms/HALL.ktpreset\", \"category\": \"Other\", \"description\": \"Another file\"}, 7]}");
        root.writeBytes ("Kestrimon Expansion/Factory Presets/Rooms/Hall.ktpreset", "x");
        root.writeBytes ("Kestrimon Expansion/Factory Presets/Pads/Glass.ktpreset", "x");
        // A factory preset missing from the index, used to show that unlisted presets get no
        // factory references.
        root.writeBytes ("Kestrimon Expansion/Factory Presets/Pads/Unlisted.ktpreset", "x");
        root.writeBytes ("My Presets/Mine.ktpreset", "x");
    }

    juce::File preset (const char* path) const { return root.child (path); }
    // Forwards to savePresetDescription with the fixture's factory folder. A given baseline is the
    // text that counts as "no description".
    juce::Result save (const juce::File& p, const juce::String& text, std::optional<juce::String> baseline = std::nullopt) const
    {
        return savePresetDescription (p, text, baseline, factory);
    }
    juce::var userFile() const { return juce::JSON::parse (user.getChildFile ("preset-descriptions.json")); }
};

// Inside the factory folder the key is the relative path, e.g. Rooms/Hall.ktpreset, and the file
// is shared in user settings. Elsewhere the key is only the file name.
TEST (PresetDescriptions, LocationDependsOnTheFactoryFolder)
{
    Banks banks;
    const auto inFactory = getPresetDescriptionLocation (banks.preset ("Kestrimon Expansion/Factory Presets/Rooms/Hall.ktpreset"), banks.factory);
    EXPECT_EQ (inFactory.key, "Rooms/Hall.ktpreset");
    EXPECT_EQ (inFactory.file, getUserSettingsBaseFolder().getChildFile ("Kestrimon Halvane/FactoryPresetDescriptions.json"));

    const auto elsewhere = getPresetDescriptionLocation (banks.preset ("My Presets/Mine.ktpreset"), banks.factory);
    EXPECT_EQ (elsewhere.key, "Mine.ktpreset");
    EXPECT_EQ (elsewhere.file, banks.user.getChildFile ("preset-descriptions.json"));
}

// Later entries replace earlier ones of the same key; keys differing only in case name other
// files and keep their own entries; missing texts read as empty.
TEST (PresetDescriptions, FactoryIndexReadsCategoriesAndDescriptions)
{
    Banks banks;
    const auto index = loadFactoryBankIndex (banks.factory);
    EXPECT_EQ (index.descriptions.find ("Rooms/Hall.ktpreset"), juce::String ("Wide hall"));
    EXPECT_EQ (index.categories.find ("Rooms/Hall.ktpreset"), juce::String ("Spaces"));
    EXPECT_EQ (index.descriptions.find ("rooms/HALL.ktpreset"), juce::String ("Another file"));
    EXPECT_EQ (index.categories.find ("rooms/HALL.ktpreset"), juce::String ("Other"));
    // Keys match case-sensitively: a third spelling of the same path finds nothing.
    EXPECT_FALSE (index.descriptions.contains ("ROOMS/hall.ktpreset"));
    EXPECT_EQ (index.descriptions.find ("Pads/Glass.ktpreset"), juce::String());
    EXPECT_EQ (getFactoryDescription (banks.preset ("Kestrimon Expansion/Factory Presets/Rooms/Hall.ktpreset"), banks.factory), "Wide hall");
    // A folder without a factory index gives an empty table.
    EXPECT_TRUE (loadFactoryBankIndex (banks.user).descriptions.getEntries().empty());
}

TEST (PresetDescriptions, SavesReplacesAndRemovesDescriptions)
{
    Banks banks;
    const auto mine = banks.preset ("My Presets/Mine.ktpreset");
    const auto file = banks.user.getChildFile ("preset-descriptions.json");

    // Leading and trailing white space is trimmed before storing.
    ASSERT_TRUE (banks.save (mine, "  Dark and wide \n").wasOk());
    EXPECT_EQ (banks.userFile()["Mine.ktpreset"].toString(), "Dark and wide");

    // The same text again writes nothing.
    file.setLastModificationTime (juce::Time (2000, 0, 1, 0, 0));
    ASSERT_TRUE (banks.save (mine, "Dark and wide").wasOk());
    EXPECT_EQ (file.getLastModificationTime(), juce::Time (2000, 0, 1, 0, 0));

    // A text equal to the baseline removes the key.
    ASSERT_TRUE (banks.save (mine, "Plain", juce::String ("Plain")).wasOk());
    EXPECT_FALSE (banks.userFile().hasProperty ("Mine.ktpreset"));

    // Factory presets: a text equal to the bank's description removes the key.
    const auto hall = banks.preset ("Kestrimon Expansion/Factory Presets/Rooms/Hall.ktpreset");
    const auto factoryFile = getPresetDescriptionLocation (hall, banks.factory).file;
    ASSERT_TRUE (banks.save (hall, "My hall").wasOk());
    EXPECT_EQ (juce::JSON::parse (factoryFile)["Rooms/Hall.ktpreset"].toString(), "My hall");
    ASSERT_TRUE (banks.save (hall, "Wide hall").wasOk());
    EXPECT_FALSE (juce::JSON::parse (factoryFile).hasProperty ("Rooms/Hall.ktpreset"));
}

// Each refusal returns its own sentence and leaves the existing file as it was.
TEST (PresetDescriptions, RefusesWithItsSentences)
{
    Banks banks;
    const auto mine = banks.preset ("My Presets/Mine.ktpreset");
    const auto file = banks.user.getChildFile ("preset-descriptions.json");

    EXPECT_EQ (banks.save (banks.preset ("My Presets/Gone.ktpreset"), "x").getErrorMessage(), "This preset moved or was removed.");
    // 1,024 characters plus trailing spaces are accepted, because trimming comes before the length
    // check.
    EXPECT_TRUE (banks.save (mine, juce::String::repeatedString ("a", 1024) + "  ").wasOk());
    EXPECT_EQ (banks.save (mine, juce::String::repeatedString ("a", 1025)).getErrorMessage(), "The description is too long.");

    // A value that is not a string makes the whole file unreadable for saving, and the save
    // refuses rather than overwrite it.
    banks.root.writeBytes ("My Presets/preset-descriptions.json", "{\"Other.ktpreset\": 5}");
    EXPECT_EQ (banks.save (mine, "x").getErrorMessage(), "Could not read the bank's existing descriptions.");
    EXPECT_EQ (kestrimon::test::readAllBytes (file), "{\"Other.ktpreset\": 5}");

    // Other descriptions fill the file to its limit: the new one does not fit.
    std::string full = "{\"big\": \"" + std::string (1048576 - 40, 'b') + "\"}";
    banks.root.writeBytes ("My Presets/preset-descriptions.json", full);
    EXPECT_EQ (banks.save (mine, "one more line of text").getErrorMessage(), "This bank's description file is full.");
    EXPECT_EQ (kestrimon::test::readAllBytes (file), full);
}

// The limit counts characters, not bytes: 1,024 characters of two-, three- or four-byte UTF-8
// (up to 4,096 bytes) are stored, 1,025 are refused; trailing white space is trimmed first.
// What is stored reads back as the same characters (the four-byte ones are written as escaped
// UTF-16 pairs), so saving it again writes nothing.
struct LengthCase
{
    const char* name;
    const char* character; // UTF-8
    int count;
    bool stored;
};

class DescriptionLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P (DescriptionLength, CountsCharactersNotBytes)
{
    // The length check counts characters, so the assertion first confirms that the built text
    // holds count characters.
    const auto c = GetParam();
    Banks banks;
    const auto mine = banks.preset ("My Presets/Mine.ktpreset");
    const auto file = banks.user.getChildFile ("preset-descriptions.json");
    const auto text = juce::String::repeatedString (juce::String::fromUTF8 (c.character), c.count);
    ASSERT_EQ (text.length(), c.count);

    // Trailing white space is added so the case also checks that trimming happens before counting.
    const auto result = banks.save (mine, text + " \n ");
    if (! c.stored)
    {
        EXPECT_EQ (result.getErrorMessage(), "The description is too long.");
        // A refused save must not create the file.
        EXPECT_FALSE (file.exists());
        return;
    }
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    DescriptionTable stored;
    ASSERT_TRUE (readDescriptionsFile (file, stored));
    EXPECT_EQ (stored.find ("Mine.ktpreset").value_or ("none"), text);
    file.setLastModificationTime (juce::Time (2000, 0, 1, 0, 0));
    // Saving the read-back text again must find it unchanged and leave the file's time alone.
    ASSERT_TRUE (banks.save (mine, text).wasOk());
    EXPECT_EQ (file.getLastModificationTime(), juce::Time (2000, 0, 1, 0, 0)) << "read back as saved: nothing to write";
}

INSTANTIATE_TEST_SUITE_P (Limit, DescriptionLength,
                          ::testing::Values (LengthCase { "Ascii1024", "a", 1024, true },
                                             LengthCase { "Ascii1025", "a", 1025, false },
                                             LengthCase { "TwoByte1024", "\xc3\xa9", 1024, true },
                                             LengthCase { "TwoByte1025", "\xc3\xa9", 1025, false },
                                             LengthCase { "ThreeByte1024", "\xe2\x82\xac", 1024, true },
                                             LengthCase { "FourByte1024", "\xf0\x9f\x8e\xb9", 1024, true },
                                             LengthCase { "FourByte1025", "\xf0\x9f\x8e\xb9", 1025, false }),
                          [] (const ::testing::TestParamInfo<LengthCase>& paramInfo) { return std::string (paramInfo.param.name); });

// A preset whose file name has a character beyond the basic plane keeps its description.
TEST (PresetDescriptions, ANameBeyondTheBasicPlaneFindsItsDescription)
{
    Banks banks;
    const auto name = juce::String::fromUTF8 ("\xf0\x9f\x8e\xb9 Keys.ktpreset");
    // The name is used both for the file on disk and as the key, so the stored key must match
    // after being read back.
    const auto keys = banks.user.getChildFile (name);
    ASSERT_TRUE (keys.replaceWithText ("x"));
    ASSERT_TRUE (banks.save (keys, "Bright").wasOk());
    DescriptionTable stored;
    ASSERT_TRUE (readDescriptionsFile (banks.user.getChildFile ("preset-descriptions.json"), stored));
    EXPECT_EQ (stored.find (name).value_or ("none"), "Bright");
}

// Another process holds the description lock: the save gives up after 250 ms and says so.
TEST (PresetDescriptions, SaveTimesOutWhileAnotherProcessHoldsTheLock)
{
    Banks banks;
    const auto mine = banks.preset ("My Presets/Mine.ktpreset");
    {
        // Entering and leaving the lock once creates its lock file. Its path is then handed to the
        // helper process, which holds the lock.
        InterProcessFileLock makeFolder (descriptionLockName);
        ASSERT_TRUE (makeFolder.enter (0));
    }

    kestrimon::test::LockHoldingProcess other (InterProcessFileLock::getLockFile (descriptionLockName).getFullPathName().toStdString());
    ASSERT_TRUE (other.holding);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    // The save waits for the lock for at least 250 ms, gives up with this sentence and writes no
    // file.
    EXPECT_EQ (banks.save (mine, "Held").getErrorMessage(), "Another instance is saving a description. Try again.");
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 250.0);
    EXPECT_FALSE (banks.user.getChildFile ("preset-descriptions.json").exists());

    other.stop(); // its lock goes with it
    // Once the other process has stopped, the same save succeeds.
    EXPECT_TRUE (banks.save (mine, "Held").wasOk());
}

TEST (FactoryReferences, MarkOnlyTheBanksPresets)
{
    Banks banks;
    const auto hall = banks.preset ("Kestrimon Expansion/Factory Presets/Rooms/Hall.ktpreset");
    // The folder holding the factory folder. IR paths under it stand for samples of the old
    // expansion location.
    const auto oldExpansion = banks.factory.getParentDirectory();

    juce::ValueTree tree ("KESTRIMON");
    // Adds an IR child with a corner number, a factory flag and a sample path.
    auto ir = [&] (int corner, bool factory, const juce::String& path)
    {
        juce::ValueTree child ("IR");
        child.setProperty ("corner", corner, nullptr).setProperty ("factory", factory, nullptr).setProperty ("path", path, nullptr);
        tree.appendChild (child, nullptr);
    };
    ir (0, false, oldExpansion.getChildFile ("Rooms/a.wav").getFullPathName());
    ir (1, false, banks.user.getChildFile ("b.wav").getFullPathName());
    ir (2, true, oldExpansion.getChildFile ("Rooms/c.wav").getFullPathName());

    auto unchanged = tree.createCopy();
    // A factory-folder preset missing from the index, and a user preset, must both leave the tree
    // untouched.
    addFactoryReferences (unchanged, banks.preset ("Kestrimon Expansion/Factory Presets/Pads/Unlisted.ktpreset"), banks.factory, banks.expansion);
    EXPECT_TRUE (unchanged.isEquivalentTo (tree));
    addFactoryReferences (unchanged, banks.preset ("My Presets/Mine.ktpreset"), banks.factory, banks.expansion);
    EXPECT_TRUE (unchanged.isEquivalentTo (tree));

    // For an indexed preset, the factory markers are set from the index's later entry, the name is
    // taken from the file name, and the sample folders point to the installed expansion.
    addFactoryReferences (tree, hall, banks.factory, banks.expansion);
    EXPECT_TRUE ((bool) tree["factoryExpansionPreset"]);
    EXPECT_EQ ((int) tree["factoryBankVersion"], 1);
    EXPECT_EQ (tree["factoryName"].toString(), "Hall");
    EXPECT_EQ (tree["factoryCategory"].toString(), "Spaces");
    EXPECT_EQ (tree["factoryDescription"].toString(), "Wide hall");
    EXPECT_EQ (tree["sampleFolder"].toString(), banks.expansion.getFullPathName());
    ASSERT_TRUE (tree["sampleFolders"].isArray());
    EXPECT_EQ (tree["sampleFolders"].size(), 1);
    EXPECT_EQ (tree["sampleFolders"][0].toString(), banks.expansion.getFullPathName());
    EXPECT_FALSE ((bool) tree["useInstalledExpansion"]);
    // IR 0, unflagged and under the old expansion, is moved to the same relative path under the
    // installed one. The user IR and the already-flagged IR 2 keep their paths.
    EXPECT_EQ (tree.getChild (0)["path"].toString(), banks.expansion.getChildFile ("Rooms/a.wav").getFullPathName());
    EXPECT_EQ (tree.getChild (1)["path"].toString(), banks.user.getChildFile ("b.wav").getFullPathName());
    EXPECT_EQ (tree.getChild (2)["path"].toString(), oldExpansion.getChildFile ("Rooms/c.wav").getFullPathName());
}
} // namespace
