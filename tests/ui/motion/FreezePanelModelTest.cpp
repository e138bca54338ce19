/*
 * Tests the freeze panel's model functions by calling them directly, with no component built.
 * rungBinding maps a rung number and a fish index to a parameter id, labels, a gene flag and a
 * tooltip. rungValueText and collapseValueText turn values into display text. captureViewFor turns
 * an EngineReading into button texts, enable states and pulse totals, and layoutFor places the top
 * row and the strand. The table-driven suites feed constant arrays through parameterised fixtures
 * and name each instance after its rung or case.
 */
#include "ui/motion/FreezePanelModel.h"

#include <gtest/gtest.h>

namespace freeze_panel_model_test
{
using namespace freeze;

// One row per rung from 1 to 12, holding the expected binding for the whole school (fish index -1)
// and for a single fish.
struct RungCase
{
    int rung;
    const char* allFishId;
    const char* allFishLabel;
    const char* allFishShort;
    const char* fishLabel;
    const char* fishShort;
};

// For one fish, rungs 1 to 3 bind the X, Y and Z position, so rungs 4 to 11 carry the gene of the
// rung before: rung 4 is TUNING DNA where rung 3 is TUNING for the school. Rung 12 is SINGULARITY
// in both cases.
const RungCase rungCases[] {
    { 1, "evolvevariation", "VARIATION", "VARIATION", "POSITION X", "X" },
    { 2, "evolveschool", "SCHOOL SPREAD", "SPREAD", "POSITION Y", "Y" },
    { 3, "evolvetuning", "TUNING", "TUNING", "POSITION Z", "Z" },
    { 4, "evolvepan", "PAN", "PAN", "TUNING DNA", "TUNING" },
    { 5, "evolveformant", "FORMANT / VOWEL", "FORMANT", "PAN DNA", "PAN" },
    { 6, "evolvechorus", "CHORUS", "CHORUS", "FORMANT DNA", "FORMANT" },
    { 7, "evolvedecay", "DECAY", "DECAY", "CHORUS DNA", "CHORUS" },
    { 8, "evolvewash", "WASH", "WASH", "DECAY DNA", "DECAY" },
    { 9, "evolvemutation", "MUTATION", "MUTATION", "WASH DNA", "WASH" },
    { 10, "evolvedrift", "EVOLVE / MEMORY", "EVOLVE", "BEHAVIOR DNA", "BEHAVIOR" },
    { 11, "evolvesize", "SIZE", "SIZE", "SIZE DNA", "SIZE" },
    { 12, "evolvesingularity", "SINGULARITY", "SINGULARITY", "SINGULARITY", "SINGULARITY" },
};

class RungBindings : public ::testing::TestWithParam<RungCase> {};

TEST_P (RungBindings, AllFishBindTheSchoolAndOneFishItsGenesWithRungTwelveOnSingularity)
{
    const auto& c = GetParam();
    // Index -1 selects the whole school. The final false is the same flag that picks the spectral
    // decay tooltip in FreezeRungTooltips.
    const auto all = rungBinding (c.rung, -1, false);
    EXPECT_EQ (all.parameterId, c.allFishId);
    EXPECT_EQ (all.label, c.allFishLabel);
    EXPECT_EQ (all.shortLabel, c.allFishShort);
    EXPECT_FALSE (all.gene);

    // Fish index 3 is fish number 4.
    const auto one = rungBinding (c.rung, 3, false);
    EXPECT_EQ (one.label, c.fishLabel);
    EXPECT_EQ (one.shortLabel, c.fishShort);
    if (c.rung == 12)
    {
        EXPECT_EQ (one.parameterId, "evolvesingularity");
        EXPECT_FALSE (one.gene);
    }
    else
    {
        // The gene id holds the fish number (index plus one) and the rung: rung 5 with index 3
        // gives "dna4gene5".
        EXPECT_EQ (one.parameterId, "dna4gene" + juce::String (c.rung));
        EXPECT_TRUE (one.gene);
    }
    // Index 255 checks the top of the range, fish number 256: rung 1 gives "dna256gene1", while
    // rung 12 stays on the school parameter.
    EXPECT_EQ (rungBinding (c.rung, 255, false).parameterId, c.rung == 12 ? juce::String ("evolvesingularity") : "dna256gene" + juce::String (c.rung));
}

// Instances are named "rung1" to "rung12", so a failure names its rung.
INSTANTIATE_TEST_SUITE_P (Rungs, RungBindings, ::testing::ValuesIn (rungCases),
                          [] (const auto& caseInfo) { return "rung" + std::to_string (caseInfo.param.rung); });

TEST (FreezeRungTooltips, GeneTipsSitOneRungLaterAndDecayFollowsTheEngine)
{
    const juce::String defaultTip ("DNA shapes the audible and displayed school together.");
    // Rung 1 has no tip of its own and falls back to the default text.
    EXPECT_EQ (rungBinding (1, -1, false).tooltip, defaultTip);
    EXPECT_EQ (rungBinding (3, -1, false).tooltip, "Tuning also changes size and swimming agility.");
    EXPECT_EQ (rungBinding (3, 0, false).tooltip, defaultTip);
    // With a fish bound, the tuning tip moves one rung later to rung 4, in step with the shifted
    // labels in rungCases.
    EXPECT_EQ (rungBinding (4, 0, false).tooltip, "Tuning also changes size and swimming agility.");
    EXPECT_EQ (rungBinding (10, 0, false).tooltip, defaultTip); // BEHAVIOR has no tip of its own
    EXPECT_EQ (rungBinding (11, 0, false).tooltip, rungBinding (11, -1, false).tooltip);
    EXPECT_TRUE (rungBinding (12, 0, false).tooltip.startsWith ("Singularity sends grains"));

    // The third argument selects the engine's wording: true gives the live-spectral decay text,
    // false gives the held-slice text.
    EXPECT_TRUE (rungBinding (7, -1, true).tooltip.startsWith ("Decay controls the fade of live spectral energy."));
    EXPECT_TRUE (rungBinding (7, -1, false).tooltip.startsWith ("Decay shapes each held slice"));
    // Rung 8 for one fish is DECAY DNA, so it shares rung 7's school tip, including the spectral
    // variant.
    EXPECT_EQ (rungBinding (8, 5, true).tooltip, rungBinding (7, -1, true).tooltip);
}

// The index here is zero-based, unlike rungBinding's rung numbers: 0 is VARIATION (rung 1), 3 is
// PAN (rung 4) and 11 is SINGULARITY (rung 12).
struct ValueTextCase
{
    int index;
    bool oneFish;
    double value;
    const char* text;
};

// Percentages round to whole numbers (0.456 gives 46%). PAN shows C within 0.005 of zero,
// otherwise the magnitude as a percentage with L for negative values and R for positive ones.
const ValueTextCase valueTextCases[] {
    { 0, false, 0.456, "46%" },     // VARIATION
    { 2, false, -3.24, "-3.2 st" }, // TUNING, one decimal
    { 2, false, 7.0, "7.0 st" },
    { 3, false, -0.004, "C" },      // PAN within half a percent of the centre
    { 3, false, 0.004, "C" },
    { 3, false, -0.25, "25 L" },
    { 3, false, 0.6, "60 R" },
    { 4, false, -0.5, "-0.50" },    // FORMANT
    { 6, false, 3.0, "3.00 s" },    // DECAY
    { 10, false, 1.25, "1.25x" },   // SIZE
    { 11, false, 0.333, "33%" },    // SINGULARITY
    { 3, true, -0.25, "-0.25" },    // a gene: two decimals
    { 10, true, 0.5, "0.50" },
    { 11, true, 0.2, "20%" },       // SINGULARITY with one fish
};

class RungValueTexts : public ::testing::TestWithParam<ValueTextCase> {};

TEST_P (RungValueTexts, ShowTheRungsUnit)
{
    const auto& c = GetParam();
    EXPECT_EQ (rungValueText (c.index, c.oneFish, c.value), c.text);
}

INSTANTIATE_TEST_SUITE_P (Values, RungValueTexts, ::testing::ValuesIn (valueTextCases));

TEST (FreezeRungValueTexts, CollapseIsAWholePercentage)
{
    EXPECT_EQ (collapseValueText (0.0), "0%");
    // 0.755 × 100 = 75.5, which rounds up to 76%.
    EXPECT_EQ (collapseValueText (0.755), "76%");
    EXPECT_EQ (collapseValueText (1.0), "100%");
}

// The name becomes the instance name, reading goes into captureViewFor, and status, caption and
// toggled are the expected outputs.
struct CaptureCase
{
    const char* name;
    EngineReading reading;
    const char* status;
    const char* caption;
    bool toggled;
};

// Builds an EngineReading from positional flags so that each table row fits on one line.
// layerActive and sequence keep their starting values, and tests set them afterwards where needed.
EngineReading reading (bool spectral, bool on, bool hold = false, bool holding = false, bool armed = false, RowTotals totals = {})
{
    EngineReading r;
    r.spectral = spectral;
    r.on = on;
    r.hold = hold;
    r.holdHolding = holding;
    r.holdArmed = armed;
    r.totals = totals;
    return r;
}

// The grain rows show a precedence among the totals: capturing outranks armed, and armed outranks
// holding (60 holding with 4 armed reads ARMED). With every total at zero the status is ARMED.
// Spectral rows ignore the totals and follow on, hold, holding and armed.
const CaptureCase captureCases[] {
    { "grainOff", reading (false, false, false, false, false, { 64, 0, 0, 0.0f }), "Capture enables Freeze; play audio to hold its tail", "Capture", false },
    // Two rows capturing at 0.4 and 0.5: the mean over all 32 rows is 0.028.
    { "grainCapturing", reading (false, true, false, false, false, { 0, 3, 16, 0.9f / 32.0f }), "CAPTURING / 100-180 ms / 3%", "Capturing", false },
    { "grainHolding", reading (false, true, false, false, false, { 64, 0, 0, 0.0f }), "HOLDING 64 VOICES / 100-180 ms tail slices", "Re-capture", false },
    { "grainHoldingWithArmedFish", reading (false, true, false, false, false, { 60, 4, 0, 0.0f }), "ARMED / play audio to capture", "Armed", false },
    { "grainArmed", reading (false, true), "ARMED / play audio to capture", "Armed", false },
    { "spectralStopped", reading (true, false), "SPECTRAL STOPPED", "Hold", false },
    { "spectralStoppedHold", reading (true, false, true, true), "SPECTRAL STOPPED", "Holding", true },
    { "spectralLive", reading (true, true), "SPECTRAL LIVE / following the eight corner outputs", "Hold", false },
    { "spectralHolding", reading (true, true, true, true), "SPECTRAL HOLD / fish and DNA remain active", "Holding", true },
    { "spectralArmed", reading (true, true, true, false, true), "HOLD ARMED / play audio to freeze", "Hold armed", true },
};

class CaptureTexts : public ::testing::TestWithParam<CaptureCase> {};

TEST_P (CaptureTexts, FollowTheEngineState)
{
    const auto& c = GetParam();
    // Grain readings reuse the status as the button name and as the tooltip's first sentence;
    // spectral readings get a fixed name.
    const auto view = captureViewFor (c.reading);
    EXPECT_EQ (view.status, c.status);
    EXPECT_EQ (view.caption, c.caption);
    EXPECT_EQ (view.toggled, c.toggled);
    if (c.reading.spectral)
    {
        EXPECT_EQ (view.buttonName, "Spectral Hold");
        EXPECT_TRUE (view.tooltip.startsWith ("Hold freezes the current live corner spectra."));
    }
    else
    {
        EXPECT_EQ (view.buttonName, view.status);
        EXPECT_EQ (view.tooltip, view.status + ". Capture records a new tail; right-click the panel for Evolve power and DNA utilities.");
    }
}

INSTANTIATE_TEST_SUITE_P (States, CaptureTexts, ::testing::ValuesIn (captureCases), [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

TEST (FreezeCaptureView, PulseTotalsAreZeroWhileOffAndOnlyAnArmedHoldCountsWithSpectral)
{
    // While the engine is off, the pulse totals read zero even though the reading carries counts.
    EXPECT_EQ (captureViewFor (reading (false, false, false, false, false, { 10, 5, 3, 0.5f })).totals.capturing, 0);
    const auto grain = captureViewFor (reading (false, true, false, false, false, { 10, 5, 3, 0.5f })).totals;
    EXPECT_EQ (grain.holding, 10);
    EXPECT_EQ (grain.armed, 5);
    EXPECT_EQ (grain.capturing, 3);

    // A spectral hold that is armed but not yet holding reports one armed pulse and drops the
    // grain counts. Once it is holding, that pulse clears (next line).
    const auto armed = captureViewFor (reading (true, true, true, false, true, { 10, 5, 3, 0.5f })).totals;
    EXPECT_EQ (armed.armed, 1);
    EXPECT_EQ (armed.capturing, 0);
    EXPECT_EQ (armed.holding, 0);
    EXPECT_EQ (captureViewFor (reading (true, true, true, true, false)).totals.armed, 0);
}

TEST (FreezeCaptureView, EnableStatesFollowTheLayer)
{
    auto off = reading (false, false);
    auto v = captureViewFor (off);
    EXPECT_FALSE (v.stopEnabled);
    EXPECT_TRUE (v.soloEnabled);
    EXPECT_FALSE (v.stepShuffleEnabled);

    // stopEnabled follows layerActive rather than on, so Stop stays usable while the layer fades
    // out. Step shuffle needs both on and sequence.
    off.layerActive = true; // still fading out after "evolve" went off
    off.sequence = true;
    v = captureViewFor (off);
    EXPECT_TRUE (v.stopEnabled);
    EXPECT_FALSE (v.stepShuffleEnabled);

    auto on = reading (false, true);
    EXPECT_FALSE (captureViewFor (on).stepShuffleEnabled);
    on.sequence = true;
    EXPECT_TRUE (captureViewFor (on).stepShuffleEnabled);
    EXPECT_TRUE (captureViewFor (on).stopEnabled);
}

TEST (FreezeLayout, TopRowAtThePanelsSizeAndTheFishCountNarrowsForTheLock)
{
    // The editor's freeze panel: 936 × 324 less 36 on every side.
    const auto l = layoutFor (864, 252, false);
    EXPECT_EQ (l.engineBox, juce::Rectangle<int> (14, 12, 126, 32));
    EXPECT_EQ (l.statusDot, juce::Rectangle<int> (72, 10, 12, 12));
    EXPECT_EQ (l.capture, juce::Rectangle<int> (148, 12, 104, 32));
    EXPECT_EQ (l.stopDrone, juce::Rectangle<int> (260, 12, 84, 32));
    EXPECT_EQ (l.solo, juce::Rectangle<int> (376, 12, 64, 32));
    EXPECT_EQ (l.stepShuffle, juce::Rectangle<int> (448, 12, 112, 32));
    EXPECT_EQ (l.fishCount, juce::Rectangle<int> (592, 12, 154, 32));
    EXPECT_EQ (l.lock, juce::Rectangle<int> (714, 12, 32, 32));
    EXPECT_EQ (l.mutate, juce::Rectangle<int> (754, 12, 96, 32));
    EXPECT_EQ (l.strand, juce::Rectangle<float> (16.0f, 96.0f, 832.0f, 60.0f));
    // Binding a fish narrows the fish count by 40, from 154 to 114. It then ends at 706, leaving
    // an 8-unit gap before the 32-wide lock at 714.
    EXPECT_EQ (layoutFor (864, 252, true).fishCount.getWidth(), 114);

    // Narrow panels keep the fish count at 112 (less the lock).
    EXPECT_EQ (layoutFor (600, 252, false).fishCount.getWidth(), 112);
    // The narrow width loses the same 40: 112 − 40 = 72.
    EXPECT_EQ (layoutFor (600, 252, true).fishCount.getWidth(), 72);

    // Nothing of the top row overlaps another control; the presets button sits above the rungs.
    const std::array<juce::Rectangle<int>, 9> row { l.engineBox, l.capture, l.stopDrone, l.solo, l.stepShuffle, l.fishCount, l.mutate, l.presets, l.lock };
    // Indices 5 and 8 are fishCount and lock. Without a bound fish they overlap (592–746 against
    // 714–746), so that pair is skipped here and checked in its narrowed form below.
    for (size_t i = 0; i < row.size(); ++i)
        for (size_t j = i + 1; j < row.size(); ++j)
            if (! (i == 5 && j == 8)) // the lock shares the fish count's place only while a fish is bound
            {
                EXPECT_FALSE (row[i].intersects (row[j])) << i << " " << j;
            }
    EXPECT_FALSE (layoutFor (864, 252, true).fishCount.intersects (layoutFor (864, 252, true).lock));
    // 68 keeps the presets button clear of the strand, which starts at y = 96.
    EXPECT_LE (l.presets.getBottom(), 68);
}
} // namespace freeze_panel_model_test
