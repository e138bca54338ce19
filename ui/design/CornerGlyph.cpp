/*
 * Builds the eight unit outlines once into a static table and blends them point by point into a
 * path. Seven corners are superellipses using their exponent from exponents, with the radius
 * shaped around the circle by radialFactor. Corner D (index 3) is instead a crescent from
 * crescentPoint. Because every outline is sampled at the same 65 indices, a weighted sum of
 * matching points morphs between them.
 */
#include "ui/design/CornerGlyph.h"

#include <cmath>

namespace design
{
namespace
{
using Basis = std::array<std::array<juce::Point<float>, cornerGlyphPoints>, 8>;

// Radius multiplier at angle u: cosine lobes raised to a power shape 2, 3, 4 or 6 lobes around the
// outline. Index 0 ranges 0.48–1, index 6 ranges 0.3–1 and index 7 ranges 0.52–1, while indices 3
// and 4 return 1.
double radialFactor (int k, double u)
{
    switch (k)
    {
        case 0: return 1.0 - 0.52 * std::pow ((1.0 + std::cos (2.0 * u)) / 2.0, 4.0);
        case 1: return 1.0 - 0.55 * std::pow ((1.0 + std::cos (3.0 * u + 0.7)) / 2.0, 3.0);
        case 2: return 1.0 - 0.62 * std::pow ((1.0 - std::cos (4.0 * u)) / 2.0, 3.0);
        case 5: return 1.0 - 0.06 * std::pow ((1.0 + std::cos (4.0 * u)) / 2.0, 3.0);
        case 6: return 0.3 + 0.7 * std::pow ((1.0 + std::cos (4.0 * u)) / 2.0, 3.0);
        case 7: return 0.52 + 0.48 * (1.0 + std::cos (6.0 * u)) / 2.0;
        default: return 1.0;
    }
}

// Superellipse exponent per corner; index 3 is never read because corner D comes from
// crescentPoint.
constexpr double exponents[8] { 8.0, 4.0, 10.0, 0.0, 1.4, 2.0, 2.0, 2.0 };

// Corner D: an arc of the unit circle around (0.25, 0) from 60° to 300°, closed by the inner
// arc of radius sqrt(0.79) around (0.95, 0) that passes through both of its ends.
juce::Point<float> crescentPoint (int j)
{
    const auto pi = juce::MathConstants<double>::pi;
    // Points 0–42 cover the outer arc in 42 equal angle steps; points 43–64 cover the inner arc in
    // 22 steps, running back towards the start.
    if (j <= 42)
    {
        const auto a = pi / 3.0 + j * (4.0 * pi / 3.0) / 42.0;
        return { (float) (std::cos (a) + 0.25), (float) std::sin (a) };
    }
    const auto beta = std::atan (4.330127);
    const auto b = beta + pi - 2.0 * beta * (j - 42) / 22.0;
    const auto radius = std::sqrt (0.79);
    return { (float) (0.95 + radius * std::cos (b)), (float) (radius * std::sin (b)) };
}

Basis makeBasis()
{
    Basis basis {};
    for (int k = 0; k < 8; ++k)
    {
        for (int j = 0; j < cornerGlyphPoints; ++j)
        {
            if (k == 3)
            {
                basis[(size_t) k][(size_t) j] = crescentPoint (j);
                continue;
            }
            const auto u = (j % 64) * juce::MathConstants<double>::twoPi / 64.0; // point 64 repeats point 0 exactly
            // With e = 2 / n, each point lies on |x|^n + |y|^n = 1 before the radial factor scales
            // it; for n = 2 this is the unit circle.
            const auto e = 2.0 / exponents[k];
            const auto h = radialFactor (k, u);
            // A cosine or sine of a quarter turn counts as 0: |v|^e would blow its rounding up.
            auto superPow = [e] (double v) { return std::abs (v) < 1e-12 ? 0.0 : std::copysign (std::pow (std::abs (v), e), v); };
            basis[(size_t) k][(size_t) j] = { (float) (superPow (std::cos (u)) * h), (float) (superPow (std::sin (u)) * h) };
        }
    }
    return basis;
}

const Basis& getBasis()
{
    // A function-local static is built once, with thread-safe first use in C++11, and is only read
    // after that.
    static const Basis basis = makeBasis();
    return basis;
}
} // namespace

juce::Point<float> cornerGlyphBasis (int corner, int point) noexcept
{
    // No range check: corner must be 0–7 and point 0–64.
    return getBasis()[(size_t) corner][(size_t) point];
}

juce::Path blendCornerGlyph (const CornerWeights& w, juce::Rectangle<float> b)
{
    const auto& basis = getBasis();
    const auto cx = b.getCentreX(), cy = b.getCentreY(), hw = b.getWidth() * 0.5f, hh = b.getHeight() * 0.5f;

    juce::Path path;
    for (int j = 0; j < cornerGlyphPoints; ++j)
    {
        juce::Point<float> p;
        // Weights are not normalised and each basis point scales linearly, so weights summing to 2
        // double the outline's size.
        for (size_t k = 0; k < 8; ++k)
            p += basis[k][(size_t) j] * w[k];

        // Unit coordinates −1..1 map onto the bounds: x = −1 falls on the left edge and 1 on the
        // right edge.
        const juce::Point<float> pt { cx + p.x * hw, cy + p.y * hh };
        if (j == 0)
            path.startNewSubPath (pt);
        else
            path.lineTo (pt);
    }
    path.closeSubPath();

    // The ellipse becomes a second subpath, and even-odd winding turns its inside into a hole.
    // Example: wF = 0.5 in 100 × 100 bounds gives a 24 × 24 hole at the centre.
    if (w[5] > 0.001f)
    {
        path.setUsingNonZeroWinding (false);
        const auto holeW = 0.48f * w[5] * b.getWidth(), holeH = 0.48f * w[5] * b.getHeight();
        path.addEllipse (cx - holeW * 0.5f, cy - holeH * 0.5f, holeW, holeH);
    }
    return path;
}
} // namespace design
