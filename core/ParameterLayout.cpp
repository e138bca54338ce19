/*
 * Builds the plug-in's complete parameter layout and the shared name lists it uses. Small helpers
 * in the anonymous namespace wrap each JUCE parameter kind with version hint 1. addFloatParameter
 * and the ID builders are exported for other sources. createParameterLayout adds every family in
 * one fixed sequence, and makeModulationDestinations supplies the item list of every LFO
 * destination choice. A destination is stored as an index into that list, so both the list order
 * and the layout order have to stay stable.
 */
#include "core/ParameterLayout.h"
#include "core/DnaParameter.h"
#include "core/KestrimonProcessor.h"
#include "evolve/SchoolRecipe.h"

#include <cmath>

namespace
{
using ParameterIds::num;
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;


// Maps corner 1..8 to the character codes 65..72, so corner 1 gives "A" and corner 8 gives "H";
// any other value gives some other character.
juce::String cornerLetter (int corner) { return juce::String::charToString ((juce::juce_wchar) (64 + corner)); }

// Shared by the vector, sequencer and LFO cycle choices, which all default to index 4 ("1 bar"); a
// choice stores an index, so reordering these items changes what existing settings select.
juce::StringArray cycleDivisions()
{
    return { "1/16", "1/8", "1/4", "1/2", "1 bar", "2 bars", "4 bars", "8 bars" };
}

void addChoice (Layout& layout, const juce::String& id, const juce::String& name, const juce::StringArray& items, int defaultIndex)
{
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, items, defaultIndex));
}

void addBool (Layout& layout, const juce::String& id, const juce::String& name, bool defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, defaultValue));
}

void addInt (Layout& layout, const juce::String& id, const juce::String& name, int minimum, int maximum, int defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { id, 1 }, name, minimum, maximum, defaultValue));
}

// Skew 1 keeps the range linear; a step of 0 leaves the value unsnapped, as the sequencer rate and
// LFO depths use.
void addLinear (Layout& layout, const juce::String& id, const juce::String& name, float minimum, float maximum, float step, float defaultValue)
{
    addFloatParameter (layout, id, name, minimum, maximum, step, defaultValue, 1.0f);
}

// The display name is the raw ID plus " Timing" (for example "seqfeel Timing"), and every feel
// defaults to index 0, Straight.
void addFeel (Layout& layout, const juce::String& id)
{
    addChoice (layout, id, id + " Timing", { "Straight", "Dotted", "Triplet" }, 0);
}

// fish is 1-based while the recipe arrays are 0-based, so fish 1 reads slot 0. Each fish adds four
// parameters in the order gain, bias, seed, lock, with defaults taken from the recipe and the seed
// cast to an int in 0..65535.
void addSchoolFish (Layout& layout, const SchoolRecipe& recipe, int fish)
{
    const auto n = num (fish);
    const auto i = (size_t) (fish - 1);
    addLinear (layout, "schoolgain" + n, "Fish " + n + " Excitation", 0.0f, 1.0f, 0.001f, recipe.gain[i]);
    addLinear (layout, "schoolbias" + n, "Fish " + n + " IR Blend", 0.0f, 1.0f, 0.001f, recipe.bias[i]);
    addInt (layout, "schoolseed" + n, "Fish " + n + " Variation Seed", 0, 65535, (int) recipe.seed[i]);
    addBool (layout, "schoollock" + n, "Keep Fish " + n, false);
}
} // namespace

// Skew below 1 gives the low end more of the normalised travel, because the value is start + span
// × p^(1/skew). For release (0..6, skew 0.45), p = 0.5 gives 6 × 0.5^2.22 ≈ 1.29. The step then
// snaps the result.
void addFloatParameter (Layout& layout, const juce::String& id, const juce::String& name,
                        float minimum, float maximum, float step, float defaultValue, float skew)
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                             juce::NormalisableRange<float> (minimum, maximum, step, skew),
                                                             defaultValue));
}

// The 18 entries are the Vector Path choice items in index order; the "Sharp / ", "Smooth / " and
// "Exotic / " prefixes are part of the item text.
juce::StringArray makeVectorPathNames()
{
    return { "Orbit", "Figure 8", "Diagonal",
             "Sharp / Cube edges", "Sharp / Diamond", "Sharp / Zigzag", "Sharp / Staircase", "Sharp / Corner jumps",
             "Smooth / Sphere", "Smooth / Helix", "Smooth / Trefoil", "Smooth / Ribbon", "Smooth / Breathing orbit",
             "Exotic / Torus knot", "Exotic / Butterfly", "Exotic / Lissajous", "Exotic / Hypotrochoid", "Exotic / Petal spiral" };
}

// lfo and route are 0-based. Route 0 has no suffix, so lfo 0 route 0 gives "lfo1target", the ID
// made in the per-LFO loop, and route 1 gives "lfo1target2".
juce::String makeRouteTargetID (int lfo, int route)
{
    return "lfo" + num (lfo + 1) + "target" + (route > 0 ? num (route + 1) : juce::String());
}

// Unlike the target IDs, amounts and bypasses always carry the route number: lfo 0 route 0 gives
// "lfo1amount1".
juce::String makeRouteAmountID (int lfo, int route) { return "lfo" + num (lfo + 1) + "amount" + num (route + 1); }
juce::String makeRouteBypassID (int lfo, int route) { return "lfo" + num (lfo + 1) + "bypass" + num (route + 1); }

// Index 0 is "None". An entry's position is the value every destination choice stores, so entries
// can only be appended without changing the meaning of indices already in use. The named groups
// come to 131 entries (18 + 16 + 16 + 20 + 7 + 4 + 8 + 2 + 16 + 8 + 2 + 14). Then fish × genes
// gene IDs follow, fish-major.
juce::StringArray makeModulationDestinations()
{
    juce::StringArray ids;
    ids.ensureStorageAllocated (ParameterCounts::destinations + 1);
    ids.addArray ({ "None", "x", "y", "z", "decay", "stretch", "release", "harmonics", "mix", "rate", "depth", "mode",
                    "shape", "division", "sequence", "seqclock", "seqdivision", "seqrate" });
    for (int s = 1; s <= 16; ++s)
        ids.add ("step" + num (s));
    for (int k = 1; k <= 8; ++k)
        ids.addArray ({ "stretch" + num (k), "harmonics" + num (k) });
    for (int l = 1; l <= 4; ++l)
        for (auto* word : { "rate", "depth", "shape", "sync", "division" })
            ids.add ("lfo" + num (l) + word);
    ids.addArray ({ "seqsmooth", "cloud", "cloudstyle", "cloudspread", "cloudseed", "divisionfeel", "seqfeel" });
    for (int l = 1; l <= 4; ++l)
        ids.add ("lfo" + num (l) + "feel");
    for (int k = 1; k <= 8; ++k)
        ids.add ("volume" + num (k));
    ids.addArray ({ "seqswing", "seqhumanize" });
    for (int k = 1; k <= 8; ++k)
        ids.addArray ({ "highpass" + num (k), "lowpass" + num (k) });
    for (int k = 1; k <= 8; ++k)
        ids.add ("pan" + num (k));
    ids.addArray ({ "wetoffset", "wetoffsetdivision" });
    ids.addArray ({ "vectorlevel", "evolvemix", "evolvecollapse", "evolvevariation", "evolveschool", "evolvetuning",
                    "evolvepan", "evolveformant", "evolvechorus", "evolvedecay", "evolvewash", "evolvemutation",
                    "evolvedrift", "evolvesize", "evolvesingularity" });
    for (int f = 1; f <= ParameterCounts::fish; ++f)
        for (int g = 1; g <= ParameterCounts::genes; ++g)
            ids.add ("dna" + num (f) + "gene" + num (g));
    // Checks that the list matches ParameterCounts::destinations plus the "None" entry; it only
    // fires in debug builds.
    jassert (ids.size() == ParameterCounts::destinations + 1);
    return ids;
}

juce::AudioProcessorValueTreeState::ParameterLayout KestrimonProcessor::createParameterLayout()
{
    Layout layout;
    const auto divisions = cycleDivisions();
    // Built once and copied into all 32 destination choices (route 1 in the per-LFO loop, routes
    // 2..8 further down).
    const auto destinationList = makeModulationDestinations();

    // The families go in a fixed order: hosts list and index the parameters in it.

    // motion, master and sequencer singles
    addLinear (layout, "x", "Vector X", 0.0f, 1.0f, 0.0001f, 0.5f);
    addLinear (layout, "y", "Vector Y", 0.0f, 1.0f, 0.0001f, 0.5f);
    addLinear (layout, "z", "Vector Z", 0.0f, 1.0f, 0.0001f, 0.5f);
    addFloatParameter (layout, "release", "Morph Release", 0.0f, 6.0f, 0.001f, 0.0f, 0.45f);
    addLinear (layout, "soothe", "Soothe", 0.0f, 1.0f, 0.001f, 0.0f);
    addLinear (layout, "lowsoothe", "Low Soothe", 0.0f, 1.0f, 0.001f, 0.0f);
    addLinear (layout, "subsoothe", "Sub Soothe", 0.0f, 1.0f, 0.001f, 0.0f);
    addFloatParameter (layout, "decay", "Decay", 0.15f, 12.0f, 0.01f, 3.0f, 0.45f);
    addFloatParameter (layout, "stretch", "IR Stretch", 0.25f, 2.5f, 0.01f, 1.0f, 0.65f);
    addLinear (layout, "harmonics", "Harmonic Enhancement", 0.0f, 2.0f, 0.001f, 0.15f);
    addLinear (layout, "mix", "Dry Wet", 0.0f, 1.0f, 0.001f, 0.35f);
    addLinear (layout, "output", "Output", -24.0f, 6.0f, 0.1f, 0.0f);
    {
        // Logarithmic: normalised v maps to 0.02 * (20000 / 0.02)^v; no step, no skew of its own.
        constexpr double lo = 0.02, hi = 20000.0;
        // The lambdas ignore the range's start and end and map directly. v = 0.5 gives 0.02 ×
        // (10^6)^0.5 = 20, and 20 maps back to ln(1000)/ln(10^6) = 0.5. The range has no interval,
        // so values are not snapped.
        const double logSpan = std::log (hi / lo);
        juce::NormalisableRange<float> rateRange (
            (float) lo, (float) hi,
            [logSpan] (float, float, float v) { return (float) (lo * std::exp (logSpan * (double) v)); },
            [logSpan] (float, float, float p) { return (float) (std::log ((double) p / lo) / logSpan); });
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "rate", 1 }, "Free Rate", rateRange, 0.12f));
    }
    addLinear (layout, "depth", "Vector Depth", 0.0f, 1.0f, 0.001f, 0.75f);
    addChoice (layout, "mode", "Vector Mode", { "Manual", "Free LFO", "Host Sync" }, 0);
    addChoice (layout, "shape", "Vector Path", makeVectorPathNames(), 0);
    addChoice (layout, "division", "Cycle Length", divisions, 4);
    addBool (layout, "sequence", "Sequencer Enabled", false);
    addChoice (layout, "seqclock", "Sequencer Clock", { "Host sync", "Free" }, 0);
    addChoice (layout, "seqdivision", "Sequencer Cycle", divisions, 4);
    // A step of 0 makes the rate continuous between 0.02 and 16.
    addLinear (layout, "seqrate", "Sequencer Rate", 0.02f, 16.0f, 0.0f, 0.25f);
    addLinear (layout, "seqsmooth", "Sequencer Smooth", 0.0f, 1.0f, 0.001f, 0.12f);

    // sequencer steps: corners A..H twice
    for (int s = 1; s <= 16; ++s)
        addInt (layout, "step" + num (s), "Sequence Step " + num (s), 0, 19, (s - 1) % 8);

    // per-corner stretch and harmonics
    for (int k = 1; k <= 8; ++k)
    {
        addFloatParameter (layout, "stretch" + num (k), cornerLetter (k) + " Stretch", 0.25f, 2.5f, 0.001f, 1.0f, 0.65f);
        // Per-corner harmonics default to 0, unlike the global harmonics' 0.15, and have no step.
        addLinear (layout, "harmonics" + num (k), cornerLetter (k) + " Harmonics", 0.0f, 2.0f, 0.0f, 0.0f);
    }

    // per-LFO controls and route 1's destination
    for (int l = 1; l <= 4; ++l)
    {
        const auto p = "lfo" + num (l);
        const auto n = "LFO " + num (l);
        // With skew 0.25, the middle of the knob gives 0.01 + 99.99 × 0.5^4 ≈ 6.26, so most of the
        // travel covers the slow rates.
        addFloatParameter (layout, p + "rate", n + " Rate", 0.01f, 100.0f, 0.001f, 0.25f, 0.25f);
        addLinear (layout, p + "depth", n + " Amount", 0.0f, 1.0f, 0.0f, 0.5f);
        addChoice (layout, p + "shape", n + " Wave", { "Sine", "Triangle", "Sawtooth", "Square", "Custom" }, 0);
        // Only route 1's destination is added here, between depth and sync; routes 2..8 come after
        // the legacy block.
        addChoice (layout, p + "target", n + " Destination", destinationList, 0);
        addBool (layout, p + "sync", n + " Host sync", false);
        addChoice (layout, p + "division", n + " Cycle", divisions, 4);
    }

    // timing feels
    for (auto* id : { "divisionfeel", "seqfeel", "lfo1feel", "lfo2feel", "lfo3feel", "lfo4feel" })
        addFeel (layout, id);

    // per-corner volume
    for (int k = 1; k <= 8; ++k)
        addLinear (layout, "volume" + num (k), cornerLetter (k) + " Volume", 0.0f, 2.0f, 0.001f, 1.0f);

    // legacy cloud parameters, swing and humanize
    addBool (layout, "cloud", "Legacy Cloud (unused)", false);
    // The legacy cloud parameters are still registered and still appear in the destination list,
    // so the position of every later parameter and destination index stays the same.
    addChoice (layout, "cloudstyle", "Legacy Cloud Motion (unused)", { "Sea shore", "Cloud form", "Scatter" }, 0);
    addLinear (layout, "cloudspread", "Legacy Cloud Spread (unused)", 0.0f, 1.0f, 0.001f, 0.55f);
    addInt (layout, "cloudseed", "Legacy Cloud Seed (unused)", 0, 65535, 1173);
    addLinear (layout, "seqswing", "Global Swing", 0.0f, 1.0f, 0.001f, 0.0f);
    addLinear (layout, "seqhumanize", "Sequencer Humanize", 0.0f, 1.0f, 0.001f, 0.0f);

    // route destinations 2..8 and amounts 1..8
    for (int l = 0; l < 4; ++l)
        for (int r = 0; r < 8; ++r)
        {
            // For each LFO the result interleaves amount 1, target 2, amount 2, …, target 8,
            // amount 8, because route 0's target was added earlier.
            if (r > 0)
                addChoice (layout, makeRouteTargetID (l, r), "LFO " + num (l + 1) + " Destination " + num (r + 1), destinationList, 0);
            // Route amounts run from −1 to 1 and default to 1, so a route that has just been given
            // a destination moves it by the full LFO value.
            addLinear (layout, makeRouteAmountID (l, r), "LFO " + num (l + 1) + " Route " + num (r + 1) + " Amount", -1.0f, 1.0f, 0.001f, 1.0f);
        }

    addBool (layout, "wetunity", "Wet Unity Calibration", true);

    // route bypasses
    for (int l = 0; l < 4; ++l)
        for (int r = 0; r < 8; ++r)
            addBool (layout, makeRouteBypassID (l, r), "LFO " + num (l + 1) + " Route " + num (r + 1) + " Bypass", false);

    // per-corner freeze, lock and filters
    for (int k = 1; k <= 8; ++k)
    {
        const auto L = cornerLetter (k);
        addBool (layout, "freeze" + num (k), L + " Tail Freeze", false);
        addBool (layout, "lock" + num (k), L + " Randomization Lock", false);
        // Both filter ranges are skewed so that the low part of each range gets more of the
        // travel. The defaults, 20 for highpass and 20000 for lowpass, sit at the ends of their
        // ranges.
        addFloatParameter (layout, "highpass" + num (k), L + " Highpass", 20.0f, 2000.0f, 1.0f, 20.0f, 0.3f);
        addFloatParameter (layout, "lowpass" + num (k), L + " Lowpass", 1000.0f, 20000.0f, 1.0f, 20000.0f, 0.4f);
    }

    // randomisation
    addLinear (layout, "randomamount", "Randomization Amount", 0.0f, 1.0f, 0.001f, 0.25f);
    // The randomisation toggles use their IDs as display names. Only randomsamples defaults to on.
    addBool (layout, "randomsamples", "randomsamples", true);
    for (auto* id : { "randomstretch", "randomharmonics", "randomvolume", "randomshaping", "randommotion", "randomsequence" })
        addBool (layout, id, id, false);

    // per-corner trims, pan and tempo sync
    for (int k = 1; k <= 8; ++k)
    {
        const auto L = cornerLetter (k);
        addLinear (layout, "start" + num (k), L + " Sample Start", 0.0f, 0.999f, 0.0001f, 0.0f);
        // Sample end starts at 0.001 and start stops at 0.999, so neither knob alone can make the
        // region empty. Their relative order is not enforced here.
        addLinear (layout, "end" + num (k), L + " Sample End", 0.001f, 1.0f, 0.0001f, 1.0f);
        addLinear (layout, "pan" + num (k), L + " Pan", -1.0f, 1.0f, 0.001f, 0.0f);
        addBool (layout, "samplesync" + num (k), L + " Sample BPM Sync", false);
        addLinear (layout, "sourcebpm" + num (k), L + " Source BPM", 20.0f, 400.0f, 0.01f, 120.0f);
    }

    // Evolve and school singles
    addLinear (layout, "fishblur", "School Motion Blur", 0.0f, 1.0f, 0.001f, 0.65f);
    addBool (layout, "evolve", "Evolve Enabled", false);
    addLinear (layout, "evolvemix", "Evolve Level", 0.0f, 1.0f, 0.001f, 0.3f);
    addLinear (layout, "evolvevariation", "DNA Variation", 0.0f, 1.0f, 0.001f, 0.0f);
    addLinear (layout, "evolvedrift", "Evolve Over Time", 0.0f, 1.0f, 0.001f, 0.0f);
    addLinear (layout, "evolveschool", "School Spread", 0.0f, 1.0f, 0.001f, 0.5f);
    addLinear (layout, "evolvetuning", "Evolve Tuning", -12.0f, 12.0f, 0.01f, 0.0f);
    addLinear (layout, "evolvepan", "Evolve Pan", -1.0f, 1.0f, 0.001f, 0.0f);
    addLinear (layout, "evolveformant", "Evolve Formant", -1.0f, 1.0f, 0.001f, 0.0f);
    addLinear (layout, "evolvechorus", "Evolve Chorus", 0.0f, 1.0f, 0.001f, 0.0f);
    addFloatParameter (layout, "evolvedecay", "Evolve Decay", 0.15f, 12.0f, 0.01f, 3.0f, 0.45f);
    addFloatParameter (layout, "evolverelease", "Evolve Release", 0.04f, 6.0f, 0.01f, 0.5f, 0.45f);
    addLinear (layout, "evolvemutation", "DNA Mutation", 0.0f, 1.0f, 0.001f, 0.0f);
    addLinear (layout, "evolvesize", "School Size", 0.5f, 2.0f, 0.001f, 1.0f);
    addBool (layout, "evolvelisten", "Listen to Evolve", false);
    addLinear (layout, "evolvesingularity", "Evolve Singularity", 0.0f, 1.0f, 0.001f, 0.0f);
    addLinear (layout, "evolvecollapse", "Evolve Collapse", 0.0f, 1.0f, 0.001f, 0.0f);
    addLinear (layout, "vectorlevel", "Vector Level", 0.0f, 1.0f, 0.001f, 1.0f);
    addBool (layout, "evolvestepshuffle", "Evolve Step Shuffle", false);
    addInt (layout, "evolvefish", "Fish Amount", 1, 256, 64);
    addLinear (layout, "evolvewash", "Evolve Wash", 0.0f, 1.0f, 0.001f, 0.0f);
    addLinear (layout, "schoolarticulate", "School Articulate", 0.0f, 1.0f, 0.001f, 0.35f);
    addLinear (layout, "schoolwander", "School Timing Looseness", 0.0f, 1.0f, 0.001f, 0.0f);
    addLinear (layout, "schooltravel", "School IR Motion", 0.0f, 1.0f, 0.001f, 0.25f);
    addLinear (layout, "schoolswing", "School Swing", 0.0f, 1.0f, 0.001f, 0.0f);

    // per-fish school parameters, with two singles after fish 4
    const SchoolRecipe recipe;
    // Fish 1..4 come before schoolinfluence and schoolevolution, and the remaining fish follow, so
    // those two singles keep their place in the ordered list.
    for (int n = 1; n <= 4; ++n)
        addSchoolFish (layout, recipe, n);
    addLinear (layout, "schoolinfluence", "School Influence", 0.0f, 1.0f, 0.001f, 0.6f);
    addLinear (layout, "schoolevolution", "School Evolution Rate", 0.0f, 1.0f, 0.001f, 0.75f);
    for (int n = 5; n <= ParameterCounts::fish; ++n)
        addSchoolFish (layout, recipe, n);

    // school gesture smoothing, shared grid, rhythm lock and links display
    addLinear (layout, "schoolsmooth", "School Gesture Smooth", 0.0f, 1.0f, 0.001f, 0.0f);
    // The shared grid defaults to on, and its 16 steps default to on at steps 1, 5, 9 and 13.
    addBool (layout, "schoolsharedgrid", "Shared School Grid", true);
    addBool (layout, "schoolrhythmlock", "Lock School Rhythm", false);
    addBool (layout, "schoolshowlinks", "Show School Interactions", false);

    // school grid: on the beats
    for (int s = 1; s <= 16; ++s)
        addBool (layout, "schoolstep" + num (s), "School Grid Step " + num (s), (s - 1) % 4 == 0);

    // later singles: legacy Evolve mode and rhythm, wet offset, Evolve engine, global sync
    addChoice (layout, "evolvemode", "Legacy Evolve Mode", { "Freeze", "Legacy (inactive)" }, 0);
    addInt (layout, "rhythmfish", "Rhythm Fish Amount", 1, 256, 256);
    addLinear (layout, "rhythmmix", "Rhythm Level", 0.0f, 1.0f, 0.001f, 0.65f);
    addBool (layout, "rhythmlisten", "Listen to Rhythm", false);
    addLinear (layout, "rhythmtrim", "Rhythm Return Gain", -24.0f, 24.0f, 0.1f, 18.0f);
    // With skew 0.5, half travel gives 5000 × 0.5² = 1250.
    addFloatParameter (layout, "wetoffset", "Wet Offset", 0.0f, 5000.0f, 0.1f, 0.0f, 0.5f);
    addBool (layout, "wetoffsetsync", "Wet Offset Host Sync", false);
    addChoice (layout, "wetoffsetdivision", "Wet Offset Division",
               { "1/64", "1/32", "1/16", "1/8", "1/4", "1/2", "1 bar", "2 bars" }, 4);
    addChoice (layout, "evolveengine", "Evolve Engine", { "Grain", "Spectral" }, 0);
    addBool (layout, "evolvespectralhold", "Spectral Hold", false);
    addBool (layout, "globalbpmsync", "Global BPM Sync", false);

    // DNA genes, fish-major
    for (int f = 1; f <= ParameterCounts::fish; ++f)
        for (int g = 1; g <= ParameterCounts::genes; ++g)
            layout.add (std::make_unique<DnaParameter> (f, g));

    return layout;
}
