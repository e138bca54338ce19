#pragma once

#include "core/LFOShape.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <bitset>
#include <vector>

class KestrimonProcessor;

/** One LFO's wave over one cycle, drawn and reshaped as a chain of points (x = time 0..1, y =
    level −1..1, bend = curvature of the segment that starts at the point) joined by bendable
    segments. The shape lives in the processor's LFOShape: the editor reloads the points at every
    press, move, key command and paint, edits a working copy and writes the whole list back with
    KestrimonProcessor::setLfoCustomPoints, which switches the LFO's shape to Custom. One press
    is one change gesture of the LFO's "shape" parameter, from its first write to mouse up.

    Clicks on empty space add a point, drags move the selected points together (the first and
    last only in level), box selection, right-click deletes a point or straightens a segment,
    diamonds bend segments, the wheel zooms time (Shift pans), Home resets the view, Ctrl+A
    selects all, Delete removes the selected interior points. Snap quantises to 1/16 cycle and
    1/8 level.

    Message thread only (painting also on the OpenGL thread under the message-thread lock); the
    processor guards each LFOShape with its own lock and publishes the phase lock-free. */
class LFOWaveEditor : public juce::Component,
                      public juce::SettableTooltipClient
{
public:
    static constexpr int maxPoints = LFOShape::maxCustomPoints; // 65
    static constexpr float pointHitRadius = 9.0f, handleHitRadius = 7.0f;
    static constexpr double minimumSpan = 1.0 / 32.0;

    using Selection = std::bitset<maxPoints>;

    LFOWaveEditor (KestrimonProcessor&, int lfoIndex);
    ~LFOWaveEditor() override;

    /** Snap mode; written by the LFO card. */
    bool snapEnabled = false;

    //==============================================================================
    // Geometry (component coordinates).

    /** The bounds reduced by 10 on every side (sizes not below 0). */
    juce::Rectangle<float> plotBounds() const noexcept;
    juce::Point<float> pointToScreen (float x, float y) const noexcept;
    /** The inverse mapping, clamped to 0..1 and −1..1; with Snap rounded to 1/16 and 1/8. */
    juce::Point<float> screenToPoint (juce::Point<float> screen) const noexcept;
    /** The bend handle of segment i, which exists only when x(i + 1) > x(i). */
    static bool hasHandle (const std::vector<LfoNode>&, int segment) noexcept;
    /** The handle's position in (time, level): the segment's middle time, the curve's level there. */
    static juce::Point<float> handlePoint (const std::vector<LfoNode>&, int segment) noexcept;
    /** The lowest index of a point less than 9 units from the position, else −1. */
    int hitTestPoint (juce::Point<float> screen) const noexcept;

    /** The bend that makes a segment from y0 to y1 pass through level at its middle: none (false)
        when the segment is flat (|y1 − y0| ≤ 0.0001). */
    static bool bendThroughLevel (float y0, float y1, float level, float& bend) noexcept;

    //==============================================================================
    const std::vector<LfoNode>& getPoints() const noexcept { return points; }
    const Selection& getSelection() const noexcept { return selection; }
    double getViewStart() const noexcept { return viewStart; }
    double getViewSpan() const noexcept { return viewSpan; }
    bool isGestureOpen() const noexcept { return gestureOpen; }
    int getLfoIndex() const noexcept { return index; }

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void paint (juce::Graphics&) override;

private:
    void reloadPoints();
    void addPointAt (juce::Point<float> screen);
    void commitPoints();
    void endGesture();
    void dragSelection (juce::Point<float> pointer);
    void dragHandle (juce::Point<float> pointer);
    void paintWave (juce::Graphics&, juce::Rectangle<float> plot, juce::Colour);
    juce::String shapeId() const { return "lfo" + juce::String (index + 1) + "shape"; }

    KestrimonProcessor& processor;
    const int index;
    int pressedPoint = -1, pressedHandle = -1, hoveredPoint = -1;
    bool gestureOpen = false, pressedEmpty = false, boxSelecting = false;
    std::vector<LfoNode> points, pointsAtPress;
    double viewStart = 0.0, viewSpan = 1.0;
    Selection selection, selectionAtPress;
    juce::Point<float> pressPosition;
    juce::Rectangle<float> selectionBox;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LFOWaveEditor)
};
