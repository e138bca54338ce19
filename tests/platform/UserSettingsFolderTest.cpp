// Every settings file follows $XDG_CONFIG_HOME: each store writes and reads its file through its
// own functions, in a fresh home folder, with the variable pointing away from ~/.config, unset,
// empty and relative. Files that earlier versions left under ~/.config while the variable
// pointed elsewhere are read from there until the store saves under the variable.

#include "builder/SampleFolderList.h"
#include "platform/UserFolders.h"
#include "state/PresetDescriptions.h"
#include "state/RecentSounds.h"
#include "ui/panels/PresetBankList.h"
#include "ui/shell/InterfaceSettings.h"

#include "support/ScopedEnvironment.h"
#include "support/TemporaryTestFolder.h"

#include <gtest/gtest.h>

#include <functional>

namespace user_settings_folder_test
{
using kestrimon::test::ScopedEnvironment;
using kestrimon::test::TemporaryTestFolder;

/** One settings store: where its file lies below the settings folder, a save through the
    store's own functions, and whether what was saved reads back through them. `scratch` is a
    folder outside the home and settings folders for the folders and presets a store names;
    `tag` ("A", "B") tells two saves apart, so that a test can see which file was read. */
struct Store
{
    const char* name;
    const char* relativePath;
    std::function<bool (const juce::File& scratch, const juce::String& tag)> save;
    std::function<bool (const juce::File& scratch, const juce::String& tag)> loadsBack;
};

juce::File factoryFolder (const juce::File& scratch) { return scratch.getChildFile ("Factory Presets"); }
juce::File factoryPreset (const juce::File& scratch) { return factoryFolder (scratch).getChildFile ("Rooms/Hall.ktpreset"); }

const Store stores[] = {
    { "SampleFolders", "Kestrimon Halvane/SampleFolders.xml",
      [] (const juce::File& scratch, const juce::String& tag) {
          const auto samples = scratch.getChildFile ("Samples " + tag);
          return samples.createDirectory().wasOk() && SampleFolderList().addFolders ({ samples.getFullPathName() }).isEmpty();
      },
      [] (const juce::File& scratch, const juce::String& tag) {
          SampleFolderList list;
          list.load();
          return list.selectionSet && containsFolderPath (list.activeFolders, scratch.getChildFile ("Samples " + tag).getFullPathName());
      } },
    { "PresetBanks", "Kestrimon Halvane/PresetBanks.xml",
      [] (const juce::File& scratch, const juce::String& tag) {
          const auto bank = scratch.getChildFile ("Banks/Mine " + tag);
          PresetBankList list (getPresetBanksFile(), scratch.getChildFile ("User").getFullPathName(), juce::File());
          return bank.createDirectory().wasOk() && list.addFolder (bank.getFullPathName()).wasOk();
      },
      [] (const juce::File& scratch, const juce::String& tag) {
          const PresetBankList list (getPresetBanksFile(), scratch.getChildFile ("User").getFullPathName(), juce::File());
          return list.isRemembered (scratch.getChildFile ("Banks/Mine " + tag).getFullPathName());
      } },
    { "FactoryPresetDescriptions", "Kestrimon Halvane/FactoryPresetDescriptions.json",
      [] (const juce::File& scratch, const juce::String& tag) {
          const auto preset = factoryPreset (scratch);
          return preset.getParentDirectory().createDirectory().wasOk() && preset.replaceWithText ("x")
                 && savePresetDescription (preset, "A tall hall " + tag, std::nullopt, factoryFolder (scratch)).wasOk();
      },
      [] (const juce::File& scratch, const juce::String& tag) {
          const auto location = getPresetDescriptionLocation (factoryPreset (scratch), factoryFolder (scratch));
          DescriptionTable table;
          return readDescriptionsFile (location.file, table) && table.find (location.key) == "A tall hall " + tag;
      } },
    { "RecentSounds", "Kestrimon Tarnwell/RecentSounds.json",
      [] (const juce::File& scratch, const juce::String& tag) {
          addRecentSound (getRecentSoundsFile(), scratch.getChildFile ("Night " + tag + ".ktpreset").getFullPathName());
          return true;
      },
      [] (const juce::File& scratch, const juce::String& tag) {
          const auto path = scratch.getChildFile ("Night " + tag + ".ktpreset").getFullPathName();
          const auto list = readRecentSounds (getRecentSoundsFile());
          return ! list.empty() && list.front() == path;
      } },
    // Dark in A, light in B: a missing file reads light, so only a read of A's file is dark.
    { "InterfaceSettings", "Kestrimon Tarnwell/Kestrimon Tarnwell.interface.settings",
      [] (const juce::File&, const juce::String& tag) {
          writeDarkModeSetting (tag == "A");
          return true;
      },
      [] (const juce::File&, const juce::String& tag) { return design::readDarkModeSetting() == (tag == "A"); } },
};

/** A fresh home folder with HOME pointing at it for the object's life, a scratch folder beside
    it, and the folder the tests point $XDG_CONFIG_HOME at when it is not ~/.config. */
struct FreshHome
{
    TemporaryTestFolder root;
    juce::File home = root.makeFolder ("home");
    juce::File scratch = root.makeFolder ("scratch");
    juce::File dotConfig = home.getChildFile (".config");
    juce::File elsewhere = root.get().getChildFile ("settings elsewhere");
    ScopedEnvironment homeVariable { "HOME", home.getFullPathName().toRawUTF8() };
};

/** Every file below `root`, hidden ones included, that is neither in `allowed` nor in `scratch`. */
juce::StringArray filesOutside (const juce::File& root, const juce::File& allowed, const juce::File& scratch)
{
    juce::StringArray stray;
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFiles))
        if (! entry.getFile().isAChildOf (allowed) && ! entry.getFile().isAChildOf (scratch))
            stray.add (entry.getFile().getRelativePathFrom (root));
    return stray;
}

TEST (UserSettingsFolder, IsXdgConfigHomeWhenAbsoluteElseDotConfig)
{
    TemporaryTestFolder root;
    const auto home = root.makeFolder ("home");
    const ScopedEnvironment homeVariable ("HOME", home.getFullPathName().toRawUTF8());

    struct Case { const char* name; const char* value; juce::File expected; };
    const Case cases[] = {
        { "Absolute", "/srv/settings", juce::File ("/srv/settings") },
        { "Unset", nullptr, home.getChildFile (".config") },
        { "Empty", "", home.getChildFile (".config") },
        { "Relative", "settings", home.getChildFile (".config") },
        { "DotRelative", "./settings", home.getChildFile (".config") },
    };
    for (const auto& c : cases)
    {
        const ScopedEnvironment variable ("XDG_CONFIG_HOME", c.value);
        EXPECT_EQ (getUserSettingsBaseFolder(), c.expected) << c.name;
    }
}

// Each store's file lands in the settings folder the variable names (or ~/.config), reads back
// from there, and nothing else is written in the home folder or beside it.
TEST (UserSettingsFolder, EveryStoreWritesAndReadsItsFileThere)
{
    struct Environment { const char* name; const char* value; bool elsewhere; };
    const Environment environments[] = {
        { "ElsewhereThanDotConfig", nullptr, true },
        { "Unset", nullptr, false },
        { "Empty", "", false },
        { "Relative", "relative/config", false },
    };

    for (const auto& environment : environments)
    {
        for (const auto& store : stores)
        {
            SCOPED_TRACE (std::string (environment.name) + " / " + store.name);
            const FreshHome fresh;
            const auto& [root, home, scratch, dotConfig, elsewhere, homeVariable] = fresh;
            const auto expectedBase = environment.elsewhere ? elsewhere : dotConfig;
            const ScopedEnvironment variable ("XDG_CONFIG_HOME", environment.elsewhere ? elsewhere.getFullPathName().toRawUTF8() : environment.value);

            ASSERT_EQ (getUserSettingsBaseFolder(), expectedBase);
            ASSERT_TRUE (store.save (scratch, "A"));
            EXPECT_TRUE (expectedBase.getChildFile (store.relativePath).existsAsFile()) << expectedBase.getFullPathName();
            EXPECT_TRUE (store.loadsBack (scratch, "A"));
            const auto stray = filesOutside (root.get(), expectedBase, scratch);
            EXPECT_TRUE (stray.isEmpty()) << "written outside the settings folder: " << stray.joinIntoString (", ");
        }
    }
}

// The variable points at a folder of its own while ~/.config holds what an earlier version
// wrote there: each store reads ~/.config's file while its own is missing, saves under the
// variable, and never touches the older file.
TEST (UserSettingsFolder, EveryStoreReadsItsFileFromDotConfigWhileMissingUnderTheVariable)
{
    enum class Files { onlyDotConfig, both, neither, variableUnset, variableIsDotConfig };
    struct Case { const char* name; Files files; };
    const Case cases[] = {
        { "OnlyUnderDotConfig", Files::onlyDotConfig },
        { "UnderBoth", Files::both },
        { "UnderNeither", Files::neither },
        { "VariableUnset", Files::variableUnset },
        { "VariableIsDotConfig", Files::variableIsDotConfig },
    };

    for (const auto& c : cases)
    {
        for (const auto& store : stores)
        {
            SCOPED_TRACE (std::string (c.name) + " / " + store.name);
            const FreshHome fresh;
            const auto& [root, home, scratch, dotConfig, elsewhere, homeVariable] = fresh;
            const auto older = dotConfig.getChildFile (store.relativePath);
            const auto newer = elsewhere.getChildFile (store.relativePath);

            const auto elsewherePath = elsewhere.getFullPathName().toStdString();

            if (c.files == Files::both)
            {
                const ScopedEnvironment variable ("XDG_CONFIG_HOME", elsewherePath.c_str());
                ASSERT_TRUE (store.save (scratch, "B"));
                ASSERT_TRUE (newer.existsAsFile());
            }
            if (c.files != Files::neither)
            {
                // What an earlier version, which wrote ~/.config whatever the variable said, left.
                const ScopedEnvironment unset ("XDG_CONFIG_HOME", nullptr);
                ASSERT_TRUE (store.save (scratch, "A"));
                ASSERT_TRUE (older.existsAsFile());
            }
            juce::MemoryBlock olderBytes;
            older.loadFileAsData (olderBytes);

            switch (c.files)
            {
                case Files::onlyDotConfig:
                {
                    const ScopedEnvironment variable ("XDG_CONFIG_HOME", elsewherePath.c_str());
                    EXPECT_TRUE (store.loadsBack (scratch, "A"));
                    EXPECT_FALSE (newer.exists()) << "reading wrote under the variable";
                    ASSERT_TRUE (store.save (scratch, "B"));
                    EXPECT_TRUE (newer.existsAsFile());
                    EXPECT_TRUE (store.loadsBack (scratch, "B"));
                    break;
                }
                case Files::both:
                {
                    const ScopedEnvironment variable ("XDG_CONFIG_HOME", elsewherePath.c_str());
                    EXPECT_TRUE (store.loadsBack (scratch, "B"));
                    EXPECT_FALSE (store.loadsBack (scratch, "A"));
                    break;
                }
                case Files::neither:
                {
                    const ScopedEnvironment variable ("XDG_CONFIG_HOME", elsewherePath.c_str());
                    EXPECT_FALSE (store.loadsBack (scratch, "A"));
                    EXPECT_FALSE (dotConfig.exists());
                    EXPECT_FALSE (elsewhere.exists());
                    break;
                }
                case Files::variableUnset:
                case Files::variableIsDotConfig:
                {
                    const ScopedEnvironment variable ("XDG_CONFIG_HOME", c.files == Files::variableUnset
                                                                             ? nullptr
                                                                             : dotConfig.getFullPathName().toRawUTF8());
                    EXPECT_TRUE (store.loadsBack (scratch, "A"));
                    ASSERT_TRUE (store.save (scratch, "B"));
                    EXPECT_TRUE (store.loadsBack (scratch, "B"));
                    EXPECT_FALSE (elsewhere.exists());
                    break;
                }
            }

            if (c.files == Files::onlyDotConfig || c.files == Files::both)
            {
                juce::MemoryBlock nowBytes;
                older.loadFileAsData (nowBytes);
                EXPECT_EQ (nowBytes, olderBytes) << "the file under ~/.config changed";
            }
        }
    }
}

// A change saved under the variable keeps the interface settings it does not change from the
// file it was read from so far.
TEST (UserSettingsFolder, ASavedInterfaceSettingKeepsTheOthersOfTheOlderFile)
{
    const FreshHome fresh;
    const auto& elsewhere = fresh.elsewhere;
    const auto relativePath = juce::String ("Kestrimon Tarnwell/Kestrimon Tarnwell.interface.settings");
    {
        const ScopedEnvironment unset ("XDG_CONFIG_HOME", nullptr);
        juce::PropertiesFile older (interfaceSettingsFile(), interfaceSettingsOptions());
        older.setValue ("bandlightEcoMode", "on");
        older.setValue ("darkMode", 1);
        ASSERT_TRUE (older.save());
    }
    const ScopedEnvironment variable ("XDG_CONFIG_HOME", elsewhere.getFullPathName().toRawUTF8());
    EXPECT_EQ (readEcoModeSetting(), ecoOn);
    EXPECT_TRUE (design::readDarkModeSetting());

    writeDarkModeSetting (false);
    ASSERT_TRUE (elsewhere.getChildFile (relativePath).existsAsFile());
    EXPECT_FALSE (design::readDarkModeSetting());
    EXPECT_EQ (readEcoModeSetting(), ecoOn);
    EXPECT_TRUE (juce::PropertiesFile (fresh.dotConfig.getChildFile (relativePath), interfaceSettingsOptions())
                     .getBoolValue ("darkMode"));
}
} // namespace user_settings_folder_test
