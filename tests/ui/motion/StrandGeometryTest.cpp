/*
 * Checks the strand helix geometry against closed-form expectations. buildStrandPoints fills a
 * StrandPoints buffer holding two strands of strandSamples xyz triples. strandPointAt interpolates
 * that buffer, and placeRungs cuts it into one rung per value under a StrandView built from a
 * StrandCamera. Camera tests drive update with fixed 1/144 s steps and read its public fields.
 * View and rung tests instead set those fields directly before calling StrandView::of. The last
 * test checks strandFlowColour and how strandMasks splits the strand by its two value inputs.
 */
#include "ui/motion/StrandGeometry.h"

#include <gtest/gtest.h>
#include <cmath>

namespace strand_geometry_test
{
using namespace freeze;

constexpr float pi = juce::MathConstants<float>::pi;

// Builds into a fresh zeroed buffer with 60 as the fixed second argument; every expectation below
// puts the strand's axis at y 30 for that value.
StrandPoints helix (float W, const StrandValues& values, float twist = 0.0f, float phase = 0.0f)
{
    StrandPoints points {};
    buildStrandPoints (W, 60.0f, values, twist, phase, points);
    return points;
}

// The buffer holds all of strand 0's samples, then all of strand 1's, three floats (x, y, z) each.
// For example, strand 1 sample 0 starts at float strandSamples * 3.
const float* point (const StrandPoints& p, int strand, int k)
{
    return p.data() + (strand * strandSamples + k) * 3;
}

TEST (StrandWeights, AreGaussiansCentredOnEachRung)
{
    const auto& w = strandWeightTable();
    for (int j = 0; j < strandValueCount; ++j)
        for (int k = 0; k < strandSamples; ++k)
        {
            // d is the distance from sample k's t = k / 100 to rung j's centre (j + 0.5) / 13, in
            // rung widths. For k 50 and j 6, both are 0.5, so d is 0 and the weight is exp(0) = 1.
            const auto d = ((float) k / 100.0f - ((float) j + 0.5f) / 13.0f) * 13.0f;
            // The table is sample-major: each sample k owns 13 consecutive weights, one per rung.
            EXPECT_FLOAT_EQ (w[(size_t) (k * 13 + j)], std::exp (-1.7f * d * d));
        }
    // The same address on a second call shows the table is a single stored instance, not rebuilt
    // per call.
    EXPECT_EQ (&strandWeightTable(), &w); // built once
}

TEST (StrandHelix, WithEveryValueZeroIsAPlainDoubleHelixOfRadius25HalfATurnApart)
{
    for (const auto W : { 832.0f, 1068.0f, 300.0f })
    {
        StrandValues zero {};
        const auto p = helix (W, zero, 0.0f, 1.7f); // the phase moves nothing without values
        for (int k = 0; k < strandSamples; ++k)
        {
            // t runs from 0 at the first sample to 1 at sample 100.
            const auto t = (float) k / 100.0f;
            // The angle starts at 0.3 rad and gains 8.294 rad along the strand; twist adds to the
            // start, as the next test shows.
            const auto angle = 8.294f * t + 0.3f;
            for (int s = 0; s < 2; ++s)
            {
                const auto* q = point (p, s, k);
                // Adding s * pi puts strand 1 half a turn behind strand 0 at every sample.
                const auto z = 25.0f * std::cos (angle + (float) s * pi);
                // Offsets in x and y are scaled by 1 + z / 550, so nearer points (positive z)
                // spread out. For example, z 25 gives a factor of about 1.045.
                const auto perspective = z / 550.0f + 1.0f;
                EXPECT_NEAR (q[2], z, 1e-3f);
                EXPECT_NEAR (q[1], 25.0f * std::sin (angle + (float) s * pi) * perspective + 30.0f, 1e-3f);
                // x spreads t across the width, centred on W / 2, then scales by perspective and
                // skews by 0.13 z. The combined rounding needs the looser tolerance.
                EXPECT_NEAR (q[0], (t * W - W * 0.5f) * perspective + W * 0.5f + 0.13f * z, 2e-3f);
                // Radius 25 about the axis once the perspective is taken out.
                const auto dy = (q[1] - 30.0f) / perspective;
                // Dividing the y offset by the perspective undoes the scaling, leaving a circle of
                // radius 25 in the y–z plane.
                EXPECT_NEAR (std::sqrt (dy * dy + q[2] * q[2]), 25.0f, 1e-3f);
            }
            EXPECT_NEAR (point (p, 0, k)[2], -point (p, 1, k)[2], 1e-3f); // half a turn apart
        }
    }
}

TEST (StrandHelix, TwistTurnsBothStrandsAndValuesBendTheirRungs)
{
    StrandValues zero {};
    const auto straight = helix (832.0f, zero);
    const auto twisted = helix (832.0f, zero, 0.5f);
    // With twist 0.5, sample 0's angle becomes 0.3 + 0.5 = 0.8 rad.
    EXPECT_NEAR (twisted[2], 25.0f * std::cos (0.8f), 1e-3f); // sample 0 turns from 0.3 to 0.8 radians
    EXPECT_NEAR (straight[2], 25.0f * std::cos (0.3f), 1e-3f);

    // One rung's value bends the strand near that rung only.
    auto values = zero;
    values[6] = 1.0f;
    const auto bent = helix (832.0f, values, 0.0f, 0.3f);
    // Rung 6's centre is at t 6.5 / 13 = 0.5, which is sample 50.
    const auto nearRung = (int) std::round (100.0f * 6.5f / 13.0f);
    EXPECT_GT (std::abs (point (bent, 0, nearRung)[2] - point (straight, 0, nearRung)[2]), 0.01f);
    // At sample 0, d = -6.5, so the weight exp(-1.7 * 42.25) is negligible and the bend stays
    // under 1e-4.
    EXPECT_LT (std::abs (point (bent, 0, 0)[2] - point (straight, 0, 0)[2]), 1e-4f);

    // COLLAPSE and SINGULARITY together agitate the middle.
    values = zero;
    // Value indices 0 and 12 are the two the comment above names.
    values[0] = values[12] = 1.0f;
    const auto agitated = helix (832.0f, values, 0.0f, 0.9f);
    // Sample 50 is the strand's middle; y must move, not only z.
    EXPECT_GT (std::abs (point (agitated, 0, 50)[1] - point (straight, 0, 50)[1]), 0.05f);
}

TEST (StrandSpline, PassesThroughItsSamplesAndClampsAtTheEnds)
{
    StrandValues values {};
    values[3] = 0.7f;
    const auto p = helix (500.0f, values, 0.2f, 0.4f);
    for (int s = 0; s < 2; ++s)
        for (int n = 0; n < 100; ++n)
            for (int c = 0; c < 3; ++c)
            {
                // A fraction of 0 must return sample n exactly, and a fraction of 1 must return
                // sample n + 1. Each strand is addressed through its start offset s *
                // strandSamples.
                EXPECT_NEAR (strandPointAt (p, s * strandSamples, n, 0.0f, c), point (p, s, n)[c], 1e-3f);
                EXPECT_NEAR (strandPointAt (p, s * strandSamples, n, 1.0f, c), point (p, s, n + 1)[c], 1e-3f);
            }
    // Past the last sample the neighbours repeat it.
    EXPECT_NEAR (strandPointAt (p, 0, 100, 0.0f, 0), point (p, 0, 100)[0], 1e-3f);
}

TEST (StrandCamera, StartsCentredZoomsTowardsTheHoveredPointAndResetsForANewWidth)
{
    StrandCamera camera;
    // Resetting to width 832 centres the camera at 416, unzoomed and disengaged.
    camera.reset (832.0f);
    EXPECT_FLOAT_EQ (camera.centreX, 416.0f);
    EXPECT_FLOAT_EQ (camera.strength, 1.0f);
    EXPECT_FLOAT_EQ (camera.active, 0.0f);

    // 400 steps of 1/144 s is about 2.8 s hovering at the right edge (x 832) without dragging,
    // long enough for every value to settle.
    for (int i = 0; i < 400; ++i)
        camera.update (1.0f / 144.0f, 832.0f, { 832.0f, 120.0f }, true, false);
    // A hover with no drag settles the zoom strength at 1.7.
    EXPECT_NEAR (camera.strength, 1.7f, 1e-3f);
    // At the right end the zoom centre stops W / 3.4 short of it.
    EXPECT_NEAR (camera.centreX, 832.0f - 832.0f / 3.4f, 0.5f);
    // cursorX follows the pointer's x.
    EXPECT_NEAR (camera.cursorX, 832.0f, 0.5f);
    EXPECT_NEAR (camera.active, 1.0f, 1e-3f);

    // A width change resets it to the unzoomed centre.
    camera.update (1.0f / 144.0f, 700.0f, { 100.0f, 120.0f }, false, false);
    // Width 700 puts the reset centre at 350.
    EXPECT_NEAR (camera.centreX, 350.0f, 1e-3f);
    EXPECT_NEAR (camera.strength, 1.0f, 1e-3f);
}

TEST (StrandCamera, HoldsStillWhileARungIsDraggedAndLetsGoHalfASecondAfterTheHover)
{
    StrandCamera camera;
    camera.reset (832.0f);
    // 200 steps (about 1.4 s) of hovering at x 200 first pulls the centre towards that point.
    for (int i = 0; i < 200; ++i)
        camera.update (1.0f / 144.0f, 832.0f, { 200.0f, 120.0f }, true, false);
    const auto held = camera.centreX;
    // While the last argument (the drag flag) is true, moving the pointer from 700 to 601 must
    // leave the centre frozen and its velocity zero.
    for (int i = 0; i < 100; ++i)
        camera.update (1.0f / 144.0f, 832.0f, { 700.0f - (float) i, 120.0f }, true, true);
    EXPECT_FLOAT_EQ (camera.centreX, held);
    EXPECT_FLOAT_EQ (camera.centreVelocity, 0.0f);

    // Off the strand: still engaged for half a second, then the zoom relaxes to 1 at W / 2.
    for (int i = 0; i < 60; ++i)
        camera.update (1.0f / 144.0f, 832.0f, { 200.0f, 20.0f }, false, false);
    // 60 steps is about 0.42 s off the strand (y 20), inside the half-second hold, so the strength
    // has barely relaxed.
    EXPECT_GT (camera.strength, 1.6f);
    // 1000 more steps (about 6.9 s) give the springs time to settle fully.
    for (int i = 0; i < 1000; ++i)
        camera.update (1.0f / 144.0f, 832.0f, { 200.0f, 20.0f }, false, false);
    EXPECT_NEAR (camera.strength, 1.0f, 1e-3f);
    EXPECT_NEAR (camera.centreX, 416.0f, 0.05f);
    EXPECT_LT (camera.active, 0.01f);
}

TEST (StrandView, ZoomsAboutTheCentreLineAndTheLensBulgesAroundItsCentre)
{
    StrandCamera camera;
    camera.reset (832.0f);
    camera.strength = 2.0f;
    camera.centreX = 300.0f;
    // The view takes the camera, the lens centre (400, 126) and the width.
    auto view = StrandView::of (camera, { 400.0f, 126.0f }, 832.0f);
    // Zoom sends the camera centre x 300 to 16 + W / 2 = 432 and y 30 to the centre line at 126.
    // Offsets from there scale by the strength: (310, 40) is 10 right and 10 down, so it lands 20
    // right and 20 down at (452, 146).
    EXPECT_EQ (view.zoom ({ 300.0f, 30.0f }), juce::Point<float> (432.0f, 126.0f));
    EXPECT_EQ (view.zoom ({ 310.0f, 40.0f }), juce::Point<float> (452.0f, 146.0f));

    // No engagement, no bulge.
    EXPECT_EQ (view.lens ({ 430.0f, 140.0f }), juce::Point<float> (430.0f, 140.0f));
    // Engagement 1 turns the lens fully on; lensScale(0) is 1 + 0.24 at the lens centre.
    view.active = 1.0f;
    EXPECT_FLOAT_EQ (view.lensScale (0.0f), 1.24f);
    const auto lensed = view.lens ({ 410.0f, 126.0f });
    // A point 10 px right of the centre moves outward by 1 + 0.24 * exp(-d² / 22500), with d² =
    // 100.
    EXPECT_NEAR (lensed.x, 400.0f + 10.0f * (1.0f + 0.24f * std::exp (-100.0f / 22500.0f)), 1e-4f);
    EXPECT_FLOAT_EQ (lensed.y, 126.0f);
    EXPECT_FLOAT_EQ (view.lensX (410.0f), lensed.x); // the lens's centre lies on the centre line here
}

struct RungLayoutCase
{
    // The panel width includes 16 px of margin on each side of the strand.
    int panelWidth;
    // A negative centreX stands for W / 2; lensX and lensY give the lens centre.
    float strength, centreX, active, lensX, lensY;
};

class RungLayout : public ::testing::TestWithParam<RungLayoutCase> {};

TEST_P (RungLayout, RungsTileTheZoomedLensedStrandWithSubPixelShifts)
{
    const auto& c = GetParam();
    // For example, 864 gives W 832, matching the other tests.
    const auto W = (float) (c.panelWidth - 32);
    StrandCamera camera;
    camera.reset (W);
    camera.strength = c.strength;
    camera.centreX = c.centreX < 0.0f ? W * 0.5f : c.centreX;
    camera.active = c.active;
    const auto view = StrandView::of (camera, { c.lensX, c.lensY }, W);
    StrandValues values {};
    const auto points = helix (W, values);
    const auto rungs = placeRungs (view, points);

    // Edge i is the i-th of the evenly spaced boundaries i * W / 13, passed through zoom and then
    // the horizontal lens.
    const auto edge = [&] (int i) { return view.lensX (view.zoom ({ (float) i * W / 13.0f, 0.0f }).x); };
    for (int r = 0; r < strandValueCount; ++r)
    {
        const auto& p = rungs[(size_t) r];
        const auto xL = edge (r), xR = edge (r + 1);
        // Bounds start at the floor of the left edge, and the fraction goes into subPixel. For
        // example, xL 100.4 gives x 100 and subPixel 0.4.
        EXPECT_EQ (p.bounds.getX(), (int) std::floor (xL));
        EXPECT_NEAR ((float) p.bounds.getX() + p.subPixel, xL, 1e-3f);
        EXPECT_GE (p.subPixel, 0.0f);
        EXPECT_LT (p.subPixel, 1.0f);
        // The width rounds the edge span up, so adjacent rungs overlap rather than leave a gap.
        EXPECT_EQ (p.bounds.getWidth(), (int) std::ceil (xR - xL));
        // Vertical placement is fixed at y 68 with height 176, whatever the zoom or lens.
        EXPECT_EQ (p.bounds.getY(), 68);
        EXPECT_EQ (p.bounds.getHeight(), 176);

        // The span is strand 1's y minus strand 0's at the rung's middle, zoomed and lensed.
        const auto position = 100.0f * ((float) r + 0.5f) / 13.0f;
        const auto n = (int) std::floor (position);
        const auto f = position - (float) n;
        const auto y = [&] (int s) {
            return view.lens (view.zoom ({ strandPointAt (points, s * strandSamples, n, f, 0), strandPointAt (points, s * strandSamples, n, f, 1) })).y;
        };
        const auto span = y (1) - y (0);
        // A span is only reported when the strands are more than half a pixel apart.
        EXPECT_EQ (p.hasSpan, std::abs (span) > 0.5f);
        if (p.hasSpan)
        {
            EXPECT_NEAR (p.span, span, 1e-3f);
        }
    }
    // Unzoomed, the thirteen rungs cover the strand from x 16 to 16 + W.
    if (c.strength == 1.0f && c.active == 0.0f)
    {
        EXPECT_EQ (rungs[0].bounds.getX(), 16);
        // The last rung's left edge plus one rung width must end at 16 + W.
        EXPECT_NEAR ((float) rungs[12].bounds.getX() + rungs[12].subPixel + W / 13.0f, 16.0f + W, 1e-3f);
    }
}

// Width 1100 gives W 1068, and 1068 / 13 ≈ 82.15, so the rung edges fall between pixels.
INSTANTIATE_TEST_SUITE_P (Sizes, RungLayout,
                          ::testing::Values (RungLayoutCase { 864, 1.0f, -1.0f, 0.0f, 0.0f, 0.0f },   // the editor's panel
                                             RungLayoutCase { 1100, 1.0f, -1.0f, 0.0f, 0.0f, 0.0f },  // a wider one: fractional edges
                                             RungLayoutCase { 864, 1.7f, 600.0f, 1.0f, 500.0f, 140.0f }, // zoomed with the lens on
                                             RungLayoutCase { 600, 1.4f, 100.0f, 0.6f, 80.0f, 200.0f }));

TEST (StrandColours, FlowThroughTheCornerHuesAndTheMasksSplitTheStrand)
{
    // Saturated and bright everywhere.
    for (int i = 0; i <= 20; ++i)
    {
        // The colour is sampled at 21 evenly spaced positions from 0 to 1.
        const auto c = strandFlowColour ((float) i / 20.0f);
        EXPECT_NEAR (c.getSaturation(), 0.96f, 0.01f);
        EXPECT_NEAR (c.getBrightness(), 1.0f, 0.01f);
    }
    // A position below 0 clamps to the start colour.
    EXPECT_EQ (strandFlowColour (-1.0f), strandFlowColour (0.0f));

    // The second argument drives the black mask and the third the white one, as the next two
    // checks show; zero for both gives neither mask.
    const auto none = strandMasks (0.3f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ (none.white, 0.0f);
    EXPECT_EQ (none.black, 0.0f);
    EXPECT_FLOAT_EQ (strandMasks (0.3f, 0.0f, 1.0f, 0.0f).white, 1.0f); // SINGULARITY alone: all pearl
    EXPECT_FLOAT_EQ (strandMasks (0.3f, 1.0f, 0.0f, 0.0f).black, 1.0f); // COLLAPSE alone: all black
    // Both: black at the start, white at the end.
    EXPECT_NEAR (strandMasks (0.05f, 1.0f, 1.0f, 0.0f).black, 1.0f, 1e-4f);
    // With both inputs on, position 0.95 is fully white.
    EXPECT_NEAR (strandMasks (0.95f, 1.0f, 1.0f, 0.0f).white, 1.0f, 1e-4f);
}
} // namespace strand_geometry_test
