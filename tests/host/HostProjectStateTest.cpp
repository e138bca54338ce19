// A host project saved and reopened through the built bundle: impulses loaded from real audio
// files, a drawn LFO curve and parameters come back exactly and sound the same; a project
// whose impulse files are gone still opens.

#include "host/AudioCompare.h"
#include "host/PluginHost.h"
#include "support/AudioFileFixtures.h"
#include "support/TemporaryTestFolder.h"
#include "support/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <cmath>

namespace host_project_state_test
{

using kestrimon::test::PluginHost;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;
constexpr const char* missingText = "Missing impulse / locate its audio file";
constexpr int wavCorner = 0, flacCorner = 3;

struct Project
{
    kestrimon::test::TemporaryTestFolder folder;
    juce::File wav, flac;
    juce::MemoryBlock saved;           // the host's whole blob
    juce::AudioBuffer<float> rendered; // what the first instance made of `input`
};

juce::AudioBuffer<float> input()
{
    return kestrimon::test::makeBandLimitedNoise (2, (int) (0.6 * rate), rate, 0.3f, 21);
}

/** A tone whose samples are not exactly representable at 16 bits and differ per channel. */
juce::AudioBuffer<float> impulseAudio (int channels, int samples, float frequency)
{
    juce::AudioBuffer<float> audio (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            audio.setSample (ch, i, 0.6f * std::sin (frequency * (float) i + 0.5f * (float) ch) * std::exp (-5.0f * (float) i / (float) samples));
    return audio;
}

void setParameters (PluginHost& host, std::initializer_list<std::pair<const char*, const char*>> settings)
{
    for (const auto& [id, value] : settings)
    {
        juce::String error;
        ASSERT_TRUE (host.setParameter (id, value, error)) << id << " = " << value << ": " << error;
    }
}

/** Processes silence until every listed corner's impulse sounds alone (or failed). */
bool processUntilCornersSettle (PluginHost& host, const KestrimonHostTestHooks& hooks, std::initializer_list<int> cornerList)
{
    juce::AudioBuffer<float> silence (2, block);
    for (int guard = 0; guard < 30000; ++guard) // about 160 s of audio: a hang guard only
    {
        bool settled = true;
        for (int c : cornerList)
            settled = settled && hooks.getCornerSourceState (c) != 0;
        if (settled)
            return true;
        silence.clear();
        host.process (silence);
        juce::Thread::sleep (1);
    }
    return false;
}

juce::AudioBuffer<float> render (PluginHost& host)
{
    auto buffer = input();
    host.process (buffer);
    return buffer;
}

juce::ValueTree componentTree (const PluginHost& host)
{
    const auto bytes = host.getComponentState();
    return juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
}

/** The plug-in's own tree inside a host blob. */
juce::ValueTree componentTree (const juce::MemoryBlock& hostBlob)
{
    juce::MemoryBlock bytes;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostBlob.getData(), (int) hostBlob.getSize()))
        if (auto* component = xml->getChildByName ("IComponent"))
            bytes.fromBase64Encoding (component->getAllSubText());
    return juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
}

double plainValue (const juce::ValueTree& tree, const juce::String& id)
{
    for (auto child : tree)
        if (child.hasType ("PARAM") && child["id"].toString() == id)
            return (double) child["value"];
    return std::nan ("");
}

juce::String cornerStatus (const KestrimonHostTestHooks& hooks, int corner)
{
    char text[256] {};
    EXPECT_TRUE (hooks.getCornerStatus (corner, text, (int) sizeof (text)));
    return juce::String (juce::CharPointer_UTF8 (text));
}

/** Loads a 48 kHz stereo WAV and a 44.1 kHz mono FLAC into two corners, draws a curve on LFO 1,
    saves the host state and renders `input` from a fresh start of the same instance. */
void makeProject (Project& project)
{
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    project.wav = project.folder.child ("Stairwell.wav");
    project.flac = project.folder.child ("Cistern.flac");
    ASSERT_TRUE (kestrimon::test::writeAudioFile (project.wav, wav, impulseAudio (2, 14400, 0.031f), 48000.0, 24));
    ASSERT_TRUE (kestrimon::test::writeAudioFile (project.flac, flac, impulseAudio (1, 9000, 0.017f), 44100.0, 24));

    PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
    const auto* hooks = PluginHost::testHooks (3);
    ASSERT_NE (hooks, nullptr) << "the bundle exports no version-3 test hooks";
    setParameters (host, { { "mix", "1" }, { "decay", "3.5" }, { "x", "0.2" }, { "y", "0.7" }, { "lfo1shape", "Custom" } });
    host.prepare (rate, block);

    ASSERT_TRUE (hooks->requestCornerSource (wavCorner, project.wav.getFullPathName().toRawUTF8()));
    ASSERT_TRUE (hooks->requestCornerSource (flacCorner, project.flac.getFullPathName().toRawUTF8()));
    ASSERT_TRUE (processUntilCornersSettle (host, *hooks, { wavCorner, flacCorner }));
    ASSERT_EQ (hooks->getCornerSourceState (wavCorner), 1);
    ASSERT_EQ (hooks->getCornerSourceState (flacCorner), 1);
    const float curve[] = { 0.0f, -1.0f, 0.0f, 0.25f, 0.8f, 0.6f, 0.6f, -0.3f, -0.4f, 1.0f, 0.5f, 0.0f };
    ASSERT_TRUE (hooks->setLfoCurve (0, curve, 4));

    project.saved = host.getState();

    // The reference render starts where a reopened project starts: freshly prepared.
    host.release();
    host.prepare (rate, block);
    project.rendered = render (host);
}

juce::ValueTree childOf (const juce::ValueTree& tree, const char* type, const char* key, int value)
{
    for (auto child : tree)
        if (child.hasType (type) && (int) child[key] == value)
            return child;
    return {};
}

/** Every child of these types in a and b is equivalent (properties and children). */
void expectSameChildren (const juce::ValueTree& a, const juce::ValueTree& b, std::initializer_list<const char*> types)
{
    for (const auto* type : types)
    {
        juce::Array<juce::ValueTree> fromA, fromB;
        for (auto child : a)
            if (child.hasType (type))
                fromA.add (child);
        for (auto child : b)
            if (child.hasType (type))
                fromB.add (child);
        ASSERT_EQ (fromA.size(), fromB.size()) << type;
        for (int i = 0; i < fromA.size(); ++i)
            EXPECT_TRUE (fromA[i].isEquivalentTo (fromB[i])) << type << " " << i;
    }
}
} // namespace

TEST (HostProjectState, ImpulsesCurveAndParametersComeBackAndSoundTheSame)
{
    Project project;
    makeProject (project);
    ASSERT_FALSE (HasFatalFailure());

    PluginHost reopened;
    ASSERT_TRUE (reopened.isLoaded()) << reopened.getLoadError();
    const auto* hooks = PluginHost::testHooks (3);
    ASSERT_NE (hooks, nullptr);
    reopened.setState (project.saved);
    reopened.prepare (rate, block);

    // The restored instance writes back the same impulses (sample for sample), curve,
    // shapes and parameters.
    const auto savedTree = componentTree (project.saved);
    ASSERT_TRUE (savedTree.hasType ("KESTRIMON"));
    const auto restoredTree = componentTree (reopened);
    expectSameChildren (savedTree, restoredTree, { "IR", "LFOCURVE", "LFONODES", "PARAM", "FISH" });
    const auto wavEntry = childOf (restoredTree, "IR", "corner", wavCorner);
    EXPECT_EQ (wavEntry["path"].toString(), project.wav.getFullPathName());
    EXPECT_EQ ((double) wavEntry["rate"], 48000.0);
    EXPECT_EQ ((int) wavEntry["samples"], 14400);
    EXPECT_EQ ((double) childOf (restoredTree, "IR", "corner", flacCorner)["rate"], 44100.0);
    ASSERT_EQ (childOf (restoredTree, "LFONODES", "index", 0).getNumChildren(), 4);
    EXPECT_EQ ((double) childOf (restoredTree, "LFONODES", "index", 0).getChild (1)["y"], (double) 0.8f);

    const auto output = render (reopened);
    ASSERT_EQ (output.getNumSamples(), project.rendered.getNumSamples());
    EXPECT_EQ (kestrimon::test::countNonFinite (output), 0);
    float largestDifference = 0.0f, peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            largestDifference = std::max (largestDifference, std::abs (output.getSample (ch, i) - project.rendered.getSample (ch, i)));
            peak = std::max (peak, std::abs (project.rendered.getSample (ch, i)));
        }
    EXPECT_GT (peak, 1e-3f) << "the reference render is silent and proves nothing";
    EXPECT_LE (largestDifference, 1e-6f);
}

TEST (HostProjectState, DeletedImpulseFilesNeitherLoseTheProjectNorCrash)
{
    Project project;
    makeProject (project);
    ASSERT_FALSE (HasFatalFailure());
    ASSERT_TRUE (project.wav.deleteFile() && project.flac.deleteFile());

    // The host blob embeds the audio: the impulses come back without their files.
    {
        PluginHost reopened;
        ASSERT_TRUE (reopened.isLoaded());
        const auto* hooks = PluginHost::testHooks (3);
        reopened.setState (project.saved);
        reopened.prepare (rate, block);
        EXPECT_EQ (hooks->getCornerSourceState (wavCorner), 1);
        EXPECT_EQ (cornerStatus (*hooks, flacCorner), juce::String());
        EXPECT_EQ ((int) childOf (componentTree (reopened), "IR", "corner", wavCorner)["samples"], 14400);
    }

    // A project that names its impulses by reference (as a corner without audio is saved):
    // the corners ask for their files, everything else loads, and it saves as it was.
    juce::MemoryBlock referencing;
    {
        auto tree = componentTree (project.saved);
        for (int c : { wavCorner, flacCorner })
        {
            auto entry = childOf (tree, "IR", "corner", c);
            entry.removeProperty ("audio", nullptr);
            entry.setProperty ("referenceOnly", true, nullptr);
        }
        juce::MemoryOutputStream out (referencing, false);
        tree.writeToStream (out);
    }

    PluginHost reopened;
    ASSERT_TRUE (reopened.isLoaded());
    const auto* hooks = PluginHost::testHooks (3);
    reopened.setComponentState (referencing);
    reopened.prepare (rate, block);
    for (int c : { wavCorner, flacCorner })
    {
        EXPECT_EQ (cornerStatus (*hooks, c), missingText) << c;
        EXPECT_EQ (hooks->getCornerSourceState (c), 2);
    }

    const auto output = render (reopened);
    EXPECT_EQ (kestrimon::test::countNonFinite (output), 0);

    const auto again = componentTree (reopened);
    EXPECT_NEAR (plainValue (again, "decay"), 3.5, 1e-6);
    for (int c : { wavCorner, flacCorner })
    {
        const auto entry = childOf (again, "IR", "corner", c);
        EXPECT_TRUE ((bool) entry["referenceOnly"]) << c;
        EXPECT_FALSE (entry.hasProperty ("audio"));
    }
    EXPECT_EQ (childOf (again, "IR", "corner", flacCorner)["path"].toString(), project.flac.getFullPathName());
}

} // namespace host_project_state_test
