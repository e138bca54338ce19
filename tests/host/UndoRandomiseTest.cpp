// Undo, redo and the sounds dice through the built bundle: what the host is told, and what is
// heard when the dice fills the corners from a folder of real audio files.

#include "host/PluginHost.h"
#include "host/Vst3TestHost.h"
#include "support/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <cmath>

namespace undo_randomise_test
{

using kestrimon::test::PluginHost;
using kestrimon::test::Vst3TestHost;

using Kind = Vst3TestHost::Event::Kind;
constexpr double rate = 48000.0;
constexpr int block = 480;
constexpr int numCorners = 8;
constexpr double hangGuardMs = 300000.0;

// Undo and redo each reach the host as one group edit around one begin/perform/end triple per
// parameter, carrying the values from before and after the step.
TEST (UndoThroughTheHost, UndoAndRedoAreEachOneGroupEdit)
{
    Vst3TestHost host { juce::File (KESTRIMON_BUILT_BUNDLE) };
    ASSERT_TRUE (host.isLoaded()) << host.getError();
    const auto* hooks = host.hooks();
    ASSERT_TRUE (hooks != nullptr && hooks->version >= 4) << "the bundle exports no version-4 test hooks";
    ASSERT_TRUE (host.prepare (rate, 256));

    const char* ids[2] = { "depth", "seqsmooth" };
    const float before[2] = { hooks->getValue (ids[0]), hooks->getValue (ids[1]) };
    const float after[2] = { 0.8f, 0.6f };
    ASSERT_TRUE (hooks->runEditScope (ids, after, 2, 1));
    ASSERT_EQ (hooks->getUndoState(), 1);

    for (const bool undo : { true, false })
    {
        SCOPED_TRACE (undo ? "undo" : "redo");
        host.takeEvents();
        ASSERT_TRUE (hooks->runOperation (undo ? "undo" : "redo"));
        EXPECT_EQ (hooks->getUndoState(), undo ? 2 : 1);

        std::vector<Vst3TestHost::Event> edits;
        for (const auto& e : host.takeEvents())
            if (e.kind != Kind::restart && e.kind != Kind::setDirty)
                edits.push_back (e);
        ASSERT_EQ (edits.size(), 8u);
        EXPECT_EQ (edits.front().kind, Kind::startGroupEdit);
        EXPECT_EQ (edits.back().kind, Kind::finishGroupEdit);
        for (size_t k = 0; k < 2; ++k)
        {
            EXPECT_EQ (edits[1 + 3 * k].kind, Kind::beginEdit);
            EXPECT_EQ (edits[2 + 3 * k].kind, Kind::performEdit);
            EXPECT_EQ (edits[3 + 3 * k].kind, Kind::endEdit);
            EXPECT_EQ (edits[2 + 3 * k].id, host.parameterId (ids[k]));
            const float expected = undo ? before[k] : after[k];
            EXPECT_NEAR (edits[2 + 3 * k].value, expected, 1e-6);
            EXPECT_NEAR (hooks->getValue (ids[k]), expected, 1e-6);
        }
    }
}

struct DiceThroughTheHost : ::testing::Test
{
    PluginHost host;
    const KestrimonHostTestHooks* hooks = nullptr;
    juce::File folder;
    static constexpr float toneRadians = 2.0f * juce::MathConstants<float>::pi * 1000.0f / (float) rate; // 1 kHz

    void SetUp() override
    {
        ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
        hooks = PluginHost::testHooks (4);
        ASSERT_NE (hooks, nullptr) << "the bundle exports no version-4 test hooks";
        folder = juce::File::createTempFile ("kestrimon-samples");
        ASSERT_TRUE (folder.createDirectory());
        // Five files of one 1 kHz tone, of different lengths: whichever a corner gets, it rings at 1 kHz.
        for (int i = 0; i < 5; ++i)
            kestrimon::test::writeDecayingTone (folder.getChildFile ("tone" + juce::String (i) + ".wav"), rate, 7200 + 1200 * i, toneRadians, 5.0f);
    }

    void TearDown() override { folder.deleteRecursively(); }

    void setParameter (const char* id, const char* value)
    {
        juce::String error;
        ASSERT_TRUE (host.setParameter (id, value, error)) << id << ": " << error;
    }

    juce::String cornerPath (int corner) const { return kestrimon::test::cornerPath (*hooks, corner); }

    /** Processes silence until `done` holds (promotion happens at sub-block starts). */
    bool processUntil (const std::function<bool()>& done)
    {
        juce::AudioBuffer<float> silence (2, block);
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + hangGuardMs;
        while (juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            silence.clear();
            host.process (silence);
            if (done())
                return true;
            juce::Thread::sleep (2);
        }
        return false;
    }

    bool everyCornerSounds() const { return kestrimon::test::everyCornerSounds (*hooks); }

    /** Share of a click's response that lies at 1 kHz (projection on the tone over 0.2 s),
        after the previous sound has died away. */
    double toneShareOfClick()
    {
        juce::AudioBuffer<float> quiet (2, block);
        processUntil ([&] { quiet.clear(); host.process (quiet); return quiet.getMagnitude (0, block) < 1.0e-5f; });

        juce::AudioBuffer<float> buffer (2, (int) (0.5 * rate));
        buffer.clear();
        buffer.setSample (0, 0, 0.5f);
        buffer.setSample (1, 0, 0.5f);
        host.process (buffer);

        const int start = host.latencySamples(), n = (int) (0.2 * rate);
        double i = 0.0, q = 0.0, energy = 0.0;
        const float* y = buffer.getReadPointer (0);
        for (int k = 0; k < n; ++k)
        {
            const double v = y[start + k];
            i += v * std::cos (toneRadians * k);
            q += v * std::sin (toneRadians * k);
            energy += v * v;
        }
        return energy > 0.0 ? 2.0 * (i * i + q * q) / (n * energy) : 0.0;
    }
};

// "Randomise all" with the folder chosen: every unlocked corner loads a file of the folder
// and the point's corner now rings at the files' tone; undo brings the built-in noises back.
TEST_F (DiceThroughTheHost, RandomiseAllLoadsTheFolderAndUndoBringsTheOldImpulsesBack)
{
    setParameter ("mix", "1");
    setParameter ("x", "1"); // the point at corner B
    setParameter ("y", "0");
    setParameter ("z", "0");
    setParameter ("lock8", "1");
    host.prepare (rate, block);
    ASSERT_TRUE (hooks->setSampleFolder (folder.getFullPathName().toRawUTF8()));
    ASSERT_TRUE (processUntil ([&] { return hooks->getSampleFileCount() == 5 && everyCornerSounds(); }));

    const double noiseShare = toneShareOfClick();
    EXPECT_LT (noiseShare, 0.05);

    ASSERT_TRUE (hooks->runOperation ("randomiseAll"));
    ASSERT_TRUE (processUntil ([&] { return (hooks->getUndoState() & 1) != 0 && everyCornerSounds(); }))
        << "the step is pushed once the picked files have loaded and sound";
    for (int c = 0; c < numCorners - 1; ++c)
        EXPECT_EQ (juce::File (cornerPath (c)).getParentDirectory(), folder) << "corner " << c;
    EXPECT_TRUE (cornerPath (7).isEmpty()) << "the locked corner keeps its impulse";
    EXPECT_GT (toneShareOfClick(), 0.2) << "corner B plays a tone file now (noise: " << noiseShare << ")";

    ASSERT_TRUE (hooks->runOperation ("undo"));
    ASSERT_TRUE (processUntil ([&] { return everyCornerSounds(); }));
    for (int c = 0; c < numCorners; ++c)
        EXPECT_TRUE (cornerPath (c).isEmpty()) << "corner " << c;
    EXPECT_LT (toneShareOfClick(), 0.05);

    ASSERT_TRUE (hooks->runOperation ("redo"));
    ASSERT_TRUE (processUntil ([&] { return everyCornerSounds(); }));
    EXPECT_EQ (juce::File (cornerPath (1)).getParentDirectory(), folder);
}

} // namespace undo_randomise_test
