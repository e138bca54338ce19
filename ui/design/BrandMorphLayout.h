#pragma once

#include <juce_graphics/juce_graphics.h>
#include <array>
#include <vector>

/** The brand mark's morph: the wordmark "kestrimon" and the row of the eight corner glyphs, cut
    into matching 128-point contour pairs that the brand button interpolates by its hover value.
    Message thread (rebuilt only when the button's bounds change). */
namespace design
{
constexpr int contourPoints = 128;
using Contour = std::array<juce::Point<float>, contourPoints>;

struct ContourPair
{
    Contour wordmark, glyph;
};

/** Flattens path, samples each sub-path of length ≥ 0.01 at 128 equal arc lengths, sorts the
    contours by absolute area (largest first) and makes them all wind the same way. */
std::vector<Contour> splitContours (const juce::Path& path);

/** Rotates b in place so that its start matches a best (sum of squared centred distances over
    every eighth point; the first shift wins ties). */
void alignContour (const Contour& a, Contour& b);

struct BrandMorphLayout
{
    std::vector<ContourPair> pairs;
    juce::Path wordmarkPath, glyphRowPath; // even-odd
    juce::Rectangle<float> bounds;         // what the layout was built for

    /** Rebuilds everything unless b equals the bounds it was built for. */
    void update (juce::Rectangle<float> b);
};
} // namespace design
