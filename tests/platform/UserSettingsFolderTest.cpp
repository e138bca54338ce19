// Every settings file follows $XDG_CONFIG_HOME: each store writes and reads its file through its
// own functions, in a fresh home folder, with the variable pointing away from ~/.config, unset,
// empty and relative.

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
    folder outside the home and settings folders for the folders and presets a store names. */
struct Store
{
    const char* name;
    const char* relativePath;
    std::function<bool (const juce::File& scratch)> save;
    std::function<bool (const juce::File& scratch)> loadsBack;
};

juce::File factoryFolder (const juce::File& scratch) { return scratch.getChildFile ("Factory Presets"); }
juce::File factoryPreset (const juce::File& scratch) { return factoryFolder (scratch).getChildFile ("Rooms/Hall.ktpreset"); }

const Store stores[] = {
    { "SampleFolders", "Kestrimon Halvane/SampleFolders.xml",
      [] (const juce::File& scratch) {
          const auto samples = scratch.getChildFile ("Samples");
          return samples.createDirectory().wasOk() && SampleFolderList().addFolders ({ samples.getFullPathName() }).isEmpty();
      },
      [] (const juce::File& scratch) {
          SampleFolderList list;
          list.load();
          return list.selectionSet && containsFolderPath (list.activeFolders, scratch.getChildFile ("Samples").getFullPathName());
      } },
    { "PresetBanks", "Kestrimon Halvane/PresetBanks.xml",
      [] (const juce::File& scratch) {
          const auto bank = scratch.getChildFile ("Banks/Mine");
          PresetBankList list (getPresetBanksFile(), scratch.getChildFile ("User").getFullPathName(), juce::File());
          return bank.createDirectory().wasOk() && list.addFolder (bank.getFullPathName()).wasOk();
      },
      [] (const juce::File& scratch) {
          const PresetBankList list (getPresetBanksFile(), scratch.getChildFile ("User").getFullPathName(), juce::File());
          return list.isRemembered (scratch.getChildFile ("Banks/Mine").getFullPathName());
      } },
    { "FactoryPresetDescriptions", "Kestrimon Halvane/FactoryPresetDescriptions.json",
      [] (const juce::File& scratch) {
          const auto preset = factoryPreset (scratch);
          return preset.getParentDirectory().createDirectory().wasOk() && preset.replaceWithText ("x")
                 && savePresetDescription (preset, "A tall hall", std::nullopt, factoryFolder (scratch)).wasOk();
      },
      [] (const juce::File& scratch) {
          const auto location = getPresetDescriptionLocation (factoryPreset (scratch), factoryFolder (scratch));
          DescriptionTable table;
          return readDescriptionsFile (location.file, table) && table.find (location.key) == juce::String ("A tall hall");
      } },
    { "RecentSounds", "Kestrimon Tarnwell/RecentSounds.json",
      [] (const juce::File& scratch) {
          addRecentSound (getRecentSoundsFile(), scratch.getChildFile ("Night.ktpreset").getFullPathName());
          return true;
      },
      [] (const juce::File& scratch) {
          return readRecentSounds (getRecentSoundsFile()) == std::vector<juce::String> { scratch.getChildFile ("Night.ktpreset").getFullPathName() };
      } },
    { "InterfaceSettings", "Kestrimon Tarnwell/Kestrimon Tarnwell.interface.settings",
      [] (const juce::File&) {
          writeDarkModeSetting (true);
          return true;
      },
      [] (const juce::File&) { return design::readDarkModeSetting(); } },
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
            TemporaryTestFolder root;
            const auto home = root.makeFolder ("home");
            const auto scratch = root.makeFolder ("scratch");
            const auto elsewhere = root.get().getChildFile ("settings elsewhere");
            const auto expectedBase = environment.elsewhere ? elsewhere : home.getChildFile (".config");
            const ScopedEnvironment homeVariable ("HOME", home.getFullPathName().toRawUTF8());
            const ScopedEnvironment variable ("XDG_CONFIG_HOME", environment.elsewhere ? elsewhere.getFullPathName().toRawUTF8() : environment.value);

            ASSERT_EQ (getUserSettingsBaseFolder(), expectedBase);
            ASSERT_TRUE (store.save (scratch));
            EXPECT_TRUE (expectedBase.getChildFile (store.relativePath).existsAsFile()) << expectedBase.getFullPathName();
            EXPECT_TRUE (store.loadsBack (scratch));
            const auto stray = filesOutside (root.get(), expectedBase, scratch);
            EXPECT_TRUE (stray.isEmpty()) << "written outside the settings folder: " << stray.joinIntoString (", ");
        }
    }
}
} // namespace user_settings_folder_test
