/*
 * Draws the modulation marks of the registered controls in the root's coordinates and decides,
 * frame by frame, which of them need repainting. Each Target remembers what the last paint drew:
 * the live value, the routed and bypassed masks and the active flag. repaintRoutedTargets compares
 * those with the processor's current modulation state and asks for just the changed areas; paint
 * then updates the remembered fields and draws. Both must clamp the live value the same way,
 * because an exact float comparison decides whether a target is unchanged. paintMark picks the
 * mark's form from the control: a DNA-rung property, a rotary slider, a linear slider, or anything
 * else.
 */
#include "ui/motion/ModulationOverlay.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/GlassOrb.h"
#include "ui/design/Palette.h"

#include <cmath>

namespace
{
/** The control and every parent up to its window are visible (isShowing without asking the
    window system whether the window is minimised, which X11 answers with a round trip). */
bool isVisibleUpToWindow (const juce::Component& c)
{
    // Walks parent by parent to the top of the hierarchy; one hidden ancestor is enough to hide
    // the control.
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        if (! p->isVisible())
            return false;
    return true;
}
} // namespace

ModulationOverlay::ModulationOverlay (KestrimonProcessor& p, juce::Component& r) : processor (p), root (r)
{
    // Neither the overlay nor any child takes clicks, so every press falls through to the controls
    // underneath.
    setInterceptsMouseClicks (false, false);
    setName ("Modulation overlay");
}

ModulationOverlay::~ModulationOverlay() = default;

void ModulationOverlay::registerTarget (juce::Component& control, const juce::String& parameterId)
{
    // Registering the same control again replaces its ID instead of adding a second mark; clearing
    // active stops the next frame's pass from treating it as unchanged.
    for (auto& t : targets)
        if (t.control == &control)
        {
            t.parameterId = parameterId;
            t.active = false;
            return;
        }
    // A new target starts inactive, so the first frame that finds it routed repaints it.
    targets.push_back ({ &control, parameterId, 0.0f, false });
}

juce::Rectangle<int> ModulationOverlay::repaintAreaFor (const Target& t) const
{
    // The margin of 10 leaves room for marks drawn past the control's edges, such as the ring 3
    // units outside a knob's circle and the 4-unit dots.
    return root.getLocalArea (t.control, t.control->getLocalBounds()).expanded (10);
}

int ModulationOverlay::repaintRoutedTargets()
{
    int requested = 0;
    for (const auto& t : targets)
    {
        // An active target is still checked while hidden, so on the frame after its control hides,
        // its area is repainted and paint, finding it hidden, drops the mark.
        if (! t.active && ! isVisibleUpToWindow (*t.control))
            continue; // a hidden control draws no mark
        const auto state = processor.getModulationState (t.parameterId);
        // Unrouted and not marked: there is nothing to draw or to erase.
        if (state.routedMask == 0 && ! t.active)
            continue;
        // The live value is clamped exactly as paint stores displayValue, so a value that has not
        // moved compares equal and costs no repaint.
        const auto unchanged = t.active && state.routedMask == t.shownRouted && state.bypassedMask == t.shownBypassed
                               && juce::jlimit (0.0f, 1.0f, state.live) == t.displayValue;
        if (unchanged)
            continue;
        repaint (repaintAreaFor (t)); // also draws an unrouted mark away once more
        ++requested;
    }
    return requested;
}

juce::Colour ModulationOverlay::mixedColour (int routedMask) noexcept
{
    juce::Colour c;
    int taken = 0;
    // Each new LFO is blended in at weight 1/taken, which keeps an even running mean. For mask
    // 0b0101, LFO 1's colour is taken first, then LFO 3's is mixed in at 1/2; a third set bit
    // would enter at 1/3. Only the four low bits are read.
    for (int l = 0; l < 4; ++l)
        if ((routedMask >> l) & 1)
        {
            ++taken;
            const auto lfo = design::lfoColours[(size_t) l];
            c = taken == 1 ? lfo : c.interpolatedWith (lfo, 1.0f / (float) taken);
        }
    return c;
}

void ModulationOverlay::paint (juce::Graphics& g)
{
    for (auto& t : targets)
    {
        if (t.control == nullptr || ! isVisibleUpToWindow (*t.control))
        {
            t.active = false; // hidden panels draw no marks; hiding repaints where it was
            continue;
        }

        const auto state = processor.getModulationState (t.parameterId);
        // The shown masks are reset so that a later routing compares as changed.
        if (state.routedMask == 0)
        {
            t.active = false;
            t.shownRouted = t.shownBypassed = 0;
            continue;
        }
        // Stored before the bypass test, so the frame pass sees this value as drawn even when no
        // mark is painted.
        t.displayValue = juce::jlimit (0.0f, 1.0f, state.live);
        t.active = true;
        t.shownRouted = state.routedMask;
        t.shownBypassed = state.bypassedMask;
        if (state.routedMask == state.bypassedMask)
            continue; // every route to it bypassed: no mark, but it stays active
        paintMark (g, t, mixedColour (state.routedMask));
    }
}

void ModulationOverlay::paintMark (juce::Graphics& g, Target& t, juce::Colour colour)
{
    auto& control = *t.control;
    // Mapped into root coordinates, which the overlay shares.
    const auto bounds = root.getLocalArea (&control, control.getLocalBounds().toFloat());
    const auto value = t.displayValue;
    g.setColour (colour);

    // A DNA rung names its track's offset (from its top) in this property.
    if (const auto* offset = control.getProperties().getVarPointer ("dnaRungTrackOffset"))
    {
        // The track runs from 8 to width − 8 in control coordinates and is 2 high at offset + 7.
        // For a 116-wide rung and value 0.25, the 4-unit dot centres at x = 8 + 25 = 33, on the
        // track's middle line.
        const auto width = juce::jmax (1.0f, (float) control.getWidth() - 16.0f);
        const auto line = root.getLocalArea (&control, juce::Rectangle<float> (8.0f, (float) (double) *offset + 7.0f, width, 2.0f));
        g.setColour (colour.withAlpha (0.25f));
        g.fillRect (line);
        g.setColour (colour);
        g.fillEllipse (line.getX() + line.getWidth() * value - 2.0f, line.getY() - 1.0f, 4.0f, 4.0f);
        return;
    }

    auto* slider = dynamic_cast<juce::Slider*> (&control);
    // Anything that is not a rotary or linear slider gets a bar 2 high, 3 above its bottom and 4
    // in from each side. Its length is (width − 8) × value, but at least 1.
    if (slider == nullptr || ! (slider->isRotary() || slider->isHorizontal() || slider->isVertical()))
    {
        g.fillRoundedRectangle (bounds.getX() + 4.0f, bounds.getBottom() - 3.0f, juce::jmax ((bounds.getWidth() - 8.0f) * value, 1.0f), 2.0f, 1.0f);
        return;
    }

    auto* parameter = processor.getParameterState().getParameter (t.parameterId);
    if (parameter == nullptr)
        return;
    // The live value is normalised. Converting it to the parameter's plain value and then through
    // the slider's own mapping places the mark where the slider itself would show that value,
    // whatever range or skew the slider uses.
    const auto plain = (double) parameter->convertFrom0to1 (value);
    const auto local = slider->getLookAndFeel().getSliderLayout (*slider).sliderBounds.toFloat();
    const auto area = root.getLocalArea (slider, local);

    if (slider->isRotary())
    {
        const auto p = (float) slider->valueToProportionOfLength (plain);
        const auto centre = area.getCentre();
        float radius = 0.0f, start = 0.0f, end = 0.0f;
        if ((bool) slider->getProperties().getWithDefault ("glassOrb", false))
        {
            // The ring follows the orb as it lifts on hover.
            const auto hover = (float) (double) slider->getProperties().getWithDefault ("orbHover", 0.0);
            // Fixed angles of ±0.75π, a 270-degree sweep, with a radius 1.23 times the orb's
            // projected radius at its current hover lift.
            radius = design::orbProjectedRadius (area, hover) * 1.23f;
            start = -juce::MathConstants<float>::pi * 0.75f;
            end = juce::MathConstants<float>::pi * 0.75f;
        }
        else
        {
            // For a 60 × 60 area: inset = min(10.8, 12) = 10.8, the reduced square is 38.4 wide,
            // and the radius is 19.2 + 3 = 22.2, just outside the knob.
            const auto inset = juce::jmin (0.18f * juce::jmin (area.getWidth(), area.getHeight()), 12.0f);
            const auto r = area.reduced (inset);
            radius = juce::jmin (r.getWidth(), r.getHeight()) * 0.5f + 3.0f;
            const auto rotary = slider->getRotaryParameters();
            start = rotary.startAngleRadians;
            end = rotary.endAngleRadians;
        }
        juce::Path arc;
        arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, start, end, true);
        g.setColour (colour.withAlpha (0.2f));
        g.strokePath (arc, juce::PathStrokeType (1.2f));
        // The dot's angle runs from start to end in proportion to the slider position, over a
        // faint full-length arc.
        const auto a = start + p * (end - start);
        g.setColour (colour);
        // Angles count clockwise from twelve o'clock, as addCentredArc uses them, hence sin for x
        // and minus cos for y.
        g.fillEllipse (centre.x + radius * std::sin (a) - 2.0f, centre.y - radius * std::cos (a) - 2.0f, 4.0f, 4.0f);
        return;
    }

    // Linear: a tick across the track at the value's position.
    const auto position = (float) slider->getPositionOfValue (plain);
    if (slider->isHorizontal())
    {
        // getPositionOfValue gives the pixel along the track in slider coordinates; the other axis
        // takes the slider bounds' centre, and the point is then mapped to root.
        const auto at = root.getLocalPoint (slider, juce::Point<float> (position, local.getCentreY()));
        // A tick 1.7 wide and 10 high stands across a horizontal track; the vertical case turns it
        // through 90 degrees.
        g.fillRect (juce::Rectangle<float> (1.7f, 10.0f).withCentre (at));
    }
    else
    {
        const auto at = root.getLocalPoint (slider, juce::Point<float> (local.getCentreX(), position));
        g.fillRect (juce::Rectangle<float> (10.0f, 1.7f).withCentre (at));
    }
}
