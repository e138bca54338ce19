/*
 * Builds superellipse-cornered outlines and chevrons, eases motion amounts exponentially, keeps
 * per-row motion for popup menus, and paces animation with a fixed-step clock. itemMotion finds or
 * creates a row's entry, steps it through stepMotion, which calls easeTowards once for each
 * amount, and prunes stale rows. nowSeconds is the time base that itemMotion and fixed-step
 * callers share.
 */
#include "ui/design/ShapeHelpers.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <cmath>

namespace design
{
void continuousRoundedRect (juce::Path& path, juce::Rectangle<float> rect, float exponent)
{
    const auto x = (double) rect.getX(), y = (double) rect.getY(), w = (double) rect.getWidth(), h = (double) rect.getHeight();
    // The radius is capped at 24. A 100 × 30 rect gets r = 15, and a 200 × 100 rect gets r = 24.
    const auto r = juce::jmin (0.5 * juce::jmin (w, h), 24.0);
    const auto n = exponent < 2.0f ? 2.0 : juce::jmin ((double) exponent, 3.5);
    // With n = 2, p = 1, so superPow is the identity and the corners are circular arcs. A larger n
    // squares them off.
    const auto p = 2.0 / n;
    // The centres run top-right, bottom-right, bottom-left, top-left. Corner i sweeps theta from
    // (i − 1)·90° to i·90°, so the outline starts at the top of the top-right corner and runs
    // clockwise with y pointing down.
    const double centres[4][2] { { x + w - r, y + r }, { x + w - r, y + h - r }, { x + r, y + h - r }, { x + r, y + r } };

    // In double, with the cosine of a quarter turn taken as 0: |cos|^p magnifies its rounding
    // error (1e-8 in float) to a visible 1e-4 of the radius.
    auto superPow = [p] (double v) { return std::abs (v) < 1e-12 ? 0.0 : std::copysign (std::pow (std::abs (v), p), v); };

    for (int i = 0; i < 4; ++i)
    {
        // Each corner has 17 points (j = 0..16), 68 in all. The straight edges are the lines from
        // one corner's last point to the next corner's first.
        for (int j = 0; j <= 16; ++j)
        {
            const auto theta = (i - 1) * juce::MathConstants<double>::halfPi + j * juce::MathConstants<double>::halfPi / 16.0;
            const juce::Point<float> pt { (float) (centres[i][0] + r * superPow (std::cos (theta))),
                                          (float) (centres[i][1] + r * superPow (std::sin (theta))) };
            if (i == 0 && j == 0)
                path.startNewSubPath (pt);
            else
                path.lineTo (pt);
        }
    }
    // Closing the path draws the top edge, from the top-left corner's end back to the start.
    path.closeSubPath();
}

juce::Path continuousRoundedRect (juce::Rectangle<float> r, float exponent)
{
    juce::Path p;
    continuousRoundedRect (p, r, exponent);
    return p;
}

void drawChevron (juce::Graphics& g, juce::Point<float> c, bool pointsRight, juce::Colour colour)
{
    juce::Path p;
    if (pointsRight)
    {
        p.startNewSubPath (c.x - 2.0f, c.y - 4.0f);
        p.lineTo (c.x + 2.0f, c.y);
        p.lineTo (c.x - 2.0f, c.y + 4.0f);
    }
    else
    {
        p.startNewSubPath (c.x - 4.0f, c.y - 2.0f);
        p.lineTo (c.x, c.y + 2.0f);
        p.lineTo (c.x + 4.0f, c.y - 2.0f);
    }
    g.setColour (colour);
    g.strokePath (p, juce::PathStrokeType (1.35f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

float easeTowards (float value, float target, float dt, float tau) noexcept
{
    // This is exact exponential decay, so the result does not depend on frame rate. For example,
    // value 0, target 1 and dt = tau give 1 − e⁻¹ ≈ 0.632.
    const auto v = target + (value - target) * std::exp (-dt / tau);
    // The snap makes an amount reach exactly 0 or 1 instead of approaching it forever.
    return std::abs (v - target) < 0.001f ? target : v;
}

void stepMotion (MotionValues& m, float dt, bool hovered, bool pressed, bool toggled) noexcept
{
    using T = MotionTimeConstants;
    // Hover and press rise and fall with different constants; toggle uses one constant both ways.
    m.hover = easeTowards (m.hover, hovered ? 1.0f : 0.0f, dt, hovered ? T::hoverRise : T::hoverFall);
    m.press = easeTowards (m.press, pressed ? 1.0f : 0.0f, dt, pressed ? T::pressRise : T::pressFall);
    m.toggle = easeTowards (m.toggle, toggled ? 1.0f : 0.0f, dt, T::toggle);
}

MotionValues itemMotion (ItemMotionStore& store, const juce::String& key, bool highlighted)
{
    return itemMotion (store, key, highlighted, nowSeconds(), juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown());
}

MotionValues itemMotion (ItemMotionStore& store, const juce::String& key, bool highlighted, double now, bool anyMouseButtonDown)
{
    // operator[] creates a zeroed entry for a new key, and its lastUpdate of 0 marks it as never
    // updated.
    auto& entry = store.entries[key];
    // The 0.05 s cap stops a long pause from making one large jump.
    const auto dt = entry.lastUpdate > 0.0 ? juce::jmin (now - entry.lastUpdate, 0.05) : 1.0 / 144.0;
    entry.lastUpdate = now;
    // Press counts only on the highlighted row while a mouse button is down. Toggle always eases
    // towards 0 here.
    stepMotion (entry.motion, (float) dt, highlighted, highlighted && anyMouseButtonDown, false);
    // The result is copied before pruning, which may erase entries.
    const auto result = entry.motion;

    // Pruning starts only above 512 entries. The row just updated is never idle, so it survives.
    if (store.entries.size() > 512)
        for (auto it = store.entries.begin(); it != store.entries.end();)
            it = now - it->second.lastUpdate > 2.0 ? store.entries.erase (it) : std::next (it);

    return result;
}

bool advanceFixedStep (double now, double& clock, double rate) noexcept
{
    // A negative clock means reset, and now < clock means the time base went backwards. Both
    // restart the clock at now and report a step.
    if (clock < 0.0 || now < clock)
    {
        clock = now;
        return true;
    }
    // The small bias keeps a step that is due by exactly one period from being lost to rounding.
    const auto steps = (now - clock) * rate + 1e-8;
    if (steps < 1.0)
        return false;
    // The clock moves by whole steps and keeps the remainder. At rate 144 with 0.02 s elapsed,
    // steps ≈ 2.88, so the clock moves 2/144 s and the leftover 0.0061 s counts towards the next
    // step. Several missed steps give only one true result.
    clock += std::floor (steps) / rate;
    return true;
}

double nowSeconds() noexcept { return juce::Time::getMillisecondCounterHiRes() * 0.001; }
} // namespace design
