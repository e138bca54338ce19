/*
 * Tests the vector motion paths: raw points from evaluateMotionPath, the band-limited levels held
 * by VectorPathTables, applyVectorPath, and makeVectorMotionSettings. One VectorPathTables is
 * built before the first fixture test and shared through a static pointer by every TEST_F.
 * levelReference rebuilds a level by a naive DFT in double, so the table contents are checked to
 * float round-off. The remaining tests check that evaluate picks or blends levels by its rate
 * argument, wraps phase, clamps the shape index and does not allocate, and that a phase step
 * arises only in Free LFO mode.
 */
#include "core/VectorMotion.h"
#include "core/VectorPathTables.h"

#include "core/ParameterLayout.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace vector_path_tables_test
{

// Points per cycle in every table level; the tolerance comment below puts it at 2,048.
constexpr int cycle = VectorPathTables::cycleLength;
constexpr double pi = 3.14159265358979323846;

// Axis index 0 is x, 1 is y and any other value is z.
float axisOf (const VectorPathPoint& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

// Plain reference: a naive DFT in double of the raw path axis, the partial Fourier sum of
// harmonics 0..2^level, divided by max (1, its peak).
std::vector<double> levelReference (int shape, int axis, int level)
{
    std::vector<double> base (cycle), cosTable (cycle), sinTable (cycle);
    for (int i = 0; i < cycle; ++i)
    {
        base[(size_t) i] = axisOf (evaluateMotionPath ((double) i / cycle, shape), axis);
        cosTable[(size_t) i] = std::cos (2.0 * pi * i / cycle);
        sinTable[(size_t) i] = std::sin (2.0 * pi * i / cycle);
    }

    // Highest harmonic kept at this level: level 0 keeps harmonics 0 and 1, level 9 keeps up to
    // 512.
    const int c = 1 << level;
    std::vector<double> re ((size_t) c + 1), im ((size_t) c + 1);
    for (int n = 0; n <= c; ++n)
        for (int i = 0; i < cycle; ++i)
        {
            // n times i reduced modulo cycle reuses the one-cycle cosine and sine tables for any
            // harmonic.
            const int idx = (int) (((std::int64_t) n * i) % cycle);
            re[(size_t) n] += base[(size_t) i] * cosTable[(size_t) idx];
            // Minus sign from the forward transform's e^(-j...) kernel.
            im[(size_t) n] -= base[(size_t) i] * sinTable[(size_t) idx];
        }

    std::vector<double> out (cycle);
    double peak = 0.0;
    for (int i = 0; i < cycle; ++i)
    {
        // The mean term is taken once; each other harmonic is doubled because a real signal's
        // negative frequencies mirror the positive ones.
        double v = re[0] / cycle;
        for (int n = 1; n <= c; ++n)
        {
            const int idx = (int) (((std::int64_t) n * i) % cycle);
            v += 2.0 * (re[(size_t) n] * cosTable[(size_t) idx] - im[(size_t) n] * sinTable[(size_t) idx]) / cycle;
        }
        out[(size_t) i] = v;
        peak = std::max (peak, std::abs (v));
    }
    for (auto& v : out)
        v /= std::max (1.0, peak);
    return out;
}

class VectorPathTablesTest : public testing::Test
{
protected:
    // Created before the first test of the suite and released after the last, so all fixture tests
    // read one instance.
    static void SetUpTestSuite() { tables = std::make_unique<VectorPathTables>(); }
    static void TearDownTestSuite() { tables.reset(); }
    static std::unique_ptr<VectorPathTables> tables;
};

std::unique_ptr<VectorPathTables> VectorPathTablesTest::tables;

//==============================================================================
TEST (VectorMotionPath, RawPointsAtKnownPhases)
{
    struct Case { int shape; double t; VectorPathPoint expected; const char* why; };
    // Shape indices 99 and -1 are expected to give Orbit's point, so out-of-range shapes fall back
    // to shape 0 here.
    const Case cases[] = {
        { 0, 0.0, { 0.0f, 1.0f, 0.0f }, "Orbit starts at the top" },
        { 0, 0.25, { 1.0f, 0.0f, 0.0f }, "Orbit a quarter on" },
        { 99, 0.25, { 1.0f, 0.0f, 0.0f }, "unknown shape is Orbit" },
        { -1, 0.25, { 1.0f, 0.0f, 0.0f }, "negative shape is Orbit" },
        { 2, 0.5, { 1.0f, -1.0f, 1.0f }, "Diagonal at its far end" },
        { 2, 0.0, { -1.0f, 1.0f, -1.0f }, "Diagonal at its start" },
        { 3, 0.0, { -1.0f, -1.0f, -1.0f }, "Cube edges start at code 0" },
        { 3, 1.0 / 24.0, { 0.0f, -1.0f, -1.0f }, "halfway along the edge from code 0 to 1" },
        { 3, 4.5 / 12.0, { 0.0f, 1.0f, 1.0f }, "halfway along segment 4, code 6 to 7" },
        { 6, 0.99, { 1.0f, 1.0f - 4.0f * 0.26f, -1.0f }, "Staircase top step" },
        { 6, 0.01, { -1.0f, 1.0f - 4.0f * std::abs (0.26f - 0.5f), 1.0f }, "Staircase bottom step" },
        { 8, 0.0, { 0.0f, 0.0f, 1.0f }, "Sphere at its pole" },
        { 13, 0.0, { 1.0f, 0.0f, 0.0f }, "Torus knot: r = 1 at t = 0" },
        { 14, 0.0, { 0.0f, (float) ((std::exp (1.0) - 2.0) / 4.72), 0.0f }, "Butterfly at t = 0" },
        { 17, 0.0, { 1.0f, 0.0f, 0.0f }, "Petal spiral: h = 1 at t = 0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        const auto p = evaluateMotionPath (c.t, c.shape);
        // Double trigonometry stored as float; reference values computed in float.
        EXPECT_NEAR (p.x, c.expected.x, 1.0e-6f);
        EXPECT_NEAR (p.y, c.expected.y, 1.0e-6f);
        EXPECT_NEAR (p.z, c.expected.z, 1.0e-6f);
    }
}

TEST (VectorMotionPath, CornerJumpsStepThroughTheCodesInOrder)
{
    // Shape 7 holds one corner for each eighth of the cycle: bit 0 of the code sets x, bit 1 y and
    // bit 2 z, with -1 for a clear bit. Checking 0, 0.5 and 0.999 into each eighth shows the
    // corner is held exactly, with no blending.
    for (int code = 0; code < 8; ++code)
    {
        for (double within : { 0.0, 0.5, 0.999 })
        {
            const auto p = evaluateMotionPath ((code + within) / 8.0, 7);
            EXPECT_EQ (p.x, (code & 1) ? 1.0f : -1.0f) << code;
            EXPECT_EQ (p.y, (code & 2) ? 1.0f : -1.0f) << code;
            EXPECT_EQ (p.z, (code & 4) ? 1.0f : -1.0f) << code;
        }
    }
}

TEST (VectorMotionPath, NamesFollowTheShapeChoice)
{
    const auto names = makeVectorPathNames();
    // One name per shape index, in index order.
    ASSERT_EQ (names.size(), numVectorPaths);
    for (int i = 0; i < numVectorPaths; ++i)
        EXPECT_EQ (names[i], juce::String (vectorPathNames[(size_t) i])) << i;
}

//==============================================================================
TEST_F (VectorPathTablesTest, LevelsMatchATruncatedFourierSum)
{
    struct Case { int shape; int level; };
    // Levels range from 0 to 9 on smooth and hard-cornered shapes alike.
    const Case cases[] = { { 0, 0 }, { 3, 2 }, { 3, 8 }, { 7, 0 }, { 7, 5 }, { 7, 9 }, { 14, 4 }, { 17, 6 } };

    for (const auto& c : cases)
        for (int axis = 0; axis < 3; ++axis)
        {
            SCOPED_TRACE (testing::Message() << "shape " << c.shape << " level " << c.level << " axis " << axis);
            const auto ref = levelReference (c.shape, axis, c.level);
            double worst = 0.0;
            for (int i = 0; i < cycle; ++i)
                worst = std::max (worst, std::abs ((double) tables->getPoint (c.shape, c.level, i)[axis] - ref[(size_t) i]));
            // Float FFT of 2,048 points on values of magnitude ~1: round-off near 1e-6.
            EXPECT_LT (worst, 2.0e-5);
            // Each level holds one extra point at index cycle, equal to index 0 exactly.
            EXPECT_EQ (tables->getPoint (c.shape, c.level, cycle)[axis], tables->getPoint (c.shape, c.level, 0)[axis]);
        }
}

TEST_F (VectorPathTablesTest, CornerJumpsRingingIsScaledBackToPeakOne)
{
    // z is a square of one period per cycle, y of two, x of four (so x's first harmonic is the
    // 4th, and levels 0 and 1 of x hold only its zero mean). A sharply cut square wave rings above 1 (even its fundamental
    // alone has amplitude 4 / pi), so every level that holds a harmonic is divided by its peak.
    struct Case { int axis; int firstLevel; };
    // firstLevel is the first level whose harmonic range reaches that axis's fundamental: z's
    // first harmonic is 1 (level 0), y's is 2 (level 1), x's is 4 (level 2).
    for (const auto c : { Case { 2, 0 }, Case { 1, 1 }, Case { 0, 2 } })
    {
        for (int level = 0; level < VectorPathTables::numLevels; ++level)
        {
            float peak = 0.0f;
            for (int i = 0; i < cycle; ++i)
                peak = std::max (peak, std::abs (tables->getPoint (7, level, i)[c.axis]));
            // The scaling divides by the float peak itself: exact up to one rounding.
            EXPECT_NEAR (peak, level >= c.firstLevel ? 1.0f : 0.0f, 1.0e-6f) << "axis " << c.axis << " level " << level;
        }
    }
}

TEST_F (VectorPathTablesTest, EvaluationReadsTheChosenLevels)
{
    for (int shape : { 1, 7, 12 })
        for (int j : { 0, 300, 2047 })
        {
            const double phase = (double) j / cycle;
            const auto slow = tables->evaluate (phase, shape, 0.0);          // f = 512: level 8
            const auto fast = tables->evaluate (phase, shape, -1.0 / 12.0);  // f = 2: level 0
            for (int axis = 0; axis < 3; ++axis)
            {
                // Exact equality: at these two rates evaluate returns a single level's point with
                // no blending.
                EXPECT_EQ (axisOf (slow, axis), tables->getPoint (shape, 8, j)[axis]);
                EXPECT_EQ (axisOf (fast, axis), tables->getPoint (shape, 0, j)[axis]);
            }

            // f = 6: halfway between levels 1 and 2.
            const auto mid = tables->evaluate (phase, shape, 1.0 / 36.0);
            for (int axis = 0; axis < 3; ++axis)
            {
                const float a = tables->getPoint (shape, 1, j)[axis];
                const float b = tables->getPoint (shape, 2, j)[axis];
                // A 0.5 weight between levels 1 and 2 at the same index.
                EXPECT_NEAR (axisOf (mid, axis), a + (b - a) * 0.5f, 1.0e-6f);
            }
        }
}

TEST_F (VectorPathTablesTest, PhaseWrapsAndShapeClamps)
{
    for (int shape = 0; shape < numVectorPaths; ++shape)
        for (double rate : { 0.0, 1.0e-3, 0.05 })
        {
            // 0.25, 1.25 and -0.75 are the same phase modulo 1; exact equality means the wrap
            // happens before the table is read.
            const auto a = tables->evaluate (0.25, shape, rate);
            const auto b = tables->evaluate (1.25, shape, rate);
            const auto c = tables->evaluate (-0.75, shape, rate);
            EXPECT_EQ (a.x, b.x);
            EXPECT_EQ (a.y, b.y);
            EXPECT_EQ (a.z, b.z);
            EXPECT_EQ (a.x, c.x);
            EXPECT_EQ (a.y, c.y);
            EXPECT_EQ (a.z, c.z);
        }

    // Shape -5 must read like shape 0 and shape 40 like shape 17, the highest index this test
    // treats as last.
    const auto below = tables->evaluate (0.3, -5, 0.0);
    const auto first = tables->evaluate (0.3, 0, 0.0);
    const auto above = tables->evaluate (0.3, 40, 0.0);
    const auto last = tables->evaluate (0.3, 17, 0.0);
    EXPECT_EQ (below.x, first.x);
    EXPECT_EQ (below.y, first.y);
    EXPECT_EQ (above.x, last.x);
    EXPECT_EQ (above.z, last.z);
}

TEST_F (VectorPathTablesTest, OrbitAtTheCentreSweepsTheWholeSquare)
{
    const VectorPathPoint centre { 0.5f, 0.5f, 0.5f };
    float minX = 1.0f, maxX = 0.0f, minY = 1.0f, maxY = 0.0f;

    for (int i = 0; i < cycle; ++i)
    {
        // At centre 0.5 and depth 1, Orbit's unit circle should reach both faces on x and y while
        // its zero z leaves z at the centre.
        const auto p = applyVectorPath (centre, 1.0f, tables->evaluate ((double) i / cycle, 0, 0.0));
        minX = std::min (minX, p.x);
        maxX = std::max (maxX, p.x);
        minY = std::min (minY, p.y);
        maxY = std::max (maxY, p.y);
        EXPECT_EQ (p.z, 0.5f);
    }

    // The table's sine is the FFT's: round-off near 1e-6 at the extremes.
    EXPECT_NEAR (minX, 0.0f, 1.0e-5f);
    EXPECT_NEAR (maxX, 1.0f, 1.0e-5f);
    EXPECT_NEAR (minY, 0.0f, 1.0e-5f);
    EXPECT_NEAR (maxY, 1.0f, 1.0e-5f);

    // A centre on a face pins that axis whatever the depth.
    for (int i = 0; i < cycle; i += 37)
    {
        // Sphere (shape 8) with a centre on the x = 0 and z = 1 faces: those axes stay fixed, and
        // y may move at most 0.2 either side of 0.2, its distance to the nearer face.
        const auto p = applyVectorPath ({ 0.0f, 0.2f, 1.0f }, 1.0f, tables->evaluate ((double) i / cycle, 8, 0.0));
        EXPECT_EQ (p.x, 0.0f);
        EXPECT_EQ (p.z, 1.0f);
        EXPECT_GE (p.y, 0.0f);
        EXPECT_LE (p.y, 0.4f + 1.0e-6f);
    }
}

TEST_F (VectorPathTablesTest, EvaluationNeverAllocates)
{
    float sum = 0.0f;
    int allocations = 0;
    {
        // Counts every allocation and deallocation made while the counter is alive.
        kestrimon::test::ScopedAllocationCounter counter;
        for (int i = 0; i < 1000; ++i)
        {
            // Sweeps phases past 1, each shape index from 0 to 17 and rates rising to about 0.1,
            // so several levels and blends are exercised.
            const auto p = tables->evaluate (i * 0.013, i % 18, i * 1.0e-4);
            // Summing keeps every result in use and lets the test check that all of them are
            // finite.
            sum += p.x + p.y + p.z;
        }
        allocations = counter.allocations() + counter.deallocations();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_TRUE (std::isfinite (sum));
}

//==============================================================================
TEST (VectorMotionSettingsTest, PhaseStepOnlyInFreeLfo)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case { float shape; float mode; float rate; double sampleRate; int expectedShape; double expectedStep; const char* why; };
    const Case cases[] = {
        { 3.7f, 1.0f, 2.0f, 48000.0, 3, 2.0 / 384000.0, "Free LFO: rate over 8 x fs" },
        { 3.0f, 0.0f, 2.0f, 48000.0, 3, 0.0, "Manual" },
        { 3.0f, 2.0f, 2.0f, 48000.0, 3, 0.0, "Host Sync" },
        { 3.0f, 0.999f, 2.0f, 48000.0, 3, 0.0, "not exactly Free LFO" },
        { 17.9f, 1.0f, 0.5f, 0.0, 17, 0.0, "no sample rate yet: no step" },
        { nan, 1.0f, 1.0f, 44100.0, 0, 1.0 / 352800.0, "shape not a number reads 0" },
    };

    // The settings are built with no tables at all; only the shape, step and passed-through values
    // are checked.
    VectorPathTables* const noTables = nullptr;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        const auto s = makeVectorMotionSettings (noTables, c.shape, c.mode, c.rate, c.sampleRate, 0.1f, 0.2f, 0.3f, 0.4f);
        EXPECT_EQ (s.shape, c.expectedShape);
        EXPECT_DOUBLE_EQ (s.phaseStep, c.expectedStep);
        EXPECT_EQ (s.x, 0.1f);
        EXPECT_EQ (s.z, 0.3f);
        EXPECT_EQ (s.depth, 0.4f);
    }
}

} // namespace vector_path_tables_test
