/*
 * Pure rules behind the editor's layout: window sizes from a stored width or from an
 * interface-size item, the canvas scale, which motion-strip controls show or take input, and the
 * sequence grid's hit test.
 */
#include "ui/shell/EditorLayoutRules.h"

namespace editor
{
juce::Point<int> initialWindowSize (int storedWidth) noexcept
{
    const auto width = juce::jlimit (minWidth, maxWidth, storedWidth);
    // Example: 1680 gives 1680×1200. A stored width of 1000 gives width 1120 and height 714, which
    // is clamped to 800.
    const auto height = juce::jlimit (minHeight, maxHeight, juce::roundToInt ((double) storedWidth / 1.4));
    return { width, height };
}

juce::Point<int> interfaceScaleWindowSize (float s, juce::Rectangle<int> displayArea) noexcept
{
    if (! displayArea.isEmpty())
        s = juce::jmin (s, (float) (displayArea.getWidth() - 48) / (float) designWidth,
                        (float) (displayArea.getHeight() - 90) / (float) designHeight);
    s = juce::jmax (s, 0.8f);
    return { juce::roundToInt ((float) designWidth * s), juce::roundToInt ((float) designHeight * s) };
}

float layoutScaleFor (int width, int height) noexcept
{
    return juce::jmin ((float) height / (float) designHeight, (float) width / (float) designWidth);
}

MotionStripViews motionStripViews (bool seq, bool xyz, float mode, float seqClock) noexcept
{
    MotionStripViews v;
    // Mode is rounded here, and 2 means host sync.
    const auto hostSync = juce::roundToInt (mode) == 2;
    v.backArrow = v.motionToggle = ! seq;
    v.xyz = ! seq && xyz;
    v.modeAndShape = v.depth = ! seq && ! xyz;
    v.motionDivision = ! seq && ! xyz && hostSync;
    v.motionRate = ! seq && ! xyz && ! hostSync;
    v.seqClockAndLanes = seq;
    v.seqDivision = seq && seqClock < 0.5f;
    v.seqRate = seq && seqClock > 0.5f;
    return v;
}

MotionStripStates motionStripStates (bool seq, float mode, float seqClock) noexcept
{
    MotionStripStates s;
    // Mode is truncated here rather than rounded.
    const auto m = (int) mode;
    s.shape = s.depth = m != 0 && ! seq;
    s.motionDivision = m == 2 && ! seq;
    s.motionRate = m == 1 && ! seq;
    s.seqLanesAndClock = seq;
    s.seqDivision = seq && seqClock < 0.5f;
    s.seqRate = seq && seqClock > 0.5f;
    return s;
}

SequenceCell sequenceStepCellAt (juce::Point<float> g, float width, float height) noexcept
{
    // Example: a width of 1344 gives a pitch of 82.5, so each cell is 77.5 wide with 5 px gaps. A
    // grid 104 px wide or less has no cells.
    const auto pitch = (width - 24.0f) * 0.0625f;
    if (pitch <= 5.0f || g.y < 50.0f || g.y >= height - 6.0f)
        return {};
    for (int i = 1; i <= 16; ++i)
    {
        const auto x0 = (float) (i - 1) * pitch + 12.0f;
        if (g.x >= x0 && g.x < x0 + pitch - 5.0f)
            return { i, { x0, 50.0f, pitch - 5.0f, height - 56.0f } };
    }
    return {};
}
} // namespace editor
