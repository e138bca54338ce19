/*
 * Pure helpers that turn a rung index, the Evolve engine's published state and the panel size into
 * the panel's labels, parameter bindings, value texts, capture captions, layout rectangles and
 * capture file names. A row table maps each rung to its school-wide parameter and label and to the
 * label of the gene that a picked fish shows. rungBinding joins a row with the fish choice and the
 * engine to produce the ID, labels and tooltip. captureViewFor picks the status sentence, caption
 * and enable states from an EngineReading. Nothing here keeps state, so every result depends only
 * on the arguments.
 */
#include "ui/motion/FreezePanelModel.h"

namespace freeze
{
namespace
{
// One row per rung, indexed by rung minus one; allFishId is bound whenever the rung is not a gene,
// which includes SINGULARITY with one fish picked.
struct RungRow
{
    const char* allFishId;
    const char* allFishLabel;
    const char* fishLabel;
};

// Rungs 1..12: the school-wide parameter and label, and the label of the gene a fish shows.
constexpr RungRow rungRows[numRungs] {
    { "evolvevariation", "VARIATION", "POSITION X" },
    { "evolveschool", "SCHOOL SPREAD", "POSITION Y" },
    { "evolvetuning", "TUNING", "POSITION Z" },
    { "evolvepan", "PAN", "TUNING DNA" },
    { "evolveformant", "FORMANT / VOWEL", "PAN DNA" },
    { "evolvechorus", "CHORUS", "FORMANT DNA" },
    { "evolvedecay", "DECAY", "CHORUS DNA" },
    { "evolvewash", "WASH", "DECAY DNA" },
    { "evolvemutation", "MUTATION", "WASH DNA" },
    { "evolvedrift", "EVOLVE / MEMORY", "BEHAVIOR DNA" },
    { "evolvesize", "SIZE", "SIZE DNA" },
    { "evolvesingularity", "SINGULARITY", "SINGULARITY" },
};

const char* const defaultTip = "DNA shapes the audible and displayed school together.";
const char* const tuningTip = "Tuning also changes size and swimming agility.";
const char* const panTip = "Pan also biases the fish laterally.";
const char* const formantTip = "Formant sweeps three vowel resonances; it also changes depth and roll.";
const char* const chorusTip = "Chorus adds independent weaving.";
const char* const decaySpectralTip = "Decay controls the fade of live spectral energy. Hold sustains the frozen spectra. It also "
                                     "loosens school cohesion.";
const char* const decayGrainTip = "Decay shapes each held slice from sharp to sustained. Its envelope is energy-normalized; it also "
                                  "loosens school cohesion.";
const char* const washTip = "Wash dissolves each fish into its own FFT magnitude memory with diffusing phase. Higher values smear "
                            "time into a sustained cloud; zero restores the grain.";
const char* const mutationTip = "Mutation morphs from the original DNA to an alternate DNA state, audible even at zero Variation. "
                                "Mutate picks a fresh destination for unlocked fish. Zero restores the original state.";
const char* const evolveTip = "Evolve keeps the original grain and grows a harmonic cloud around it. Strong tones stay anchored "
                              "while up to eight quieter partials overlap, drift and breathe. More Evolve increases cloud density "
                              "and ringing; Decay sets retention. Audible with a stationary vector and zero Variation.";
const char* const sizeTip = "Size changes the fish silhouette and mono-compatible stereo width. Added decorrelation lives only in "
                            "the side signal; the mid signal is preserved.";
const char* const singularityTip = "Singularity sends grains through the eight impulses, then folds their returns into rising "
                                   "fifths and falling fourths. The original grain stays intact; returning spaces circulate even "
                                   "when the vector stops. Zero removes the return.";

/** The tooltip of rung 1..12. With one fish the gene rungs' tips sit one rung later than the
    school's (its first three rungs are the positions) and BEHAVIOR has none of its own. */
juce::String rungTooltip (int rung, bool oneFish, bool spectral)
{
    // The decay tip follows the engine, so a rebinding after an engine switch changes the DECAY
    // rung's tooltip.
    const auto decay = spectral ? decaySpectralTip : decayGrainTip;
    const char* const allFish[numRungs] { defaultTip, defaultTip, tuningTip, panTip, formantTip, chorusTip,
                                          decay, washTip, mutationTip, evolveTip, sizeTip, singularityTip };
    // Shifted one rung later than allFish, so the tip matches the gene label: rung 4 reads TUNING
    // DNA and gets tuningTip. Rung 10 (BEHAVIOR DNA) falls back to defaultTip.
    const char* const fish[numRungs] { defaultTip, defaultTip, defaultTip, tuningTip, panTip, formantTip,
                                       chorusTip, decay, washTip, defaultTip, sizeTip, singularityTip };
    // rung must be 1..12; rungBinding clamps it before calling.
    return (oneFish ? fish : allFish)[rung - 1];
}

juce::String percent (double v)
{
    // The value is a fraction, so 0.456 gives roundToInt (45.6) = 46 and the text "46%".
    return juce::String (juce::roundToInt (v * 100.0)) + "%";
}
} // namespace

namespace tips
{
const char* const panel = "Each fish captures all eight tails into its own bank and continues morphing by position. Click fish "
                          "to edit their DNA; click empty cube space for all fish. Right-click this panel for Freeze power and "
                          "Random DNA. Locks protect DNA from mutation.";
const char* const engine = "Grain uses its captured audio. Spectral follows the live corner outputs. Hold freezes the current "
                           "live spectrum. Switching keeps the Grain capture and all DNA.";
const char* const stopDrone = "Stop the Evolve layer and its return. Grain captures, spectral Hold and DNA stay available; use "
                              "Capture or Hold to resume.";
const char* const stepShuffle = "With the vector sequencer enabled, every step sends each fish to a different corner zone, "
                                "randomly inset up to 30%. Movement eases between zones and changes the audible impulse blend. "
                                "No fish repeats its previous zone. Existing sequence steps and DNA stay intact.";
const char* const fishCount = "1-256 independent captured fish. New voices capture the current tail; population changes fade "
                              "smoothly. More fish and Wash use more CPU.";
const char* const solo = "Listen to the captured Evolve layer and its Singularity impulse return. Corner processing and capture "
                         "continue; click again to return to the normal mix. Level sets the captured-layer gain.";
const char* const mutate = "Mutate chooses a new DNA destination for unlocked fish. Raise the Mutation rung to morph toward it; "
                           "zero returns to the original DNA. Captured audio stays intact.";
const char* const lock = "Protect this fish DNA from mutation and randomization";
const char* const presets = "Presets: load, save or start from the Init preset. Right-click the panel to save or load a Freeze "
                            "capture.";
const char* const spectralHold = "Hold freezes the current live corner spectra. Release it to follow incoming audio again. Grain "
                                 "captures are kept. In silence, Hold arms until audio arrives.";
const char* const collapseSpectral = "Collapse pulls the live spectrum down toward an octave below and disperses it into dark "
                                     "tails. Fish motion and vowel entropy remain active.";
const char* const collapseGrain = "Collapse pulls grains down toward an octave below, reverses and stretches them, then disperses "
                                  "them into dark tails with per-fish vowel entropy.";
} // namespace tips

juce::String shortLabelFor (const juce::String& label)
{
    // Strips the per-fish decorations, so "POSITION X" becomes "X" and "TUNING DNA" becomes
    // "TUNING". The three long school labels are then shortened by hand, and any other label such
    // as "SINGULARITY" passes through unchanged.
    auto s = label.replace ("POSITION ", "").replace (" DNA", "");
    if (s == "SCHOOL SPREAD")
        return "SPREAD";
    if (s == "FORMANT / VOWEL")
        return "FORMANT";
    if (s == "EVOLVE / MEMORY")
        return "EVOLVE";
    return s;
}

RungBinding rungBinding (int rung, int fish, bool spectral)
{
    // An out-of-range rung is clamped rather than rejected: 0 binds rung 1 and 20 binds rung 12.
    rung = juce::jlimit (1, numRungs, rung);
    const auto& row = rungRows[rung - 1];
    const auto oneFish = fish >= 0;
    RungBinding b;
    b.label = oneFish ? row.fishLabel : row.allFishLabel;
    b.shortLabel = shortLabelFor (b.label);
    // The last rung is never a gene, so with a fish picked SINGULARITY still binds the school
    // parameter "evolvesingularity".
    b.gene = oneFish && rung != numRungs;
    // Fish indices start at 0 but the IDs count from 1, so fish 0 on rung 3 binds "dna1gene3".
    b.parameterId = b.gene ? "dna" + juce::String (fish + 1) + "gene" + juce::String (rung) : juce::String (row.allFishId);
    b.tooltip = rungTooltip (rung, oneFish, spectral);
    return b;
}

juce::String rungValueText (int index, bool oneFish, double v)
{
    // Here index counts from 0 (index 2 is the third row, TUNING). With one fish, the 11 gene
    // rungs show a bare two-decimal value, while index 11 (SINGULARITY) falls through to the
    // switch and shows a percentage.
    if (oneFish && index <= 10)
        return juce::String (v, 2);
    switch (index)
    {
        case 2: return juce::String (v, 1) + " st";
        // A pan value smaller than 0.005 in either direction reads "C". Otherwise -0.25 reads "25
        // L" and 0.4 reads "40 R".
        case 3: return std::abs (v) < 0.005 ? juce::String ("C") : juce::String (juce::roundToInt (std::abs (v) * 100.0)) + (v < 0.0 ? " L" : " R");
        case 4: return juce::String (v, 2);
        case 6: return juce::String (v, 2) + " s";
        case 10: return juce::String (v, 2) + "x";
        default: return percent (v);
    }
}

juce::String collapseValueText (double v)
{
    return percent (v);
}

CaptureView captureViewFor (const EngineReading& r)
{
    CaptureView v;
    // While Evolve is off the counters are zeroed, so the Grain branches below see no capturing,
    // armed or holding fish.
    v.totals = r.on ? r.totals : RowTotals {};
    // Stop stays enabled while the layer is still active even with Evolve off. Step Shuffle
    // additionally needs Evolve on and the sequencer enabled.
    if (r.on || r.layerActive)
    {
        v.stopEnabled = true;
        v.stepShuffleEnabled = r.on && r.sequence;
    }

    if (r.spectral)
    {
        // The hold has no fish counters of its own: only an armed hold pulses the button.
        v.totals = {};
        v.totals.armed = r.on && r.hold && r.holdArmed ? 1 : 0;
        if (! r.on)
            v.status = "SPECTRAL STOPPED";
        else if (! r.hold)
            v.status = "SPECTRAL LIVE / following the eight corner outputs";
        else if (r.holdHolding)
            v.status = "SPECTRAL HOLD / fish and DNA remain active";
        else
            v.status = "HOLD ARMED / play audio to freeze";
        // The caption follows the same priority as the status: no hold gives "Hold", a hold that
        // has frozen audio gives "Holding", and a hold still waiting for audio gives "Hold armed".
        v.caption = ! r.hold ? "Hold" : r.holdHolding ? "Holding" : "Hold armed";
        v.toggled = r.hold;
        v.buttonName = "Spectral Hold";
        v.tooltip = tips::spectralHold;
        return v;
    }

    // t refers to the possibly zeroed totals, not to the raw reading.
    const auto& t = v.totals;
    if (! r.on)
    {
        v.status = "Capture enables Freeze; play audio to hold its tail";
        v.caption = "Capture";
    }
    else if (t.capturing >= 1)
    {
        v.status = "CAPTURING / 100-180 ms / " + percent (t.progress);
        v.caption = "Capturing";
    }
    else if (t.armed < 1 && t.holding != 0)
    {
        v.status = "HOLDING " + juce::String (t.holding) + " VOICES / 100-180 ms tail slices";
        v.caption = "Re-capture";
    }
    else
    {
        v.status = "ARMED / play audio to capture";
        v.caption = "Armed";
    }
    v.toggled = false;
    // In Grain mode the button's name and the start of its tooltip repeat the status sentence, so
    // they change with every capture state.
    v.buttonName = v.status;
    v.tooltip = v.status + ". Capture records a new tail; right-click the panel for Evolve power and DNA utilities.";
    return v;
}

FreezeLayout layoutFor (int width, int height, bool fishBound)
{
    // Only the width matters, because the strand's top and height come from fixed constants.
    juce::ignoreUnused (height);
    FreezeLayout l;
    // m anchors the right end of the row. For a width of 900, m is 790, so Mutate spans 790..886
    // and the lock 750..782. The fish count then gets max (190, 112) = 190, or 150 when a fish is
    // bound, which ends it at 742 before the lock.
    const auto m = width - 110;
    l.engineBox = { 14, 12, 126, 32 };
    // These coordinates are relative to the engine box: x = 126 - 54 = 72 and y = (32 - 12) / 2 =
    // 10, which centres the 12-pixel dot vertically.
    l.statusDot = { l.engineBox.getWidth() - 54, (l.engineBox.getHeight() - 12) / 2, 12, 12 };
    l.capture = { 148, 12, 104, 32 };
    l.stopDrone = { 260, 12, 84, 32 };
    l.solo = { 376, 12, 64, 32 };
    l.stepShuffle = { 448, 12, 112, 32 };
    l.fishCount = { 592, 12, juce::jmax (m - 600, 112) - (fishBound ? 40 : 0), 32 };
    l.lock = { m - 40, 12, 32, 32 };
    l.mutate = { m, 12, 96, 32 };
    // Between the top row and the rungs (which start at 68), where the strand's lens never
    // engages (the pointer must be below 64).
    l.presets = { 14, 46, 126, 18 };
    // The strand keeps strandInset free on each side of the panel.
    l.strandWidth = (float) (width - 2 * strandInset);
    l.strand = { (float) strandInset, (float) strandTop, l.strandWidth, (float) strandHeight };
    return l;
}

juce::File captureFileFor (const juce::File& chosen)
{
    // The extension test ignores case, so "a.KTEVOLVE" is kept as chosen. Any other name gets the
    // extension appended in the same folder: "bank" becomes "bank.ktevolve" and "x.wav" becomes
    // "x.wav.ktevolve".
    if (chosen.getFileName().endsWithIgnoreCase (".ktevolve"))
        return chosen;
    return chosen.getSiblingFile (chosen.getFileName() + ".ktevolve");
}
} // namespace freeze
