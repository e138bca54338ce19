/*
 * Tests evaluateIRShape, the gain curve built from IRShapePoints. Each point adds a Gaussian bump
 * of height gain − 1 and spread width around its centre to a base of 1, and the sum is clamped to
 * 0..2. The cases cover the empty list, one boost, damaged points, a NaN position and a
 * parameterised comparison with a double reference at 201 positions.
 */
#include "builder/IRShape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace ir_shape_test
{
/** Plain reference in double, clamped to 0..2. */
double referenceShape (const std::vector<IRShapePoint>& points, double x)
{
    double g = 1.0;

    for (const auto& p : points)
    {
        // d counts widths from the centre. At x = 0, with centre 0.5 and width 0.1, d = −5 and the
        // term is exp(−12.5) × (gain − 1).
        const double d = (x - (double) p.x) / (double) p.width;
        g += std::exp (-0.5 * d * d) * ((double) p.gain - 1.0);
    }

    // The clamp applies after the whole sum, so a cut and a boost can cancel before the limits
    // act.
    return std::min (std::max (g, 0.0), 2.0);
}

struct ShapeCase
{
    const char* name;
    std::vector<IRShapePoint> points;
};

void PrintTo (const ShapeCase& c, std::ostream* os) { *os << c.name; }

class IRShapeCurves : public ::testing::TestWithParam<ShapeCase> {};

TEST (IRShape, EmptyListIsExactlyOneEverywhere)
{
    for (float x : { -1.0f, 0.0f, 0.3f, 1.0f, 7.0f })
        EXPECT_EQ (evaluateIRShape (std::vector<IRShapePoint> {}, x), 1.0f);

    // The pointer-and-count form given a null pointer also returns exactly 1, whatever the count.
    EXPECT_EQ (evaluateIRShape (nullptr, 3, 0.5f), 1.0f);
}

TEST (IRShape, OneBoostPointPeaksAtItsCentre)
{
    const std::vector<IRShapePoint> points { { 0.5f, 2.0f, 0.1f } };
    EXPECT_EQ (evaluateIRShape (points, 0.5f), 2.0f);
    // exp (-12.5) is about 3.7e-6: x = 0 lies five widths away.
    EXPECT_NEAR (evaluateIRShape (points, 0.0f), 1.0f, 1e-5f);
}

TEST (IRShape, DamagedPointsAddNothingAndNaNPositionIsNeutral)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<IRShapePoint> points { { nan, 2.0f, 0.1f }, { 0.5f, 0.0f, 0.0f }, { 0.5f, nan, 0.1f },
                                             { 0.5f, 2.0f, std::numeric_limits<float>::infinity() } };
    // A NaN centre, a zero width, a NaN gain or an infinite width each leave the curve at exactly
    // 1, even at x = 0.5.
    EXPECT_EQ (evaluateIRShape (points, 0.5f), 1.0f);
    // A NaN query position gives 1, not NaN.
    EXPECT_EQ (evaluateIRShape (std::vector<IRShapePoint> { { 0.5f, 2.0f, 0.1f } }, nan), 1.0f);
}

TEST_P (IRShapeCurves, MatchesThePlainReference)
{
    const auto& points = GetParam().points;

    for (int i = 0; i <= 200; ++i)
    {
        // 201 positions from 0 to 1 in steps of 0.005, covering both ends.
        const float x = (float) i / 200.0f;
        // Up to 16 single-precision exp terms of magnitude <= 2 each: a few ulps of 2 per term.
        EXPECT_NEAR (evaluateIRShape (points, x), referenceShape (points, (double) x), 2e-6) << "x = " << x;
    }
}

INSTANTIATE_TEST_SUITE_P (IRShape, IRShapeCurves,
    ::testing::Values (
        ShapeCase { "Boost", { { 0.3f, 1.8f, 0.05f } } },
        ShapeCase { "Cut", { { 0.7f, 0.2f, 0.2f } } },
        // Overlapping boosts exceed 2 and overlapping cuts fall below 0: both clamp.
        ShapeCase { "ClampHigh", { { 0.5f, 2.0f, 0.3f }, { 0.55f, 2.0f, 0.3f } } },
        ShapeCase { "ClampLow", { { 0.5f, 0.0f, 0.3f }, { 0.55f, 0.0f, 0.3f } } },
        ShapeCase { "Sixteen", [] {
            std::vector<IRShapePoint> p;
            for (int k = 0; k < 16; ++k)
                p.push_back ({ (float) k / 15.0f, k % 2 == 0 ? 1.6f : 0.5f, 0.02f + 0.03f * (float) k });
            return p; }() }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

} // namespace ir_shape_test
