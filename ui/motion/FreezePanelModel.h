#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

/** What the freeze panel shows, as pure functions of what it reads: the twelve rungs' bindings
    (parameter, labels, tooltip) for all fish or one fish, their value texts, the Capture button's
    caption and the status sentence for each engine state, the enable states of the top row, and
    the panel's named rectangles. The panel, its tests and the gallery all read these, so a
    caption or a rectangle is written once. Any thread; allocates only the strings it returns. */
namespace freeze
{
constexpr int numRungs = 12;     // the Evolve or gene rungs beside COLLAPSE
constexpr int knotY = 102;       // the rungs' text reference in the freeze panel
constexpr int strandTop = 96, strandHeight = 60, strandInset = 16;
constexpr float strandCentreY = 126.0f; // the line the zoom scales about (panel units)

/** The binding of rung 1..12: to the school-wide parameter (fish < 0) or to gene rung of fish
    0..255 (rung 12 stays on "evolvesingularity"). The Decay tooltip depends on the engine. */
struct RungBinding
{
    juce::String parameterId, label, shortLabel, tooltip;
    bool gene = false;
};
RungBinding rungBinding (int rung, int fish, bool spectral);

/** The caption a rung shows: label without "POSITION " and " DNA", and the three long labels
    shortened ("SPREAD", "FORMANT", "EVOLVE"). */
juce::String shortLabelFor (const juce::String& label);

/** Rung index 0..11's value text, for one fish or all fish. */
juce::String rungValueText (int index, bool oneFish, double value);
/** COLLAPSE: the value as a whole percentage. */
juce::String collapseValueText (double value);

//==============================================================================
/** The capture counters summed over the engine's 32 fish rows, progress averaged. */
struct RowTotals
{
    int holding = 0, armed = 0, capturing = 0;
    float progress = 0.0f;
};

/** The engine state one text refresh reads. */
struct EngineReading
{
    bool spectral = false, hold = false, on = false; // "evolveengine", "evolvespectralhold", "evolve"
    bool layerActive = false;                        // the layer still sounds (also fading out)
    bool holdHolding = false, holdArmed = false;     // the spectral hold's display flags
    bool sequence = false;                           // "sequence"
    RowTotals totals;
};

/** What the Capture button, the status sentence and the top row show for one reading. */
struct CaptureView
{
    juce::String status, caption, buttonName, tooltip;
    bool toggled = false;
    bool stopEnabled = false, soloEnabled = true, stepShuffleEnabled = false;
    RowTotals totals; // as the pulse reads them: zero while off, Spectral's armed hold as 1
};
CaptureView captureViewFor (const EngineReading&);

//==============================================================================
/** The panel's fixed tooltips. */
namespace tips
{
extern const char* const panel;
extern const char* const engine;
extern const char* const stopDrone;
extern const char* const stepShuffle;
extern const char* const fishCount;
extern const char* const solo;
extern const char* const mutate;
extern const char* const lock;
extern const char* const presets;
extern const char* const spectralHold;
extern const char* const collapseSpectral;
extern const char* const collapseGrain;
} // namespace tips

//==============================================================================
/** The panel's rectangles for a panel width × height (panel units). The top row's controls,
    the status dot inside the engine box (box coordinates), the presets button under the engine
    box, the two dividers, and the strand rectangle (16, 96, width − 32, 60). The fish count
    narrows by 40 while one fish is bound, for the lock. */
struct FreezeLayout
{
    juce::Rectangle<int> engineBox, statusDot, capture, stopDrone, solo, stepShuffle, fishCount, lock, mutate, presets;
    std::array<float, 2> dividerX { 360.0f, 576.0f };
    float dividerTop = 17.0f, dividerBottom = 39.0f;
    juce::Rectangle<float> strand;
    float strandWidth = 0.0f; // W
};
FreezeLayout layoutFor (int width, int height, bool fishBound);

/** The menu's item IDs: the three of the panel's own menu, then the Freeze capture files. */
enum MenuItem
{
    evolveEnabledItem = 1,
    randomDnaItem = 2,
    editAllFishItem = 3,
    saveCaptureItem = 4,
    loadCaptureItem = 5
};

/** The file a capture saved under the chosen name goes to: the name as typed plus ".ktevolve",
    unless it already ends with that extension in any letter case. A dot the user typed
    ("Pad v1.2") is part of the name, not an extension to replace. */
juce::File captureFileFor (const juce::File& chosen);
} // namespace freeze
