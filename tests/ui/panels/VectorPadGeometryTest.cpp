/*
 * Tests the vector pad's pure geometry and motion helpers, with no window or processor. Cube
 * points are projected to the screen and solved back onto a plane of constant z, including the
 * edge-on case where solving must fail. A spring step must reach its target without crossing it.
 * The trail path's alpha ramp and time grid are checked, along with blending of the corner colours
 * and the depth order of the draw list. Expected values come from the inputs themselves, by
 * inverting the operation or recomputing depths.
 */
#include "ui/design/CornerColourBlend.h"
#include "ui/design/Palette.h"
#include "ui/motion/SpringStep.h"
#include "ui/panels/VectorPadGeometry.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace vectorpad;

// Yaw runs from -3.1 in steps of 0.35 (18 values) and pitch from -1.1 in steps of 0.275 (9 values;
// the 1.1001 bound keeps the last one despite float drift). With five points that is 810 cases, of
// which more than 400 must solve back to their own x and y within 1e-3.
TEST (VectorPadGeometry, ProjectThenDragRecoversTheShapeCentreOverTheViewGrid)
{
    const auto geometry = cubeGeometry (884.0f, 552.0f);
    const float points[][3] { { 0.5f, 0.5f, 0.5f }, { 0.1f, 0.9f, 0.2f }, { 0.8f, 0.3f, 0.95f }, { 0.0f, 1.0f, 0.0f }, { 0.65f, 0.05f, 0.7f } };
    int solved = 0;
    for (float yaw = -3.1f; yaw <= 3.15f; yaw += 0.35f)
        for (float pitch = -1.1f; pitch <= 1.1001f; pitch += 0.275f)
            for (const auto& p : points)
            {
                const auto screen = projectToScreen ({ p[0], p[1], p[2] }, yaw, pitch, geometry);
                float x = -1.0f, y = -1.0f;
                // A failed solve is skipped rather than checked, so x and y keep their -1 start
                // only in skipped cases.
                if (! solveShapePlane (screen, p[2], yaw, pitch, geometry, x, y))
                    continue; // the plane seen edge-on
                ++solved;
                EXPECT_NEAR (x, p[0], 1e-3f) << "yaw " << yaw << " pitch " << pitch;
                EXPECT_NEAR (y, p[1], 1e-3f) << "yaw " << yaw << " pitch " << pitch;
            }
    EXPECT_GT (solved, 400); // edge-on views are rare exceptions, not the rule
}

TEST (VectorPadGeometry, EdgeOnPlaneLeavesTheTargetAlone)
{
    // Turned a quarter round without pitch, the z planes are seen edge-on through the centre.
    const auto geometry = cubeGeometry (884.0f, 552.0f);
    const auto yaw = juce::MathConstants<float>::halfPi;
    const auto screen = projectToScreen ({ 0.5f, 0.5f, 0.5f }, yaw, 0.0f, geometry);
    // x and y start at arbitrary values so the check shows that a failed solve writes nothing.
    float x = 0.25f, y = 0.75f;
    EXPECT_FALSE (solveShapePlane (screen, 0.5f, yaw, 0.0f, geometry, x, y));
    EXPECT_EQ (x, 0.25f);
    EXPECT_EQ (y, 0.75f);
}

// The start value and velocity, the target, the frame time dt, and the time argument that
// springStep takes last.
struct SpringCase
{
    float value, velocity, target, dt, time;
};

class SpringSteps : public ::testing::TestWithParam<SpringCase> {};

TEST_P (SpringSteps, NeverOvershootsAndSettles)
{
    auto c = GetParam();
    // side is the start's sign relative to the target, so (value - target) * side stays
    // non-negative until value crosses the target. For example, going from 0 towards 1 gives side
    // = -1, and value 0.4 gives 0.6.
    const auto side = c.value < c.target ? -1.0f : 1.0f;
    // At the smallest dt, 0.001, the 2000 steps give 2 s to settle, to 1e-5 in value and 1e-4 in
    // velocity.
    for (int i = 0; i < 2000; ++i)
    {
        springStep (c.value, c.velocity, c.target, c.dt, c.time);
        ASSERT_GE ((c.value - c.target) * side, -1e-6f) << "step " << i;
    }
    EXPECT_NEAR (c.value, c.target, 1e-5f);
    EXPECT_NEAR (c.velocity, 0.0f, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P (Table, SpringSteps,
                          ::testing::Values (SpringCase { 0.0f, 0.0f, 1.0f, 1.0f / 144.0f, 0.045f },
                                             SpringCase { 1.0f, 0.0f, 0.0f, 0.05f, 0.045f },   // a long frame
                                             SpringCase { 0.0f, 0.0f, 1.0f, 0.5f, 0.045f },    // longer than the spring itself
                                             SpringCase { 2.04f, 0.0f, -1.0f, 1.0f / 60.0f, 0.16f },
                                             SpringCase { 0.3f, 0.0f, 0.9f, 0.001f, 0.16f }),
                          [] (const auto& test) { return "case" + std::to_string (test.index); });

// Alpha is 0 at age 0, 1 from 0.055 through 0.87, and 0 from 1.25 on; 0.03 lies strictly inside
// the fade-in ramp.
TEST (TrailPath, AlphaFadesInAndOutAtTheEnds)
{
    EXPECT_FLOAT_EQ (trailPathAlpha (0.0f), 0.0f);
    EXPECT_FLOAT_EQ (trailPathAlpha (0.055f), 1.0f);
    EXPECT_FLOAT_EQ (trailPathAlpha (0.87f), 1.0f);
    EXPECT_FLOAT_EQ (trailPathAlpha (1.25f), 0.0f);
    EXPECT_FLOAT_EQ (trailPathAlpha (2.0f), 0.0f);
    EXPECT_GT (trailPathAlpha (0.03f), 0.0f);
    EXPECT_LT (trailPathAlpha (0.03f), 1.0f);
}

TEST (TrailPath, SamplesSitOnAGridFixedInTime)
{
    // A history whose x is its own time: each sample's x tells the time it was taken at.
    constexpr double delta = 1.25 / 191.0;
    // Three clocks a few milliseconds apart check that sample positions stay on the same grid as
    // the clock moves.
    for (const auto clock : { 2.0, 2.0031, 2.0049 })
    {
        std::vector<Vec3> points;
        std::vector<double> times;
        // 1.2 s of history every 2.5 ms, about 481 entries, with x equal to each entry's time and
        // the last at the clock.
        for (double t = clock - 1.2; t <= clock + 1e-9; t += 0.0025)
        {
            points.push_back ({ (float) t, 0.5f, 0.5f });
            times.push_back (t);
        }
        TrailPath path;
        buildTrailPath (points, times, clock, path);
        ASSERT_GT (path.count, 150);
        ASSERT_LE (path.count, trailPathPoints);
        // q is the last grid index at or before the clock. Every point but the final one must sit
        // on a multiple of delta, within 1e-4, with an index no later than q.
        const auto q = std::floor (clock / delta);
        for (int k = 0; k + 1 < path.count; ++k)
        {
            const auto grid = std::round (path.points[(size_t) k].x / delta);
            EXPECT_NEAR (path.points[(size_t) k].x, grid * delta, 1e-4) << k;
            EXPECT_LE (grid, q);
        }
        // The newest entry closes the path, with its fade-in alpha.
        EXPECT_FLOAT_EQ (path.points[(size_t) path.count - 1].x, points.back().x);
        EXPECT_FLOAT_EQ (path.alphas[(size_t) path.count - 1], trailPathAlpha ((float) (clock - times.back())));
    }
}

TEST (TrailPath, EmptyOrMismatchedHistoryGivesNoPath)
{
    TrailPath path;
    // count is preset to 7 to show that an empty history resets it. One point with two times is
    // mismatched and also gives 0.
    path.count = 7;
    buildTrailPath ({}, {}, 1.0, path);
    EXPECT_EQ (path.count, 0);
    buildTrailPath ({ { 0.5f, 0.5f, 0.5f } }, { 0.1, 0.2 }, 1.0, path);
    EXPECT_EQ (path.count, 0);
}

// The parameter is a corner index from 0 to 7. A weight of 1 on that corner alone must give back
// its colour within 1 per channel, fully opaque.
class SingleCornerBlend : public ::testing::TestWithParam<int> {};

TEST_P (SingleCornerBlend, ReturnsThatColour)
{
    std::array<float, 8> w {};
    w[(size_t) GetParam()] = 1.0f;
    const auto c = design::blendCornerColours (design::cornerColours, w);
    const auto expected = design::cornerColours[(size_t) GetParam()];
    EXPECT_NEAR (c.getRed(), expected.getRed(), 1);
    EXPECT_NEAR (c.getGreen(), expected.getGreen(), 1);
    EXPECT_NEAR (c.getBlue(), expected.getBlue(), 1);
    EXPECT_EQ (c.getAlpha(), 255);
}

INSTANTIATE_TEST_SUITE_P (Corners, SingleCornerBlend, ::testing::Range (0, 8));

TEST (CornerColourBlend, SaturatedMixKeepsSaturationAndBrightness)
{
    // B (blue) and C (green) evenly: a plain mean would be a dull teal.
    std::array<float, 8> w {};
    w[1] = w[2] = 0.5f;
    const auto c = design::blendCornerColours (design::cornerColours, w);
    const auto meanSaturation = 0.5f * (design::cornerColours[1].getSaturation() + design::cornerColours[2].getSaturation());
    // Saturation must stay above 90% of the two corners' mean, less 0.1. Brightness must be within
    // 0.02 of their mean.
    EXPECT_GT (c.getSaturation(), 0.9f * std::min (meanSaturation, 1.0f) - 0.1f);
    EXPECT_NEAR (c.getBrightness(), 0.5f * (design::cornerColours[1].getBrightness() + design::cornerColours[2].getBrightness()), 0.02f);
}

// One fish, eight corners and eight badges make 17 ids. Each id's depth is recomputed, fish with
// fishShrink and corners at scale 1. The & 7 maps a badge id onto its corner, so each badge shares
// its corner's depth, and the list must never grow deeper along its order.
TEST (VectorPadDrawList, OneFishGivesSeventeenItemsFarthestFirst)
{
    const Vec3 fish[1] { { 0.5f, 0.5f, 0.5f } };
    std::vector<int> list;
    buildDrawList (fish, 1, initialYaw, initialPitch, list);
    ASSERT_EQ (list.size(), 17u);
    float lastDepth = 1e9f;
    for (const auto id : list)
    {
        const auto depth = id < firstCornerId ? projectPoint (fish[id], fishShrink, initialYaw, initialPitch).z
                                              : projectPoint (cornerPosition ((id - firstCornerId) & 7), 1.0f, initialYaw, initialPitch).z;
        EXPECT_LE (depth, lastDepth);
        lastDepth = depth;
    }
    // Equal depths keep the listed order: each corner comes before its badge.
    for (int c = 0; c < 8; ++c)
        EXPECT_LT (std::find (list.begin(), list.end(), firstCornerId + c) - list.begin(),
                   std::find (list.begin(), list.end(), firstBadgeId + c) - list.begin());
}
