/*
 * Tests the shape and timing helpers. continuousRoundedRect is checked for its outline, corner
 * radius and clamped exponent, and advanceFixedStep for its fixed 144 Hz clock. stepMotion is
 * checked for its exponential easing of the hover, press and toggle amounts, and itemMotion for
 * its per-key store, capped time step and pruning of idle rows. Outlines are checked by flattening
 * each path to its start and line-to points with pointsOf.
 */
#include "ui/design/ShapeHelpers.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace design;

namespace
{
// Keeps only sub-path starts and straight segments, so point indices in the tests count line
// vertices and skip every other element type.
std::vector<juce::Point<float>> pointsOf (const juce::Path& p)
{
    std::vector<juce::Point<float>> points;
    for (juce::Path::Iterator it (p); it.next();)
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            points.push_back ({ it.x1, it.y1 });
    return points;
}
} // namespace

struct RadiusCase
{
    float w, h, radius;
};

class RoundedRectRadius : public ::testing::TestWithParam<RadiusCase> {};

TEST_P (RoundedRectRadius, IsHalfTheShorterSideAtMost24)
{
    const auto c = GetParam();
    // The radius is half the shorter side, capped at 24. So 20×10 gives 5, 30×40 gives 15, and
    // 300×200 and 48×48 both give 24.
    const auto points = pointsOf (continuousRoundedRect ({ 10.0f, 20.0f, c.w, c.h }, 5.0f));
    ASSERT_EQ (points.size(), 68u);
    // The outline starts on the top edge where the top-right corner begins.
    EXPECT_NEAR (10.0f + c.w - points[0].x, c.radius, 1e-4f);
    EXPECT_NEAR (points[0].y, 20.0f, 1e-4f);
    // Corner i ends 16 points later on the right edge, radius below the top.
    EXPECT_NEAR (points[16].x, 10.0f + c.w, 1e-4f);
    EXPECT_NEAR (points[16].y - 20.0f, c.radius, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P (Sizes, RoundedRectRadius,
                          ::testing::Values (RadiusCase { 20, 10, 5 }, RadiusCase { 300, 200, 24 }, RadiusCase { 48, 48, 24 },
                                             RadiusCase { 30, 40, 15 }));

TEST (RoundedRect, ExponentIsClampedToTwoAndThreeAndAHalf)
{
    const juce::Rectangle<float> r { 0, 0, 100, 60 };
    const auto shape = [&] (float e) { return continuousRoundedRect (r, e).toString(); };
    // An exponent below 2 draws the same path as 2, and one above 3.5 the same as 3.5. 3 differs
    // from 3.5, so values inside the range are used as given.
    EXPECT_EQ (shape (1.0f), shape (2.0f));
    EXPECT_EQ (shape (5.0f), shape (3.5f));
    EXPECT_NE (shape (3.0f), shape (3.5f));

    // Exponent 2: the corner's middle point lies on the circle of radius 24.
    const auto points = pointsOf (continuousRoundedRect (r, 2.0f));
    // For 100×60 the radius is min(30, 24) = 24, so the top-right corner's circle is centred at
    // (76, 24).
    const juce::Point<float> centre { 100.0f - 24.0f, 24.0f };
    EXPECT_NEAR (points[8].getDistanceFrom (centre), 24.0f, 1e-3f);
    // Exponent 3.5 pushes it out towards the corner: |c|^(2/3.5) per axis at 45°.
    const auto squarer = pointsOf (continuousRoundedRect (r, 3.5f));
    // At 45° a superellipse point lies (1/2)^(1/e) along each axis. For e = 3.5 that is about
    // 0.82, so the offset is about 19.7 px, against about 17 px on the circle.
    const auto k = std::pow (std::sqrt (0.5f), 2.0f / 3.5f);
    EXPECT_NEAR (squarer[8].x - centre.x, 24.0f * k, 1e-3f);
}

TEST (FixedStepClock, AdvancesByWholeStepsAt144PerSecond)
{
    // A negative clock means unset: the first call snaps it to the current time and counts as a
    // step.
    double clock = -1.0;
    const auto start = 1000.0;
    EXPECT_TRUE (advanceFixedStep (start, clock, 144.0)); // reset: the first call is a step
    EXPECT_EQ (clock, start);

    // 0.01 s holds one whole step of 1/144 s (about 0.0069 s), so the clock advances by that step
    // and not to the current time.
    EXPECT_TRUE (advanceFixedStep (start + 0.01, clock, 144.0));
    EXPECT_EQ (clock, start + 1.0 / 144.0);

    // The next step is due at about 0.0139 s, so 0.011 s reports no step and leaves the clock as
    // it was.
    EXPECT_FALSE (advanceFixedStep (start + 0.011, clock, 144.0));
    EXPECT_EQ (clock, start + 1.0 / 144.0);

    // From about 0.0069 s to 0.05 s there are 6.2 steps, so 6 whole steps are taken and the
    // remainder carries over.
    EXPECT_TRUE (advanceFixedStep (start + 0.05, clock, 144.0)); // late: several steps at once
    EXPECT_EQ (clock, start + 1.0 / 144.0 + 6.0 / 144.0);

    // A time before the clock resets it to that time instead of stepping.
    EXPECT_TRUE (advanceFixedStep (start - 1.0, clock, 144.0)); // time went backwards: reset
    EXPECT_EQ (clock, start - 1.0);
}

struct EaseCase
{
    const char* name;
    bool hovered, pressed, toggled;
    MotionValues from;
    float tau;
    float MotionValues::*amount;
};

class MotionEasing : public ::testing::TestWithParam<EaseCase> {};

TEST_P (MotionEasing, FollowsItsTimeConstant)
{
    const auto c = GetParam();
    auto m = c.from;
    const auto dt = 1.0f / 144.0f;
    stepMotion (m, dt, c.hovered, c.pressed, c.toggled);
    // The start values are 0 or 1, and each case's flags drive the amount to the opposite end, so
    // the target is derived from the start.
    const auto target = (c.from.*c.amount) < 0.5f ? 1.0f : 0.0f;
    // Exponential approach over one 1/144 s frame. For hover rise with tau 0.065 this gives 1 −
    // e^(−0.107), about 0.101.
    const auto expected = target + ((c.from.*c.amount) - target) * std::exp (-dt / c.tau);
    EXPECT_NEAR (m.*c.amount, expected, 1e-6f) << c.name;
}

INSTANTIATE_TEST_SUITE_P (
    Amounts, MotionEasing,
    ::testing::Values (EaseCase { "hover rise", true, false, false, { 0, 0, 0 }, 0.065f, &MotionValues::hover },
                       EaseCase { "hover fall", false, false, false, { 1, 0, 0 }, 0.105f, &MotionValues::hover },
                       EaseCase { "press rise", false, true, false, { 0, 0, 0 }, 0.025f, &MotionValues::press },
                       EaseCase { "press fall", false, false, false, { 0, 1, 0 }, 0.095f, &MotionValues::press },
                       EaseCase { "toggle rise", false, false, true, { 0, 0, 0 }, 0.075f, &MotionValues::toggle },
                       EaseCase { "toggle fall", false, false, false, { 0, 0, 1 }, 0.075f, &MotionValues::toggle }),
    [] (const auto& caseInfo) { return juce::String (caseInfo.param.name).replaceCharacter (' ', '_').toStdString(); });

TEST (MotionEasing, SnapsWithinAThousandth)
{
    // A value within 0.001 of its target snaps to exactly the target, even when dt is tiny.
    MotionValues m { 0.9995f, 0.0f, 0.0f };
    stepMotion (m, 1e-6f, true, false, false);
    EXPECT_EQ (m.hover, 1.0f);
}

TEST (ItemMotion, FirstUpdateStepsOneFrameAndIdleRowsArePrunedPastTheLimit)
{
    ItemMotionStore store;
    // With no earlier entry for the key, the first update steps one 1/144 s frame.
    const auto first = itemMotion (store, "Row:1", true, 10.0, false);
    EXPECT_NEAR (first.hover, 1.0f - std::exp (-(1.0f / 144.0f) / 0.065f), 1e-6f);
    EXPECT_EQ (first.press, 0.0f);

    // 0.5 s after the last update dt is capped at 0.05 s, so press reaches 1 − e^(−2), about
    // 0.865, instead of nearly 1.
    const auto later = itemMotion (store, "Row:1", true, 10.5, true); // dt capped at 0.05 s
    EXPECT_NEAR (later.press, 1.0f - std::exp (-0.05f / 0.025f), 1e-6f);

    for (int i = 0; i < 512; ++i)
        itemMotion (store, "Old:" + juce::String (i), false, 10.0, false);
    ASSERT_EQ (store.entries.size(), 513u);
    // At 12.2 s the 512 rows last touched at 10.0 s have been idle for 2.2 s and are removed.
    // "Row:1", touched at 10.5 s, is kept along with the new row.
    itemMotion (store, "New:1", false, 12.2, false); // 514 rows: the ones idle for over 2 s go
    EXPECT_EQ (store.entries.size(), 2u);
    EXPECT_EQ (store.entries.count ("Row:1"), 1u);
}
