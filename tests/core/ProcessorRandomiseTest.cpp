/*
 * Drives the processor's three randomise operations (sequence, sounds and settings, and
 * modulation) and checks what each may change and how it lands in the undo history. The fixture
 * snapshots every ranged parameter's normalised value by ID and diffs two snapshots to list what
 * moved. Most tests first switch every group toggle on with full amount, then call an operation.
 * Where sample picks are requested, they wait until the pick mask is clear and an undo step
 * exists. SetUp leaves the processor without folders, so a pick is never served with audio.
 */
#include "core/KestrimonProcessor.h"
#include "core/ParameterLayout.h"
#include "state/ModulationDestinations.h"
#include "support/ProcessorAccess.h"
#include "support/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

// The dice through the processor: what each one may move, and that one undo takes it back.
// The folder scan's random picks are the builder's (tested with the folder scan); here the
// processor has no sample folder, so a pick request only clears its bits.

namespace processor_randomise_test
{
using Access = KestrimonProcessorTestAccess;
using kestrimon::test::waitFor;

struct ProcessorRandomise : ::testing::Test
{
    KestrimonProcessor p { false };

    void SetUp() override { p.setSampleFolders ({}, false); }

    juce::RangedAudioParameter& parameter (const juce::String& id) { return *p.getParameterState().getParameter (id); }
    // Plain value rather than normalised, so callers can compare it with step values 0 to 7, shape
    // indices, or use it as a destination index.
    float raw (const juce::String& id) { return p.getRawParameter (id.toRawUTF8()); }
    // Takes a plain value; for the toggles, 1.0f is on and 0.0f is off.
    void set (const juce::String& id, float plain) { p.setParameterValue (id, plain); }

    std::map<juce::String, float> values()
    {
        // Keyed by paramID with normalised values; parameters that are not RangedAudioParameter
        // fail the dynamic_cast and are left out.
        std::map<juce::String, float> result;
        for (auto* parameter : p.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                result[ranged->paramID] = ranged->getValue();
        return result;
    }

    // Walks only a's IDs, and b.at throws on an ID missing from b, so both maps must be snapshots
    // of the same processor.
    static std::vector<juce::String> differences (const std::map<juce::String, float>& a, const std::map<juce::String, float>& b)
    {
        std::vector<juce::String> ids;
        for (const auto& [id, value] : a)
            if (b.at (id) != value)
                ids.push_back (id);
        return ids;
    }

    // Amount is set to 1 as well, because with amount 0 a randomisation changes nothing and pushes
    // no step (see AmountZeroChangesNothing).
    void everyToggleOn()
    {
        for (auto* id : { "randomsamples", "randomstretch", "randomharmonics", "randomvolume", "randomshaping", "randommotion", "randomsequence" })
            set (id, 1.0f);
        set ("randomamount", 1.0f);
    }

    /** The targets of LFO l's eight routes, as destination IDs ("None" for free ones). */
    std::vector<juce::String> routeTargets (int lfo)
    {
        std::vector<juce::String> ids;
        for (int r = 0; r < 8; ++r)
            ids.push_back (getModulationDestinations()[(int) raw (makeRouteTargetID (lfo, r))]);
        return ids;
    }

    /** The step is committed once the builder has served the (empty) picks. */
    bool settled() { return Access::randomSampleMask (p) == 0 && p.canUndo(); }
};

// name becomes the generated test's suffix, run performs the operation, and label is the undo
// description expected afterwards.
struct LabelCase
{
    const char* name;
    std::function<void (KestrimonProcessor&)> run;
    const char* label;
};

struct RandomiseLabels : ProcessorRandomise, ::testing::WithParamInterface<LabelCase> {};

TEST_P (RandomiseLabels, OneUndoStepWithTheOperationsLabel)
{
    everyToggleOn();
    GetParam().run (p);
    // Picks are cleared by the builder on another thread, so the step commits some time after run
    // returns.
    ASSERT_TRUE (waitFor ([&] { return settled(); }));
    EXPECT_EQ (p.getUndoDescription(), GetParam().label);
}

INSTANTIATE_TEST_SUITE_P (Randomise, RandomiseLabels, ::testing::Values (
    LabelCase { "Sequence", [] (KestrimonProcessor& p) { p.randomiseSequence(); }, "Randomize sequence" },
    LabelCase { "All", [] (KestrimonProcessor& p) { p.randomiseSoundsAndSettings (-1); }, "Randomize sounds and settings" },
    LabelCase { "OneCorner", [] (KestrimonProcessor& p) { p.randomiseSoundsAndSettings (3); }, "Randomize sounds and settings" },
    LabelCase { "Modulation", [] (KestrimonProcessor& p) { p.randomiseModulation(); }, "Randomize modulation" }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST_F (ProcessorRandomise, SequenceAlwaysChangesAStep)
{
    // Forty runs, each required to change at least one of the sixteen steps, so a draw that
    // reproduces the old sequence fails the test.
    for (int run = 0; run < 40; ++run)
    {
        std::vector<float> before;
        for (int n = 1; n <= 16; ++n)
            before.push_back (raw ("step" + juce::String (n)));
        p.randomiseSequence();
        int changed = 0;
        for (int n = 1; n <= 16; ++n)
        {
            const float now = raw ("step" + juce::String (n));
            EXPECT_TRUE (now >= 0.0f && now <= 7.0f);
            changed += now != before[(size_t) n - 1] ? 1 : 0;
        }
        ASSERT_GT (changed, 0) << "run " << run;
    }
}

// With every corner locked, the corners keep their sounds and settings; only the global
// groups move.
TEST_F (ProcessorRandomise, LockedCornersKeepEverything)
{
    everyToggleOn();
    for (int n = 1; n <= 8; ++n)
        set ("lock" + juce::String (n), 1.0f);
    const auto before = values();
    const auto name = p.getCornerSource (2).name;

    p.randomiseSoundsAndSettings (-1);
    ASSERT_TRUE (waitFor ([&] { return settled(); }));

    for (const auto& id : differences (before, values()))
        EXPECT_TRUE (id == "x" || id == "y" || id == "z" || id == "depth" || id == "rate" || id.startsWith ("step")) << id;
    for (int c = 0; c < 8; ++c)
        EXPECT_TRUE (p.getIRShape (c).empty()) << c;
    EXPECT_EQ (p.getCornerSource (2).name, name);

    // A single locked corner: nothing at all changes, and no step is pushed.
    while (p.undo()) {}
    const auto undone = values();
    const auto redoLabel = p.getRedoDescription();
    // Corner index 4 is locked by "lock5" (locks are numbered 1 to 8), so this call has nothing to
    // change.
    p.randomiseSoundsAndSettings (4);
    ASSERT_TRUE (waitFor ([&] { return Access::randomSampleMask (p) == 0; }));
    // Committed by hand, since with nothing changed canUndo never becomes true to wait for.
    p.commitPendingSnapshot();
    EXPECT_TRUE (differences (undone, values()).empty());
    EXPECT_FALSE (p.canUndo());
    // The redo label captured before the call still stands, so the history above the current point
    // was left intact.
    EXPECT_EQ (p.getRedoDescription(), redoLabel) << "no step was pushed";
}

TEST_F (ProcessorRandomise, OneCornerMovesOnlyThatCorner)
{
    everyToggleOn();
    // With samples off, no pick is requested, so the checks can run right after the call without
    // waiting.
    set ("randomsamples", 0.0f);
    const auto before = values();
    p.randomiseSoundsAndSettings (5);
    // Corner index 5 shows up as parameter IDs ending in "6", so only that corner's stretch,
    // harmonics, volume and filter values may differ.
    for (const auto& id : differences (before, values()))
        EXPECT_TRUE (id.endsWith ("6") && (id.startsWith ("stretch") || id.startsWith ("harmonics") || id.startsWith ("volume")
                                           || id.startsWith ("highpass") || id.startsWith ("lowpass"))) << id;
    EXPECT_EQ (p.getIRShape (5).size(), 3u) << "a corner without points gets the three default points";
    EXPECT_TRUE (p.getIRShape (4).empty());
}

TEST_F (ProcessorRandomise, AmountZeroChangesNothing)
{
    everyToggleOn();
    set ("randomamount", 0.0f);
    const auto before = values();
    p.randomiseSoundsAndSettings (-1);
    EXPECT_TRUE (differences (before, values()).empty());
    EXPECT_FALSE (p.canUndo());
    EXPECT_EQ (Access::randomSampleMask (p), 0) << "no sample is picked either";

    // Indices run from 0 to 7, so 8 names no corner and must push nothing.
    p.randomiseSoundsAndSettings (8); // no such corner
    EXPECT_FALSE (p.canUndo());
}

struct RouteCountCase { int routes, expected; };

TEST_F (ProcessorRandomise, RouteCountIsClampedToOneToEight)
{
    // Requested route counts are clamped into 1 to 8: 0 gives 1, 3 stays 3 and 12 gives 8.
    for (const auto c : { RouteCountCase { 0, 1 }, RouteCountCase { 3, 3 }, RouteCountCase { 12, 8 } })
    {
        SCOPED_TRACE (c.routes);
        p.setRandomModulationSettings (false, c.routes, 1 | 4); // eleven destinations
        ASSERT_TRUE (p.randomiseModulation());
        for (int l = 0; l < 4; ++l)
        {
            const auto targets = routeTargets (l);
            const auto used = std::count_if (targets.begin(), targets.end(), [] (const auto& id) { return id != "None"; });
            EXPECT_EQ (used, c.expected) << "LFO " << l + 1;
            // Only the first c.expected slots are collected, which also requires the used routes
            // to fill the leading slots.
            std::set<juce::String> distinct (targets.begin(), targets.begin() + c.expected);
            EXPECT_EQ ((int) distinct.size(), c.expected) << "never the same destination twice";
        }
    }
}

TEST_F (ProcessorRandomise, NoLfoTargetsItself)
{
    p.setRandomModulationSettings (false, 8, 16); // only the LFO controls
    for (int run = 0; run < 10; ++run)
    {
        ASSERT_TRUE (p.randomiseModulation());
        for (int l = 0; l < 4; ++l)
        {
            // Every LFO comes out with sync set to 1 and a shape index below 4, on each of the ten
            // runs.
            EXPECT_EQ (raw ("lfo" + juce::String (l + 1) + "sync"), 1.0f);
            EXPECT_LT (raw ("lfo" + juce::String (l + 1) + "shape"), 4.0f) << "never Custom";
            for (const auto& id : routeTargets (l))
                EXPECT_FALSE (id.startsWith ("lfo" + juce::String (l + 1))) << id;
        }
    }

    // With only the IR-slider destinations allowed and every corner locked, there is no
    // destination left, so randomiseModulation reports failure.
    p.setRandomModulationSettings (false, 4, 2);
    for (int n = 1; n <= 8; ++n)
        set ("lock" + juce::String (n), 1.0f);
    EXPECT_FALSE (p.randomiseModulation()) << "locked corners offer no IR sliders";
}

// Sounds, settings, sequence and modulation in one click; one undo puts every parameter and
// IR shape back, one redo brings them again.
TEST_F (ProcessorRandomise, OneUndoRestoresAWholeRandomisation)
{
    everyToggleOn();
    // 31 sets the bits 1, 2, 4, 8 and 16 together, so every destination group is allowed.
    p.setRandomModulationSettings (true, 4, 31);
    const auto before = values();

    p.randomiseSoundsAndSettings (-1);
    ASSERT_TRUE (waitFor ([&] { return settled(); }));
    const auto after = values();
    // More than 40 parameter changes shows that many groups moved in this single step.
    EXPECT_GT (differences (before, after).size(), 40u);
    EXPECT_EQ (p.getIRShape (0).size(), 3u);

    ASSERT_TRUE (p.undo());
    EXPECT_TRUE (differences (before, values()).empty());
    EXPECT_TRUE (p.getIRShape (0).empty());
    // The randomisation was the only step, so after one undo the history is empty, and the redo
    // below must restore the whole "after" snapshot.
    EXPECT_FALSE (p.canUndo());

    ASSERT_TRUE (p.redo());
    EXPECT_TRUE (differences (after, values()).empty());
}

} // namespace processor_randomise_test
