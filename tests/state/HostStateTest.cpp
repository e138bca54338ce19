/*
 * Tests how the processor saves and restores host state. A block written by getStateInformation
 * must rebuild the same parameters, gene, editor size, preset identity and sample folders in a
 * fresh instance, and that instance must write the block back byte for byte. Malformed blocks must
 * leave the instance unchanged. Further tests inspect the tree from writeStateTree, or edit it
 * before readStateTree, to check the defaults it writes and the limits and migration applied on
 * reading.
 */
#include "core/KestrimonProcessor.h"

#include <gtest/gtest.h>

namespace host_state_test
{

namespace
{
// Converts a plain value into the parameter's 0 to 1 range before setting it, so tests can give
// values in the units getRawParameter returns.
void setPlain (KestrimonProcessor& p, const char* id, float plain)
{
    auto* param = p.getParameterState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

juce::MemoryBlock stateOf (KestrimonProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Touches one parameter of each kind plus a gene and the editor width, so a round trip that drops
// any of them shows up.
void changeEveryKind (KestrimonProcessor& p)
{
    setPlain (p, "decay", 7.5f);                 // float
    setPlain (p, "shape", 9.0f);                  // choice
    setPlain (p, "sequence", 1.0f);               // bool
    setPlain (p, "evolvefish", 200.0f);           // int
    // Read back below under the parameter id dna13gene4.
    p.getEvolveEngine().setGene (12, 3, -0.625f); // gene, written by the engine itself
    p.editorWidth = 1500;
}
} // namespace

TEST (HostState, RoundTripsByteIdenticallyThroughAFreshInstance)
{
    KestrimonProcessor a (false);
    changeEveryKind (a);
    const auto blob = stateOf (a);
    // Guards against a near-empty block passing the comparisons below trivially.
    ASSERT_GT (blob.getSize(), 100u);

    KestrimonProcessor b (false);
    b.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (b.getRawParameter ("decay"), 7.5f);
    EXPECT_FLOAT_EQ (b.getRawParameter ("shape"), 9.0f);
    EXPECT_FLOAT_EQ (b.getRawParameter ("sequence"), 1.0f);
    EXPECT_FLOAT_EQ (b.getRawParameter ("evolvefish"), 200.0f);
    EXPECT_FLOAT_EQ (b.getRawParameter ("dna13gene4"), -0.625f);
    EXPECT_EQ (b.editorWidth.load(), 1500);

    const auto again = stateOf (b);
    // Comparing the whole block shows that nothing was dropped or changed between reading the
    // state and writing it again.
    EXPECT_TRUE (again == blob);
}

TEST (HostState, BadBlocksLeaveTheInstanceAsItWas)
{
    KestrimonProcessor p (false);
    setPlain (p, "decay", 5.0f);
    const auto valid = stateOf (p);
    // Kept as its own copy so the final comparison checks the full state, not only the decay
    // parameter.
    const auto before = stateOf (p);

    // Each block is malformed in a different way: too short to hold a tree, cut short by one byte,
    // followed by a non-zero byte, or filled with a repeating pattern.
    std::vector<juce::MemoryBlock> bad;
    bad.emplace_back (valid.getData(), 2);                        // too small
    bad.emplace_back (valid.getData(), valid.getSize() - 1);      // truncated
    {
        juce::MemoryBlock trailing (valid);
        const char one = 1;
        trailing.append (&one, 1);                                  // a non-zero byte after the tree
        bad.push_back (trailing);
    }
    {
        juce::MemoryBlock garbage (valid.getSize());
        for (size_t i = 0; i < garbage.getSize(); ++i)
            garbage[i] = (char) (i * 37 + 11);
        bad.push_back (garbage);
    }
    for (const auto& block : bad)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_FLOAT_EQ (p.getRawParameter ("decay"), 5.0f);
    }
    // A null pointer and a negative size must also be ignored rather than read.
    p.setStateInformation (nullptr, 100);
    p.setStateInformation (valid.getData(), -5);
    EXPECT_TRUE (stateOf (p) == before);
}

TEST (HostState, TrailingZerosAreAccepted)
{
    KestrimonProcessor a (false);
    setPlain (a, "mix", 0.8f);
    auto blob = stateOf (a);
    // Sixteen zero bytes after the tree are accepted, unlike the single non-zero byte refused in
    // the test above.
    blob.append (juce::MemoryBlock (16, true).getData(), 16);

    KestrimonProcessor b (false);
    b.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (b.getRawParameter ("mix"), 0.8f);
}

TEST (HostState, TheSameBlockReadAgainUndoesEveryChangeMadeSince)
{
    // Hosts restore one block again and again (a checker after each parameter it touches);
    // the block is read into a tree once, and each read must still apply all of it.
    KestrimonProcessor p (false);
    setPlain (p, "decay", 5.0f);
    const auto blob = stateOf (p);
    const float shape = p.getRawParameter ("shape"), fish = p.getRawParameter ("evolvefish");
    const float gene = p.getRawParameter ("dna13gene4");
    const int width = p.editorWidth.load();

    for (int round = 0; round < 3; ++round)
    {
        changeEveryKind (p);
        // Decay differs each round, so only a read that really reapplies the block can restore 5
        // every time.
        setPlain (p, "decay", 1.0f + (float) round);
        p.setStateInformation (blob.getData(), (int) blob.getSize());

        EXPECT_FLOAT_EQ (p.getRawParameter ("decay"), 5.0f) << round;
        EXPECT_FLOAT_EQ (p.getRawParameter ("shape"), shape) << round;
        EXPECT_FLOAT_EQ (p.getRawParameter ("evolvefish"), fish) << round;
        EXPECT_FLOAT_EQ (p.getRawParameter ("dna13gene4"), gene) << round;
        EXPECT_EQ (p.editorWidth.load(), width) << round;
        // Writing after the read must give back the exact block, which shows every part of it was
        // applied.
        EXPECT_TRUE (stateOf (p) == blob) << round;
    }

    // A different block in between, then the first again.
    setPlain (p, "decay", 3.0f);
    // Reading another block between two reads of the first checks that the first is applied again
    // rather than skipped as already seen.
    const auto other = stateOf (p);
    p.setStateInformation (other.getData(), (int) other.getSize());
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (p.getRawParameter ("decay"), 5.0f);
    p.setStateInformation (other.getData(), (int) other.getSize());
    EXPECT_FLOAT_EQ (p.getRawParameter ("decay"), 3.0f);
}

TEST (HostState, PresetIdentityIsWrittenOnlyWhileAPresetIsActive)
{
    KestrimonProcessor p (false);
    auto hasIdentity = [&p]
    {
        const auto blob = stateOf (p);
        const auto tree = juce::ValueTree::readFromData (blob.getData(), blob.getSize());
        // Both properties must be present for the identity to count as written.
        return tree.hasProperty ("activePresetFile") && tree.hasProperty ("cleanPresetFingerprint");
    };
    EXPECT_FALSE (hasIdentity());

    p.setActivePresetIdentity ("/presets/Glass.ktpreset", juce::String::repeatedString ("ab", 32));
    EXPECT_TRUE (hasIdentity());

    KestrimonProcessor q (false);
    const auto blob = stateOf (p);
    q.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (q.getActivePresetFile(), "/presets/Glass.ktpreset");

    // Clearing the identity with empty strings removes both properties from the next block.
    p.setActivePresetIdentity ({}, {});
    EXPECT_FALSE (hasIdentity());
}

TEST (HostState, TreeCarriesSchemaFishAndEditorDefaults)
{
    KestrimonProcessor p (false);
    const auto tree = p.writeStateTree (false);
    // These are the defaults a fresh instance writes: schema number, editor size and zoom, 256
    // FISH children and the schoolPattern8 value.
    EXPECT_EQ ((int) tree["schema"], 25);
    EXPECT_EQ ((int) tree["editorWidth"], 1260);
    EXPECT_EQ ((int) tree["editorHeight"], 900);
    EXPECT_EQ ((double) tree["editorZoom"], 0.0);
    int fish = 0;
    for (auto child : tree)
        fish += child.hasType ("FISH") ? 1 : 0;
    EXPECT_EQ (fish, 256);
    EXPECT_EQ ((int) tree["schoolPattern8"], 0x0202);
}

TEST (HostState, ReadingLimitsAndMigrates)
{
    KestrimonProcessor p (false);
    auto tree = p.writeStateTree (false);
    // An old schema number, out-of-range editor values and one removed parameter child make the
    // read go through its migration and limits.
    tree.setProperty ("schema", 1, nullptr);
    tree.setProperty ("editorWidth", 500, nullptr);
    tree.setProperty ("editorZoom", 3.0, nullptr);
    tree.setProperty ("editorCorner", 9, nullptr);
    tree.setProperty ("randomModulationRoutes", 12, nullptr);
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild (i)["id"].toString() == "wetoffsetdivision")
            tree.removeChild (i, nullptr);
    p.readStateTree (tree, true, true);
    // The out-of-range values are brought into range rather than causing the tree to be refused.
    EXPECT_EQ (p.editorWidth.load(), 840);
    EXPECT_EQ (p.editorZoom.load(), 2.0f);
    EXPECT_EQ (p.editorCorner.load(), 7);
    EXPECT_FLOAT_EQ (p.getRawParameter ("wetoffsetdivision"), 4.0f);

    // A NaN parameter value refuses the whole tree.
    auto bad = p.writeStateTree (false);
    bad.setProperty ("editorWidth", 2000, nullptr);
    // A NaN in the first child's value makes readStateTree drop the whole tree, so the width of
    // 2000 set on that same tree is not applied either.
    bad.getChild (0).setProperty ("value", std::nan (""), nullptr);
    p.readStateTree (bad, true, true);
    EXPECT_EQ (p.editorWidth.load(), 840);
}

TEST (HostState, SampleFoldersTravelWithTheState)
{
    KestrimonProcessor a (false);
    a.setSampleFolders ({ "/library/rooms", "/library/plates" }, false);
    const auto blob = stateOf (a);

    KestrimonProcessor b (false);
    b.setStateInformation (blob.getData(), (int) blob.getSize());
    // Folder order is kept, and restored folders count as a chosen list rather than the defaults.
    EXPECT_EQ (b.getSampleFolders(), (std::vector<juce::String> { "/library/rooms", "/library/plates" }));
    EXPECT_FALSE (b.isUsingDefaultSampleFolders());
}

} // namespace host_state_test
