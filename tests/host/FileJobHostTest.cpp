// Presets through the built bundle: a preset saved with two user impulses (and, where the audio
// side serves buffer hand-overs, a captured Evolve school) brings back the saved state and sound
// after everything was changed, and undo and redo work across that load.

#include "host/PluginHost.h"
#include "host/ProcessUntil.h"
#include "support/TemporaryTestFolder.h"
#include "support/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

namespace file_job_host_test
{

using kestrimon::test::PluginHost;

constexpr double rate = 48000.0;
constexpr int block = 480;
constexpr double hangGuardMs = 120000.0;

struct PresetThroughTheHost : ::testing::Test
{
    PluginHost host;
    const KestrimonHostTestHooks* hooks = nullptr;
    kestrimon::test::TemporaryTestFolder folder;
    juce::Random random { 11 };

    void SetUp() override
    {
        ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
        hooks = PluginHost::testHooks (6);
        ASSERT_NE (hooks, nullptr) << "the bundle exports no version-6 test hooks";
    }

    void setParameter (const char* id, const juce::String& value)
    {
        juce::String error;
        ASSERT_TRUE (host.setParameter (id, value, error)) << id << ": " << error;
    }

    /** Processes noise (the school needs sound to capture) until `done` holds. */
    bool processUntil (const std::function<bool()>& done, bool noise = false)
    {
        return kestrimon::test::processUntil (host, random, done, noise, hangGuardMs);
    }

    bool everyCornerSounds() const { return kestrimon::test::everyCornerSounds (*hooks); }

    juce::String cornerPath (int corner) const { return kestrimon::test::cornerPath (*hooks, corner); }

    /** Runs a file job to its end while audio plays; returns its final sentence. */
    juce::String runFileJob (const juce::File& file, bool save)
    {
        EXPECT_TRUE (hooks->requestFileJob (file.getFullPathName().toRawUTF8(), save, true, false));
        char status[1024] {};
        EXPECT_TRUE (processUntil ([&] { return hooks->getFileJobState (status, (int) sizeof status) == 0; }, true));
        return juce::String::fromUTF8 (status);
    }

    /** The response to a click once the previous sound has died away (0.3 s of the left side).
        The Evolve layer is generative and its captured loops never die away, so it is switched
        off for the measurement and back to its value afterwards: this compares the impulses. */
    std::vector<float> clickResponse()
    {
        const auto evolveWas = hooks->getValue ("evolve");
        setParameter ("evolve", "0");
        auto response = measureClick();
        setParameter ("evolve", juce::String (evolveWas));
        return response;
    }

    std::vector<float> measureClick()
    {
        juce::AudioBuffer<float> quiet (2, block);
        processUntil ([&] { quiet.clear(); host.process (quiet); return quiet.getMagnitude (0, block) < 1.0e-6f; });
        juce::AudioBuffer<float> buffer (2, host.latencySamples() + (int) (0.3 * rate));
        buffer.clear();
        buffer.setSample (0, 0, 0.5f);
        buffer.setSample (1, 0, 0.5f);
        host.process (buffer);
        const float* y = buffer.getReadPointer (0) + host.latencySamples();
        return { y, y + (int) (0.3 * rate) };
    }

    static double correlation (const std::vector<float>& a, const std::vector<float>& b)
    {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        {
            ab += (double) a[i] * b[i];
            aa += (double) a[i] * a[i];
            bb += (double) b[i] * b[i];
        }
        return aa > 0.0 && bb > 0.0 ? ab / std::sqrt (aa * bb) : 0.0;
    }

    std::map<std::string, float> values (std::initializer_list<const char*> ids)
    {
        std::map<std::string, float> result;
        for (auto* id : ids)
            result[id] = hooks->getValue (id);
        return result;
    }
};

TEST_F (PresetThroughTheHost, ALoadedPresetBringsBackItsStateAndSoundAndUndoWorksAfterIt)
{
    const auto samples = folder.makeFolder ("Samples");
    const auto wavA = kestrimon::test::writeDecayingTone (samples.getChildFile ("Low.wav"), rate, 9600, 0.03f, 5.0f);
    const auto wavB = kestrimon::test::writeDecayingTone (samples.getChildFile ("High.wav"), rate, 7200, 0.2f, 6.0f);
    setParameter ("mix", "1");
    setParameter ("x", "0.3");
    setParameter ("y", "0");
    setParameter ("z", "0");
    setParameter ("depth", "0.35");
    setParameter ("decay", "2");
    host.prepare (rate, block);
    ASSERT_TRUE (hooks->requestCornerSource (0, wavA.getFullPathName().toRawUTF8()));
    ASSERT_TRUE (hooks->requestCornerSource (1, wavB.getFullPathName().toRawUTF8()));
    ASSERT_TRUE (processUntil ([&] { return cornerPath (1) == wavB.getFullPathName() && everyCornerSounds(); }));

    setParameter ("evolvefish", "8");
    setParameter ("evolve", "1");
    ASSERT_TRUE (hooks->runOperation ("capture"));
    ASSERT_TRUE (processUntil ([&] { return hooks->getCompletedCaptures() >= 8; }, true));

    const auto preset = folder.child ("Presets/Two Rooms.ktpreset");
    ASSERT_TRUE (preset.getParentDirectory().createDirectory());
    ASSERT_EQ (runFileJob (preset, true), "Saved Two Rooms.ktpreset");
    EXPECT_TRUE (folder.child ("Presets/Two Rooms.Freeze.ktevolve").existsAsFile());

    const std::initializer_list<const char*> ids { "mix", "x", "y", "depth", "decay", "evolve", "evolvefish", "dna3gene2" };
    const auto savedValues = values (ids);
    const auto savedSound = clickResponse();

    // Change everything, then leave an undo step behind.
    ASSERT_TRUE (hooks->runOperation ("initPreset"));
    setParameter ("mix", "1");
    ASSERT_TRUE (processUntil ([&] { return cornerPath (0).isEmpty() && everyCornerSounds(); }));
    const char* scopeIds[1] = { "depth" };
    const float scopeValue[1] = { 0.9f };
    ASSERT_TRUE (hooks->runEditScope (scopeIds, scopeValue, 1, 1));
    ASSERT_EQ (hooks->getUndoState(), 1);
    EXPECT_LT (correlation (clickResponse(), savedSound), 0.9) << "nothing changed the sound";

    ASSERT_EQ (runFileJob (preset, false), "Loaded Two Rooms.ktpreset");
    EXPECT_EQ (hooks->getUndoState(), 0) << "a load replaces the state the older steps belong to";
    ASSERT_TRUE (processUntil ([&] { return cornerPath (1) == wavB.getFullPathName() && everyCornerSounds(); }));
    EXPECT_EQ (cornerPath (0), wavA.getFullPathName());
    for (const auto& [id, value] : values (ids))
        EXPECT_NEAR (value, savedValues.at (id), 1e-6) << id;
    EXPECT_GT (correlation (clickResponse(), savedSound), 0.99);

    // Undo and redo from the loaded state.
    const float loadedDepth = hooks->getValue ("depth");
    const float newDepth[1] = { 0.05f };
    ASSERT_TRUE (hooks->runEditScope (scopeIds, newDepth, 1, 1));
    ASSERT_TRUE (hooks->runOperation ("undo"));
    EXPECT_NEAR (hooks->getValue ("depth"), loadedDepth, 1e-6);
    EXPECT_GT (correlation (clickResponse(), savedSound), 0.99);
    ASSERT_TRUE (hooks->runOperation ("redo"));
    EXPECT_NEAR (hooks->getValue ("depth"), 0.05f, 1e-6);
    EXPECT_EQ (hooks->getUndoState(), 1);
}

} // namespace file_job_host_test
