#include "engine/StretchResamplerTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace stretch_resampler_tables_test
{

namespace
{
    constexpr double pi = 3.141592653589793;
    constexpr double floatEps = 5.9604644775390625e-8;   // one float rounding, relative

    /** Row i of table b from its definition, in double: Kaiser window (beta 12) over the tap
        span times a sinc cutting off at 0.82 f, scaled to sum to 1. */
    std::vector<double> referenceRow (int b, int i)
    {
        const double f = std::pow (2.0, b / 8.0 - 4.0);
        const double fc = 0.82 * f;
        const int taps = StretchResamplerTables::tapsFor (b);
        std::vector<double> row ((size_t) taps);
        double sum = 0.0;

        for (int j = 0; j < taps; ++j)
        {
            const double t = (j - taps / 2 + 1) - i / 256.0;
            const double s = t == 0.0 ? fc : std::sin (pi * t * fc) / (pi * t);
            const double v = t / (taps * 0.5);
            const double w = std::cyl_bessel_i (0.0, 12.0 * std::sqrt (std::max (0.0, 1.0 - v * v)))
                           / std::cyl_bessel_i (0.0, 12.0);
            row[(size_t) j] = s * w;
            sum += row[(size_t) j];
        }

        for (auto& x : row)
            x /= sum;

        return row;
    }
}

TEST (StretchResamplerTables, TapCountsFollowTheRatio)
{
    const int expectedTaps[StretchResamplerTables::numTables] = {
        2048, 1880, 1728, 1584, 1456, 1328, 1224, 1120, 1024, 944, 864,
        792, 728, 664, 616, 560, 512, 472, 432, 400, 368, 336,
        312, 280, 256, 240, 216, 200, 184, 168, 160, 144, 128,
    };

    const auto& tables = getStretchResamplerTables();
    ASSERT_EQ (tables.size(), 33);
    long total = 0;

    for (int b = 0; b < StretchResamplerTables::numTables; ++b)
    {
        EXPECT_EQ (StretchResamplerTables::tapsFor (b), expectedTaps[b]) << b;
        EXPECT_EQ (tables[b].taps, expectedTaps[b]) << b;
        EXPECT_EQ (tables[b].coefficients.size(), 257u * (size_t) expectedTaps[b]) << b;
        total += tables[b].taps;
    }

    EXPECT_EQ (total, 23368);
    EXPECT_DOUBLE_EQ (StretchResamplerTables::ratioFor (0), 1.0 / 16.0);
    EXPECT_DOUBLE_EQ (StretchResamplerTables::ratioFor (32), 1.0);
}

TEST (StretchResamplerTables, TapsMatchTheirDefinition)
{
    const auto& tables = getStretchResamplerTables();

    for (int b : { 0, 10, 32 })
        for (int i : { 0, 1, 100, 128, 255, 256 })
        {
            const auto reference = referenceRow (b, i);
            const float* row = tables[b].row (i);

            for (int j = 0; j < tables[b].taps; ++j)
            {
                // The raw value and the normalised one are each rounded to float, and the
                // divisor is the float of the row sum: about three float steps.
                const double tolerance = 4.0 * floatEps * std::abs (reference[(size_t) j]) + 1e-30;
                ASSERT_NEAR (row[j], reference[(size_t) j], tolerance) << "table " << b << " row " << i << " tap " << j;
            }
        }
}

TEST (StretchResamplerTables, EveryRowSumsToOne)
{
    const auto& tables = getStretchResamplerTables();

    for (int b = 0; b < StretchResamplerTables::numTables; ++b)
        for (int i = 0; i < StretchResamplerTables::numPhaseRows; ++i)
        {
            const float* row = tables[b].row (i);
            double sum = 0.0, absSum = 0.0;

            for (int j = 0; j < tables[b].taps; ++j)
            {
                sum += row[j];
                absSum += std::abs ((double) row[j]);
            }

            // Each tap is off by its two roundings; the float divisor scales the whole row by
            // at most one more rounding.
            ASSERT_NEAR (sum, 1.0, 2.0 * floatEps * absSum + floatEps) << "table " << b << " row " << i;
        }
}

TEST (StretchResamplerTables, UnityRowPeaksAtItsCentreAndTheLastRowIsTheFirstShifted)
{
    const auto& tables = getStretchResamplerTables();
    const auto& unity = tables[32];
    const float* row0 = unity.row (0);
    const auto peak = std::max_element (row0, row0 + unity.taps);

    EXPECT_EQ (peak - row0, 63);
    for (int j = 0; j < unity.taps; ++j)
        EXPECT_TRUE (j == 63 || row0[j] < *peak) << j;

    for (int b : { 0, 10, 32 })
    {
        const auto& table = tables[b];
        const float* first = table.row (0);
        const float* last = table.row (256);
        // The two rows see the same distances, summed in another order: one or two float
        // steps of the row's largest value.
        const double tolerance = 4.0 * floatEps * *std::max_element (first, first + table.taps);

        EXPECT_NEAR (last[0], first[table.taps - 1], tolerance) << b;
        for (int j = 1; j < table.taps; ++j)
            ASSERT_NEAR (last[j], first[j - 1], tolerance) << "table " << b << " tap " << j;
    }
}

TEST (StretchResamplerTables, ConcurrentFirstUseBuildsOneSet)
{
    // Run in a fresh process, so that this really is the first use of the tables there.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    EXPECT_EXIT (
        {
            constexpr int numThreads = 6;
            std::vector<const StretchResamplerTables*> seen (numThreads, nullptr);
            std::atomic<int> ready { 0 };
            std::vector<std::thread> threads;

            const bool builtBefore = StretchResamplerTables::getNumSetsBuilt() != 0;

            for (int t = 0; t < numThreads; ++t)
                threads.emplace_back ([&, t]
                {
                    ++ready;
                    while (ready < numThreads)
                        std::this_thread::yield();
                    seen[(size_t) t] = &getStretchResamplerTables();
                });

            for (auto& t : threads)
                t.join();

            const bool oneSet = std::all_of (seen.begin(), seen.end(), [&] (auto* p) { return p == seen[0]; });
            std::exit (! builtBefore && oneSet && StretchResamplerTables::getNumSetsBuilt() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");

    // And in this process: every call returns the same set.
    EXPECT_EQ (&getStretchResamplerTables(), &getStretchResamplerTables());
    EXPECT_EQ (StretchResamplerTables::getNumSetsBuilt(), 1);
}

} // namespace stretch_resampler_tables_test
