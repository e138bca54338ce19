/*
 * Interactive editor for one LFO's custom point shape, drawing the wave with its points and bend
 * handles. The processor owns the points: reloadPoints copies them in before hit tests, key
 * actions and painting. commitPoints writes the edited copy back and opens a change gesture on the
 * shape parameter, which endGesture closes. mouseDown snapshots the points, the selection and the
 * press position, and each drag step recomputes from that snapshot. Time shows the window
 * viewStart .. viewStart + viewSpan of the cycle, moved by the wheel, while level always spans
 * -1..1.
 */
#include "ui/motion/LFOWaveEditor.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/DesignFonts.h"
#include "ui/design/InteractionMotion.h"
#include "ui/design/Palette.h"
#include "ui/design/ShapeHelpers.h"

#include <cmath>
#include <utility>

namespace
{
// Region IDs for design::regionMotion: a point uses its index, the handle after point i uses 100 +
// i, and the plot uses 200. The three ranges stay apart only while point indices remain below 100.
constexpr int plotRegion = 200, firstHandleRegion = 100;

// Rounds to the nearest 1/steps: snapTo (0.53, 16) = round (8.48) / 16 = 0.5.
float snapTo (float v, float steps) noexcept { return std::round (v * steps) / steps; }

// True only for points that are neither first nor last: with 4 points, indices 1 and 2. An index
// of -1 (no hit) gives false.
bool isInterior (int i, size_t count) noexcept { return i > 0 && (size_t) i + 1 < count; }
} // namespace

LFOWaveEditor::LFOWaveEditor (KestrimonProcessor& p, int lfoIndex) : processor (p), index (juce::jlimit (0, 3, lfoIndex))
{
    setMouseCursor (juce::MouseCursor::CrosshairCursor);
    // Keyboard focus lets keyPressed receive Home, Ctrl+A, Escape and Delete.
    setWantsKeyboardFocus (true);
    setTitle ("LFO " + juce::String (index + 1) + " point editor");
    setTooltip ("Click a point to highlight it; Shift-click selects multiple points. Drag empty space to box-select, or click it to add "
                "a point. Drag selected points together; points at the height limits clamp individually. Wheel zooms time around the "
                "cursor; Shift-wheel pans; Home resets the view. Points may share a time grid line. Ctrl+A selects all; Delete removes "
                "selected interior points. Drag diamonds to bend curves; right-click deletes a point or straightens a curve. Snap uses "
                "1/16 cycle and 1/8 level increments.");
}

LFOWaveEditor::~LFOWaveEditor()
{
    endGesture(); // a press cut short by the editor closing still ends its host gesture
}

//==============================================================================
juce::Rectangle<float> LFOWaveEditor::plotBounds() const noexcept
{
    const auto b = getLocalBounds().toFloat();
    // Leaves a 10-unit margin on each side. Width and height never go below zero, and callers
    // treat an empty plot as nothing to map.
    return { b.getX() + 10.0f, b.getY() + 10.0f, juce::jmax (0.0f, b.getWidth() - 20.0f), juce::jmax (0.0f, b.getHeight() - 20.0f) };
}

juce::Point<float> LFOWaveEditor::pointToScreen (float x, float y) const noexcept
{
    const auto plot = plotBounds();
    // Time maps through the view window: with viewStart 0.25 and viewSpan 0.5, time 0.5 lands
    // mid-plot. Level +1 is the top edge, -1 the bottom and 0 the middle. Results are not clamped,
    // so times outside the window fall outside the plot.
    return { plot.getX() + (float) (((double) x - viewStart) / viewSpan) * plot.getWidth(),
             plot.getY() + plot.getHeight() * 0.5f - y * plot.getHeight() * 0.5f };
}

juce::Point<float> LFOWaveEditor::screenToPoint (juce::Point<float> s) const noexcept
{
    const auto plot = plotBounds();
    // With no area to divide by, the origin is returned.
    if (plot.getWidth() <= 0.0f || plot.getHeight() <= 0.0f)
        return {};
    // The inverse of pointToScreen, clamped to the time range 0..1 before any snapping.
    auto x = juce::jlimit (0.0f, 1.0f, (float) ((s.x - plot.getX()) / plot.getWidth() * viewSpan + viewStart));
    auto y = juce::jlimit (-1.0f, 1.0f, (plot.getY() + plot.getHeight() * 0.5f - s.y) * 2.0f / plot.getHeight());
    // Snapping comes after the clamp, so its 1/16-cycle and 1/8-level results stay within range.
    if (snapEnabled)
    {
        x = snapTo (x, 16.0f);
        y = snapTo (y, 8.0f);
    }
    return { x, y };
}

bool LFOWaveEditor::hasHandle (const std::vector<LfoNode>& p, int i) noexcept
{
    // Segment i has a bend handle only when the next point is strictly later. Points that share a
    // time get none, and the last point has no segment.
    return i >= 0 && (size_t) i + 1 < p.size() && p[(size_t) i + 1].x > p[(size_t) i].x;
}

juce::Point<float> LFOWaveEditor::handlePoint (const std::vector<LfoNode>& p, int i) noexcept
{
    const auto& a = p[(size_t) i];
    const auto& b = p[(size_t) i + 1];
    // The handle sits at the segment's middle time, at the level the curve with point a's bend
    // reaches there.
    return { (a.x + b.x) * 0.5f, a.y + shapeCurvature (0.5f, a.bend) * (b.y - a.y) };
}

int LFOWaveEditor::hitTestPoint (juce::Point<float> s) const noexcept
{
    // Points are tried in index order, so when circles overlap the lowest index wins.
    for (size_t i = 0; i < points.size(); ++i)
        if (pointToScreen (points[i].x, points[i].y).getDistanceFrom (s) < pointHitRadius)
            return (int) i;
    return -1;
}

bool LFOWaveEditor::bendThroughLevel (float y0, float y1, float level, float& bend) noexcept
{
    // A flat segment has no level to bend through, so the bend is left as it is.
    if (std::abs (y1 - y0) <= 0.0001f)
        return false;
    // The inverse of shapeCurvature at the segment's middle.
    const auto t = (double) juce::jlimit (0.002f, 0.998f, (level - y0) / (y1 - y0));
    const auto ln2 = std::log (0.5);
    const auto b = t <= 0.5 ? (std::log (t) / ln2 - 1.0) / 8.0 : (1.0 - std::log (1.0 - t) / ln2) / 8.0;
    bend = juce::jlimit (-1.0f, 1.0f, (float) b);
    return true;
}

//==============================================================================
void LFOWaveEditor::reloadPoints()
{
    // Replaces the local copy wholesale, dropping any edit not yet committed.
    points = processor.getLfoShapePoints (index);
}

void LFOWaveEditor::commitPoints()
{
    // Only the first commit of an interaction opens the host gesture. Later commits in the same
    // drag fall inside it until endGesture.
    if (! gestureOpen)
        if (auto* shape = processor.getParameterState().getParameter (shapeId()))
        {
            shape->beginChangeGesture();
            gestureOpen = true;
        }
    processor.setLfoCustomPoints (index, points);
    repaint();
}

void LFOWaveEditor::endGesture()
{
    // std::exchange clears the flag and reports whether it was set. A call with no gesture open
    // therefore does nothing, and the end is never sent twice.
    if (std::exchange (gestureOpen, false))
        if (auto* shape = processor.getParameterState().getParameter (shapeId()))
            shape->endChangeGesture();
}

void LFOWaveEditor::addPointAt (juce::Point<float> screen)
{
    // Nothing is added once maxPoints is reached. Nothing is added at time 0 or 1 either, where
    // the end points live, and snapping can also produce those times.
    if (points.size() >= (size_t) maxPoints)
        return;
    const auto p = screenToPoint (screen);
    if (p.x <= 0.0f || p.x >= 1.0f)
        return;
    // The search starts at 1, so the new point never comes before the first one. It goes before
    // the first point at or after its time, so a click at an existing point's time lands in front
    // of that point.
    for (size_t j = 1; j < points.size(); ++j)
        if (! (points[j].x < p.x))
        {
            points.insert (points.begin() + (std::ptrdiff_t) j, LfoNode { p.x, p.y, 0.0f });
            // The new point becomes the only selected point and the hovered one.
            selection.reset();
            selection.set (j);
            hoveredPoint = (int) j;
            commitPoints();
            return;
        }
}

//==============================================================================
void LFOWaveEditor::mouseMove (const juce::MouseEvent& e)
{
    reloadPoints();
    const auto hit = hitTestPoint (e.position);
    // Repaints only when the hovered point changed.
    if (std::exchange (hoveredPoint, hit) != hit)
        repaint();
}

void LFOWaveEditor::mouseExit (const juce::MouseEvent&)
{
    hoveredPoint = -1;
    repaint();
}

void LFOWaveEditor::mouseDown (const juce::MouseEvent& e)
{
    if (isShowing())
        grabKeyboardFocus();
    reloadPoints();
    pressPosition = e.position;
    // dragSelection and dragHandle rebuild from this snapshot on every step.
    pointsAtPress = points;

    pressedPoint = hitTestPoint (e.position);
    pressedHandle = -1;
    // Handles are tested only when no point was hit, so a point lying over a handle takes the
    // press.
    if (pressedPoint < 0 && points.size() >= 2)
        for (int i = 0; (size_t) i + 1 < points.size(); ++i)
            if (hasHandle (points, i))
            {
                const auto h = handlePoint (points, i);
                if (pointToScreen (h.x, h.y).getDistanceFrom (e.position) < handleHitRadius)
                {
                    pressedHandle = i;
                    break;
                }
            }
    pressedEmpty = boxSelecting = false;

    // A right-click commits at once; the gesture it opens is closed in mouseUp. On a handle it
    // resets that segment's bend to 0.
    if (e.mods.isRightButtonDown())
    {
        // The first and last points cannot be deleted.
        if (isInterior (pressedPoint, points.size()))
        {
            points.erase (points.begin() + pressedPoint);
            selection.reset();
            commitPoints();
        }
        else if (pressedHandle >= 0)
        {
            points[(size_t) pressedHandle].bend = 0.0f;
            commitPoints();
        }
        // Clearing both makes the drag events that follow do nothing.
        pressedPoint = pressedHandle = -1;
        return;
    }

    const auto shift = e.mods.isShiftDown();
    // Shift toggles the pressed point. A shift-click that deselects it leaves nothing to drag,
    // because mouseDrag moves only a selected pressed point.
    if (pressedPoint >= 0)
    {
        if (shift)
            selection.flip ((size_t) pressedPoint);
        else if (! selection.test ((size_t) pressedPoint))
        {
            selection.reset();
            selection.set ((size_t) pressedPoint); // a selected point keeps the group for dragging
        }
    }
    else if (pressedHandle < 0)
    {
        // On empty space, a later drag box-selects and a release without a drag adds a point.
        // Without Shift, the old selection is dropped first.
        pressedEmpty = true;
        if (! shift)
            selection.reset();
    }
    // Box selection adds to this, so a Shift-drag extends the earlier selection.
    selectionAtPress = selection;
    repaint();
}

void LFOWaveEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        return;

    if (pressedEmpty)
    {
        // Movement of 3 units or less still counts as a click, so a slightly shaky click adds a
        // point instead of starting a box.
        if (! boxSelecting && e.position.getDistanceFrom (pressPosition) > 3.0f)
            boxSelecting = true;
        if (! boxSelecting)
            return;
        selectionBox = juce::Rectangle<float> (pressPosition, e.position);
        // Each step restarts from the selection at press, so shrinking the box deselects points it
        // no longer covers.
        selection = selectionAtPress;
        for (size_t i = 0; i < points.size() && i < (size_t) maxPoints; ++i)
            if (selectionBox.contains (pointToScreen (points[i].x, points[i].y)))
                selection.set (i);
        repaint();
        return;
    }

    // Points move only when the pressed point is selected.
    if (pressedPoint >= 0 && (size_t) pressedPoint < pointsAtPress.size() && selection.test ((size_t) pressedPoint))
        dragSelection (e.position);
    else if (pressedHandle >= 0)
        dragHandle (e.position);
}

void LFOWaveEditor::dragSelection (juce::Point<float> pointer)
{
    const auto plot = plotBounds();
    if (plot.getWidth() <= 0.0f || plot.getHeight() <= 0.0f)
        return;
    const auto& base = pointsAtPress;
    const auto n = base.size();
    // Pixel deltas become shape units: the plot height spans 2 levels and its width spans viewSpan
    // in time, so zooming in moves less time per pixel. With a 200-high plot, moving the pointer
    // 50 up gives dy = 0.5.
    auto dy = (pointer.y - pressPosition.y) * -2.0f / plot.getHeight();
    auto dx = (float) ((pointer.x - pressPosition.x) * viewSpan / plot.getWidth());
    const auto xp = base[(size_t) pressedPoint].x, yp = base[(size_t) pressedPoint].y;
    if (snapEnabled)
    {
        // The pressed point lands on the grid; the others keep their offsets to it.
        dx = snapTo (xp + dx, 16.0f) - xp;
        dy = snapTo (yp + dy, 8.0f) - yp;
    }

    // A group moves between its unselected neighbours and may reach their time.
    float lo = -1.0f, hi = 1.0f;
    // A selected interior point limits lo by its left neighbour when that neighbour is unselected
    // or the first point, and limits hi likewise on the right. End points never move in time, so
    // they bound the group even when selected. For example, a lone selected point at 0.5 between
    // points at 0.4 and 0.7 gets lo = -0.1 and hi = 0.2.
    for (size_t i = 1; i + 1 < n && i < (size_t) maxPoints; ++i)
    {
        if (! selection.test (i))
            continue;
        if (i == 1 || ! selection.test (i - 1))
            lo = juce::jmax (lo, base[i - 1].x - base[i].x);
        if (i + 2 == n || ! selection.test (i + 1))
            hi = juce::jmin (hi, base[i + 1].x - base[i].x);
    }
    if (snapEnabled)
    {
        // With Snap on, the bounds move inward to grid lines so the snapped pressed point stays in
        // range. For xp = 0.5, lo -0.1 becomes 7/16 − 0.5 = −0.0625 and hi 0.2 becomes 11/16 − 0.5
        // = 0.1875. The epsilon keeps a bound already on a grid line from moving a step.
        lo = std::ceil ((xp + lo) * 16.0f - 0.00001f) / 16.0f - xp;
        hi = std::floor ((xp + hi) * 16.0f + 0.00001f) / 16.0f - xp;
    }
    // lo > hi when no allowed grid line is left. The group then keeps its times and moves only in
    // level.
    const auto timeOffset = lo > hi ? 0.0f : juce::jlimit (lo, hi, dx);

    // Starting from the press snapshot each time keeps repeated drag events from adding up.
    points = base;
    for (size_t i = 0; i < n && i < (size_t) maxPoints; ++i)
    {
        if (! selection.test (i))
            continue;
        points[i].y = juce::jlimit (-1.0f, 1.0f, points[i].y + dy); // each point clamps by itself
        // End points move only in level.
        if (isInterior ((int) i, n))
            points[i].x += timeOffset;
    }
    commitPoints();
}

void LFOWaveEditor::dragHandle (juce::Point<float> pointer)
{
    if ((size_t) pressedHandle + 1 >= pointsAtPress.size())
        return;
    // The target level comes from screenToPoint, so with Snap on it lands on 1/8 steps.
    const auto level = screenToPoint (pointer).y;
    float bend = 0.0f;
    if (! bendThroughLevel (pointsAtPress[(size_t) pressedHandle].y, pointsAtPress[(size_t) pressedHandle + 1].y, level, bend))
        return;
    points = pointsAtPress;
    points[(size_t) pressedHandle].bend = bend;
    commitPoints();
}

void LFOWaveEditor::mouseUp (const juce::MouseEvent& e)
{
    // A press on empty space that never became a box is a click, and a click adds a point.
    if (pressedEmpty && ! boxSelecting)
        addPointAt (e.position);
    // Closes the single gesture that any commits of this press opened.
    endGesture();
    pressedPoint = pressedHandle = -1;
    pressedEmpty = boxSelecting = false;
    selectionBox = {};
    repaint();
}

void LFOWaveEditor::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The view stays put during a drag or a box selection, because both map the pointer through
    // the current view.
    if (gestureOpen || pressedEmpty)
        return;
    if (isShowing())
        grabKeyboardFocus();

    // A mostly horizontal wheel, or any wheel with Shift held, pans. Otherwise the wheel zooms.
    const auto horizontal = std::abs (wheel.deltaX) > std::abs (wheel.deltaY);
    if (e.mods.isShiftDown() || horizontal)
    {
        const auto d = (double) (horizontal ? wheel.deltaX : wheel.deltaY);
        // One wheel unit pans half the visible span, and the clamp keeps the window inside 0..1.
        viewStart = juce::jlimit (0.0, 1.0 - viewSpan, viewStart - d * viewSpan * 0.5);
    }
    else
    {
        const auto plot = plotBounds();
        const auto c = plot.getWidth() > 0.0f ? juce::jlimit (0.0, 1.0, (double) ((e.position.x - plot.getX()) / plot.getWidth())) : 0.5;
        const auto g = viewStart + c * viewSpan; // the time under the pointer stays there
        // Zoom is exponential in deltaY. From the full view, with the pointer mid-plot (c = 0.5, g
        // = 0.5) and deltaY 0.5, the span becomes e^-1 ≈ 0.368 and viewStart becomes 0.5 − 0.184 =
        // 0.316. minimumSpan limits how far it zooms in.
        viewSpan = juce::jlimit (minimumSpan, 1.0, viewSpan * std::exp (-2.0 * (double) wheel.deltaY));
        viewStart = juce::jlimit (0.0, 1.0 - viewSpan, g - c * viewSpan);
    }
    // The points moved on screen, so the hover is cleared until the next mouse move.
    hoveredPoint = -1;
    repaint();
}

bool LFOWaveEditor::keyPressed (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    if (key == juce::KeyPress::homeKey)
    {
        viewStart = 0.0;
        viewSpan = 1.0;
    }
    else if (key.getModifiers().isCtrlDown() && (code == 'a' || code == 'A'))
    {
        // Reloads first so the selection covers the processor's current points, up to maxPoints.
        reloadPoints();
        selection.reset();
        for (size_t i = 0; i < points.size() && i < (size_t) maxPoints; ++i)
            selection.set (i);
    }
    else if (code == juce::KeyPress::escapeKey)
    {
        selection.reset();
    }
    else if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey)
    {
        reloadPoints();
        bool removed = false;
        // Erasing from the back keeps the indices still to be checked in place. End points stay
        // even when they are selected.
        for (auto i = (int) juce::jmin (points.size(), (size_t) maxPoints) - 1; i >= 0; --i)
            if (selection.test ((size_t) i) && isInterior (i, points.size()))
            {
                points.erase (points.begin() + i);
                removed = true;
            }
        selection.reset();
        if (removed)
        {
            // commitPoints followed by endGesture makes the deletion one complete host gesture.
            commitPoints();
            endGesture();
        }
    }
    else
    {
        // Other keys go unhandled, so they reach other components.
        return false;
    }
    repaint();
    return true;
}

//==============================================================================
void LFOWaveEditor::paintWave (juce::Graphics& g, juce::Rectangle<float> plot, juce::Colour colour)
{
    juce::Path wave;
    // Shape 4 draws the custom points. Every other value is drawn from the fixed formulas below.
    const auto shape = (int) processor.getRawParameter (shapeId().toRawUTF8());
    if (shape == 4)
    {
        if (points.empty())
            return;
        wave.startNewSubPath (pointToScreen (points[0].x, points[0].y));
        for (size_t i = 0; i + 1 < points.size(); ++i)
        {
            const auto& a = points[i];
            const auto& b = points[i + 1];
            // Uses about one step per horizontal pixel the segment covers on screen, from 1 to
            // 1024. A segment 0.25 long at viewSpan 0.5 on a 400-wide plot gets ceil (0.25 / 0.5 ×
            // 400) = 200 steps.
            const auto n = juce::jlimit (1, 1024, (int) std::ceil ((double) (b.x - a.x) / viewSpan * plot.getWidth()));
            for (int k = 1; k <= n; ++k)
            {
                const auto u = (float) k / (float) n;
                wave.lineTo (pointToScreen (a.x + u * (b.x - a.x), a.y + shapeCurvature (u, a.bend) * (b.y - a.y)));
            }
        }
    }
    else
    {
        // Takes 513 samples across the visible window only, so zooming in keeps the fixed shapes
        // smooth.
        for (int k = 0; k <= 512; ++k)
        {
            const auto t = viewStart + (double) k * viewSpan / 512.0;
            double v = 0.0;
            switch (shape)
            {
                // By formula, 0 is a sine and 1 a triangle peaking at 1 mid-cycle. 2 is a ramp
                // from -1 to 1, and any other value a square at 1 for the first half.
                case 0: v = std::sin (juce::MathConstants<double>::twoPi * t); break;
                case 1: v = 1.0 - 4.0 * std::abs (t - 0.5); break;
                case 2: v = 2.0 * t - 1.0; break;
                default: v = t < 0.5 ? 1.0 : -1.0; break;
            }
            const auto p = pointToScreen ((float) t, (float) v);
            if (k == 0)
                wave.startNewSubPath (p);
            else
                wave.lineTo (p);
        }
    }
    g.setColour (colour);
    g.strokePath (wave, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void LFOWaveEditor::paint (juce::Graphics& g)
{
    const auto& pal = design::currentPalette();
    const auto colour = design::lfoColours[(size_t) index];
    const auto plot = plotBounds();
    const auto bounds = getLocalBounds().toFloat();

    const auto plotMotion = design::regionMotion (*this, plotRegion, plot, false);
    // The background tints slightly toward the LFO's colour on hover and press.
    g.setColour (pal[0].interpolatedWith (colour, 0.025f * (plotMotion.hover + plotMotion.press)));
    g.fillPath (design::continuousRoundedRect (bounds, 5.0f));

    // Grid: time lines follow the view, level lines do not.
    g.setColour (pal[2]);
    // With Snap on, the time lines fall on the 1/16 snap steps. Otherwise they mark quarters, with
    // a single centre level line.
    const int timeLines = snapEnabled ? 16 : 4, levelLines = snapEnabled ? 16 : 2;
    for (int i = 0; i <= timeLines; ++i)
    {
        const auto x = pointToScreen ((float) i / (float) timeLines, 0.0f).x;
        if (x >= plot.getX() && x <= plot.getRight())
            g.fillRect (juce::Rectangle<float> (x - 0.5f, plot.getY(), 1.0f, plot.getHeight()));
    }
    for (int j = 1; j < levelLines; ++j)
        g.fillRect (juce::Rectangle<float> (plot.getX(), plot.getY() + (float) j * plot.getHeight() / (float) levelLines - 0.5f, plot.getWidth(), 1.0f));

    // Painting reloads as well, so the editor shows the processor's points even when they changed
    // elsewhere.
    reloadPoints();
    {
        const juce::Graphics::ScopedSaveState clip (g);
        // Clipping to the plot widened by 5 units keeps the parts of the wave beyond the view off
        // the margins.
        g.reduceClipRegion (plot.expanded (5.0f).toNearestInt());
        paintWave (g, plot, colour);

        for (size_t i = 0; i < points.size(); ++i)
        {
            const auto s = pointToScreen (points[i].x, points[i].y);
            // Only indices below maxPoints can be selected.
            const auto selected = i < (size_t) maxPoints && selection.test (i);
            const auto m = design::regionMotion (*this, (int) i, { s.x - 9.0f, s.y - 9.0f, 18.0f, 18.0f }, selected);
            g.setColour (colour.withAlpha (juce::jlimit (0.0f, 1.0f, 0.16f * juce::jmax (m.hover, m.toggle) + 0.08f * m.press)));
            g.fillEllipse (s.x - 9.0f, s.y - 9.0f, 18.0f, 18.0f);
            // The point radius of 4 grows by 0.5 with hover and shrinks by 0.4 with press.
            const auto r = 4.0f + 0.5f * m.hover - 0.4f * m.press;
            g.setColour (pal[0].interpolatedWith (colour, m.toggle));
            g.fillEllipse (s.x - r, s.y - r, 2.0f * r, 2.0f * r);
            g.setColour (colour);
            g.drawEllipse (s.x - r, s.y - r, 2.0f * r, 2.0f * r, 1.2f + 0.6f * m.toggle);

            if (hasHandle (points, (int) i))
            {
                const auto hp = handlePoint (points, (int) i);
                const auto h = pointToScreen (hp.x, hp.y);
                const auto hm = design::regionMotion (*this, firstHandleRegion + (int) i, { h.x - 7.0f, h.y - 7.0f, 14.0f, 14.0f }, false);
                // The diamond's half-size is 3 units, grown by hover and shrunk by press.
                const auto a = 3.0f + hm.hover - 0.5f * hm.press;
                juce::Path diamond;
                diamond.startNewSubPath (h.x, h.y - a);
                diamond.lineTo (h.x + a, h.y);
                diamond.lineTo (h.x, h.y + a);
                diamond.lineTo (h.x - a, h.y);
                diamond.closeSubPath();
                g.setColour (colour.withAlpha (juce::jlimit (0.0f, 1.0f, 0.55f + 0.3f * hm.hover)));
                g.fillPath (diamond);
            }
        }
    }

    if (boxSelecting)
    {
        g.setColour (colour.withAlpha (0.12f));
        g.fillRect (selectionBox);
    }

    if (selection.any())
    {
        g.setFont (design::getFont (9.0f, false));
        g.setColour (colour.withAlpha (0.85f));
        g.drawText (juce::String ((int) selection.count()) + " selected", juce::Rectangle<float> (bounds.getWidth() - 95.0f, 0.0f, 85.0f, 13.0f),
                    juce::Justification::centredRight, false);
    }

    const auto playhead = colour.withAlpha (0.4f);
    // The playhead follows the processor's current phase and is drawn only while that time is in
    // view.
    const auto x = pointToScreen ((float) processor.getLfoPhase (index), 0.0f).x;
    if (x >= plot.getX() && x <= plot.getRight())
    {
        g.setColour (playhead);
        g.fillRect (juce::Rectangle<float> (x - 0.5f, plot.getY(), 1.0f, plot.getHeight()));
    }

    if (viewSpan < 1.0)
    {
        g.setFont (design::getFont (9.0f, false));
        g.setColour (playhead);
        // Shows the zoom factor to one decimal: viewSpan 0.25 reads "4.0x / Home resets".
        g.drawText (juce::String (1.0 / viewSpan, 1) + "x / Home resets", juce::Rectangle<float> (12.0f, 0.0f, 125.0f, 13.0f),
                    juce::Justification::centredLeft, false);
    }
}
