/*
 * Tests the editor's editing operations and queries on one KestrimonProcessor per test, built with
 * false. These cover Init preset, Reset spaces, IR shape points, LFO routes, custom LFO points and
 * corner views. The fixture's scramble moves parameters, one gene, one lock, the school pattern,
 * an IR shape and custom LFO points away from their defaults. Each test can then check which of
 * these an operation puts back and which it keeps. Small helpers read plain parameter values,
 * flatten every fish's genes, and turn route-target parameters into destination indices so results
 * can be compared with plain equality.
 */
#include "core/KestrimonProcessor.h"
#include "core/ParameterLayout.h"
#include "evolve/Hashes.h"
#include "state/ModulationDestinations.h"
#include "support/ProcessorAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// The editor's editing operations and queries, through the processor's API.

namespace processor_editing_test
{
using Access = KestrimonProcessorTestAccess;

struct ProcessorEditing : ::testing::Test
{
    KestrimonProcessor p { false };

    // Dereferences the lookup without a check, so every ID passed here must exist in the parameter
    // layout.
    juce::RangedAudioParameter& parameter (const juce::String& id) { return *p.getParameterState().getParameter (id); }
    // getValue gives the normalised 0..1 value, but this gives the value in the parameter's own
    // range, such as a step index, a route target or a frequency in hertz.
    float raw (const juce::String& id) { return p.getRawParameter (id.toRawUTF8()); }

    /** Moves a little of everything Init preset and Reset spaces put back. */
    void scramble()
    {
        // Normalised 0.9 sits away from every default these IDs have, so a reset shows up as a
        // change.
        for (auto* id : { "depth", "x", "lock1", "step3", "start2", "evolvemix", "randomamount" })
            parameter (id).setValueNotifyingHost (0.9f);
        auto& engine = p.getEvolveEngine();
        // Gene 2 of fish 7 and the lock of fish 9 are engine state rather than parameters, so Init
        // has to restore them separately.
        engine.setGene (7, 2, 0.42f);
        engine.locks[9].store (1);
        std::array<uint16_t, SchoolSequencerState::numFish> pattern {};
        pattern.fill (0x5555);
        Access::schoolState (p).writePattern (pattern, 7, 3);
        // A single point on corner 4, which InitPresetDoesNothingDuringAFileJob later expects to
        // survive.
        p.setIRShape (4, { { 0.2f, 0.5f, 0.1f } });
        // Custom nodes on LFO index 1, whose shape parameter is lfo2shape.
        p.setLfoCustomPoints (1, { { 0.0f, -1.0f, 0.0f }, { 0.5f, 1.0f, 0.0f }, { 1.0f, -1.0f, 0.0f } });
    }

    // Fish-major order: gene g of fish f sits at f * numGenes + g, which the index arithmetic in
    // InitPresetGivesTheSameSoundEveryRun relies on.
    std::vector<float> genes()
    {
        std::vector<float> result;
        for (int f = 0; f < EvolveEngine::numFish; ++f)
            for (int g = 0; g < EvolveEngine::numGenes; ++g)
                result.push_back (p.getEvolveEngine().getGene (f, g));
        return result;
    }
};

// A target of 0 means the route is empty; any other value is a destination index.
int routeTarget (KestrimonProcessor& p, int lfo, int route)
{
    return (int) p.getRawParameter (makeRouteTargetID (lfo, route).toRawUTF8());
}

int destinationIndex (const char* id) { return getModulationDestinations().indexOf (id); }

// A busy file job must make loadInitPreset a no-op: the scrambled depth, the IR point and an empty
// status all stay as they were.
TEST_F (ProcessorEditing, InitPresetDoesNothingDuringAFileJob)
{
    scramble();
    Access::setFileJobBusy (p, true);
    p.loadInitPreset();
    EXPECT_FLOAT_EQ (parameter ("depth").getValue(), 0.9f);
    EXPECT_EQ (p.getIRShape (4).size(), 1u);
    EXPECT_TRUE (p.getStatusMessage().isEmpty());
}

TEST_F (ProcessorEditing, InitPresetGivesTheSameSoundEveryRun)
{
    Access::setActivePresetFile (p, "/presets/Night.ktpreset");
    EXPECT_EQ (p.getPresetDisplayName(), "Night.ktpreset");
    {
        // The scope closes at the brace, leaving one undo entry that Init must clear.
        auto scope = p.beginEditScope ("Edit");
        parameter ("rate").setValueNotifyingHost (0.7f);
    }
    scramble();
    p.loadInitPreset();

    EXPECT_EQ (p.getStatusMessage(), "Init preset");
    EXPECT_EQ (p.getPresetDisplayName(), "Unsaved sound");
    EXPECT_FALSE (p.canUndo());
    for (auto* id : { "depth", "x", "lock1", "step3", "start2", "evolvemix", "randomamount" })
        EXPECT_FLOAT_EQ (parameter (id).getValue(), parameter (id).getDefaultValue()) << id;
    EXPECT_TRUE (p.getIRShape (4).empty());
    EXPECT_EQ (p.getCornerSource (4).factoryVersion, 2) << "noise corners";
    EXPECT_FLOAT_EQ (raw ("lfo2shape"), 0.0f);
    EXPECT_TRUE (p.getLfoShape (1).getCustomPoints().empty());

    const auto first = genes();
    // One xorshift32 step from the fixed seed gives s; s * 2^-32 lies in [0, 1), times 2 minus 1
    // gives [-1, 1), and times 0.65 gives [-0.65, 0.65). This is the expected first gene of fish
    // 0.
    uint32_t s = EvolveEngine::dnaSeed;
    s = xorshift32 (s);
    EXPECT_FLOAT_EQ (first[0], ((float) s * 0x1p-32f * 2.0f - 1.0f) * 0.65f);
    for (int f = 0; f < EvolveEngine::numFish; ++f)
    {
        // Gene 10 of every fish starts at zero, and every lock is cleared.
        EXPECT_EQ (first[(size_t) (f * EvolveEngine::numGenes + 10)], 0.0f);
        EXPECT_EQ (p.getEvolveEngine().locks[(size_t) f].load(), 0);
        // Each fish's mutation seed comes from lowbias32 of its index plus a fixed offset, so it
        // does not depend on earlier runs.
        EXPECT_EQ (p.getEvolveEngine().mutationSeeds[(size_t) f].load(), lowbias32 ((uint32_t) f + 6634009u));
    }
    const auto pattern = Access::schoolState (p).readStepSnapshot();
    EXPECT_EQ (pattern.pattern[0], Access::schoolState (p).getDefaultPattern (0));
    EXPECT_EQ (pattern.epoch, 0u);

    // Scrambling again and reloading must give identical genes, which shows Init does not draw
    // from a running random state.
    scramble();
    p.loadInitPreset();
    EXPECT_EQ (genes(), first) << "the same DNA on every run";
}

TEST_F (ProcessorEditing, ResetSpacesKeepsDnaPatternAndName)
{
    Access::setActivePresetFile (p, "/presets/Night.ktpreset");
    scramble();
    const auto dna = genes();
    const auto pattern = Access::schoolState (p).readStepSnapshot();
    // Every step is pushed to the top of its range, so the reset value is visible for all 16.
    for (int n = 1; n <= 16; ++n)
        parameter ("step" + juce::String (n)).setValueNotifyingHost (1.0f);

    p.resetSpaces();

    EXPECT_EQ (genes(), dna);
    EXPECT_EQ (Access::schoolState (p).readStepSnapshot().pattern, pattern.pattern);
    EXPECT_EQ (p.getPresetDisplayName(), "Night.ktpreset");
    for (int n = 1; n <= 16; ++n)
        EXPECT_EQ (raw ("step" + juce::String (n)), (float) ((n - 1) % 8)) << n;
    EXPECT_EQ (raw ("lock1"), 0.0f);
    EXPECT_FLOAT_EQ (parameter ("x").getValue(), parameter ("x").getDefaultValue());
    EXPECT_FLOAT_EQ (parameter ("start2").getValue(), parameter ("start2").getDefaultValue());
    EXPECT_FLOAT_EQ (parameter ("evolvemix").getValue(), parameter ("evolvemix").getDefaultValue());
    // randomamount is not a space setting, so Reset spaces keeps the scrambled value.
    EXPECT_FLOAT_EQ (parameter ("randomamount").getValue(), 0.9f) << "not a space setting";
    EXPECT_TRUE (p.getIRShape (4).empty());
    EXPECT_TRUE (p.getLfoShape (1).getCustomPoints().empty());
}

TEST_F (ProcessorEditing, IRShapeKeepsSixteenFinitePointsInOrder)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<IRShapePoint> points;
    for (int k = 0; k < 20; ++k)
        points.push_back ({ (float) k / 20.0f, 1.5f, 0.1f });

    // 20 points, each with an over-range gain of 1.5. Only the first 16 are kept, so the last kept
    // x is 15/20.
    p.setIRShape (0, points);
    auto kept = p.getIRShape (0);
    ASSERT_EQ (kept.size(), 16u);
    EXPECT_FLOAT_EQ (kept.back().x, 15.0f / 20.0f);

    // A NaN gain at point 1 drops that point. The 16 kept are point 0 and points 2..16, so the
    // second x is 2/20 and the last is 16/20.
    points[1].gain = nan;
    p.setIRShape (0, points);
    kept = p.getIRShape (0);
    ASSERT_EQ (kept.size(), 16u);
    EXPECT_FLOAT_EQ (kept[0].x, 0.0f);
    EXPECT_FLOAT_EQ (kept[1].x, 2.0f / 20.0f) << "points 1 and 3..17";
    EXPECT_FLOAT_EQ (kept.back().x, 16.0f / 20.0f);

    // Out-of-range fields are clamped: x of -1 becomes 0, gain 5 becomes 2, width 0 becomes 0.02
    // and width 9 becomes 0.5.
    p.setIRShape (1, { { -1.0f, 5.0f, 0.0f }, { 0.7f, 0.5f, 9.0f } });
    kept = p.getIRShape (1);
    ASSERT_EQ (kept.size(), 2u);
    EXPECT_EQ (kept[0].x, 0.0f);
    EXPECT_EQ (kept[0].gain, 2.0f);
    EXPECT_EQ (kept[0].width, 0.02f);
    EXPECT_EQ (kept[1].width, 0.5f);

    // Corners 8 and -1 lie outside 0..7 and must leave the counter alone. A valid corner, even one
    // given an empty shape, must raise it.
    const auto generation = p.getCornerSource (2).requestCounter;
    p.setIRShape (8, points);
    p.setIRShape (-1, points);
    EXPECT_EQ (p.getCornerSource (2).requestCounter, generation);
    p.setIRShape (2, {});
    EXPECT_GT (p.getCornerSource (2).requestCounter, generation) << "the corner is prepared again";
}

TEST_F (ProcessorEditing, LfoRoutes)
{
    p.addLfoRoute (0, "decay");
    EXPECT_EQ (routeTarget (p, 0, 0), destinationIndex ("decay"));
    // A second request for a destination already on this LFO adds nothing, so route 1 stays empty.
    p.addLfoRoute (0, "decay"); // already routed
    EXPECT_EQ (routeTarget (p, 0, 1), 0);
    p.addLfoRoute (0, "cloudspread");
    // Cloud destinations, unknown IDs and LFO index 4 are all refused, and route 1 is still empty
    // afterwards.
    p.addLfoRoute (0, "nosuchparameter");
    p.addLfoRoute (4, "mix");
    EXPECT_EQ (routeTarget (p, 0, 1), 0) << "cloud, unknown and out-of-range requests are refused";

    // Seven more destinations fill routes 1..7, with release landing in the last route, 7.
    for (auto* id : { "mix", "x", "y", "z", "rate", "depth", "release" })
        p.addLfoRoute (0, id);
    EXPECT_EQ (routeTarget (p, 0, 7), destinationIndex ("release"));
    // Eight routes are full, so harmonics finds no free route and appears in none of them.
    p.addLfoRoute (0, "harmonics"); // full
    for (int r = 0; r < 8; ++r)
        EXPECT_NE (routeTarget (p, 0, r), destinationIndex ("harmonics"));

    auto state = p.getModulationState ("decay");
    EXPECT_EQ (state.routedMask, 1);
    EXPECT_EQ (state.bypassedMask, 0);
    // Bypassing needs the route's target to match the named destination; route 1 holds mix, so the
    // request returns false.
    EXPECT_FALSE (p.setLfoRouteBypass (0, 1, "decay", true)) << "route 2 targets mix";
    EXPECT_TRUE (p.setLfoRouteBypass (0, 0, "decay", true));
    state = p.getModulationState ("decay");
    EXPECT_EQ (state.bypassedMask, 1);
    EXPECT_FLOAT_EQ (state.base, parameter ("decay").getValue());
    EXPECT_FLOAT_EQ (state.live, state.base) << "no block has run";

    // Removing a route resets its target to 0, its bypass to 0 and its amount to 1, and clears the
    // routed bit.
    EXPECT_TRUE (p.removeLfoRoute (0, 0, "decay"));
    EXPECT_EQ (routeTarget (p, 0, 0), 0);
    EXPECT_EQ (raw (makeRouteBypassID (0, 0)), 0.0f);
    EXPECT_EQ (raw (makeRouteAmountID (0, 0)), 1.0f);
    EXPECT_EQ (p.getModulationState ("decay").routedMask, 0);
    // The freed route 0 is the first empty one, so decay returns there with its bypass off.
    p.addLfoRoute (0, "decay");
    EXPECT_EQ (routeTarget (p, 0, 0), destinationIndex ("decay")) << "the first free route";
    EXPECT_EQ (raw (makeRouteBypassID (0, 0)), 0.0f);

    // Adding None empties every route of the LFO, including the decay route just re-added.
    p.addLfoRoute (0, "None");
    for (int r = 0; r < 8; ++r)
        EXPECT_EQ (routeTarget (p, 0, r), 0);

    // A cloud destination never reports as routed, even when a route holds it.
    parameter (makeRouteTargetID (2, 0)).setValueNotifyingHost (parameter (makeRouteTargetID (2, 0)).convertTo0to1 ((float) destinationIndex ("cloudspread")));
    EXPECT_EQ (p.getModulationState ("cloudspread").routedMask, 0);
    EXPECT_EQ (p.getModulationState ("nosuchparameter").routedMask, 0);
}

TEST_F (ProcessorEditing, LfoCustomPointsSwitchTheWaveToCustom)
{
    const std::vector<LfoNode> points { { 0.0f, 0.0f, 0.0f }, { 0.3f, 1.0f, 0.0f }, { 1.0f, -0.5f, 0.0f } };
    // Setting points on LFO index 2 sets its shape parameter, lfo3shape, to 4, the custom wave
    // named in the test.
    p.setLfoCustomPoints (2, points);
    EXPECT_EQ (raw ("lfo3shape"), 4.0f);
    const auto shown = p.getLfoShapePoints (2);
    ASSERT_EQ (shown.size(), 3u);
    EXPECT_FLOAT_EQ (shown[1].x, 0.3f);
    // For an LFO with no custom points, the shown points match its shape's editable points.
    EXPECT_EQ (p.getLfoShapePoints (0).size(), p.getLfoShape (0).getEditablePoints (0).size());
}

TEST_F (ProcessorEditing, CornerViewAndMissingImpulse)
{
    // Fakes a failed load: an error status and a path, with the request counter one ahead of what
    // was built.
    Access::editCorner (p, 5, [] (CornerSource& c)
    {
        c.statusText = "The file could not be read";
        c.path = "/gone/room.wav";
        ++c.requestCounter; // the built generation lags
    });
    const auto view = p.getCornerView (5);
    EXPECT_EQ (view.status, "The file could not be read");
    EXPECT_FALSE (view.loading) << "an error is not loading";
    EXPECT_EQ (p.getMissingImpulsePath (5), "/gone/room.wav");
    // An out-of-range corner index is expected to give the same name as corner 7.
    EXPECT_EQ (p.getCornerView (99).name, p.getCornerView (7).name);

    // setParameterValue takes a plain value, here 200 Hz, and the test allows 1 Hz for
    // quantisation.
    p.setParameterValue ("highpass3", 200.0f);
    EXPECT_NEAR (raw ("highpass3"), 200.0f, 1.0f);
    // An unknown ID has no expectation; the test only requires that the call returns.
    p.setParameterValue ("nosuchparameter", 1.0f);
}

} // namespace processor_editing_test
