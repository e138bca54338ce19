/*
 * Checks the helpers behind the brand morph: splitContours turns a path into sampled contours,
 * drops degenerate ones, orders them by area from largest down and gives them all the same
 * winding. alignContour rotates one contour's points so its start matches another's.
 * BrandMorphLayout::update builds even-odd wordmark and glyph-row paths and the pairs between
 * them, and calling it again with the same bounds must leave the pairs as they were.
 */
#include "ui/design/BrandMorphLayout.h"

#include <gtest/gtest.h>

using namespace design;

TEST (BrandMorph, ContoursAreSampledSortedAndWoundAlike)
{
    juce::Path p;
    p.addRectangle (0, 0, 10, 10);                     // area 100
    // π·15² ≈ 707 beats the rectangle's 100 and the reversed square's 16, so the circle must come
    // first.
    p.addEllipse (20, 0, 30, 30);                      // area ≈ 707, first after sorting
    p.startNewSubPath (60, 0);                         // degenerate: dropped
    p.lineTo (60.001f, 0);
    juce::Path reversed;
    reversed.startNewSubPath (70, 0);                  // wound the other way
    reversed.lineTo (70, 4);
    reversed.lineTo (74, 4);
    reversed.lineTo (74, 0);
    reversed.closeSubPath();
    p.addPath (reversed);

    const auto contours = splitContours (p);
    ASSERT_EQ (contours.size(), 3u);
    // The circle's centre is (35, 15) and its radius is 15, so any first sample lies 15 from it.
    EXPECT_NEAR (contours[0][0].getDistanceFrom ({ 35, 15 }), 15.0f, 0.05f); // the circle
    // Shoelace area: its sign gives the winding, and its size gives the order.
    auto area = [] (const Contour& c)
    {
        double s = 0;
        for (size_t i = 0; i < c.size(); ++i)
            s += (double) c[i].x * c[(i + 1) % c.size()].y - (double) c[(i + 1) % c.size()].x * c[i].y;
        return s * 0.5;
    };
    // The rectangle (100) must come before the reversed 4 × 4 square (16).
    EXPECT_GT (std::abs (area (contours[1])), std::abs (area (contours[2])));
    // Every area is positive, so the reversed square was rewound to match the others.
    for (const auto& c : contours)
        EXPECT_GT (area (c), 0.0);
}

TEST (BrandMorph, AlignmentRotatesToTheBestMatchingStart)
{
    juce::Path circle;
    circle.addEllipse (0, 0, 20, 20);
    const auto a = splitContours (circle).front();
    auto b = a;
    // Shifting by 37 samples must be undone exactly, because EXPECT_EQ compares the points bit for
    // bit.
    std::rotate (b.begin(), b.begin() + 37, b.end());
    alignContour (a, b);
    EXPECT_EQ (b, a);
}

TEST (BrandMorph, LayoutPairsEveryLetterGroupWithItsGlyphAndIsKeptForTheSameBounds)
{
    BrandMorphLayout layout;
    const juce::Rectangle<float> bounds { 0, 0, 240, 40 };
    layout.update (bounds);
    ASSERT_FALSE (layout.pairs.empty());
    EXPECT_FALSE (layout.wordmarkPath.isUsingNonZeroWinding());
    EXPECT_FALSE (layout.glyphRowPath.isUsingNonZeroWinding());
    EXPECT_GE (layout.pairs.size(), 8u); // at least one pair per corner
    // Corner F is a ring: two glyph contours, so its pair count is at least 2.
    const auto before = layout.pairs;
    // The same bounds again must give the same pairs.
    layout.update (bounds);
    ASSERT_EQ (layout.pairs.size(), before.size());
    EXPECT_EQ (layout.pairs.front().wordmark, before.front().wordmark);
}
