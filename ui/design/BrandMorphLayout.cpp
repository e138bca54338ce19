/*
 * Turns the wordmark and the glyph row into matching contours for morphing. update lays out
 * "kestrimon", groups the letter outlines into eight slots, and builds the eight one-hot corner
 * glyphs in equal cells. For each slot, splitContours resamples both sides into 128-point contours
 * ranked by area. Unequal counts are padded with single-point contours, and alignContour rotates
 * each glyph contour so that its start matches the letter's, which lets point k morph into point
 * k.
 */
#include "ui/design/BrandMorphLayout.h"

#include "ui/design/CornerGlyph.h"
#include "ui/design/DesignFonts.h"

#include <algorithm>

namespace design
{
namespace
{
// Shoelace sum with wrap-around to the first point, accumulated in double; the sign gives the
// winding direction.
float signedArea (const Contour& c) noexcept
{
    double sum = 0.0;
    for (size_t i = 0; i < c.size(); ++i)
    {
        const auto& p = c[i];
        const auto& q = c[(i + 1) % c.size()];
        sum += (double) p.x * q.y - (double) q.x * p.y;
    }
    return (float) (0.5 * sum);
}

// The mean of the 128 samples, not the area centroid; the array is never empty.
juce::Point<float> centroid (const Contour& c) noexcept
{
    juce::Point<double> sum;
    for (const auto& p : c)
        sum += p.toDouble();
    return (sum / (double) c.size()).toFloat();
}

// A degenerate contour of 128 copies of one point, so an unmatched contour grows from or shrinks
// to that point.
Contour filled (juce::Point<float> p)
{
    Contour c;
    c.fill (p);
    return c;
}
} // namespace

std::vector<Contour> splitContours (const juce::Path& path)
{
    // Each flattened sub-path becomes a path of its own.
    std::vector<juce::Path> subPaths;
    // Flattens curves to line segments within a 0.025 tolerance, untransformed.
    juce::PathFlatteningIterator it (path, {}, 0.025f);
    bool startNew = true;
    while (it.next())
    {
        // The first segment after a sub-path ends opens the next one.
        if (startNew)
        {
            subPaths.emplace_back();
            subPaths.back().startNewSubPath (it.x1, it.y1);
            startNew = false;
        }
        subPaths.back().lineTo (it.x2, it.y2);
        if (it.isLastInSubpath())
        {
            if (it.closesSubPath)
                subPaths.back().closeSubPath();
            startNew = true;
        }
    }

    std::vector<Contour> contours;
    for (const auto& sub : subPaths)
    {
        const auto length = sub.getLength ({}, 0.6f);
        // Near-zero-length sub-paths are dropped, so they never produce a pair.
        if (length < 0.01f)
            continue;
        Contour c;
        for (int i = 0; i < contourPoints; ++i)
            c[(size_t) i] = sub.getPointAlongPath ((float) i * length / (float) contourPoints, {}, 0.6f);
        contours.push_back (c);
    }

    // Largest first, so letter and glyph contours pair by rank; stable_sort keeps the path order
    // among equal areas.
    std::stable_sort (contours.begin(), contours.end(),
                      [] (const Contour& a, const Contour& b) { return std::abs (signedArea (a)) > std::abs (signedArea (b)); });
    for (auto& c : contours)
        if (signedArea (c) < 0.0f)
            std::reverse (c.begin(), c.end());
    return contours;
}

void alignContour (const Contour& a, Contour& b)
{
    // The shapes are compared relative to their centroids, so an offset between the letter and the
    // glyph does not bias the shift.
    const auto ca = centroid (a), cb = centroid (b);
    int best = 0;
    auto bestCost = std::numeric_limits<float>::max();
    for (int s = 0; s < contourPoints; ++s)
    {
        float cost = 0.0f;
        // Every eighth point gives 16 samples for each of the 128 shifts; only a strictly lower
        // cost replaces the best, so the earliest shift wins ties.
        for (int k = 0; k < contourPoints; k += 8)
        {
            const auto d = (a[(size_t) k] - ca) - (b[(size_t) ((k + s) % contourPoints)] - cb);
            cost += d.x * d.x + d.y * d.y;
        }
        if (cost < bestCost)
        {
            bestCost = cost;
            best = s;
        }
    }
    // After the rotation, b[k] is the old b[k+best], the same pairing the cost measured.
    std::rotate (b.begin(), b.begin() + best, b.end());
}

void BrandMorphLayout::update (juce::Rectangle<float> b)
{
    // Identical bounds leave the paths and pairs untouched.
    if (b == bounds)
        return;

    bounds = b;
    pairs.clear();
    wordmarkPath.clear();
    glyphRowPath.clear();
    wordmarkPath.setUsingNonZeroWinding (false);
    glyphRowPath.setUsingNonZeroWinding (false);

    juce::GlyphArrangement letters;
    letters.addLineOfText (getFont (33.6f, true).withExtraKerningFactor (-0.036f), "kestrimon", b.getX(), b.getY() + b.getHeight() * 0.5f + 7.0f);
    std::array<juce::Path, 8> groups;
    for (int i = 0; i < letters.getNumGlyphs(); ++i)
    {
        juce::Path outline;
        letters.getGlyph (i).createPath (outline);
        wordmarkPath.addPath (outline);
        // Glyphs 0-6 get their own slots; any later glyphs share slot 7, so with nine letters the
        // last two morph into one corner glyph.
        groups[(size_t) juce::jmin (i, 7)].addPath (outline);
    }

    const auto m = b.getWidth() / 8.0f;
    // Side is the least of cell width minus 4, height minus 8 and 24: a width of 240 gives m=30,
    // and with a height of at least 32, side is 24.
    const auto side = juce::jmin (m - 4.0f, b.getHeight() - 8.0f, 24.0f);
    for (int i = 0; i < 8; ++i)
    {
        CornerWeights w {};
        w[(size_t) i] = 1.0f;
        const juce::Rectangle<float> cell { b.getX() + ((float) i + 0.5f) * m - side * 0.5f, b.getCentreY() - side * 0.5f, side, side };
        const auto glyph = blendCornerGlyph (w, cell);
        glyphRowPath.addPath (glyph);

        const auto letterContours = splitContours (groups[(size_t) i]);
        const auto glyphContours = splitContours (glyph);
        const auto glyphCentre = glyph.getBounds().getCentre();
        // This point is where missing letter contours collapse; front() is the largest contour.
        const auto letterFallback = letterContours.empty() ? glyphCentre : centroid (letterContours.front());
        // The shorter side is padded; a letter with a hole against a one-contour glyph sends that
        // hole to a point at the glyph's centre.
        const auto n = juce::jmax (letterContours.size(), glyphContours.size());
        for (size_t j = 0; j < n; ++j)
        {
            ContourPair pair { j < letterContours.size() ? letterContours[j] : filled (letterFallback),
                               j < glyphContours.size() ? glyphContours[j] : filled (glyphCentre) };
            alignContour (pair.wordmark, pair.glyph);
            pairs.push_back (pair);
        }
    }
}
} // namespace design
