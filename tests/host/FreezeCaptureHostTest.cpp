// A Freeze capture through the built bundle, by the route the freeze panel's menu takes: a school
// captured from noise is saved as a bare ".ktevolve" buffer file job, and a fresh instance that
// loads that file renders the held school in silence: far louder than the same instance with
// Evolve off, and never above -1 dBFS.

#include "host/AudioCompare.h"
#include "host/PluginHost.h"
#include "host/ProcessUntil.h"
#include "support/TemporaryTestFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace freeze_capture_host_test
{
using kestrimon::test::PluginHost;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr double hangGuardMs = 180000.0;
constexpr float ceiling = 0.8912509f; // -1 dBFS

struct Instance
{
    Instance()
    {
        EXPECT_TRUE (host.isLoaded()) << host.getLoadError();
        hooks = PluginHost::testHooks (6);
    }

    void set (const char* id, const juce::String& value)
    {
        juce::String error;
        EXPECT_TRUE (host.setParameter (id, value, error)) << id << ": " << error;
    }

    bool processUntil (const std::function<bool()>& done, bool noise)
    {
        return kestrimon::test::processUntil (host, random, done, noise, hangGuardMs);
    }

    /** Runs a bare buffer job (as the panel's Save / Load Freeze capture items do) to its end
        while audio plays; returns the final sentence. */
    juce::String runBufferJob (const juce::File& file, bool save, bool noise)
    {
        EXPECT_TRUE (hooks->requestFileJob (file.getFullPathName().toRawUTF8(), save, false, false));
        char status[1024] {};
        EXPECT_TRUE (processUntil ([&] { return hooks->getFileJobState (status, (int) sizeof status) == 0; }, noise));
        return juce::String::fromUTF8 (status);
    }

    juce::AudioBuffer<float> silence (double seconds)
    {
        juce::AudioBuffer<float> buffer (2, (int) (seconds * rate));
        buffer.clear();
        host.process (buffer);
        return buffer;
    }

    PluginHost host;
    const KestrimonHostTestHooks* hooks = nullptr;
    juce::Random random { 23 };
};

double energy (const juce::AudioBuffer<float>& b)
{
    double e = 0.0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            e += (double) b.getSample (c, i) * b.getSample (c, i);
    return e;
}

double differenceEnergy (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    double e = 0.0;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const double d = (double) a.getSample (c, i) - b.getSample (c, i);
            e += d * d;
        }
    return e;
}
} // namespace

TEST (FreezeCaptureThroughTheHost, ASavedCaptureLoadsIntoAFreshInstanceThatRendersTheHeldSchool)
{
    kestrimon::test::TemporaryTestFolder folder;
    const auto file = folder.child ("Night.ktevolve");
    constexpr int fish = 16;
    {
        Instance first;
        ASSERT_NE (first.hooks, nullptr) << "the bundle exports no version-6 test hooks";
        for (const auto& [id, value] : { std::pair<const char*, juce::String> { "mix", "1" }, { "evolvefish", juce::String (fish) },
                                         { "evolvemix", "1" }, { "evolve", "1" } })
            first.set (id, value);
        first.host.prepare (rate, block);

        // Saving before the school has captured is refused with the capture sentence.
        EXPECT_FALSE (first.hooks->requestFileJob (file.getFullPathName().toRawUTF8(), true, false, false));
        char status[1024] {};
        first.hooks->getFileJobState (status, (int) sizeof status);
        EXPECT_STREQ (status, "Capture the Grain school or engage Spectral Hold before saving a buffer");

        ASSERT_TRUE (first.hooks->runOperation ("capture"));
        ASSERT_TRUE (first.processUntil ([&] { return first.hooks->getCompletedCaptures() >= fish; }, true));
        ASSERT_EQ (first.runBufferJob (file, true, true), "Saved Night.ktevolve");
        ASSERT_TRUE (file.existsAsFile());
    }

    Instance fresh;
    ASSERT_NE (fresh.hooks, nullptr);
    fresh.set ("mix", "1");
    fresh.set ("evolvefish", juce::String (fish));
    fresh.host.prepare (rate, block);
    ASSERT_EQ (fresh.runBufferJob (file, false, false), "Loaded Night.ktevolve");
    EXPECT_GT (fresh.hooks->getValue ("evolve"), 0.5f); // a loaded capture switches the layer on

    fresh.silence (1.0); // the loop fades in
    const auto held = fresh.silence (1.0);
    fresh.set ("evolve", "0");
    fresh.processUntil ([&] {
        auto quiet = fresh.silence (0.1);
        return quiet.getMagnitude (0, quiet.getNumSamples()) < 1.0e-5f;
    }, false);
    const auto off = fresh.silence (1.0);

    EXPECT_EQ (kestrimon::test::countNonFinite (held), 0);
    EXPECT_LE (held.getMagnitude (0, held.getNumSamples()), ceiling);
    EXPECT_GT (energy (held), 1.0e-6) << "the held school is silent";
    const auto ratioDb = 10.0 * std::log10 (differenceEnergy (held, off) / (energy (off) + 1.0e-12));
    EXPECT_GT (ratioDb, 30.0);
    ::testing::Test::RecordProperty ("differenceReOffDb", juce::String (ratioDb, 1).toStdString());
    ::testing::Test::RecordProperty ("heldPeakDbfs", juce::String (juce::Decibels::gainToDecibels (held.getMagnitude (0, held.getNumSamples())), 1).toStdString());
}
} // namespace freeze_capture_host_test
