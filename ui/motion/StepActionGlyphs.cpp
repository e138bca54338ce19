/*
 * Builds line-art paths for step action values in a 24 × 24 design box and strokes them scaled
 * into any rectangle. glyphPath assembles each glyph from small helpers for lines, arrowheads,
 * closed triangles and the Space circle. drawStepActionGlyph calls it, then scales, translates and
 * strokes the result with a width that grows with the box. Values without a glyph give an empty
 * path, and nothing is drawn for them.
 */
#include "ui/motion/StepActionGlyphs.h"

#include <cmath>

namespace stepglyphs
{
namespace
{
using P = juce::Point<float>;

void line (juce::Path& p, P a, P b)
{
    p.startNewSubPath (a);
    p.lineTo (b);
}

/** The line a–b and a head at b: two strokes from 5 units back along the line and 3.25 to
    either side. */
void arrow (juce::Path& p, P a, P b)
{
    line (p, a, b);
    const auto d = b - a;
    const auto length = std::hypot (d.x, d.y);
    // A zero-length arrow keeps only the degenerate shaft and gets no head, which avoids dividing
    // by zero.
    if (length <= 0.0f)
        return;
    const P u { d.x / length, d.y / length }, n { -u.y, u.x };
    const auto back = b - u * 5.0f;
    line (p, back + n * 3.25f, b);
    line (p, back - n * 3.25f, b);
}

void triangle (juce::Path& p, P a, P b, P c)
{
    p.startNewSubPath (a);
    p.lineTo (b);
    p.lineTo (c);
    p.closeSubPath();
}

// A circle with a horizontal bar; Vector Space adds a vertical bar to turn the bar into a plus.
void space (juce::Path& p)
{
    p.addEllipse (3.0f, 3.0f, 18.0f, 18.0f);
    line (p, { 7, 12 }, { 17, 12 });
}
} // namespace

juce::Path glyphPath (int value)
{
    juce::Path p;
    switch (value)
    {
        case 8: // Hold
            p.addRectangle (6.0f, 4.0f, 3.0f, 16.0f);
            p.addRectangle (15.0f, 4.0f, 3.0f, 16.0f);
            break;
        case 9: // Space
            space (p);
            break;
        case 10: // Repeat
            // Two opposite arcs, each ending in a two-stroke arrowhead, form the loop.
            p.startNewSubPath (5, 9);
            p.cubicTo (5, 3, 19, 3, 19, 9);
            line (p, { 16, 6 }, { 19, 9 });
            line (p, { 22, 6 }, { 19, 9 });
            p.startNewSubPath (19, 15);
            p.cubicTo (19, 21, 5, 21, 5, 15);
            line (p, { 2, 18 }, { 5, 15 });
            line (p, { 8, 18 }, { 5, 15 });
            break;
        case 11: // Vector Space
            space (p);
            line (p, { 12, 7 }, { 12, 17 });
            break;
        case 12: // Catch
            arrow (p, { 12, 3 }, { 12, 14 });
            p.startNewSubPath (4, 14);
            p.lineTo (4, 20);
            p.lineTo (20, 20);
            p.lineTo (20, 14);
            break;
        case 13: // Throw
            p.startNewSubPath (3, 20);
            p.cubicTo (4, 13, 11, 7, 20, 5);
            line (p, { 14, 4 }, { 20, 5 });
            line (p, { 20, 5 }, { 18, 11 });
            break;
        case 14: // Reverse
            triangle (p, { 12, 5 }, { 4, 12 }, { 12, 19 });
            triangle (p, { 21, 5 }, { 13, 12 }, { 21, 19 });
            break;
        case 15: // Orbit
            p.addEllipse (2.0f, 7.0f, 20.0f, 10.0f);
            p.addEllipse (9.0f, 9.0f, 6.0f, 6.0f);
            p.addEllipse (17.0f, 5.0f, 4.0f, 4.0f);
            break;
        case 16: // Prism
            triangle (p, { 9, 4 }, { 3, 20 }, { 15, 20 });
            line (p, { 1, 12 }, { 6, 12 });
            line (p, { 12, 9 }, { 22, 5 });
            line (p, { 13, 13 }, { 22, 13 });
            line (p, { 15, 17 }, { 22, 21 });
            break;
        case 17: // Melt
            // Three drips at x 5, 12 and 19 with lengths that grow from left to right, each with a
            // small drop beneath, above a wavy base line.
            for (int k = 0; k < 3; ++k)
            {
                const auto x = 5.0f + 7.0f * (float) k;
                line (p, { x, 4.0f }, { x, 11.0f + 3.0f * (float) k });
                p.addEllipse (3.5f + 7.0f * (float) k, 13.0f + 2.0f * (float) k, 3.0f, 3.0f);
            }
            p.startNewSubPath (2, 21);
            p.quadraticTo (7, 18, 12, 21);
            p.quadraticTo (17, 24, 22, 20);
            break;
        case 18: // Lift
            arrow (p, { 12, 19 }, { 12, 3 });
            line (p, { 4, 21 }, { 20, 21 });
            break;
        case 19: // Ground
            arrow (p, { 12, 3 }, { 12, 18 });
            line (p, { 4, 21 }, { 20, 21 });
            break;
        default:
            break;
    }
    return p;
}

void drawStepActionGlyph (juce::Graphics& g, int value, juce::Rectangle<float> box, juce::Colour colour)
{
    auto path = glyphPath (value);
    // An empty glyph or an empty box returns early, so nothing is drawn and there is no zero
    // scale.
    if (path.isEmpty() || box.getWidth() <= 0.0f || box.getHeight() <= 0.0f)
        return;
    // Scaling happens before translation, so design units map straight into the box; for box (10,
    // 20, 48, 48), point (12, 3) lands at (34, 26).
    path.applyTransform (juce::AffineTransform::scale (box.getWidth() / 24.0f, box.getHeight() / 24.0f).translated (box.getX(), box.getY()));
    g.setColour (colour);
    // The stroke width scales with the box width only, so a non-square box keeps the width-based
    // thickness.
    g.strokePath (path, juce::PathStrokeType (1.8f * box.getWidth() / 24.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace stepglyphs
