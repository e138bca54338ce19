/*
 * Paints the two randomisation icons over design::paintIconButtonBackground, reading hover, press
 * and toggle amounts from the interaction data at each paint so the glyph tightens as the press
 * amount grows. DiceButton draws a rounded square with five dots; RandomIRButton draws seven bars
 * above a right-pointing arrow.
 */
#include "ui/panels/DiceButtons.h"

#include "ui/design/IconButtons.h"
#include "ui/design/InteractionMotion.h"
#include "ui/design/Palette.h"

DiceButton::DiceButton (const juce::String& name) : juce::Button (name) {}

juce::Rectangle<float> DiceButton::dieBounds (juce::Rectangle<float> b, float press) noexcept
{
    // The side is the shorter side less 6, capped at 24: a 36×30 button gives 24, and a 20×20 one
    // gives 14.
    const auto m = juce::jmin (juce::jmin (b.getWidth(), b.getHeight()) - 6.0f, 24.0f);
    // The origin moves in by press while the side loses 2 × press, so the square shrinks evenly
    // about its centre. At press 0.5 a side of 24 becomes 23.
    const auto ox = b.getX() + (b.getWidth() - m) * 0.5f + press;
    const auto oy = b.getY() + (b.getHeight() - m) * 0.5f + press;
    const auto d = juce::jmax (m - 2.0f * press, 0.0f);
    return { ox, oy, d, d };
}

void DiceButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto m = design::getInteractionData (*this).values();
    const auto enabled = isEnabled();
    const auto bounds = getLocalBounds().toFloat();
    design::paintIconButtonBackground (g, bounds, m.hover, m.press, m.toggle, enabled);

    const auto die = dieBounds (bounds, m.press);
    const auto ox = die.getX(), oy = die.getY(), d = die.getWidth();
    // Offsetting by 0.6 and shortening the side by the 1.2 stroke width keeps the whole outline
    // inside the die square.
    const auto e = juce::jmax (d - 1.2f, 0.0f);
    g.setColour (design::buttonTextColour (m.toggle, enabled));
    g.drawRoundedRectangle (ox + 0.6f, oy + 0.6f, e, e, 7.5f, 1.2f);

    // Pip centres are fractions of the die side, with four corners and one centre; the 1.25 offset
    // centres each 2.5 px dot.
    const float pips[5][2] { { 0.28f, 0.28f }, { 0.72f, 0.28f }, { 0.5f, 0.5f }, { 0.28f, 0.72f }, { 0.72f, 0.72f } };
    for (const auto& p : pips)
        g.fillEllipse (ox + d * p[0] - 1.25f, oy + d * p[1] - 1.25f, 2.5f, 2.5f);
}

namespace design
{
void RandomIRButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto m = getInteractionData (*this).values();
    const auto enabled = isEnabled();
    const auto b = getLocalBounds().toFloat();
    paintIconButtonBackground (g, b, m.hover, m.press, m.toggle, enabled);

    const auto pad = m.press + 4.0f;
    const juce::Rectangle<float> in { b.getX() + pad, b.getY() + pad, juce::jmax (b.getWidth() - 2 * pad, 0.0f), juce::jmax (b.getHeight() - 2 * pad, 0.0f) };
    const auto mid = in.getCentreY();
    g.setColour (buttonTextColour (m.toggle, enabled));

    juce::Path bars;
    const float halfLengths[3] { 3.0f, 5.5f, 4.0f };
    // Seven bars 2.5 px apart cycle half-lengths 3, 5.5 and 4. They sit 2 px above the centre line
    // to leave room for the arrow.
    for (int i = 0; i < 7; ++i)
    {
        const auto x = in.getX() + 4.0f + 2.5f * (float) i;
        const auto h = halfLengths[i % 3];
        bars.startNewSubPath (x, mid - h - 2.0f);
        bars.lineTo (x, mid + h - 2.0f);
    }
    strokeGlyph (g, bars, 1.3f);

    juce::Path arrow;
    arrow.startNewSubPath (in.getX() + 4, in.getBottom() - 4);
    arrow.lineTo (in.getRight() - 4, in.getBottom() - 4);
    arrow.startNewSubPath (in.getRight() - 7, in.getBottom() - 7);
    arrow.lineTo (in.getRight() - 4, in.getBottom() - 4);
    arrow.lineTo (in.getRight() - 7, in.getBottom() - 1);
    strokeGlyph (g, arrow, 1.2f);
}
} // namespace design
