#pragma once

#include <juce_graphics/juce_graphics.h>
#include <array>

/** The outline of a weighted mixture of the eight corners: a point-by-point weighted sum of eight
    unit basis outlines sampled at the same 65 angles (point 64 repeats point 0). Any thread;
    the basis table is built once; a call costs 65 × 8 multiply-adds and one path. */
namespace design
{
using CornerWeights = std::array<float, 8>;

constexpr int cornerGlyphPoints = 65;

/** Point j of corner k's unit outline (about -1..1, y downwards). */
juce::Point<float> cornerGlyphBasis (int corner, int point) noexcept;

/** The closed blended outline fitted to bounds. Weights are not normalised. When corner F's
    weight exceeds 0.001 the path is even-odd and carries a central hole 0.48 × wF of the bounds
    (F's glyph is a ring). */
juce::Path blendCornerGlyph (const CornerWeights& weights, juce::Rectangle<float> bounds);
} // namespace design
