#include "evolve/GrainTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace grain_tables_test
{

// Every line of the sinc bank is a unit-gain interpolator: its taps sum to 1 within float
// rounding (64 float additions: a few ulps of 1).
TEST (GrainTables, EverySincLineSumsToOne)
{
    const auto& table = getSincTable();
    double worst = 0.0;
    for (int row = 0; row < SincTable::rows; ++row)
        for (int phase = 0; phase < SincTable::phases; ++phase)
        {
            double sum = 0.0;
            for (int k = 0; k < SincTable::taps; ++k)
                sum += table.data[row][phase][k];
            worst = std::max (worst, std::abs (sum - 1.0));
        }
    EXPECT_LT (worst, 1e-5);
}

// Phase 0 of a row that passes the whole band (rate ≤ 1 gives cutoff 0.84, not 1) peaks at
// the read position; phase 256 is the same line moved by one whole sample.
TEST (GrainTables, SincPhaseLinesAreCentredAndWholeSampleShifted)
{
    const auto& table = getSincTable();
    for (int row : { 0, 5, 16 })
    {
        const float* p0 = table.line (row, 0);
        int peak = 0;
        for (int k = 1; k < SincTable::taps; ++k)
            if (p0[k] > p0[peak])
                peak = k;
        EXPECT_EQ (peak, 31) << "row " << row;

        const float* p256 = table.line (row, 256);
        for (int k = 1; k < SincTable::taps; ++k)
            EXPECT_NEAR (p256[k], p0[k - 1], 1e-6f) << "row " << row << " tap " << k;
    }
}

TEST (GrainTables, LanczosPhaseZeroIsTheUnitImpulseAtTapThree)
{
    const auto& table = getLanczosTable();
    // sin (πk) of a whole k is not exactly 0 in floating point: the other taps are ~1e-17.
    for (int m = 0; m < LanczosTable::taps; ++m)
        EXPECT_NEAR (table.data[0][m], m == 3 ? 1.0f : 0.0f, 1e-7f) << "tap " << m;

    for (int p : { 1, 256, 511, 512 })
    {
        float sum = 0.0f;
        for (int m = 0; m < LanczosTable::taps; ++m)
            sum += table.data[p][m];
        EXPECT_NEAR (sum, 1.0f, 1e-6f) << "phase " << p;
    }
    // Phase 512 is a whole sample on: the impulse has moved to tap 4.
    EXPECT_NEAR (table.data[512][4], 1.0f, 1e-6f);
}

TEST (GrainTables, SineTablesCoverOneCycleWithBothEnds)
{
    const auto& a = getSineTable4096();
    const auto& b = getSineTable8192();
    EXPECT_EQ (a[0], 0.0f);
    EXPECT_NEAR (a[1024], 1.0f, 1e-7f);
    EXPECT_NEAR (a[4096], 0.0f, 1e-6f);
    EXPECT_NEAR (b[2048], 1.0f, 1e-7f);
    EXPECT_NEAR (b[6144], -1.0f, 1e-7f);
}

struct RateCase { double rate; int row; float fraction; };

class SincRows : public ::testing::TestWithParam<RateCase> {};

TEST_P (SincRows, RateSelectsRowAndFraction)
{
    const auto c = GetParam();
    const auto position = sincRowFor (c.rate);
    EXPECT_EQ (position.row, c.row);
    EXPECT_FLOAT_EQ (position.fraction, c.fraction);
}

INSTANTIATE_TEST_SUITE_P (GrainTables, SincRows, ::testing::Values (
    RateCase { 0.5, 0, 0.0f }, RateCase { 0.25, 0, 0.0f },       // below the bank clamps
    RateCase { 1.0, 5, 1.0f / 3.0f }, RateCase { 1.25, 8, 0.0f },
    RateCase { 2.0, 15, 1.0f }, RateCase { 3.0, 15, 1.0f }));     // rate 2 is row 16's line

// fastCos within 1e-6 of the library on its range, and the library itself outside it.
TEST (GrainTables, FastCosMatchesTheLibrary)
{
    for (double x = 0.0; x <= 3.14159265358979; x += 0.001)
        ASSERT_NEAR (fastCos (x), std::cos (x), 1e-6) << x;
    for (double x : { -0.5, 3.2, 10.0 })
        EXPECT_EQ (fastCos (x), (float) std::cos (x)) << x;
}

// The table covers −12..0 inclusive (relative error of the fourth-order step: below 1e-7 at
// |c| ≤ ln 2 ÷ 512); anything else, NaN included, goes to expf unchanged.
TEST (GrainTables, FastExpTableRangeAndFallBacks)
{
    for (float x = -12.0f; x <= 0.0f; x += 0.0137f)
        ASSERT_NEAR (fastExp (x) / std::exp (x), 1.0f, 3e-7f) << x;
    EXPECT_EQ (fastExp (0.0f), 1.0f);
    EXPECT_NEAR (fastExp (-12.0f) / std::exp (-12.0f), 1.0f, 3e-7f);
    for (float x : { -12.5f, 0.1f, -40.0f, 3.0f })
        EXPECT_EQ (fastExp (x), std::exp (x)) << x;
    EXPECT_TRUE (std::isnan (fastExp (std::nanf (""))));
}

// The loop normalisation: a loop that barely decays needs no gain, a fast decay needs more.
TEST (GrainTables, LoopEnergyGainTendsToOneForLongDecays)
{
    const int lp = 4800 - 720, f = 720;
    const double rate = 48000.0;
    float previous = loopEnergyGain (lp, f, rate, 0.2f);
    EXPECT_GT (previous, 1.5f);
    for (float t : { 1.0f, 10.0f, 100.0f, 1.0e4f })
    {
        const float g = loopEnergyGain (lp, f, rate, t);
        EXPECT_LT (g, previous) << t;
        EXPECT_GE (g, 0.999f) << t;
        previous = g;
    }
    EXPECT_NEAR (loopEnergyGain (lp, f, rate, 1.0e6f), 1.0f, 1e-3f);
}

} // namespace grain_tables_test
