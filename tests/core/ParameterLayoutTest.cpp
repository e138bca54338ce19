/*
 * Checks the processor's parameter layout: total count and creation order, version hints and ID
 * uniqueness, names, ranges and defaults, the logarithmic rate mapping, per-fish school defaults,
 * the shared modulation destination list, the route ID builders, the DnaParameter conversions, and
 * gene parameters sharing storage with the evolve engine. One processor is built in SetUpTestSuite
 * and shared by every fixture test, so a test that changes its state has to restore it, as
 * GenesShareTheEngineTable does for its gene.
 */
#include "core/DnaParameter.h"
#include "core/KestrimonProcessor.h"
#include "core/ParameterLayout.h"
#include "state/ModulationDestinations.h"

#include <gtest/gtest.h>

#include <map>

namespace parameter_layout_test
{
struct LayoutFixture : ::testing::Test
{
    static void SetUpTestSuite() { processor = std::make_unique<KestrimonProcessor> (false); }
    static void TearDownTestSuite() { processor.reset(); }

    static juce::RangedAudioParameter* param (const juce::String& id)
    {
        return processor->getParameterState().getParameter (id);
    }

    static float plainDefault (const juce::String& id)
    {
        auto* p = param (id);
        // Reads the default back as a plain value by passing the normalised default through the
        // range.
        return p->convertFrom0to1 (p->getDefaultValue());
    }

    static inline std::unique_ptr<KestrimonProcessor> processor;
};

juce::String idAt (int index)
{
    // A parameter without an ID yields an empty string, so a mismatch still shows up as an
    // ordinary failed comparison.
    auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (LayoutFixture::processor->getParameters()[index]);
    return p != nullptr ? p->paramID : juce::String();
}

TEST_F (LayoutFixture, OrderAndCountsOfTheFamilies)
{
    const auto& params = processor->getParameters();
    ASSERT_EQ (params.size(), ParameterCounts::total);

    // (index, ID) at the boundaries of each item of the creation order.
    const std::pair<int, const char*> anchors[] = {
        { 0, "x" },           { 21, "seqsmooth" },   { 22, "step1" },       { 37, "step16" },
        { 38, "stretch1" },   { 39, "harmonics1" },  { 53, "harmonics8" },  { 54, "lfo1rate" },
        { 57, "lfo1target" }, { 77, "lfo4division" }, { 78, "divisionfeel" }, { 83, "lfo4feel" },
        { 84, "volume1" },    { 92, "cloud" },       { 97, "seqhumanize" }, { 98, "lfo1amount1" },
        { 99, "lfo1target2" }, { 100, "lfo1amount2" }, { 157, "lfo4amount8" }, { 158, "wetunity" },
        { 159, "lfo1bypass1" }, { 190, "lfo4bypass8" }, { 191, "freeze1" },  { 222, "lowpass8" },
        { 223, "randomamount" }, { 230, "randomsequence" }, { 231, "start1" }, { 270, "sourcebpm8" },
        { 271, "fishblur" },  { 295, "schoolswing" }, { 296, "schoolgain1" }, { 311, "schoollock4" },
        { 312, "schoolinfluence" }, { 313, "schoolevolution" }, { 314, "schoolgain5" }, { 1321, "schoollock256" },
        { 1322, "schoolsmooth" }, { 1326, "schoolstep1" }, { 1342, "evolvemode" }, { 1352, "globalbpmsync" },
        { 1353, "dna1gene1" }, { 4168, "dna256gene11" },
    };
    // Families are contiguous: schoolgain5 at 314 to schoollock256 at 1321 is 1008 = 252 fish × 4,
    // and dna1gene1 at 1353 to dna256gene11 at 4168 is 2816 = 256 × 11.
    for (const auto& [index, id] : anchors)
        EXPECT_EQ (idAt (index), juce::String (id)) << "at index " << index;
}

TEST_F (LayoutFixture, EveryParameterHasVersionHintOneAndAUniqueId)
{
    std::set<juce::String> ids;
    for (auto* p : processor->getParameters())
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getVersionHint(), 1) << withId->paramID;
        // A duplicate ID makes the set insertion return false, which fails here.
        EXPECT_TRUE (ids.insert (withId->paramID).second) << withId->paramID;
    }
}

TEST_F (LayoutFixture, NamesRangesAndDefaults)
{
    struct Case { const char* id; const char* name; float start, end, interval, skew, plainDefault; };
    const Case cases[] = {
        { "x", "Vector X", 0.0f, 1.0f, 0.0001f, 1.0f, 0.5f },
        { "release", "Morph Release", 0.0f, 6.0f, 0.001f, 0.45f, 0.0f },
        { "decay", "Decay", 0.15f, 12.0f, 0.01f, 0.45f, 3.0f },
        { "stretch", "IR Stretch", 0.25f, 2.5f, 0.01f, 0.65f, 1.0f },
        { "output", "Output", -24.0f, 6.0f, 0.1f, 1.0f, 0.0f },
        { "seqrate", "Sequencer Rate", 0.02f, 16.0f, 0.0f, 1.0f, 0.25f },
        { "stretch3", "C Stretch", 0.25f, 2.5f, 0.001f, 0.65f, 1.0f },
        { "harmonics8", "H Harmonics", 0.0f, 2.0f, 0.0f, 1.0f, 0.0f },
        { "highpass2", "B Highpass", 20.0f, 2000.0f, 1.0f, 0.3f, 20.0f },
        { "lowpass5", "E Lowpass", 1000.0f, 20000.0f, 1.0f, 0.4f, 20000.0f },
        { "end1", "A Sample End", 0.001f, 1.0f, 0.0001f, 1.0f, 1.0f },
        { "lfo2rate", "LFO 2 Rate", 0.01f, 100.0f, 0.001f, 0.25f, 0.25f },
        { "lfo3amount7", "LFO 3 Route 7 Amount", -1.0f, 1.0f, 0.001f, 1.0f, 1.0f },
        { "evolverelease", "Evolve Release", 0.04f, 6.0f, 0.01f, 0.45f, 0.5f },
        { "wetoffset", "Wet Offset", 0.0f, 5000.0f, 0.1f, 0.5f, 0.0f },
        { "rhythmtrim", "Rhythm Return Gain", -24.0f, 24.0f, 0.1f, 1.0f, 18.0f },
    };
    for (const auto& c : cases)
    {
        auto* p = param (c.id);
        ASSERT_NE (p, nullptr) << c.id;
        EXPECT_EQ (p->getName (100), juce::String (c.name)) << c.id;
        const auto& r = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (r.start, c.start) << c.id;
        EXPECT_FLOAT_EQ (r.end, c.end) << c.id;
        EXPECT_FLOAT_EQ (r.interval, c.interval) << c.id;
        EXPECT_FLOAT_EQ (r.skew, c.skew) << c.id;
        // The default is compared with a tolerance because it is read back through the range.
        EXPECT_NEAR (plainDefault (c.id), c.plainDefault, 1e-6f) << c.id;
    }

    struct Discrete { const char* id; const char* name; float plainDefault; };
    const Discrete discrete[] = {
        { "mode", "Vector Mode", 0 }, { "division", "Cycle Length", 4 }, { "seqdivision", "Sequencer Cycle", 4 },
        { "wetoffsetdivision", "Wet Offset Division", 4 }, { "seqfeel", "seqfeel Timing", 0 },
        { "lfo3feel", "lfo3feel Timing", 0 }, { "lfo1shape", "LFO 1 Wave", 0 }, { "lfo4target8", "LFO 4 Destination 8", 0 },
        { "step9", "Sequence Step 9", 0 }, { "step8", "Sequence Step 8", 7 }, { "evolvefish", "Fish Amount", 64 },
        { "rhythmfish", "Rhythm Fish Amount", 256 }, { "cloudseed", "Legacy Cloud Seed (unused)", 1173 },
        { "schoolstep5", "School Grid Step 5", 1 }, { "schoolstep6", "School Grid Step 6", 0 },
        { "wetunity", "Wet Unity Calibration", 1 }, { "randomsamples", "randomsamples", 1 }, { "randomvolume", "randomvolume", 0 },
        { "freeze4", "D Tail Freeze", 0 }, { "schoollock300", "", 0 },
    };
    for (const auto& c : discrete)
    {
        auto* p = param (c.id);
        // An empty name marks an ID that must not exist; schoollock300 lies past fish 256.
        if (juce::String (c.name).isEmpty())
        {
            EXPECT_EQ (p, nullptr) << c.id;
            continue;
        }
        ASSERT_NE (p, nullptr) << c.id;
        EXPECT_EQ (p->getName (100), juce::String (c.name)) << c.id;
        EXPECT_FLOAT_EQ (plainDefault (c.id), c.plainDefault) << c.id;
    }
}

TEST_F (LayoutFixture, RateIsLogarithmic)
{
    auto* rate = param ("rate");
    // The mapping is logarithmic from 0.02 to 20000, so the midpoint is √(0.02 × 20000) = 20.
    EXPECT_NEAR (rate->convertFrom0to1 (0.5f), 20.0f, 1e-3f);
    EXPECT_NEAR (rate->convertFrom0to1 (0.0f), 0.02f, 1e-6f);
    EXPECT_NEAR (rate->convertFrom0to1 (1.0f), 20000.0f, 0.05f);
    EXPECT_NEAR (rate->convertTo0to1 (20.0f), 0.5f, 1e-6f);
    EXPECT_NEAR (plainDefault ("rate"), 0.12f, 1e-6f);
}

TEST_F (LayoutFixture, PerFishSchoolDefaults)
{
    struct Case { int fish; float gain, bias; int seed; };
    const Case cases[] = {
        { 1, 0.5f, 0.2f, 17 },     { 4, 0.5f, 0.8f, 4051 },    { 5, 0.35f, 0.6f, 7919 },
        { 8, 0.35f, 0.4f, 49157 }, { 9, 0.01f, 0.59633785f, 50566 }, { 256, 0.01f, 0.4508125f, 39055 },
    };
    for (const auto& c : cases)
    {
        const auto n = juce::String (c.fish);
        EXPECT_FLOAT_EQ (plainDefault ("schoolgain" + n), c.gain) << c.fish;
        // The framework reads a default back through the range, which snaps it to the 0.001 step.
        EXPECT_NEAR (plainDefault ("schoolbias" + n), c.bias, 0.0005f) << c.fish;
        // The seed is stored as a float and truncated to int for comparison.
        EXPECT_EQ ((int) plainDefault ("schoolseed" + n), c.seed) << c.fish;
        EXPECT_FLOAT_EQ (plainDefault ("schoollock" + n), 0.0f) << c.fish;
    }
}

TEST_F (LayoutFixture, DestinationListAndRouteChoices)
{
    const auto& list = getModulationDestinations();
    // 2948 entries: "None" at index 0 plus 2947 destinations.
    ASSERT_EQ (list.size(), 2948);
    EXPECT_EQ (list[0], "None");
    EXPECT_EQ (list[12], "shape");
    EXPECT_EQ (list[2947], "dna256gene11");
    // Both calls must return the same object, not two equal lists.
    EXPECT_EQ (&list, &getModulationDestinations()); // one shared list

    auto* target = dynamic_cast<juce::AudioParameterChoice*> (param ("lfo2target5"));
    ASSERT_NE (target, nullptr);
    EXPECT_EQ (target->choices, list);

    // Every entry after "None" must name an existing parameter.
    for (int i = 1; i < list.size(); ++i)
        ASSERT_NE (param (list[i]), nullptr) << list[i];
    EXPECT_EQ ((int) processor->getDestinations().size(), 2947);
    EXPECT_EQ (processor->getDestinationIndex ("x"), 0);
    // A destination index is its list index minus 1, and "None" gives −1.
    EXPECT_EQ (processor->getDestinationIndex ("dna256gene11"), 2946);
    EXPECT_EQ (processor->getDestinationIndex ("None"), -1);
    EXPECT_TRUE (processor->getDestinations()[2946].isDna);
    EXPECT_FALSE (processor->getDestinations()[0].isDna);
}

TEST (ParameterVocabulary, RouteIdsAndPathNames)
{
    // Route slot 0 has no suffix in the target ID, while the amount and bypass IDs always carry a
    // 1-based slot number.
    EXPECT_EQ (makeRouteTargetID (0, 0), "lfo1target");
    EXPECT_EQ (makeRouteTargetID (0, 1), "lfo1target2");
    EXPECT_EQ (makeRouteTargetID (3, 7), "lfo4target8");
    EXPECT_EQ (makeRouteAmountID (0, 0), "lfo1amount1");
    EXPECT_EQ (makeRouteBypassID (2, 4), "lfo3bypass5");

    const auto names = makeVectorPathNames();
    ASSERT_EQ (names.size(), 18);
    EXPECT_EQ (names[0], "Orbit");
    EXPECT_EQ (names[7], "Sharp / Corner jumps");
    EXPECT_EQ (names[17], "Exotic / Petal spiral");
}

TEST (DnaParameterTest, TextAndValueConversions)
{
    // Fish and gene numbers are 1-based in the ID; the plain range is −1 to 1, so normalised 0.5
    // shows as "0.000".
    DnaParameter p (7, 4);
    EXPECT_EQ (p.paramID, "dna7gene4");
    EXPECT_EQ (p.getName (100), "Fish 7 DNA Tuning");
    EXPECT_EQ (p.getText (0.5f, 0), "0.000");
    EXPECT_EQ (p.getText (0.0f, 0), "-1.000");
    // A maximum length of 2 cuts "0.000" down to "0.".
    EXPECT_EQ (p.getText (0.5f, 2), "0.");
    // Text input is clamped: "5" gives 1, "−0.5" gives 0.25, and non-numeric text gives 0.5, the
    // same as plain 0.
    EXPECT_FLOAT_EQ (p.getValueForText ("5"), 1.0f);
    EXPECT_FLOAT_EQ (p.getValueForText ("-0.5"), 0.25f);
    EXPECT_FLOAT_EQ (p.getValueForText ("fish"), 0.5f);
    EXPECT_FLOAT_EQ (p.getDefaultValue(), 0.5f);

    float cell = 0.25f;
    // Once bound, the parameter reads and writes the external plain cell: 0.25 plain is (0.25 + 1)
    // / 2 = 0.625 normalised.
    p.bindValueCell (&cell);
    EXPECT_FLOAT_EQ (p.getValue(), 0.625f);
    // Out-of-range values clamp, so 1.7 stores plain 1.
    p.setValue (1.7f);
    EXPECT_FLOAT_EQ (cell, 1.0f);
    p.setValue (0.0f);
    EXPECT_FLOAT_EQ (cell, -1.0f);
}

TEST_F (LayoutFixture, GenesShareTheEngineTable)
{
    auto& engine = processor->getEvolveEngine();
    auto* gene = dynamic_cast<DnaParameter*> (param ("dna3gene5"));
    ASSERT_NE (gene, nullptr);
    // The engine's indices are 0-based: gene 5 of fish 3 is cell (2, 4).
    EXPECT_EQ (gene->getValueCell(), engine.geneCell (2, 4));

    engine.setGene (2, 4, 0.5f);
    EXPECT_FLOAT_EQ (processor->getRawParameter ("dna3gene5"), 0.5f);
    EXPECT_FLOAT_EQ (gene->getValue(), 0.75f);

    gene->setValueNotifyingHost (0.25f);
    // Normalised 0.25 is plain −0.5 in the −1 to 1 range.
    EXPECT_FLOAT_EQ (engine.getGene (2, 4), -0.5f);
    // Restores the gene to its default so later tests on the shared processor start clean.
    engine.setGene (2, 4, 0.0f);
}

} // namespace parameter_layout_test
