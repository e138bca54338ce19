#pragma once

#include <juce_graphics/juce_graphics.h>

/** The stroked glyphs of the sequencer's step actions (values 8..19: Hold, Space, Repeat,
    Vector Space, Catch, Throw, Reverse, Orbit, Prism, Melt, Lift, Ground), drawn in a 24 × 24
    unit box. Any thread that paints; allocates only the path. */
namespace stepglyphs
{
/** The glyph of action value 8..19 in the 24 × 24 design box (empty for other values). */
juce::Path glyphPath (int value);

/** Strokes the glyph of value into box: scaled by (box width ÷ 24, box height ÷ 24), thickness
    1.8 × box width ÷ 24, curved joints and round caps, in colour. Nothing is filled; other
    values draw nothing. */
void drawStepActionGlyph (juce::Graphics&, int value, juce::Rectangle<float> box, juce::Colour colour);
} // namespace stepglyphs
