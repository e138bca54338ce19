// The state tree's writer and reader on a real processor: the children every tree carries,
// embedded and referenced impulses, LFO curves, the fingerprint, and what older or damaged
// trees read as.

#include "core/KestrimonProcessor.h"
#include "builder/FactoryImpulses.h"
#include "state/ModulationDestinations.h"
#include "state/StateTree.h"
#include "evolve/Hashes.h"
#include "support/LargestState.h"
#include "support/ProcessorAccess.h"
#include "support/TemporaryTestFolder.h"
#include "support/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>

namespace state_tree_test
{

using Access = KestrimonProcessorTestAccess;

// The status text of a corner whose referenced file can't be loaded; the reader test compares it
// exactly.
constexpr const char* missingText = "Missing impulse / locate its audio file";

// Counts only direct children of the given type; deeper levels are not visited.
int countChildren (const juce::ValueTree& tree, const char* type)
{
    int n = 0;
    for (auto child : tree)
        n += child.hasType (type) ? 1 : 0;
    return n;
}

// Returns the first direct child of the type whose property key, read as an int, equals value, or
// an invalid tree when none matches.
juce::ValueTree childOf (const juce::ValueTree& tree, const char* type, const char* key, int value)
{
    for (auto child : tree)
        if (child.hasType (type) && (int) child[key] == value)
            return child;
    return {};
}

// Finds a parameter entry by its id among the direct PARAM children, or gives an invalid tree.
juce::ValueTree paramOf (const juce::ValueTree& tree, const juce::String& id)
{
    for (auto child : tree)
        if (child.hasType ("PARAM") && child["id"].toString() == id)
            return child;
    return {};
}

// Serialises a tree to its binary stream form, so two trees can be compared byte for byte,
// property order and value types included.
juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

// Sets a parameter from a value in its own range: convertTo0to1 maps it to the normalised value
// that setValueNotifyingHost takes, as a host edit would.
void setPlain (KestrimonProcessor& p, const char* id, float plain)
{
    auto* param = p.getParameterState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

/** A stereo impulse whose samples are all distinct and not representable in 24 bits. */
juce::AudioBuffer<float> distinctAudio (int n, float seed)
{
    // Each sample is a sine stepping 0.37 per sample, under an exponential that falls to e^-3 by
    // the end, divided by 3. Every value is therefore at most a third in size, and the channel
    // offset of 1 keeps left and right different.
    juce::AudioBuffer<float> audio (2, n);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            audio.setSample (ch, i, std::sin (seed + 0.37f * (float) i + (float) ch) * std::exp (-3.0f * (float) i / (float) n) / 3.0f);
    return audio;
}

void giveCornerAudio (KestrimonProcessor& p, int corner, const juce::AudioBuffer<float>& audio, double rate, const juce::String& path)
{
    // Makes the corner hold a user file: the shared audio is dropped before the buffer is set,
    // factoryVersion 0 marks it as not built in, and two envelope points give a shape to
    // round-trip. computeOverview runs last, after audio and rate are in place.
    Access::editCorner (p, corner, [&] (CornerSource& s)
    {
        s.sharedAudio.reset();
        s.audio = audio;
        s.sampleRate = rate;
        s.path = path;
        s.name = "Hall " + juce::String (corner);
        s.factoryVersion = 0;
        s.shape = { { 0.1f, 1.5f, 0.2f }, { 0.7f, 0.25f, 0.05f } };
        ++s.requestCounter;
        s.computeOverview();
    });
}

bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Compares the first two channels bit for bit with memcmp, so -0 against +0 or NaNs with
    // different bits count as different. A buffer with fewer than two channels never matches.
    if (a.getNumSamples() != b.getNumSamples() || a.getNumChannels() < 2 || b.getNumChannels() < 2)
        return false;
    for (int ch = 0; ch < 2; ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

//==============================================================================
TEST (StateTreeWriter, EveryTreeCarriesItsChildren)
{
    KestrimonProcessor p (false);
    auto tree = p.writeStateTree (false);
    // A default tree: schema 25, one FISH per fish (256), one LFOCURVE per LFO (four), one IR per
    // corner (eight), and no LFONODES while no curve is drawn.
    EXPECT_EQ ((int) tree["schema"], 25);
    EXPECT_EQ (countChildren (tree, "FISH"), 256);
    EXPECT_EQ (countChildren (tree, "LFOCURVE"), 4);
    EXPECT_EQ (countChildren (tree, "LFONODES"), 0);
    EXPECT_EQ (countChildren (tree, "IR"), 8);
    EXPECT_EQ ((int) tree["editorCorner"], 0);
    EXPECT_FALSE ((bool) tree["editorLFOTab"]);
    // The epoch is stored as a 64-bit integer even while small, which keeps values above the int
    // range intact.
    EXPECT_TRUE (tree["schoolEpoch"].isInt64());
    EXPECT_EQ (tree["points"].toString(), juce::String());

    // Fresh corners hold the built-in noises: version 2, by reference.
    const auto ir = childOf (tree, "IR", "corner", 3);
    // A fresh corner is written as a factory reference with its version, 2 here, not as audio.
    EXPECT_TRUE ((bool) ir["factory"]);
    EXPECT_EQ ((int) ir["factoryVersion"], 2);

    // Only an LFO with a drawn curve gets an "LFONODES" child, its points in order.
    p.getLfoShape (2).setCustomPoints ({ { 0.0f, -1.0f, 0.0f }, { 0.4f, 1.0f, 0.5f }, { 1.0f, 0.0f, -0.25f } });
    // Three drawn points on LFO 2 add exactly one LFONODES child, holding them in order.
    tree = p.writeStateTree (false);
    ASSERT_EQ (countChildren (tree, "LFONODES"), 1);
    const auto nodes = childOf (tree, "LFONODES", "index", 2);
    ASSERT_EQ (nodes.getNumChildren(), 3);
    // x was the float 0.4f, so it reads back as that float widened to double, not as 0.4.
    EXPECT_EQ ((double) nodes.getChild (1)["x"], (double) 0.4f);
    EXPECT_EQ ((double) nodes.getChild (2)["bend"], -0.25);
    // The curve text starts with its byte count and a dot: "256." is 64 table values of four
    // bytes.
    EXPECT_EQ (childOf (tree, "LFOCURVE", "index", 2)["points"].toString().substring (0, 4), "256.");
}

TEST (StateTreeWriter, EmbedFlagDecidesAudioOrReference)
{
    KestrimonProcessor p (false);
    // Corner 1 gets 300 stereo samples at 44.1 kHz with a file path, so the writer can choose
    // between reference and audio.
    giveCornerAudio (p, 1, distinctAudio (300, 1.0f), 44100.0, "/rooms/hall.wav");

    for (const bool embed : { false, true })
    {
        const auto tree = p.writeStateTree (embed);
        // Every IR entry, factory or not, follows the flag: referenceOnly when not embedding, and
        // an audio property only when embedding.
        for (auto ir : tree)
            if (ir.hasType ("IR"))
            {
                EXPECT_EQ ((bool) ir["referenceOnly"], ! embed);
                EXPECT_EQ (ir.hasProperty ("audio"), embed);
            }
        const auto file = childOf (tree, "IR", "corner", 1);
        EXPECT_FALSE ((bool) file["factory"]);
        EXPECT_FALSE (file.hasProperty ("factoryVersion"));
        EXPECT_EQ (file["path"].toString(), "/rooms/hall.wav");
        // The user corner carries its two envelope points as children in both forms.
        EXPECT_EQ (file.getNumChildren(), 2);
        if (embed)
        {
            // The count before the dot is bytes: 300 samples × 2 channels × 4 bytes = 2400.
            EXPECT_EQ (file["audio"].toString().upToFirstOccurrenceOf (".", false, false), "2400");
        }
    }

    // A file still loading: a reference names it; embedded audio names the file it came from.
    // Written while the test holds the corners lock (it is re-entrant), so that the builder
    // cannot take the request meanwhile.
    juce::String referenced, embedded;
    Access::editCorner (p, 1, [&] (CornerSource& s)
    {
        // A pending path with loadPending set stands for a file that has been asked for and not
        // yet loaded.
        s.pendingPath = "/rooms/next.wav";
        s.loadPending = true;
        referenced = childOf (p.writeStateTree (false), "IR", "corner", 1)["path"].toString();
        embedded = childOf (p.writeStateTree (true), "IR", "corner", 1)["path"].toString();
    });
    // The reference follows the pending file, while embedded audio keeps the path of the audio
    // actually held.
    EXPECT_EQ (referenced, "/rooms/next.wav");
    EXPECT_EQ (embedded, "/rooms/hall.wav");
}

TEST (StateTreeWriter, UnsignedValuesStayUnsignedAndWritesRepeat)
{
    KestrimonProcessor p (false);
    // 0xFFFFFFFF does not fit in an int. It must be written as int64 to read back as 4294967295
    // rather than -1.
    p.getEvolveEngine().mutationSeeds[7].store (0xFFFFFFFFu);
    std::array<uint16_t, SchoolSequencerState::numFish> pattern {};
    // 37000 is above the signed 16-bit limit of 32767, so a signed write would come back negative.
    pattern[5] = 37000;
    Access::schoolState (p).writePattern (pattern, 0xFFFFFFF0u, 3);

    const auto tree = p.writeStateTree (true);
    const auto fish = childOf (tree, "FISH", "index", 7);
    EXPECT_TRUE (fish["mutationSeed"].isInt64());
    EXPECT_EQ ((juce::int64) fish["mutationSeed"], (juce::int64) 4294967295LL);
    EXPECT_EQ ((int) tree["schoolPattern5"], 37000);
    EXPECT_EQ ((juce::int64) tree["schoolEpoch"], (juce::int64) 0xFFFFFFF0LL);

    // Two writes of unchanged state give identical bytes, so nothing in the tree depends on when
    // it was written.
    EXPECT_TRUE (bytesOf (tree) == bytesOf (p.writeStateTree (true)));
}

TEST (StateTreeWriter, FingerprintIgnoresEditorBufferAndBars)
{
    KestrimonProcessor p (false);
    const auto base = p.computePresetFingerprint();
    // The fingerprint is 64 lowercase hex digits.
    ASSERT_EQ (base.length(), 64);
    EXPECT_TRUE (base.containsOnly ("0123456789abcdef"));

    // Editor size and zoom, an evolve buffer path and a bar count all change here, yet none of
    // them may move the fingerprint.
    p.editorWidth = 2000;
    p.editorZoom = 1.5f;
    auto tree = p.writeStateTree (false);
    tree.setProperty ("evolveBufferPath", "/captures/a.ktevolve", nullptr);
    tree.setProperty ("schoolBars", 9, nullptr);
    p.readStateTree (tree, false, false);
    EXPECT_EQ (p.computePresetFingerprint(), base);

    // Each change touches a different part of the preset: two parameters, a gene and a drawn LFO
    // curve. Each change must give a fingerprint that differs from the one just before it.
    const std::vector<std::function<void()>> changes {
        [&] { setPlain (p, "decay", 3.25f); },
        [&] { setPlain (p, "shape", 2.0f); },
        [&] { p.getEvolveEngine().setGene (40, 2, 0.5f); },
        [&] { p.getLfoShape (0).setCustomPoints ({ { 0.0f, 0.0f, 0.0f }, { 1.0f, 1.0f, 0.0f } }); },
    };
    auto previous = base;
    for (size_t i = 0; i < changes.size(); ++i)
    {
        changes[i]();
        const auto now = p.computePresetFingerprint();
        EXPECT_NE (now, previous) << "change " << i;
        previous = now;
    }
}

//==============================================================================
TEST (StateTreeReader, ImpulsesCurvesAndShapesRoundTripExactly)
{
    KestrimonProcessor a (false);
    // An odd count of 4801 samples at 48 kHz goes in corner 0 and 977 at 44.1 kHz in corner 5,
    // both written embedded.
    const auto left = distinctAudio (4801, 0.5f);
    giveCornerAudio (a, 0, left, 48000.0, "/rooms/a.wav");
    giveCornerAudio (a, 5, distinctAudio (977, 2.0f), 44100.0, "/rooms/b.flac");
    a.getLfoShape (1).setCustomPoints ({ { 0.0f, 0.2f, 0.0f }, { 0.3f, -0.9f, 0.7f }, { 1.0f, 0.5f, 0.0f } });
    // A 64-value table on LFO 3 must come back exactly through fillTable.
    std::array<float, 64> table {};
    for (int i = 0; i < 64; ++i)
        table[(size_t) i] = std::cos (0.1f * (float) i) * 0.75f;
    a.getLfoShape (3).setTableValues (table.data());

    const auto tree = a.writeStateTree (true);
    KestrimonProcessor b (false);
    b.readStateTree (tree, false, true);

    for (int c : { 0, 5 })
    {
        const auto sa = a.getCornerSource (c), sb = b.getCornerSource (c);
        EXPECT_TRUE (sameSamples (sa.getAudio(), sb.getAudio())) << c;
        EXPECT_EQ (sa.sampleRate, sb.sampleRate);
        EXPECT_EQ (sa.path, sb.path);
        EXPECT_EQ (sa.name, sb.name);
        // Embedded audio reads back as user audio with both envelope points, and the second gain
        // is exactly 0.25.
        EXPECT_EQ (sb.factoryVersion, 0);
        ASSERT_EQ (sb.shape.size(), 2u);
        EXPECT_EQ (sb.shape[1].gain, 0.25f);
    }
    // Corner 2 stays the factory impulse at version 2 and rebuilds to the very same samples.
    EXPECT_EQ (b.getCornerSource (2).factoryVersion, 2);
    EXPECT_TRUE (sameSamples (a.getCornerSource (2).getAudio(), b.getCornerSource (2).getAudio()));

    const auto pointsA = a.getLfoShape (1).getCustomPoints(), pointsB = b.getLfoShape (1).getCustomPoints();
    ASSERT_EQ (pointsB.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE (pointsA[i].x == pointsB[i].x && pointsA[i].y == pointsB[i].y && pointsA[i].bend == pointsB[i].bend);
    std::array<float, 64> read {};
    b.getLfoShape (3).fillTable (4, read.data());
    EXPECT_EQ (read, table);

    // Writing what was read gives the writer's bytes again, so a round trip loses and reformats
    // nothing.
    EXPECT_TRUE (bytesOf (tree) == bytesOf (b.writeStateTree (true)));
}

TEST (StateTreeReader, MissingOrUnreadableFilesLeaveAReferenceToLocate)
{
    kestrimon::test::TemporaryTestFolder folder;
    // 2000 samples of a decaying tone at 48 kHz: the one file that can load.
    const auto present = kestrimon::test::writeDecayingTone (folder.child ("present.wav"), 48000.0, 2000, 0.05f, 4.0f);
    const auto fifo = folder.child ("pipe.wav");
    // A named pipe has a .wav name but is not a regular file; the reader must treat it as missing.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    KestrimonProcessor p (false);
    auto tree = p.writeStateTree (false);
    // Corners 0 to 3 become user references: a real file, a missing one, the pipe and a relative
    // path.
    childOf (tree, "IR", "corner", 0).setProperty ("factory", false, nullptr).setProperty ("path", present.getFullPathName(), nullptr);
    childOf (tree, "IR", "corner", 1).setProperty ("factory", false, nullptr).setProperty ("path", folder.child ("gone.wav").getFullPathName(), nullptr);
    childOf (tree, "IR", "corner", 2).setProperty ("factory", false, nullptr).setProperty ("path", fifo.getFullPathName(), nullptr);
    childOf (tree, "IR", "corner", 3).setProperty ("factory", false, nullptr).setProperty ("path", "relative/room.wav", nullptr);
    p.readStateTree (tree, false, true);

    // The three that can't be loaded stay empty, with the missing status and no pending load, so
    // the user can locate them.
    for (int c : { 1, 2, 3 })
    {
        const auto s = p.getCornerSource (c);
        EXPECT_EQ (s.statusText, missingText) << c;
        EXPECT_EQ (s.getAudio().getNumSamples(), 0);
        EXPECT_FALSE (s.loadPending);
    }
    // The real file loads in the background, so the test waits for the load to finish before
    // checking its 2000 samples.
    EXPECT_TRUE (kestrimon::test::waitFor ([&] { return ! p.getCornerSource (0).loadPending; }));
    EXPECT_EQ (p.getCornerSource (0).getAudio().getNumSamples(), 2000);
    EXPECT_EQ (p.getCornerSource (0).statusText, juce::String());

    // The host blob keeps an empty corner as a reference to its file, so the project reloads.
    const auto again = p.writeStateTree (true);
    const auto gone = childOf (again, "IR", "corner", 1);
    EXPECT_TRUE ((bool) gone["referenceOnly"]);
    EXPECT_FALSE (gone.hasProperty ("audio"));
    EXPECT_EQ (gone["path"].toString(), folder.child ("gone.wav").getFullPathName());
    // checkPresetTree accepts a tree that holds such an empty reference.
    EXPECT_TRUE (checkPresetTree (again));
}

TEST (StateTreeReader, EmbeddedRoomOneIsRecognisedAsFactory)
{
    KestrimonProcessor a (false);
    CornerSource room;
    // Corner 4's own factory room, at the current room version, is synthesised and given to
    // corners 4 and 6 as plain audio with no path.
    synthesiseFactoryImpulse (4, FactoryImpulses::roomVersion, room);
    giveCornerAudio (a, 4, room.getAudio(), room.sampleRate, {});
    giveCornerAudio (a, 6, room.getAudio(), room.sampleRate, {}); // the room of another corner
    auto tree = a.writeStateTree (true);
    // With the factory flag removed, only the embedded samples can tell the reader what the audio
    // is.
    childOf (tree, "IR", "corner", 4).removeProperty ("factory", nullptr);
    childOf (tree, "IR", "corner", 6).removeProperty ("factory", nullptr);

    KestrimonProcessor b (false);
    b.readStateTree (tree, false, true);
    // Corner 4 is recognised as its own factory room, version 1. Corner 6 holds another corner's
    // room and stays user audio.
    EXPECT_EQ (b.getCornerSource (4).factoryVersion, 1);
    EXPECT_EQ (b.getCornerSource (6).factoryVersion, 0);
}

TEST (StateTreeReader, ResolvingImpulseFilesForAPathPreset)
{
    kestrimon::test::TemporaryTestFolder folder;
    const auto wav = kestrimon::test::writeDecayingTone (folder.child ("Plate.wav"), 48000.0, 1500, 0.02f, 2.0f);

    KestrimonProcessor p (false);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // readSourceFile reads the WAV with the registered formats; an empty error string means it
    // succeeded.
    const auto fromFile = CornerSourceLoader::readSourceFile (wav.getFullPathName(), formats);
    ASSERT_TRUE (fromFile.error.isEmpty());
    // The corner gets the file's audio but no path, like audio with no known file behind it.
    giveCornerAudio (p, 2, fromFile.source.audio, fromFile.source.sampleRate, {});
    Access::editCorner (p, 2, [] (CornerSource& s) { s.name = "Plate"; });

    juce::String error;
    auto tree = p.writeStateTree (false);
    // A path preset needs a file for every user corner. With no candidates it fails and names the
    // corner counted from one, so index 2 is impulse 3.
    EXPECT_FALSE (p.resolveImpulseFiles (tree, error));
    EXPECT_EQ (error, "Reload impulse 3 from its file once to save a path preset");

    // Of the candidates, Other.wav does not exist and Plate.wav is taken; both the tree and the
    // corner get its full path.
    EXPECT_TRUE (p.resolveImpulseFiles (tree, error, { folder.child ("Other.wav"), wav }));
    EXPECT_EQ (childOf (tree, "IR", "corner", 2)["path"].toString(), wav.getFullPathName());
    EXPECT_EQ (p.getCornerSource (2).path, wav.getFullPathName());

    // A path to a file that does not exist fails with that file's name.
    childOf (tree, "IR", "corner", 2).setProperty ("path", folder.child ("Lost.flac").getFullPathName(), nullptr);
    EXPECT_FALSE (p.resolveImpulseFiles (tree, error));
    EXPECT_EQ (error, "Missing impulse file: Lost.flac");
}

//==============================================================================
// What older, unusual or damaged trees read as. Each case edits a freshly written tree,
// reads it into a processor whose "decay" is 5 and checks the outcome.
struct ReadCase
{
    const char* name;
    std::function<void (juce::ValueTree&)> edit;
    std::function<void (KestrimonProcessor&)> check;
};

void removeParam (juce::ValueTree& tree, const char* id)
{
    // paramOf gives an invalid tree when the id is absent, and removing that removes nothing.
    tree.removeChild (paramOf (tree, id), nullptr);
}

// Builds a factory reference for corner 2, version 1, with count envelope points. x steps by 1/20,
// the first point has gain 5 and the second has a NaN width.
juce::ValueTree irWithEnvelopes (int count)
{
    juce::ValueTree ir ("IR");
    ir.setProperty ("corner", 2, nullptr).setProperty ("referenceOnly", true, nullptr).setProperty ("factory", true, nullptr)
      .setProperty ("factoryVersion", 1, nullptr);
    for (int i = 0; i < count; ++i)
    {
        juce::ValueTree env ("ENV");
        env.setProperty ("x", i / 20.0, nullptr).setProperty ("gain", i == 0 ? 5.0 : 1.0, nullptr)
           .setProperty ("width", i == 1 ? std::numeric_limits<double>::quiet_NaN() : 0.01, nullptr);
        ir.appendChild (env, nullptr);
    }
    return ir;
}

// Builds a drawn curve for one LFO with count points spread evenly over x from 0 to 1; a single
// point sits at 0.
juce::ValueTree nodesWith (int lfo, int count)
{
    juce::ValueTree nodes ("LFONODES");
    nodes.setProperty ("index", lfo, nullptr);
    for (int i = 0; i < count; ++i)
    {
        juce::ValueTree node ("NODE");
        node.setProperty ("x", count > 1 ? i / (double) (count - 1) : 0.0, nullptr).setProperty ("y", 0.5, nullptr).setProperty ("bend", 0.0, nullptr);
        nodes.appendChild (node, nullptr);
    }
    return nodes;
}

// Reads a parameter in its own range, so checks compare against plain values such as 5 or 4.
float raw (KestrimonProcessor& p, const char* id) { return p.getRawParameter (id); }

// With no schema or schema 1, z reads as 0 and a stored evolvemutation is dropped; schema 18 takes
// z but not evolvemutation, and 19 takes both. Editor width is held to 840–3200, zoom to 0–2 with
// NaN as 0, and the corner to at most 7. Routes are held to 1–8, sections to at most 31 and bars
// to 0–16. A fish index of 300 drops that entry, a missing seed comes from lowbias32 of the index
// plus 6634009, and drawn curves need 2 to 65 points.
const ReadCase readCases[] = {
    { "schemaMissing",
      [] (auto& t) { t.removeProperty ("schema", nullptr); removeParam (t, "z"); paramOf (t, "evolvemutation").setProperty ("value", 0.7, nullptr); },
      [] (auto& p) { EXPECT_EQ (raw (p, "z"), 0.0f); EXPECT_EQ (raw (p, "evolvemutation"), 0.0f); } },
    { "schema1",
      [] (auto& t) { t.setProperty ("schema", 1, nullptr); removeParam (t, "z"); paramOf (t, "evolvemutation").setProperty ("value", 0.7, nullptr); },
      [] (auto& p) { EXPECT_EQ (raw (p, "z"), 0.0f); EXPECT_EQ (raw (p, "evolvemutation"), 0.0f); } },
    { "schema18",
      [] (auto& t) { t.setProperty ("schema", 18, nullptr); paramOf (t, "z").setProperty ("value", 0.8, nullptr); paramOf (t, "evolvemutation").setProperty ("value", 0.7, nullptr); },
      [] (auto& p) { EXPECT_FLOAT_EQ (raw (p, "z"), 0.8f); EXPECT_EQ (raw (p, "evolvemutation"), 0.0f); } },
    { "schema19",
      [] (auto& t) { t.setProperty ("schema", 19, nullptr); paramOf (t, "evolvemutation").setProperty ("value", 0.7, nullptr); },
      [] (auto& p) { EXPECT_NEAR (raw (p, "evolvemutation"), 0.7f, 1e-3f); } },
    { "laterParametersGetDefaults",
      [] (auto& t) { removeParam (t, "wetoffsetdivision"); removeParam (t, "lowsoothe"); },
      [] (auto& p) { EXPECT_EQ (raw (p, "wetoffsetdivision"), 4.0f); EXPECT_EQ (raw (p, "lowsoothe"), 0.0f); } },
    { "editorLimitsLow",
      [] (auto& t) { t.setProperty ("editorWidth", 500, nullptr); t.setProperty ("editorZoom", 0.5, nullptr); t.setProperty ("editorCorner", 9, nullptr); },
      [] (auto& p) { EXPECT_EQ (p.editorWidth.load(), 840); EXPECT_EQ (p.editorZoom.load(), 0.0f); EXPECT_EQ (p.editorCorner.load(), 7); } },
    { "editorLimitsHigh",
      [] (auto& t) { t.setProperty ("editorWidth", 5000, nullptr); t.setProperty ("editorZoom", 3.0, nullptr); },
      [] (auto& p) { EXPECT_EQ (p.editorWidth.load(), 3200); EXPECT_EQ (p.editorZoom.load(), 2.0f); } },
    { "editorZoomNaN",
      [] (auto& t) { t.setProperty ("editorZoom", std::numeric_limits<double>::quiet_NaN(), nullptr); },
      [] (auto& p) { EXPECT_EQ (p.editorZoom.load(), 0.0f); } },
    { "routesLow",
      [] (auto& t) { t.setProperty ("randomModulationRoutes", 0, nullptr); t.setProperty ("randomModulationSections", 255, nullptr); },
      [] (auto& p) { auto t = p.writeStateTree (false); EXPECT_EQ ((int) t["randomModulationRoutes"], 1); EXPECT_EQ ((int) t["randomModulationSections"], 31); } },
    { "routesHigh",
      [] (auto& t) { t.setProperty ("randomModulationRoutes", 12, nullptr); },
      [] (auto& p) { EXPECT_EQ ((int) p.writeStateTree (false)["randomModulationRoutes"], 8); } },
    { "barsHigh",
      [] (auto& t) { t.setProperty ("schoolBars", 20, nullptr); },
      [] (auto& p) { EXPECT_EQ ((int) p.writeStateTree (false)["schoolBars"], 16); } },
    { "barsNegative",
      [] (auto& t) { t.setProperty ("schoolBars", -3, nullptr); },
      [] (auto& p) { EXPECT_EQ ((int) p.writeStateTree (false)["schoolBars"], 0); } },
    { "fishOutOfRangeDropped",
      [] (auto& t) { childOf (t, "FISH", "index", 9).setProperty ("index", 300, nullptr).setProperty ("gene0", 0.9, nullptr); },
      [] (auto& p) { EXPECT_EQ (p.getEvolveEngine().getGene (9, 0), EvolveEngine().getGene (9, 0)); EXPECT_EQ (countChildren (p.writeStateTree (false), "FISH"), 256); } },
    { "fishWithoutSeed",
      [] (auto& t) { childOf (t, "FISH", "index", 11).removeProperty ("mutationSeed", nullptr); },
      [] (auto& p) { EXPECT_EQ (p.getEvolveEngine().mutationSeeds[11].load(), lowbias32 (11u + 6634009u)); } },
    { "lfoNodesOfOnePointIgnored",
      [] (auto& t) { t.appendChild (nodesWith (0, 1), nullptr); },
      [] (auto& p) { EXPECT_TRUE (p.getLfoShape (0).getCustomPoints().empty()); } },
    { "lfoNodesOf66PointsIgnored",
      [] (auto& t) { t.appendChild (nodesWith (1, 66), nullptr); },
      [] (auto& p) { EXPECT_TRUE (p.getLfoShape (1).getCustomPoints().empty()); } },
    { "lfoNodesOf65PointsRead",
      [] (auto& t) { t.appendChild (nodesWith (1, 65), nullptr); },
      [] (auto& p) { EXPECT_EQ (p.getLfoShape (1).getCustomPoints().size(), 65u); } },
    { "missingCurveIsSine",
      [] (auto& t) { t.removeChild (childOf (t, "LFOCURVE", "index", 2), nullptr); },
      [] (auto& p) { std::array<float, 64> v {}; p.getLfoShape (2).fillTable (4, v.data()); EXPECT_NEAR (v[16], 1.0f, 1e-6f); EXPECT_NEAR (v[48], -1.0f, 1e-6f); } },
    { "twentyEnvelopePointsUseSixteen",
      [] (auto& t) { t.removeChild (childOf (t, "IR", "corner", 2), nullptr); t.appendChild (irWithEnvelopes (20), nullptr); },
      [] (auto& p)
      {
          const auto s = p.getCornerSource (2);
          ASSERT_EQ (s.shape.size(), 15u); // 16 read, the NaN width dropped
          // The gain of 5 reads as 2 and the width of 0.01 as 0.02, so envelope points are held to
          // limits.
          EXPECT_EQ (s.shape[0].gain, 2.0f);
          EXPECT_EQ (s.shape[0].width, 0.02f);
          // The entry's factory version is kept while its envelope points are read.
          EXPECT_EQ (s.factoryVersion, 1);
      } },
    { "cornerEightDropped",
      [] (auto& t) { childOf (t, "IR", "corner", 3).setProperty ("corner", 8, nullptr).setProperty ("factoryVersion", 1, nullptr); },
      [] (auto& p) { EXPECT_EQ (p.getCornerSource (3).factoryVersion, 2); } },
    { "cloudTargetsReadAsNone",
      [] (auto& t)
      {
          // lfo1target is pointed at cloudspread, which the reader turns into no target (0), while
          // a second target pointed at decay is kept.
          const auto& list = getModulationDestinations();
          paramOf (t, "lfo1target").setProperty ("value", list.indexOf ("cloudspread"), nullptr);
          paramOf (t, "lfo2target3").setProperty ("value", list.indexOf ("decay"), nullptr);
      },
      [] (auto& p)
      {
          EXPECT_EQ (raw (p, "lfo1target"), 0.0f);
          EXPECT_EQ (raw (p, "lfo2target3"), (float) getModulationDestinations().indexOf ("decay"));
      } },
    { "wavAsActivePresetIgnored",
      [] (auto& t) { t.setProperty ("activePresetFile", "/presets/room.wav", nullptr); t.setProperty ("cleanPresetFingerprint", "ab", nullptr); },
      [] (auto& p) { EXPECT_EQ (p.getActivePresetFile(), juce::String()); } },
    { "relativeActivePresetIgnored",
      [] (auto& t) { t.setProperty ("activePresetFile", "presets/a.ktpreset", nullptr); },
      [] (auto& p) { EXPECT_EQ (p.getActivePresetFile(), juce::String()); } },
    { "evolveBufferMustBeAFile",
      [] (auto& t) { t.setProperty ("evolveBufferPath", "/dev/zero", nullptr); },
      [] (auto& p) { EXPECT_EQ (p.getEvolveBufferPath(), juce::String()); } },
    // Refused as a whole: nothing of the tree is applied.
    { "nanParameterRefused",
      [] (auto& t) { paramOf (t, "mix").setProperty ("value", std::numeric_limits<double>::quiet_NaN(), nullptr); },
      [] (auto& p) { EXPECT_EQ (raw (p, "decay"), 5.0f); EXPECT_EQ (p.editorWidth.load(), 1260); } },
    { "stringParameterRefused",
      [] (auto& t) { paramOf (t, "mix").setProperty ("value", "loud", nullptr); },
      [] (auto& p) { EXPECT_EQ (raw (p, "decay"), 5.0f); EXPECT_EQ (p.editorWidth.load(), 1260); } },
    { "unknownFactoryVersionRefused",
      [] (auto& t) { childOf (t, "IR", "corner", 0).setProperty ("factoryVersion", 3, nullptr); },
      [] (auto& p) { EXPECT_EQ (raw (p, "decay"), 5.0f); EXPECT_EQ (p.editorWidth.load(), 1260); } },
    { "emptyEmbeddedAudioRefused",
      [] (auto& t) { childOf (t, "IR", "corner", 0).setProperty ("referenceOnly", false, nullptr).setProperty ("samples", 0, nullptr).setProperty ("audio", "0.", nullptr); },
      [] (auto& p) { EXPECT_EQ (raw (p, "decay"), 5.0f); EXPECT_EQ (p.editorWidth.load(), 1260); } },
    { "badCurveRefused",
      [] (auto& t) { childOf (t, "LFOCURVE", "index", 1).setProperty ("points", "256.AAAA", nullptr); },
      [] (auto& p) { EXPECT_EQ (raw (p, "decay"), 5.0f); EXPECT_EQ (p.editorWidth.load(), 1260); } },
};

// Each ReadCase runs as its own named test.
class StateTreeReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P (StateTreeReading, ReadsAsExpected)
{
    // The writer's tree carries decay 7 and width 1500. The reader starts at decay 5 with the
    // default width 1260, so a refused tree shows as both staying put.
    KestrimonProcessor writer (false);
    setPlain (writer, "decay", 7.0f);
    writer.editorWidth = 1500;
    auto tree = writer.writeStateTree (false);
    GetParam().edit (tree);

    KestrimonProcessor p (false);
    setPlain (p, "decay", 5.0f);
    for (int l : { 0, 1, 2 }) // drawn curves that a read replaces
        p.getLfoShape (l).setCustomPoints ({ { 0.0f, -1.0f, 0.0f }, { 1.0f, 1.0f, 0.0f } });
    p.readStateTree (tree, false, true);
    GetParam().check (p);
}

// Each case's name becomes the test name, so names must be unique and valid as identifiers.
INSTANTIATE_TEST_SUITE_P (Cases, StateTreeReading, ::testing::ValuesIn (readCases),
                          [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

//==============================================================================
// Reading texts the corners already hold. A reader that wrote or read a tree's impulse texts
// before takes them without decoding them again; what it reads must be exactly what a reader
// meeting the texts for the first time reads, however the tree was edited since.
TEST (StateTreeRereading, TheSameTextsKeepTheCornersAudio)
{
    KestrimonProcessor p (false);
    giveCornerAudio (p, 0, distinctAudio (4801, 0.5f), 48000.0, "/rooms/a.wav");
    juce::MemoryBlock blob;
    // The host blob holds this processor's own impulse texts, so setting it back offers texts the
    // corners already hold.
    p.getStateInformation (blob);

    // Each corner's shared buffer address and request count are kept from before the read.
    std::array<const juce::AudioBuffer<float>*, KestrimonProcessor::numCorners> held {};
    std::array<uint64_t, KestrimonProcessor::numCorners> requests {};
    for (int c = 0; c < KestrimonProcessor::numCorners; ++c)
    {
        const auto source = p.getCornerSource (c);
        held[(size_t) c] = source.sharedAudio.get();
        requests[(size_t) c] = source.requestCounter;
        ASSERT_NE (held[(size_t) c], nullptr);
    }

    p.setStateInformation (blob.getData(), (int) blob.getSize());
    for (int c = 0; c < KestrimonProcessor::numCorners; ++c)
    {
        const auto source = p.getCornerSource (c);
        // The same buffers remain after the read, so nothing was decoded again, yet every request
        // count rises by one.
        EXPECT_EQ (source.sharedAudio.get(), held[(size_t) c]) << c;
        EXPECT_EQ (source.requestCounter, requests[(size_t) c] + 1) << "a read still asks the builder to look";
    }
    juce::MemoryBlock again;
    p.getStateInformation (again);
    // Writing again gives the identical blob.
    EXPECT_TRUE (again == blob);
}

struct RereadCase
{
    const char* name;
    std::function<void (juce::ValueTree&)> edit;
    // Set when both readers must refuse the edited tree as a whole and stay unchanged.
    bool refused = false;
};

// Copies another entry's encoded audio, sample count and rate into a corner's entry, so its text
// is one some corner already holds.
void useTextOf (juce::ValueTree& tree, int corner, const juce::ValueTree& from)
{
    for (auto* property : { "audio", "samples", "rate" })
        childOf (tree, "IR", "corner", corner).setProperty (property, from[property], nullptr);
}

const RereadCase rereadCases[] = {
    { "unchanged", [] (auto&) {} },
    { "textOfAnotherCorner", [] (auto& t) { useTextOf (t, 0, childOf (t, "IR", "corner", 5).createCopy()); } },
    { "oneSampleChanged",
      [] (auto& t)
      {
          // One sample of corner 0 changes, so the text differs from the held one only slightly
          // and must not pass as the same.
          auto audio = distinctAudio (4801, 0.5f);
          audio.setSample (1, 4000, 0.125f);
          childOf (t, "IR", "corner", 0).setProperty ("audio", encodeFloatBlock ({ audio.getReadPointer (0), audio.getReadPointer (1) }, 4801), nullptr);
      } },
    { "otherRate", [] (auto& t) { childOf (t, "IR", "corner", 0).setProperty ("rate", 96000.0, nullptr); } },
    // Refused as a whole, as a first read refuses them.
    { "shorterSampleCount", [] (auto& t) { childOf (t, "IR", "corner", 0).setProperty ("samples", 4800, nullptr); }, true },
    { "damagedSibling",
      [] (auto& t)
      {
          // One character inside corner 5's text becomes "!", which is not base64, so the whole
          // tree is refused although corner 0 is untouched.
          auto entry = childOf (t, "IR", "corner", 5);
          const auto text = entry["audio"].toString();
          entry.setProperty ("audio", text.substring (0, 40) + "!" + text.substring (41), nullptr);
      },
      true },
    { "sampleOutOfRange",
      [] (auto& t)
      {
          auto audio = distinctAudio (4801, 0.5f);
          // A sample of 2048 is far outside the range of audio samples, so the tree is refused.
          audio.setSample (0, 17, 2048.0f);
          childOf (t, "IR", "corner", 0).setProperty ("audio", encodeFloatBlock ({ audio.getReadPointer (0), audio.getReadPointer (1) }, 4801), nullptr);
      },
      true },
};

class StateTreeRereading : public ::testing::TestWithParam<RereadCase> {};

TEST_P (StateTreeRereading, ReadsWhatAFirstReadReads)
{
    KestrimonProcessor writer (false);
    giveCornerAudio (writer, 0, distinctAudio (4801, 0.5f), 48000.0, "/rooms/a.wav");
    giveCornerAudio (writer, 5, distinctAudio (977, 2.0f), 44100.0, "/rooms/b.flac");
    setPlain (writer, "decay", 7.0f);
    const auto tree = writer.writeStateTree (true);
    auto edited = tree.createCopy();
    // Both readers get the same edited tree. Only knowing has read the unedited one first, so
    // whatever it takes from known texts must equal what fresh decodes.
    GetParam().edit (edited);

    // `knowing` has read the texts before; `fresh` meets them now. Both start from decay 5.
    KestrimonProcessor knowing (false), fresh (false);
    knowing.readStateTree (tree, false, true);
    setPlain (knowing, "decay", 5.0f);
    setPlain (fresh, "decay", 5.0f);
    // The state before the edited read, kept to show that a refused tree changes nothing.
    const auto before = bytesOf (knowing.writeStateTree (true));
    knowing.readStateTree (edited, false, true);
    fresh.readStateTree (edited, false, true);

    if (GetParam().refused)
    {
        // fresh never took a tree, so its decay stays at 5.
        EXPECT_EQ (fresh.getRawParameter ("decay"), 5.0f);
        EXPECT_TRUE (bytesOf (knowing.writeStateTree (true)) == before) << "a refused tree changes nothing";
        return;
    }
    EXPECT_EQ (knowing.getRawParameter ("decay"), 7.0f);
    EXPECT_EQ (fresh.getRawParameter ("decay"), 7.0f);
    // Rate, channel count, samples, overview and duration must agree corner by corner.
    for (int c = 0; c < KestrimonProcessor::numCorners; ++c)
    {
        const auto a = knowing.getCornerSource (c), b = fresh.getCornerSource (c);
        EXPECT_EQ (a.sampleRate, b.sampleRate) << c;
        EXPECT_EQ (a.getAudio().getNumChannels(), b.getAudio().getNumChannels()) << c;
        EXPECT_TRUE (sameSamples (a.getAudio(), b.getAudio())) << c;
        EXPECT_EQ (a.overview, b.overview) << c;
        EXPECT_EQ (a.duration, b.duration) << c;
    }
    // Both readers then write identical bytes.
    EXPECT_TRUE (bytesOf (knowing.writeStateTree (true)) == bytesOf (fresh.writeStateTree (true)));
}

INSTANTIATE_TEST_SUITE_P (Cases, StateTreeRereading, ::testing::ValuesIn (rereadCases),
                          [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

//==============================================================================
TEST (StateTreeLargest, EightCornersOfTwelveSecondsAt192kHzRoundTrip)
{
    KestrimonProcessor a (false);
    // The largest tree gives every corner 12 s at 192 kHz: 2,304,000 samples per channel.
    a.readStateTree (makeLargestStateTree (a), false, true);
    ASSERT_EQ (a.getCornerSource (7).getAudio().getNumSamples(), 12 * 192000);

    juce::MemoryBlock blob;
    // A blob that size must pass setStateInformation and come back sample for sample in all eight
    // corners.
    a.getStateInformation (blob);
    KestrimonProcessor b (false);
    b.setStateInformation (blob.getData(), (int) blob.getSize());
    for (int c = 0; c < KestrimonProcessor::numCorners; ++c)
    {
        const auto sa = a.getCornerSource (c), sb = b.getCornerSource (c);
        EXPECT_EQ (sb.sampleRate, 192000.0);
        EXPECT_TRUE (sameSamples (sa.getAudio(), sb.getAudio())) << c;
    }
}

TEST (StateTreeBase64, MatchesTheFrameworksTextFormBothWays)
{
    // A fixed seed gives the same bytes on every run. The sizes cover each remainder mod 3 and
    // lengths around 256.
    juce::Random random (99);
    for (size_t count : std::initializer_list<size_t> { 0, 1, 2, 3, 4, 5, 6, 7, 255, 256, 257, 4099 })
    {
        juce::MemoryBlock block (count);
        random.fillBitsRandomly (block.getData(), count);
        const auto text = encodeBase64Block (block.getData(), count);
        // The encoder must produce exactly the framework's own text for the block.
        EXPECT_EQ (text, block.toBase64Encoding()) << count;

        juce::MemoryBlock decoded;
        // Decoding with the right count gives the bytes back; a count one higher is refused.
        ASSERT_TRUE (decodeBase64Block (text, count, decoded)) << count;
        EXPECT_TRUE (decoded == block) << count;
        EXPECT_FALSE (decodeBase64Block (text, count + 1, decoded)) << count;
        if (count > 0)
        {
            // A last character replaced by "=" must be refused for every non-empty block.
            EXPECT_FALSE (decodeBase64Block (text.dropLastCharacters (1) + "=", count, decoded)) << count;
        }
    }
}

} // namespace state_tree_test
