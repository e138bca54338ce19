// Settings an earlier version left under ~/.config while $XDG_CONFIG_HOME pointed elsewhere,
// opened in a real host's window as the user who has them would: the editor opens in the dark
// theme they chose and the library's Samples tab lists the folder they added, while the
// variable's own folder is still empty and nothing under ~/.config changes.

#include "DrivenEditor.h"
#include "HostEditorSupport.h"
#include "platform/UserFolders.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryTestFolder.h"
#include "support/TestAudioFiles.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

namespace host_settings_carry_over_test
{
using namespace kestrimon::test;

TEST (HostSettingsCarryOver, DarkModeAndASampleFolderRememberedUnderDotConfigApply)
{
    TemporaryTestFolder root;
    const auto samples = root.makeFolder ("Library/Field Recordings");
    writeDecayingTone (samples.getChildFile ("Stairwell.wav"), 48000.0, 4800, 0.05f, 6.0f);
    const auto samplesPath = samples.getFullPathName();

    // Written as the earlier version wrote them, in ~/.config whatever the variable said.
    const auto dotConfig = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
    const auto interfaceSettings = dotConfig.getChildFile ("Kestrimon Tarnwell/Kestrimon Tarnwell.interface.settings");
    const auto sampleFolders = dotConfig.getChildFile ("Kestrimon Halvane/SampleFolders.xml");
    ASSERT_TRUE (interfaceSettings.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (sampleFolders.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (interfaceSettings.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                                                    "  <VALUE name=\"darkMode\" val=\"1\"/>\n</PROPERTIES>\n"));
    juce::XmlElement folders ("SAMPLE_FOLDERS");
    folders.setAttribute ("version", 3);
    folders.setAttribute ("selectionSet", 1);
    folders.setAttribute ("selected", samplesPath);
    auto* folder = folders.createNewChildElement ("FOLDER");
    folder->setAttribute ("path", samplesPath);
    folder->setAttribute ("active", 1);
    ASSERT_TRUE (folders.writeTo (sampleFolders));
    const auto dotConfigBefore = filesWithTimes (dotConfig);

    const auto settingsFolder = root.makeFolder ("settings");
    const ScopedEnvironment settingsVariable ("XDG_CONFIG_HOME", settingsFolder.getFullPathName().toRawUTF8());
    ASSERT_EQ (getUserSettingsBaseFolder(), settingsFolder);

    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    const auto* hooks = PluginHost::testHooks (9);
    ASSERT_NE (hooks, nullptr) << "the bundle exports no version-9 test hooks";
    host.prepare (48000.0, 512);
    juce::Random random (65);
    ASSERT_TRUE (playUntil (host, random, false, [&] { return hooks->getSampleFileCount() == 1; }))
        << "the remembered folder was not scanned";

    DrivenEditor driven (host);
    ASSERT_TRUE (driven.open());
    driven.frames (3);
    const auto opened = driven.shot();
    savePng (opened, "host-settings-carried-over.png");
    EXPECT_LT (marginBrightness (opened), 100.0f) << "the editor opened light";

    ASSERT_TRUE (driven.clickComponent ("Sample folder"));
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE (driven.waitFor ([&] { return hooks->getEditorComponent ("Add sample folder", &x, &y, &w, &h); }))
        << "the Samples tab did not open";
    EXPECT_TRUE (driven.waitFor ([&] { return hooks->getEditorItem ("Field Recordings", &x, &y, &w, &h); }))
        << "the Samples tab does not list the remembered folder";

    EXPECT_EQ (filesWithTimes (dotConfig).joinIntoString ("\n"), dotConfigBefore.joinIntoString ("\n"))
        << "a file under ~/.config changed";
    dotConfig.getChildFile ("Kestrimon Tarnwell").deleteRecursively();
    dotConfig.getChildFile ("Kestrimon Halvane").deleteRecursively();
}
} // namespace host_settings_carry_over_test
