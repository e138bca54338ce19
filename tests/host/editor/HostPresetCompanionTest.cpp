// A preset saved in a real host while the Evolve layer held a capture, moved to another folder
// together with its Freeze capture, and loaded by a fresh instance from the brand button's main
// menu: the capture beside it comes along.

#include "DrivenEditor.h"
#include "HostEditorSupport.h"
#include "host/PluginHost.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

using namespace kestrimon::test;

namespace host_preset_companion_test
{
// The fresh instance never hears a sound: only the loaded school can make its output in silence
// anything but silent.
TEST (HostPresetCompanion, APresetMovedWithItsCaptureLoadsItFromTheMainMenu)
{
    const auto folder = juce::File::createTempFile ("kestrimon-companion");
    const auto saved = folder.getChildFile ("Mine/Moving Pad.ktpreset"), savedCapture = folder.getChildFile ("Mine/Moving Pad.Freeze.ktevolve");
    const auto moved = folder.getChildFile ("Shared/Moving Pad.ktpreset"), movedCapture = folder.getChildFile ("Shared/Moving Pad.Freeze.ktevolve");
    ASSERT_TRUE (saved.getParentDirectory().createDirectory() && moved.getParentDirectory().createDirectory());
    constexpr int fish = 8;
    juce::Random random (71);
    char status[1024] {};

    const auto fileJobEnded = [&] (const KestrimonHostTestHooks& hooks, const juce::String& sentence) {
        return [&hooks, &status, sentence] { return hooks.getFileJobState (status, (int) sizeof status) == 0 && juce::String (status) == sentence; };
    };

    {
        PluginHost first;
        ASSERT_TRUE (first.isLoaded()) << first.getLoadError();
        const auto* hooks = PluginHost::testHooks (9);
        ASSERT_NE (hooks, nullptr) << "the bundle exports no version-9 test hooks";
        for (const auto& [id, value] : { std::pair<const char*, const char*> { "mix", "1" }, { "evolvemix", "1" },
                                         { "evolvefish", "8" }, { "evolve", "1" } })
        {
            juce::String error;
            ASSERT_TRUE (first.setParameter (id, value, error)) << id << ": " << error;
        }
        first.prepare (48000.0, 512);
        ASSERT_TRUE (hooks->runOperation ("capture"));
        ASSERT_TRUE (playUntil (first, random, true, [&] { return hooks->getCompletedCaptures() >= fish; }));
        ASSERT_TRUE (hooks->requestFileJob (saved.getFullPathName().toRawUTF8(), true, true, false));
        ASSERT_TRUE (playUntil (first, random, true, fileJobEnded (*hooks, "Saved Moving Pad.ktpreset"))) << status;
    }
    ASSERT_TRUE (savedCapture.existsAsFile());
    ASSERT_TRUE (saved.moveFileTo (moved) && savedCapture.moveFileTo (movedCapture));

    PluginHost fresh;
    ASSERT_TRUE (fresh.isLoaded()) << fresh.getLoadError();
    const auto* hooks = PluginHost::testHooks (9);
    ASSERT_NE (hooks, nullptr);
    fresh.prepare (48000.0, 512);
    const auto path = moved.getFullPathName();
    const char* answers[] = { path.toRawUTF8() };
    ASSERT_TRUE (hooks->setChooserAnswers (answers, 1));
    {
        DrivenEditor driven (fresh);
        ASSERT_TRUE (driven.open());
        ASSERT_TRUE (driven.chooseFromMainMenu ("Load preset..."));
        ASSERT_TRUE (playUntil (fresh, random, false, fileJobEnded (*hooks, "Loaded Moving Pad.ktpreset"))) << status;
        char title[128] {};
        EXPECT_EQ (hooks->getChooserRequests (title, (int) sizeof title), 1);
        EXPECT_STREQ (title, "Load Kestrimon preset");
    }
    ASSERT_TRUE (hooks->setChooserAnswers (nullptr, -1));
    EXPECT_GT (hooks->getValue ("evolve"), 0.5f);

    juce::AudioBuffer<float> held (2, 48000);
    for (int pass = 0; pass < 2; ++pass) // the first second lets the loops fade in
    {
        held.clear();
        fresh.process (held);
    }
    EXPECT_GT (held.getRMSLevel (0, 0, held.getNumSamples()), 3.0e-6f) << "the moved capture is silent or was not loaded";
    folder.deleteRecursively();
}
} // namespace host_preset_companion_test
