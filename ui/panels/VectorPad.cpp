/*
 * Draws and drives the 3-D vector pad. updateFromProcessor runs once a frame: it eases the view
 * angles, spring-moves a dragged shape centre into the x/y/z parameters inside one host gesture,
 * and runs a SchoolMotion school of fish around the displayed centre. It also blends in the evolve
 * engine's fish and keeps a centre history and time-stamped trail snapshots. A mouse press,
 * checked in order, picks and drags a fish (editing engine genes), toggles a corner's freeze
 * badge, rotates the view, or starts a shape gesture with corner snapping. The wheel and keys
 * nudge parameters in single gestures. repaintChanged repaints just the moving area when the pad
 * is still in ECO mode, and the cube geometry stays cached until the pad is resized.
 */
#include "VectorPad.h"

#include "KestrimonResources.h"
#include "core/BlockSettings.h"
#include "core/KestrimonProcessor.h"
#include "ui/motion/EvolvePanel.h"
#include "ui/motion/SpringStep.h"

#include <cmath>

using namespace vectorpad;

namespace
{
// Gene indices for the engine's getGene/setGene; axisIds follows the same 0 to 2 order as
// shapeCurrent and shapeTarget.
constexpr int geneX = 0, geneY = 1, geneZ = 2;
const char* const axisIds[3] { "x", "y", "z" };

float lerp (float a, float b, float t) noexcept { return a + (b - a) * t; }
} // namespace

VectorPad::VectorPad (KestrimonProcessor& p)
    : processor (p), school (std::make_unique<SchoolMotion>()), environmentMap (EnvironmentMapImage::bundledStudio())
{
    // Every fish starts at the cube's centre with a unit heading along x. previousFish is copied
    // from it, so the first frame has no jump to blend across.
    for (auto& f : fishDisplay)
        f = { { 0.5f, 0.5f, 0.5f }, 1.0f, 0.0f, 1.0f, { 1.0f, 0.0f, 0.0f } };
    previousFish = fishDisplay;
    fishSizeFactor.fill (1.0f);
    fishTrailFactor.fill (1.0f);

    sceneShaderSource = juce::String::createStringFromData (KestrimonResources::ReferenceGlass_glsl, KestrimonResources::ReferenceGlass_glslSize);
    sceneShader = std::make_unique<juce::OpenGLGraphicsContextCustomShader> (sceneShaderSource);

    evolvePanel = std::make_unique<EvolvePanel> (p);
    addChildComponent (*evolvePanel);

    setMouseCursor (juce::MouseCursor::CrosshairCursor);
    setWantsKeyboardFocus (true);
    setTitle ("3D vector space");
    setDescription ("Drag XY or scroll Z to move the active shape center. Right-drag rotates the view.");
}

VectorPad::~VectorPad()
{
    // Closes any open shape gesture so the host never keeps an unmatched begin. The evolve panel
    // is removed from whatever parent holds it before its unique_ptr deletes it.
    endShapeGesture();
    if (auto* parent = evolvePanel->getParentComponent())
        parent->removeChildComponent (evolvePanel.get());
}

FreezePanel& VectorPad::getFreezePanel() noexcept
{
    return evolvePanel->getFreezePanel();
}

void VectorPad::setEcoMode (bool on)
{
    ecoMode = on;
    evolvePanel->getFreezePanel().setEcoMode (on);
    // In ECO mode no snapshots are recorded, so the old ones are dropped and fishPositionAt falls
    // back to current positions.
    if (on)
        trailSnapshots.clear();
    repaint();
}

void VectorPad::setViewAngles (float newYaw, float newPitch) noexcept
{
    // Targets and velocities are set along with the angles, so the view jumps there without spring
    // motion.
    yaw = yawTarget = newYaw;
    pitch = pitchTarget = newPitch;
    yawVelocity = pitchVelocity = 0.0f;
}

//==============================================================================
float VectorPad::raw (const char* id) const noexcept
{
    return processor.getRawParameter (id);
}

void VectorPad::setParameter (const char* id, float plainValue)
{
    if (auto* parameter = processor.getParameterState().getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

void VectorPad::nudgeParameter (const char* id, float step)
{
    auto* parameter = processor.getParameterState().getParameter (id);
    if (parameter == nullptr)
        return;
    parameter->beginChangeGesture();
    // The step is added to the stored plain value and clamped to 0 to 1, all inside one begin/end
    // gesture.
    setParameter (id, juce::jlimit (0.0f, 1.0f, raw (id) + step));
    parameter->endChangeGesture();
    repaint();
}

void VectorPad::notifyNonParameterChange()
{
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}

CubeGeometry VectorPad::getCubeGeometry()
{
    // Recomputed only after resized clears the flag.
    if (! cubeGeometryValid)
    {
        cubeGeometryCache = cubeGeometry ((float) getWidth(), (float) getHeight());
        cubeGeometryValid = true;
    }
    return cubeGeometryCache;
}

juce::Point<float> VectorPad::projectToScreen (Vec3 p)
{
    return vectorpad::projectToScreen (p, yaw, pitch, getCubeGeometry());
}

Vec3 VectorPad::displayedCentre() const noexcept
{
    // The stored parameters are shown only when mode is 0, no modulation is live and the sequence
    // is off. Otherwise the position the audio side published is shown.
    if ((int) raw ("mode") == 0 && ! processor.modulationLive.load (std::memory_order_relaxed) && raw ("sequence") < 0.5f)
        return { raw ("x"), raw ("y"), raw ("z") };
    const auto v = processor.getPublishedVectorPosition();
    return { v[0], v[1], v[2] };
}

int VectorPad::fishCount() const noexcept
{
    // The fish count parameter is clamped to 1 to 256.
    return juce::jlimit (1, 256, (int) raw ("evolvefish"));
}

Vec3 VectorPad::fishPosition (int i) const noexcept
{
    const auto& f = fishDisplay[(size_t) i];
    return { f.position[0], f.position[1], f.position[2] };
}

void VectorPad::buildDrawList (std::vector<int>& out) const
{
    // The draw list holds ids: fish below count, then corners from firstCornerId and badges from
    // firstBadgeId. The mouse picks walk it from the back.
    std::array<Vec3, SchoolMotion::maxFish> positions;
    const auto count = fishCount();
    for (int i = 0; i < count; ++i)
        positions[(size_t) i] = fishPosition (i);
    vectorpad::buildDrawList (positions.data(), count, yaw, pitch, out);
}

Vec3 VectorPad::fishPositionAt (int i, float fraction) const noexcept
{
    // tau is how far back in time this trail point samples. With fastBlur 0, fraction 1 and trail
    // factor 1, it is 0.16 × 1.5 = 0.24 s before clock.
    const auto tau = clock - (fastBlur * 0.25 + 0.16) * fraction * 1.5 * fishTrailFactor[(size_t) i];
    if (trailSnapshots.empty())
        return fishPosition (i);
    // Binary search on snapshot times. A tau before the oldest snapshot or after the newest clamps
    // to that snapshot; between two it interpolates, so snapshots at 1.00 and 1.02 with tau 1.015
    // give f = 0.75.
    const auto it = std::lower_bound (trailSnapshots.begin(), trailSnapshots.end(), tau,
                                      [] (const Snapshot& s, double t) { return s.time < t; });
    if (it == trailSnapshots.begin())
        return it->positions[(size_t) i];
    if (it == trailSnapshots.end())
        return trailSnapshots.back().positions[(size_t) i];
    const auto& before = *(it - 1);
    const auto span = it->time - before.time;
    const auto f = (float) (span > 0.0 ? (tau - before.time) / span : 0.0);
    const auto& a = before.positions[(size_t) i];
    const auto& b = it->positions[(size_t) i];
    return { lerp (a.x, b.x, f), lerp (a.y, b.y, f), lerp (a.z, b.z, f) };
}

//==============================================================================
void VectorPad::beginShapeGesture()
{
    // Any open gesture is closed first so begins never stack. Current and target start from the
    // stored values, so the spring starts at rest.
    endShapeGesture();
    shapeGestureOpen = pointerHeld = true;
    shapeVelocity = {};
    for (int a = 0; a < 3; ++a)
        shapeCurrent[(size_t) a] = shapeTarget[(size_t) a] = raw (axisIds[a]);
    for (auto* id : axisIds)
        if (auto* parameter = processor.getParameterState().getParameter (id))
            parameter->beginChangeGesture();
}

void VectorPad::endShapeGesture()
{
    if (shapeGestureOpen)
        for (auto* id : axisIds)
            if (auto* parameter = processor.getParameterState().getParameter (id))
                parameter->endChangeGesture();
    shapeGestureOpen = pointerHeld = false;
}

void VectorPad::dragShapeCentre (juce::Point<float> pointer)
{
    // During a gesture, depth stays at the target's z, so an XY drag moves on a fixed plane. If
    // solveShapePlane finds no point, the target is left unchanged.
    const auto z0 = shapeGestureOpen ? shapeTarget[2] : raw ("z");
    float x = 0.0f, y = 0.0f;
    if (! solveShapePlane (pointer, z0, yaw, pitch, getCubeGeometry(), x, y))
        return;
    shapeTarget[0] = x;
    shapeTarget[1] = y;
    repaint();
}

void VectorPad::resized()
{
    cubeGeometryValid = false;
}

//==============================================================================
void VectorPad::mouseDown (const juce::MouseEvent& e)
{
    // Press handling in order: fish pick (fish view, left button), badge toggle, right-button
    // rotation, then a shape gesture.
    draggedFish = -1;
    const auto pointer = e.position;
    const auto right = e.mods.isRightButtonDown();
    auto& engine = processor.getEvolveEngine();

    if (fishView && ! right)
    {
        buildDrawList (drawList);
        const auto count = fishCount();
        // The pick meets the fish where they are drawn: inside the glass in the scene, on the
        // full cube in the 2-D drawing.
        const auto shrink = fishDrawnInsideGlass ? fishShrink : 1.0f;
        const auto geometry = getCubeGeometry();
        int best = -1;
        float bestDistance = fishPickRadius;
        // Walking the list from the back tries the front-most items first. The strict < keeps the
        // first hit when two fish are equally close.
        for (auto it = drawList.rbegin(); it != drawList.rend(); ++it)
        {
            if (*it >= count)
                continue;
            const auto v = projectPoint (fishPosition (*it), shrink, yaw, pitch);
            // Perspective scale: a fish at v.z = 0 is scaled by about 0.909 × geometry.scale, and
            // nearer or farther fish by more or less.
            const auto k = geometry.scale * 2.7f / (v.z + 2.97f);
            const auto d = pointer.getDistanceFrom ({ v.x * k + geometry.centre.x, v.y * k + geometry.centre.y });
            if (d < bestDistance)
            {
                best = *it;
                bestDistance = d;
            }
        }
        // Written even when best is -1, so clicking empty space clears the selection.
        engine.selectedFish.exchange (best);
        evolvePanel->getFreezePanel().updateTexts();
        if (best >= 0)
        {
            draggedFish = best;
            for (int g = 0; g < 3; ++g)
                fishDragStart[(size_t) g] = engine.getGene (best, g);
            return;
        }
    }

    badgeClicked = false;
    if (! right)
    {
        buildDrawList (drawList);
        for (auto it = drawList.rbegin(); it != drawList.rend(); ++it)
        {
            if (*it < firstBadgeId)
                continue;
            const auto c = *it - firstBadgeId;
            const auto s = projectToScreen (cornerPosition (c));
            // Each badge's hit box is 28 × 28 pixels, starting 9 pixels to the right of its
            // corner's screen point.
            if (pointer.x >= s.x + 9.0f && pointer.x < s.x + 37.0f && pointer.y >= s.y - 14.0f && pointer.y < s.y + 14.0f)
            {
                const auto id = "freeze" + juce::String (c + 1);
                if (auto* parameter = processor.getParameterState().getParameter (id))
                {
                    parameter->beginChangeGesture();
                    // Flips the freeze parameter between 0 and 1 in its own gesture.
                    setParameter (id.toRawUTF8(), raw (id.toRawUTF8()) > 0.5f ? 0.0f : 1.0f);
                    parameter->endChangeGesture();
                }
                badgeClicked = true;
                repaint();
                return;
            }
        }
    }

    rotating = right;
    // Press angles come from the targets rather than the current angles, so a new drag continues
    // from where the spring is heading.
    yawAtPress = yawTarget;
    pitchAtPress = pitchTarget;
    if (right)
    {
        endShapeGesture();
        return;
    }

    grabKeyboardFocus();
    beginShapeGesture();
    // A press near a projected corner snaps the target onto that corner; the spring then carries
    // the centre there.
    for (auto it = drawList.rbegin(); it != drawList.rend(); ++it)
    {
        if (*it < firstCornerId || *it >= firstBadgeId)
            continue;
        const auto corner = cornerPosition (*it - firstCornerId);
        if (projectToScreen (corner).getDistanceFrom (pointer) < cornerSnapRadius)
        {
            shapeTarget = { corner.x, corner.y, corner.z };
            repaint();
            return;
        }
    }
    dragShapeCentre (pointer);
}

void VectorPad::mouseDrag (const juce::MouseEvent& e)
{
    const auto dx = (float) e.getDistanceFromDragStartX(), dy = (float) e.getDistanceFromDragStartY();
    const auto w = (float) juce::jmax (1, getWidth()), h = (float) juce::jmax (1, getHeight());

    if (draggedFish < 0)
    {
        if (badgeClicked)
            return;
        if (rotating)
        {
            // A drag across the full width turns yaw by 4.2 radians. Pitch is held within
            // ±pitchLimit.
            yawTarget = yawAtPress + dx * 4.2f / w;
            pitchTarget = juce::jlimit (-pitchLimit, pitchLimit, pitchAtPress + dy * 3.4f / h);
            repaint();
            return;
        }
        dragShapeCentre (e.position);
        return;
    }

    // The screen offset is rotated by yaw and pitch into gene space and added to the genes at
    // press, each clamped to −1 to 1. At yaw = pitch = 0, horizontal moves x, vertical moves y,
    // and z stays put.
    const auto a = dx * 4.0f / w, b = dy * 4.0f / h;
    const auto sY = std::sin (yaw), cY = std::cos (yaw), sP = std::sin (pitch), cP = std::cos (pitch);
    auto& engine = processor.getEvolveEngine();
    engine.setGene (draggedFish, geneX, juce::jlimit (-1.0f, 1.0f, fishDragStart[0] + cY * a + sP * sY * b));
    engine.setGene (draggedFish, geneY, juce::jlimit (-1.0f, 1.0f, fishDragStart[1] + cP * b));
    engine.setGene (draggedFish, geneZ, juce::jlimit (-1.0f, 1.0f, fishDragStart[2] + sY * a - cY * sP * b));
}

void VectorPad::mouseUp (const juce::MouseEvent&)
{
    // A fish drag changes no parameter, so the host hears about it once, as a non-parameter state
    // change at release.
    if (draggedFish >= 0)
    {
        draggedFish = -1;
        notifyNonParameterChange();
    }
    else if (badgeClicked)
    {
        badgeClicked = false;
    }
    else
    {
        // Clearing pointerHeld lets updateFromProcessor finish the shape gesture once the spring
        // settles. A right press already ended the gesture.
        if (! rotating)
            pointerHeld = false;
        rotating = false;
    }
}

void VectorPad::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    auto& engine = processor.getEvolveEngine();
    const auto selected = engine.selectedFish.load();
    // With a fish selected in fish view, the wheel moves that fish's z gene. Otherwise it nudges
    // the z parameter after closing any shape gesture, so the spring does not overwrite the nudge.
    if (fishView && selected >= 0 && selected < SchoolMotion::maxFish)
    {
        engine.setGene (selected, geneZ, juce::jlimit (-1.0f, 1.0f, engine.getGene (selected, geneZ) + wheel.deltaY * 0.35f));
        return;
    }
    endShapeGesture();
    nudgeParameter ("z", wheel.deltaY * 0.35f);
}

bool VectorPad::keyPressed (const juce::KeyPress& key)
{
    struct Binding
    {
        int code;
        const char* id;
        float sign;
    };
    // Arrow keys move x and y, and Page Up/Down move z, by 0.01, or 0.1 with Shift. Up lowers y.
    const Binding bindings[] { { juce::KeyPress::leftKey, "x", -1.0f }, { juce::KeyPress::rightKey, "x", 1.0f },
                               { juce::KeyPress::upKey, "y", -1.0f },   { juce::KeyPress::downKey, "y", 1.0f },
                               { juce::KeyPress::pageUpKey, "z", 1.0f }, { juce::KeyPress::pageDownKey, "z", -1.0f } };
    for (const auto& b : bindings)
    {
        if (key.getKeyCode() != b.code)
            continue;
        endShapeGesture();
        nudgeParameter (b.id, b.sign * (key.getModifiers().isShiftDown() ? 0.1f : 0.01f));
        return true;
    }
    return false;
}

//==============================================================================
float VectorPad::motionRate() const noexcept
{
    const auto bpm = processor.getHostTempo();
    // Sequence mode on a free clock runs at seqrate × 16. On a division, 120 bpm with 0.25 beats
    // gives 120 / 60 / 0.25 × 16 = 128.
    if (raw ("sequence") > 0.5f)
    {
        if (raw ("seqclock") > 0.5f)
            return raw ("seqrate") * 16.0f;
        const auto beats = getDivisionBeats ((int) raw ("seqdivision"), (int) raw ("seqfeel"));
        return beats > 0.0 ? (float) (bpm / 60.0 / beats * 16.0) : 0.0f;
    }
    switch ((int) raw ("mode"))
    {
        case 1:
        {
            // Under an LFO the school follows the rate the audio last used.
            if (processor.modulationLive.load (std::memory_order_relaxed))
                if (const auto modulation = processor.getModulationState ("rate"); modulation.routedMask != 0)
                    if (auto* parameter = processor.getParameterState().getParameter ("rate"))
                        return parameter->convertFrom0to1 (modulation.live);
            return raw ("rate");
        }
        case 2:
        {
            // Synced mode stops the school unless the host is playing with a position. Any mode
            // other than 1 or 2 gives 0.
            if (! processor.isHostPlayingWithPosition())
                return 0.0f;
            const auto beats = getDivisionBeats ((int) raw ("division"), (int) raw ("divisionfeel"));
            return beats > 0.0 ? (float) (bpm / 60.0 / beats) : 0.0f;
        }
        default:
            return 0.0f;
    }
}

void VectorPad::updateFromProcessor (double frameSeconds)
{
    // A non-finite frame time becomes 0 and is then raised to the 1 ms minimum. Long frames are
    // capped at 50 ms, so one step never moves too far.
    const auto dt = (float) juce::jlimit (0.001, 0.05, std::isfinite (frameSeconds) ? frameSeconds : 0.0);
    clock += dt;

    springStep (yaw, yawVelocity, yawTarget, dt, viewSpringTime);
    springStep (pitch, pitchVelocity, pitchTarget, dt, viewSpringTime);

    if (shapeGestureOpen)
    {
        // A stored x, y or z more than 1e-4 from what the spring last wrote means something else,
        // such as automation or another control, set it. The gesture is then ended instead of
        // fighting that write.
        bool foreignWrite = false;
        for (int a = 0; a < 3; ++a)
            foreignWrite = foreignWrite || std::abs (raw (axisIds[a]) - shapeCurrent[(size_t) a]) > 1e-4f;
        if (foreignWrite)
        {
            endShapeGesture();
        }
        else
        {
            bool settled = true;
            for (int a = 0; a < 3; ++a)
            {
                auto& current = shapeCurrent[(size_t) a];
                auto& velocity = shapeVelocity[(size_t) a];
                springStep (current, velocity, shapeTarget[(size_t) a], dt, shapeSpringTime);
                current = juce::jlimit (0.0f, 1.0f, current);
                setParameter (axisIds[a], current); // stored to the parameter's step, within the 1e-4 above
                settled = settled && std::abs (current - shapeTarget[(size_t) a]) < 1e-5f && std::abs (velocity) < 1e-4f;
            }
            // Once released and settled, the exact target is written and the gesture closes.
            if (! pointerHeld && settled)
            {
                for (int a = 0; a < 3; ++a)
                    setParameter (axisIds[a], shapeTarget[(size_t) a]);
                endShapeGesture();
            }
        }
    }

    const auto shape = (int) raw ("shape"), mode = (int) raw ("mode");
    const auto sequence = raw ("sequence") > 0.5f;
    const auto centre = displayedCentre();
    // A change of shape, mode or sequence clears the history and restarts the school at the
    // current centre.
    if (shape != lastShape || mode != lastMode || sequence != sequenceWasOn)
    {
        centreHistory.clear();
        centreHistoryTimes.clear();
        const float point[3] { centre.x, centre.y, centre.z };
        school->reset (point);
        lastShape = shape;
        lastMode = mode;
        sequenceWasOn = sequence;
    }

    // The centre is sampled at most every 2.5 ms. Samples older than 1.25 s, and any beyond 512,
    // are dropped, but at least two are kept.
    if (centreHistory.empty() || clock - centreHistoryTimes.back() >= 0.0025)
    {
        centreHistory.push_back (centre);
        centreHistoryTimes.push_back (clock);
    }
    size_t drop = 0;
    while (centreHistory.size() - drop > 2 && (clock - centreHistoryTimes[drop] > 1.25 || centreHistory.size() - drop > 512))
        ++drop;
    if (drop > 0)
    {
        centreHistory.erase (centreHistory.begin(), centreHistory.begin() + (ptrdiff_t) drop);
        centreHistoryTimes.erase (centreHistoryTimes.begin(), centreHistoryTimes.begin() + (ptrdiff_t) drop);
    }

    const auto rate = motionRate();
    // s rises from 0 at rate 8 to 1 at rate 16 along a smoothstep. fastBlur eases toward it with a
    // 0.25 s time constant.
    const auto s = smoothstep01 (juce::jlimit (0.0f, 1.0f, (rate - 8.0f) * 0.125f));
    fastBlur += (1.0f - std::exp (-4.0f * dt)) * (s - fastBlur);

    auto& engine = processor.getEvolveEngine();
    const auto evolveOn = raw ("evolve") > 0.5f || engine.evolveActive.load (std::memory_order_relaxed);
    // Both values ease toward their targets with a 0.18 s time constant and snap to exactly 0
    // below 1e-5.
    const auto k = 1.0f - std::exp (-dt / 0.18f);
    dnaWhite += k * ((evolveOn ? raw ("evolvesingularity") : 0.0f) - dnaWhite);
    dnaBlack += k * ((evolveOn ? raw ("evolvecollapse") : 0.0f) - dnaBlack);
    if (std::abs (dnaWhite) < 1e-5f) dnaWhite = 0.0f;
    if (std::abs (dnaBlack) < 1e-5f) dnaBlack = 0.0f;

    // When evolve turns off, the school takes over from the positions last shown, so the fish do
    // not jump.
    if (evolveWasOn && ! evolveOn)
    {
        float placed[SchoolMotion::maxFish][3];
        for (int i = 0; i < SchoolMotion::maxFish; ++i)
            for (int a = 0; a < 3; ++a)
                placed[i][a] = fishDisplay[(size_t) i].position[a];
        school->placeFish (placed);
    }
    evolveWasOn = evolveOn;
    // engineBlend eases between 0 and 1 with a 0.12 s time constant and weights the engine's
    // positions below.
    engineBlend += (1.0f - std::exp (-dt / 0.12f)) * ((evolveOn ? 1.0f : 0.0f) - engineBlend);

    const auto count = fishCount();
    const float point[3] { centre.x, centre.y, centre.z };
    school->advance (point, dt, rate, nullptr, count);

    previousFish = fishDisplay;
    fishDisplay = school->getPublishedFish();
    fishSizeFactor.fill (1.0f);
    fishTrailFactor.fill (1.0f);

    if (evolveOn)
    {
        for (int i = 0; i < SchoolMotion::maxFish; ++i)
        {
            auto& f = fishDisplay[(size_t) i];
            fishSizeFactor[(size_t) i] = engine.traitSummaries[0][(size_t) i].load (std::memory_order_relaxed);
            f.roll += engine.traitSummaries[1][(size_t) i].load (std::memory_order_relaxed);
            fishTrailFactor[(size_t) i] = engine.traitSummaries[2][(size_t) i].load (std::memory_order_relaxed);
            float moved[3], distance = 0.0f;
            for (int a = 0; a < 3; ++a)
            {
                // Each fish moves toward the engine's position by engineBlend. A fish that moved
                // gets its heading from that movement; a still one keeps its old heading.
                f.position[a] = lerp (f.position[a], engine.fishPositions[(size_t) i][(size_t) a].load (std::memory_order_relaxed), engineBlend);
                moved[a] = f.position[a] - previousFish[(size_t) i].position[a];
                distance += moved[a] * moved[a];
            }
            if (distance > 1e-8f)
                for (int a = 0; a < 3; ++a)
                    f.heading[a] = moved[a] / std::sqrt (distance);
        }
    }

    // Only the fish in use are steered near the walls.
    for (int i = 0; i < count; ++i)
    {
        auto& f = fishDisplay[(size_t) i];
        const auto& before = previousFish[(size_t) i];
        const auto h = steerHeadingNearWalls (headingState[(size_t) i], { f.position[0], f.position[1], f.position[2] },
                                              { before.position[0], before.position[1], before.position[2] },
                                              { before.heading[0], before.heading[1], before.heading[2] },
                                              { f.heading[0], f.heading[1], f.heading[2] }, dt);
        f.heading[0] = h.x;
        f.heading[1] = h.y;
        f.heading[2] = h.z;
    }

    if (fastBlur > 0.001f)
    {
        // A high fastBlur slows how far the fish follow their new positions. With fastBlur 1 and
        // dt 0.016, follow = 1 − e^−0.64 ≈ 0.47 of the step.
        const auto follow = 1.0f - std::exp (-dt / (fastBlur * 0.025f));
        for (int i = 0; i < count; ++i)
            for (int a = 0; a < 3; ++a)
            {
                auto& p = fishDisplay[(size_t) i].position[a];
                const auto q = previousFish[(size_t) i].position[a];
                p = q + follow * (p - q);
            }
    }

    if (! ecoMode)
    {
        trailSnapshots.emplace_back();
        auto& snapshot = trailSnapshots.back();
        snapshot.time = clock;
        for (int i = 0; i < SchoolMotion::maxFish; ++i)
            snapshot.positions[(size_t) i] = fishPosition (i);
        // Old snapshots are dropped only while the second-oldest is over 0.8 s old. That keeps one
        // older than 0.8 s for interpolation at the trail's far end.
        while (trailSnapshots.size() > 2 && clock - trailSnapshots[1].time > 0.8)
            trailSnapshots.pop_front();
    }

    if (evolvePanel->isVisible())
        evolvePanel->getFreezePanel().advanceFrame (dt);

    repaintChanged();
}

void VectorPad::repaintChanged()
{
    const auto area = changingArea();
    if (area == getLocalBounds())
    {
        // A whole repaint records the angles, so changingArea can tell when the view has moved
        // since.
        yawAtWholeRepaint = yaw;
        pitchAtWholeRepaint = pitch;
        repaint();
    }
    else
    {
        // The union with the last area erases the items at their old positions.
        repaint (area.getUnion (lastChangingArea));
        repaint (readoutArea().expanded (2.0f).getSmallestIntegerContainer()); // apart: it sits in a corner
    }
    lastChangingArea = area;
}

juce::Rectangle<int> VectorPad::changingArea()
{
    // Everything but the moving items stays put only in the 2-D drawing (the scene is one pass
    // over the whole pad), with the trail of the centre rather than the motion path (which
    // follows the motion settings), outside fish view and with the view still (a rotation of
    // 1e-5 moves nothing by a hundredth of a pixel). Hover and press motion repaint the whole
    // pad by themselves, and so do input, ECO switches and resizing.
    const auto whole = getLocalBounds();
    // The motion path shows only in modes 1 and 2 with the sequence off.
    const auto pathShown = (int) raw ("mode") != 0 && raw ("sequence") < 0.5f;
    if (! ecoMode || pathShown || fishView || evolvePanel->isVisible()
        || std::abs (yaw - yawAtWholeRepaint) > 1.0e-5f || std::abs (pitch - pitchAtWholeRepaint) > 1.0e-5f)
        return whole;

    juce::Rectangle<float> moving;
    const auto include = [&moving] (juce::Point<float> p, float radius) {
        moving = moving.getUnion (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (p)); // an empty one adds nothing
    };
    const auto count = fishCount();
    for (int i = 0; i < count; ++i)
        include (projectToScreen (fishPosition (i)), 0.22f * fishDiameter (i));
    include (projectToScreen (displayedCentre()), 5.0f); // the marker and its outline

    // The trail's curves stay within a sixth of a neighbour step of its points.
    if (! centreHistory.empty())
    {
        auto previous = projectToScreen (centreHistory.front());
        juce::Rectangle<float> points (previous, previous);
        float step = 0.0f;
        for (const auto& c : centreHistory)
        {
            const auto p = projectToScreen (c);
            step = std::max (step, p.getDistanceFrom (previous));
            points = points.getUnion (juce::Rectangle<float> (p, p));
            previous = p;
        }
        moving = moving.getUnion (points.expanded (step / 3.0f + 1.1f));
    }
    // Two pixels for the edges' antialiasing and the rounding of the scaled layers.
    return moving.expanded (2.0f).getSmallestIntegerContainer().getIntersection (whole);
}
