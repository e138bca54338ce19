/*
 * Draws the editor's small icon buttons in code. paintIconButtonBackground fills and outlines a
 * rounded background from the eased hover, press and toggle values, and returns the inset area. A
 * glyph is stroked in that area with round caps. LockButton and FolderButton read those values
 * from their interaction data and combine the two steps.
 */
#include "ui/design/IconButtons.h"

#include "ui/design/InteractionMotion.h"
#include "ui/design/Palette.h"
#include "ui/design/ShapeHelpers.h"

namespace design
{
juce::Rectangle<float> paintIconButtonBackground (juce::Graphics& g, juce::Rectangle<float> r,
                                                  float hover, float press, float toggle, bool enabled)
{
    const auto inset = enabled ? 0.5f + 0.65f * press : 0.5f;
    // The inset grows from 0.5 px to 1.15 px at full press, so the button shrinks slightly. It is
    // capped at half the size, so tiny bounds collapse to a point instead of inverting.
    const auto inner = r.reduced (juce::jmin (inset, r.getWidth() * 0.5f), juce::jmin (inset, r.getHeight() * 0.5f));
    const auto shape = continuousRoundedRect (inner, 5.0f);
    g.setColour (controlFillColour (hover, press, toggle, enabled));
    g.fillPath (shape);
    g.setColour (controlOutlineColour (hover, enabled));
    g.strokePath (shape, juce::PathStrokeType (1.0f));
    return inner;
}

void strokeGlyph (juce::Graphics& g, const juce::Path& p, float thickness)
{
    g.strokePath (p, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void paintLockGlyph (juce::Graphics& g, juce::Rectangle<float> r, bool locked)
{
    // The padlock fills a 16 × 20 box centred in r, with x0, y0 as its top-left. The body starts
    // at y0 + 9.
    const auto x0 = r.getCentreX() - 8.0f, y0 = r.getCentreY() - 10.0f;

    juce::Path shackle;
    // When locked, both legs of the shackle reach into the body. When open, the left end stops at
    // y0 + 3.5, above the body, which leaves the gap.
    if (locked)
    {
        shackle.startNewSubPath (x0 + 3, y0 + 10);
        shackle.lineTo (x0 + 3, y0 + 4);
        shackle.cubicTo (x0 + 3, y0 - 2, x0 + 13, y0 - 2, x0 + 13, y0 + 4);
    }
    else
    {
        shackle.startNewSubPath (x0 + 3, y0 + 3.5f);
        shackle.cubicTo (x0 + 4, y0 + 0.5f, x0 + 13, y0 + 0.5f, x0 + 13, y0 + 5);
    }
    shackle.lineTo (x0 + 13, y0 + 10);
    strokeGlyph (g, shackle, 2.0f);

    g.fillRoundedRectangle (x0, y0 + 9, 16, 11, 3.0f);

    // This leaves the graphics colour changed for the caller.
    g.setColour (locked ? accentColour : panelColour());
    g.fillEllipse (x0 + 6.8f - 1.2f, y0 + 12 - 1.2f, 2.4f, 2.4f);
    g.fillRoundedRectangle (x0 + 7.3f, y0 + 13, 1.4f, 4, 0.5f);
}

void drawCheckMark (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour colour)
{
    const auto x0 = r.getCentreX() - 4.5f, y0 = r.getCentreY() - 3.5f;
    juce::Path p;
    p.startNewSubPath (x0, y0 + 3.5f);
    p.lineTo (x0 + 3.3f, y0 + 7);
    p.lineTo (x0 + 9, y0);
    g.setColour (colour);
    strokeGlyph (g, p, 1.45f);
}

LockButton::LockButton() : juce::Button ("Protect this corner from randomization")
{
    setTooltip ("Protect this corner from randomization");
    setClickingTogglesState (true);
}

void LockButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto m = getInteractionData (*this).values();
    const auto enabled = isEnabled();
    const auto inner = paintIconButtonBackground (g, getLocalBounds().toFloat(), m.hover, m.press, m.toggle, enabled);
    g.setColour (buttonTextColour (m.toggle, enabled));
    paintLockGlyph (g, inner, getToggleState());
}

void FolderButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto m = getInteractionData (*this).values();
    const auto enabled = isEnabled();
    const auto inner = paintIconButtonBackground (g, getLocalBounds().toFloat(), m.hover, m.press, m.toggle, enabled);
    // The 18 × 14 folder box moves down by the press value, up to 1 px.
    const auto box = juce::Rectangle<float> (18, 14).withCentre (inner.getCentre()).translated (0, m.press);
    const auto x = box.getX(), y = box.getY();

    juce::Path p;
    p.startNewSubPath (x, y + 14);
    p.lineTo (x, y + 2.5f);
    p.quadraticTo (x, y, x + 2.5f, y);
    p.lineTo (x + 6.5f, y);
    p.lineTo (x + 9, y + 3.5f);
    p.lineTo (x + 16, y + 3.5f);
    p.quadraticTo (x + 18, y + 3.5f, x + 18, y + 5.5f);
    p.lineTo (x + 18, y + 14);
    p.closeSubPath();

    g.setColour (buttonTextColour (m.toggle, enabled));
    strokeGlyph (g, p, 1.3f);
    juce::Path line;
    line.startNewSubPath (x + 1, y + 6);
    line.lineTo (x + 17, y + 6);
    strokeGlyph (g, line, 1.1f);
}
} // namespace design
