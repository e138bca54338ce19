#include "evolve/RenderStepHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

TEST (RenderStepHelpers, LogTableFirstUseFromManyThreadsGivesOneTable)
{
    // Defined first in this file so that, run alone or first, it races the very first use.
    std::vector<const float*> seen (8, nullptr);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back ([&seen, t] { seen[t] = getLogTable().data(); });
    for (auto& t : threads)
        t.join();

    for (auto* p : seen)
        EXPECT_EQ (p, getLogTable().data());
    EXPECT_EQ (getLogTable()[2048], 1.0f);
}

TEST (RenderStepHelpers, LogTableEndpointsAndShape)
{
    const auto& table = getLogTable();
    EXPECT_EQ (table[0], 0.0f);
    EXPECT_EQ (table[1024], 0.5f);
    EXPECT_EQ (table[2048], 1.0f);

    for (size_t i = 1; i < table.size(); ++i)
        ASSERT_GT (table[i], table[i - 1]) << "entry " << i;

    // The curve is point-symmetric about (0.5, 0.5) because the smoothstep is; the two halves
    // are computed by different branches, so this also checks the branch split. Tolerance:
    // two float roundings of values up to 1.
    for (size_t i = 0; i <= 1024; ++i)
        ASSERT_NEAR (table[i] + table[2048 - i], 1.0f, 2.0f * 1.2e-7f) << "entry " << i;

    // Spot values against the formula written out in double at a quarter and three quarters
    // (s = 0.15625 and 0.84375).
    EXPECT_FLOAT_EQ (table[512], (float) (0.5 * (1.0 - std::log10 (1.0 + 9.0 * (1.0 - 2.0 * 0.15625)))));
    EXPECT_FLOAT_EQ (table[1536], (float) (0.5 + 0.5 * std::log10 (1.0 + 9.0 * (2.0 * 0.84375 - 1.0))));
}

TEST (RenderStepHelpers, LoopCrossfadeGainEdges)
{
    struct Case { const char* what; double phase, length; float amount; bool fadeIn, fadeOut; float expected; };
    const Case cases[] = {
        { "no fades", 0.0, 1.0, 0.5f, false, false, 0.0f },
        { "no fades at the end", 1.0, 1.0, 0.5f, false, false, 0.0f },
        { "fade-in edge", 0.0, 1.0, 0.5f, true, false, 1.0f },
        { "fade-out edge", 1.0, 1.0, 0.5f, false, true, 1.0f },
        { "fade-in not at the end", 1.0, 1.0, 0.5f, true, false, 0.0f },
        { "inside the step", 0.5, 1.0, 0.2f, true, true, 0.0f },
        // amount 0: F = 1.5 ms, half-way through it the smoothstep is 0.5
        { "amount 0, middle of the minimum fade", 0.00075, 1.0, 0.0f, true, false, 0.5f },
        { "amount 0, end of the minimum fade", 0.0015, 1.0, 0.0f, true, false, 0.0f },
        { "amount below 0 acts as 0", 0.00075, 1.0, -3.0f, true, false, 0.5f },
        // amount 1: F = half the step
        { "amount 1, quarter of the step", 0.25, 2.0, 1.0f, true, false, 0.5f },
        { "amount 1, half of the step", 0.5, 2.0, 1.0f, true, false, 0.0f },
        { "amount above 1 acts as 1", 0.25, 2.0, 4.0f, true, false, 0.5f },
        { "amount 1, fade-out quarter", 0.75, 2.0, 1.0f, false, true, 0.5f },
        // amount 0.1 of a 2 s step: F = 0.2 s; at 0.05 s, u = 0.25, smoothstep = 0.15625
        { "amount 0.1, a quarter into the fade", 0.025, 2.0, 0.1f, true, false, 0.84375f },
        { "both edges take the larger", 0.9, 1.0, 0.4f, true, true, (float) (1.0 - (3.0 - 2.0 * 0.25) * 0.25 * 0.25) },
        // a step shorter than the minimum fade: F = 1.5 ms still, so no point is at full level
        { "very short step", 0.5, 0.001, 1.0f, true, true, (float) (1.0 - (3.0 - 2.0 * (0.0005 / 0.0015)) * std::pow (0.0005 / 0.0015, 2.0)) },
        { "zero-length step", 0.5, 0.0, 0.5f, true, false, 1.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (loopCrossfadeGain (c.phase, c.length, c.amount, c.fadeIn, c.fadeOut), c.expected, 1e-6) << c.what;
}

TEST (RenderStepHelpers, PartialRatioTableWithoutJitter)
{
    double table[17];

    struct Case { float stretch; double oddOffset; };
    const Case cases[] = { { 0.0f, 0.0 }, { 1.0f, 0.5 }, { 0.5f, 0.25 }, { -1.0f, -0.5 } };

    for (const auto& c : cases)
        for (std::uint64_t seed : { 0ull, 1ull, 0xFFFFFFFFFFFFFFFFull })
        {
            makePartialRatioTable (table, seed, c.stretch, 0.0f);
            EXPECT_EQ (table[0], 0.0);
            EXPECT_EQ (table[16], 1.0);
            for (int i = 1; i <= 15; ++i)
                EXPECT_EQ (table[i], (i + ((i & 1) ? c.oddOffset : 0.0)) / 16.0) << "stretch " << c.stretch << " entry " << i;
        }
}

TEST (RenderStepHelpers, PartialRatioTableJitterIsSeededAndBounded)
{
    double a[17], b[17], c[17];
    makePartialRatioTable (a, 12345, 0.3f, 1.0f);
    makePartialRatioTable (b, 12345, 0.3f, 1.0f);
    makePartialRatioTable (c, 12346, 0.3f, 1.0f);

    EXPECT_TRUE (std::equal (a, a + 17, b)) << "one seed, one table";
    EXPECT_FALSE (std::equal (a, a + 17, c)) << "neighbouring seeds differ";

    // Over many cycles the jitter stays within ±0.15 / 16 of the unjittered boundary, keeps
    // the boundaries in order, and spreads across its range with no bias.
    double minJitter = 1.0, maxJitter = -1.0, sum = 0.0;
    int count = 0;
    for (std::uint64_t seed = 0; seed < 2000; ++seed)
    {
        makePartialRatioTable (a, seed, 1.0f, 1.0f);
        ASSERT_EQ (a[0], 0.0);
        ASSERT_EQ (a[16], 1.0);
        for (int i = 1; i <= 15; ++i)
        {
            const double jitter = (a[i] * 16.0 - i - ((i & 1) ? 0.5 : 0.0)) / 0.15;
            ASSERT_LE (std::abs (jitter), 1.0 + 1e-9);
            ASSERT_GT (a[i], a[i - 1]);
            minJitter = std::min (minJitter, jitter);
            maxJitter = std::max (maxJitter, jitter);
            sum += jitter;
            ++count;
        }
    }
    EXPECT_LT (minJitter, -0.99);
    EXPECT_GT (maxJitter, 0.99);
    // 30,000 uniform draws on −1..1: standard error of the mean ≈ 0.0033; 0.02 is six of them.
    EXPECT_NEAR (sum / count, 0.0, 0.02);

    // The spread scales the jitter linearly.
    makePartialRatioTable (a, 777, 0.0f, 1.0f);
    makePartialRatioTable (b, 777, 0.0f, 0.5f);
    for (int i = 1; i <= 15; ++i)
        EXPECT_NEAR (b[i] - i / 16.0, 0.5 * (a[i] - i / 16.0), 1e-15);
}
