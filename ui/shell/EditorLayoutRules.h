#pragma once

#include <juce_graphics/juce_graphics.h>

/** The editor's size and layout rules that depend on nothing but their inputs: the opening
    size, the interface-size items, the layout scale and which motion-strip controls show.
    Any thread; pure. */
namespace editor
{
constexpr int designWidth = 1400, designHeight = 1000;
constexpr int minWidth = 1120, minHeight = 800, maxWidth = 3500, maxHeight = 2500;

/** The opening size from the stored editor width: the width clamped, the height the unclamped
    width ÷ 1.4 rounded, then clamped. */
juce::Point<int> initialWindowSize (int storedWidth) noexcept;

/** The window size for an interface-size item s > 0 on a display whose usable area is
    displayArea (empty when unknown): s limited by the display, at least 0.8, times the design
    size, rounded. */
juce::Point<int> interfaceScaleWindowSize (float s, juce::Rectangle<int> displayArea) noexcept;

/** min(height ÷ 1000, width ÷ 1400). */
float layoutScaleFor (int width, int height) noexcept;

/** Which motion-strip controls show. */
struct MotionStripViews
{
    bool backArrow = false, motionToggle = false, xyz = false;
    bool modeAndShape = false, depth = false, motionDivision = false, motionRate = false;
    bool seqClockAndLanes = false, seqDivision = false, seqRate = false;
};

/** sequenceOn: "sequence" > 0.5; xyzShown: the strip shows X, Y, Z; mode: raw "mode";
    seqClock: raw "seqclock". */
MotionStripViews motionStripViews (bool sequenceOn, bool xyzShown, float mode, float seqClock) noexcept;

/** Which motion-strip controls take input (their visibility is motionStripViews'). */
struct MotionStripStates
{
    bool shape = false, depth = false, motionDivision = false, motionRate = false;
    bool seqLanesAndClock = false, seqDivision = false, seqRate = false;
};

MotionStripStates motionStripStates (bool sequenceOn, float mode, float seqClock) noexcept;

/** The sequence grid's step cell under g (grid coordinates) in a grid of width × height:
    16 cells of pitch (width − 24) ÷ 16 from x 12, each pitch − 5 wide, from y 50 to
    height − 6 (right and bottom edges excluded). step 1..16 with the cell's rectangle (grid
    coordinates), or step 0 when g lies on no cell. */
struct SequenceCell
{
    int step = 0;
    juce::Rectangle<float> cell;
};

SequenceCell sequenceStepCellAt (juce::Point<float> g, float width, float height) noexcept;
} // namespace editor
