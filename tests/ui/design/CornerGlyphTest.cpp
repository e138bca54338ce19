/*
 * Tests the corner glyphs: cornerGlyphBasis gives eight basis outlines of cornerGlyphPoints
 * samples each, in unit coordinates around the origin. blendCornerGlyph mixes them by a
 * CornerWeights array and maps the result into a box, centre to centre, with one unit equal to
 * half the box's width. The checks cover single-weight outlines, points fixed by each shape's
 * formula, corner F's ring and the weight at which its hole appears, and the collapse to a point
 * when every weight is zero.
 */
#include "ui/design/CornerGlyph.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace design;

namespace
{
// Collects one point per path element, up to the first close. For line elements x1 and y1 hold the
// end point.
std::vector<juce::Point<float>> outlinePoints (const juce::Path& p)
{
    std::vector<juce::Point<float>> points;
    for (juce::Path::Iterator it (p); it.next();)
    {
        if (it.elementType == juce::Path::Iterator::closePath)
            break; // the outline is the first sub-path
        points.push_back ({ it.x1, it.y1 });
    }
    return points;
}

// Weights that are zero except at one corner.
CornerWeights only (int corner, float w = 1.0f)
{
    CornerWeights weights {};
    weights[(size_t) corner] = w;
    return weights;
}

// The centre is (30, 40) and half the width is 20, so basis point (1, 0) maps to (50, 40).
const juce::Rectangle<float> box { 10.0f, 20.0f, 40.0f, 40.0f };
} // namespace

class CornerGlyphBasis : public ::testing::TestWithParam<int> {};

TEST_P (CornerGlyphBasis, ASingleWeightGivesTheBasisOutline)
{
    const auto k = GetParam();
    const auto points = outlinePoints (blendCornerGlyph (only (k), box));
    ASSERT_EQ (points.size(), (size_t) cornerGlyphPoints);
    for (int j = 0; j < cornerGlyphPoints; ++j)
    {
        const auto b = cornerGlyphBasis (k, j);
        EXPECT_NEAR (points[(size_t) j].x, 30.0f + b.x * 20.0f, 1e-4f) << j;
        EXPECT_NEAR (points[(size_t) j].y, 40.0f + b.y * 20.0f, 1e-4f) << j;
    }
    // Point 64 closes onto point 0.
    EXPECT_NEAR (cornerGlyphBasis (k, 64).x, cornerGlyphBasis (k, 0).x, 1e-5f);
    EXPECT_NEAR (cornerGlyphBasis (k, 64).y, cornerGlyphBasis (k, 0).y, 1e-5f);
}

// One instance for each of the eight corners, 0 to 7.
INSTANTIATE_TEST_SUITE_P (Corners, CornerGlyphBasis, ::testing::Range (0, 8));

TEST (CornerGlyph, BasisShapesFollowTheirFormulas)
{
    // A: pinched left and right (h = 1 − 0.52 at u = 0); E: the diamond's tip; G: star tip at 0°.
    EXPECT_NEAR (cornerGlyphBasis (0, 0).x, 0.48f, 1e-5f);
    EXPECT_NEAR (cornerGlyphBasis (4, 0).x, 1.0f, 1e-5f);
    EXPECT_NEAR (cornerGlyphBasis (6, 8).getDistanceFromOrigin(), 0.3f, 1e-5f); // between two points of the star
    // D: the outer arc starts at 60° around (0.25, 0); the inner arc passes through both ends.
    EXPECT_NEAR (cornerGlyphBasis (3, 0).x, 0.75f, 1e-5f);
    EXPECT_NEAR (cornerGlyphBasis (3, 0).y, std::sqrt (3.0f) / 2.0f, 1e-5f);
    // The outer arc's start (0.75, √3/2) lies √(0.2² + 0.75) = √0.79 from (0.95, 0), so the inner
    // arc meets it there.
    const juce::Point<float> innerCentre { 0.95f, 0.0f };
    // Samples 0 and 64 are the shared ends, and 42, 43 and 53 lie on the inner arc.
    for (int j : { 0, 42, 43, 53, 64 })
        EXPECT_NEAR (cornerGlyphBasis (3, j).getDistanceFrom (innerCentre), std::sqrt (0.79f), 1e-4f) << j;
}

TEST (CornerGlyph, CornerFIsARingAboveAThousandth)
{
    const auto centre = box.getCentre();
    const auto ring = blendCornerGlyph (only (5), box);
    EXPECT_FALSE (ring.isUsingNonZeroWinding());
    EXPECT_FALSE (ring.contains (centre));                                   // the hole
    // The hole's radius is 0.24 × 40 = 9.6 px. A point 9.4 px out is still in the hole, and one
    // 10.8 px out is in the ring.
    EXPECT_FALSE (ring.contains (centre.translated (0.47f * 20.0f, 0.0f)));  // hole radius 0.24 of the width
    EXPECT_TRUE (ring.contains (centre.translated (0.49f * 20.0f + 1.0f, 0.0f)));

    // Weight 0.001 on F is at or below the threshold: the blend uses non-zero winding and fills
    // the centre.
    auto almost = only (5, 0.001f);
    almost[0] = 0.999f;
    EXPECT_TRUE (blendCornerGlyph (almost, box).contains (centre));
    EXPECT_TRUE (blendCornerGlyph (almost, box).isUsingNonZeroWinding());

    // Weight 0.0011 on F is above the threshold, so the hole reappears.
    auto just = only (5, 0.0011f);
    just[0] = 0.9989f;
    EXPECT_FALSE (blendCornerGlyph (just, box).contains (centre));
}

TEST (CornerGlyph, ZeroWeightsCollapseToTheCentre)
{
    // With every weight zero, each point lands on the box's centre, so the path's bounds have zero
    // size.
    const auto b = blendCornerGlyph (CornerWeights {}, box).getBounds();
    EXPECT_EQ (b.getWidth(), 0.0f);
    EXPECT_EQ (b.getHeight(), 0.0f);
    EXPECT_EQ (b.getCentre(), box.getCentre());
}
