/*
 * Tests the band-limited LFO tables and the LFOShape that owns them. The level choice turns a rate
 * into a pair of levels and a weight, and reading blends those two levels at a phase. Built levels
 * are checked against plain double references written out here: a tapered Fourier sum for types
 * 0..2 and a triangular smoothing for the square, custom and unknown types. The custom-curve and
 * table rules of LFOShape are checked next. The last group follows a set's hand-over from builder
 * to audio side (published, taken with a crossfade, retired, freed), with no allocation on the
 * read path and a three-thread stress run.
 */
#include "core/BandLimitedLevels.h"
#include "core/LFOShape.h"

#include "support/AllocationCounter.h"
#include "support/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace
{
    // Samples per level; the comments below put it at 2,048, and each level also keeps a guard
    // point at index cycle equal to index 0, so a read at the last sample can interpolate without
    // wrapping.
    constexpr int cycle = LfoBandLimitedSet::cycleLength;
    constexpr double pi = 3.14159265358979323846;

    // Built-in waves sampled over [0, 1): 0 sine, 1 triangle from -1 at b = 0 up to 1 at b = 0.5,
    // 2 saw rising from -1, and any other type a square, +1 on the first half and -1 on the
    // second. Example for type 1 at b = 0.25: 1 - 4 * 0.25 = 0.
    std::vector<double> computedWave (int type)
    {
        std::vector<double> base (cycle);
        for (int i = 0; i < cycle; ++i)
        {
            const double b = (double) i / cycle;
            switch (type)
            {
                case 0:  base[(size_t) i] = std::sin (2.0 * pi * b); break;
                case 1:  base[(size_t) i] = 1.0 - 4.0 * std::abs (b - 0.5); break;
                case 2:  base[(size_t) i] = 2.0 * b - 1.0; break;
                default: base[(size_t) i] = b < 0.5 ? 1.0 : -1.0; break;
            }
        }
        return base;
    }

    // Plain reference for types 0..2: a naive DFT in double, the tapered partial Fourier sum
    // up to c = 2^k harmonics, normalised to peak 1.
    std::vector<double> transformLevelReference (const std::vector<double>& base, int k)
    {
        // Tables of one period, so that the angle of any product n * i can be looked up by its
        // remainder modulo cycle.
        std::vector<double> cosTable (cycle), sinTable (cycle);
        for (int i = 0; i < cycle; ++i)
        {
            cosTable[(size_t) i] = std::cos (2.0 * pi * i / cycle);
            sinTable[(size_t) i] = std::sin (2.0 * pi * i / cycle);
        }

        // Level k keeps 2^k harmonics: level 0 only the fundamental, level 9 512 of them.
        const int c = 1 << k;
        std::vector<double> re ((size_t) c + 1), im ((size_t) c + 1);
        // Bins 0..c of a direct DFT: re sums base times cosine and im subtracts base times sine;
        // the product n * i is reduced in long long so it cannot overflow int.
        for (int n = 0; n <= c; ++n)
            for (int i = 0; i < cycle; ++i)
            {
                const int idx = (int) (((long long) n * i) % cycle);
                re[(size_t) n] += base[(size_t) i] * cosTable[(size_t) idx];
                im[(size_t) n] -= base[(size_t) i] * sinTable[(size_t) idx];
            }

        std::vector<double> level (cycle);
        double peak = 0.0;
        for (int i = 0; i < cycle; ++i)
        {
            // DC term, then each harmonic counted twice for its positive and negative frequency.
            // The taper g falls linearly with n; for c = 4 it is 0.8, 0.6, 0.4, 0.2.
            double v = re[0] / cycle;
            for (int n = 1; n <= c; ++n)
            {
                const double g = 1.0 - (double) n / (c + 1);
                const int idx = (int) (((long long) n * i) % cycle);
                v += 2.0 * g * (re[(size_t) n] * cosTable[(size_t) idx] - im[(size_t) n] * sinTable[(size_t) idx]) / cycle;
            }
            level[(size_t) i] = v;
            peak = std::max (peak, std::abs (v));
        }
        // Scaled to peak 1; the 1e-6 floor keeps an all-zero wave from dividing by zero.
        for (auto& v : level)
            v /= std::max (1.0e-6, peak);
        return level;
    }

    // Plain reference for types 3 and 4: the two running means written out as their triangular
    // kernel, (w - |d|) / w^2 for d = -(w-1) .. w-1, summed directly in double.
    std::vector<double> smoothingLevelReference (const std::vector<double>& base, int k)
    {
        // Window width halves with each level and is held in 2..1024: for 2,048 samples, level 0
        // gives 2048, clamped to 1024, and level 9 gives 4.
        const int w = std::clamp (cycle >> k, 2, 1024);
        std::vector<double> level (cycle);
        for (int i = 0; i < cycle; ++i)
        {
            double sum = 0.0;
            for (int d = -(w - 1); d <= w - 1; ++d)
                sum += (double) (w - std::abs (d)) * base[(size_t) (((i + d) % cycle + cycle) % cycle)];
            level[(size_t) i] = sum / ((double) w * w);
        }
        return level;
    }

    // Sixty-four entries of one sine period, the same values a new LFOShape fills for the custom
    // table, as a later test checks.
    std::vector<float> sineTable()
    {
        std::vector<float> t (64);
        for (int i = 0; i < 64; ++i)
            t[(size_t) i] = (float) std::sin (2.0 * pi * i / 64.0);
        return t;
    }

    // A constant table, so any level or blend of such sets stays within the values used; the
    // hand-over tests rely on this.
    std::vector<float> constantTable (float v) { return std::vector<float> (64, v); }
}

//==============================================================================
TEST (LFOShapeLevels, ChoiceFollowsASixthOfThePeriod)
{
    // f = 1 / (6 * |rate|), capped at 512. For f between 2^(k+1) and 2^(k+2), levels k and k + 1
    // are blended with weight (f - 2^(k+1)) / 2^(k+1). Example: rate 1/3000 gives f = 500, between
    // 256 and 512, so levels 7 and 8 with weight about 0.953.
    struct Case { double rate; int lower; int upper; double weight; const char* why; };
    const Case cases[] = {
        { 0.0,              8, 9, 0.0,          "zero rate: slowest choice, f = 512, level 8 alone" },
        { 1.0 / 3072.0,     8, 9, 0.0,          "f exactly 512" },
        { -1.0 / 3072.0,    8, 9, 0.0,          "sign ignored" },
        { 1.0e-30,          8, 9, 0.0,          "tiny rate clamps to 1e-10" },
        { std::numeric_limits<double>::quiet_NaN(), 8, 9, 0.0, "NaN counts as the slowest rate" },
        { 1.0 / 3000.0,     7, 8, (500.0 - 256.0) / 256.0, "f = 500 blends levels 7 and 8" },
        { 1.0 / 36.0,       1, 2, 0.5,          "f = 6: halfway between 4 and 8" },
        { -1.0 / 24.0,      1, 2, 0.0,          "f = 4 exactly: lower level alone" },
        { 1.0 / 12.0,       0, 1, 0.0,          "f = 2: level 0 alone" },
        { 0.5,              0, 0, 1.0,          "f < 1: level 0" },
        { std::numeric_limits<double>::infinity(), 0, 0, 1.0, "infinite rate: level 0" },
        { 1.0 / (6.0 * 7.999999), 1, 2, (7.999999 - 4.0) / 4.0, "just below a power of two stays below it" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        // NaN, zero and tiny rates all end up at the 512 cap, and f below 1 selects level 0 with
        // weight 1.
        const auto choice = chooseBandLimitedLevels (c.rate);
        EXPECT_EQ (choice.lower, c.lower);
        EXPECT_EQ (choice.upper, c.upper);
        // f is 1 / (6 rate) in double: a few ulps of relative error.
        EXPECT_NEAR (choice.upperWeight, c.weight, 1.0e-9);
    }
}

TEST (LFOShapeLevels, ReadingBlendsTheChosenLevels)
{
    // Type 2, the saw, so neighbouring levels differ and a wrong blend would show.
    const auto table = sineTable();
    const auto set = buildBandLimitedSet (table.data(), 2, {});

    struct Case { double rate; int lower; int upper; float weight; };
    // Each pair here reads the same as the choice for its rate. Weight 0 on a pair (8, 9) reads
    // level 8 alone, and weight 1 on (0, 0) reads level 0 alone.
    const Case cases[] = { { 1.0 / 3072.0, 8, 8, 0.0f }, { 0.0, 8, 8, 0.0f }, { 1.0 / 12.0, 0, 0, 0.0f },
                           { 0.25, 0, 0, 0.0f }, { 1.0 / 36.0, 1, 2, 0.5f } };

    for (const auto& c : cases)
    {
        // Points 0 and 2047 include the first and the last sample; the last interpolates into the
        // guard point at index cycle.
        for (int j : { 0, 1, 511, 1024, 1500, 2047 })
        {
            SCOPED_TRACE (testing::Message() << "rate " << c.rate << " point " << j);
            for (double t : { 0.0, 0.25, 0.75 })
            {
                // j and t are small dyadic numbers, so (j + t) / cycle splits back into index j
                // and fraction t exactly.
                const double phase = (j + t) / cycle;
                const auto at = [&] (int k)
                {
                    const float* l = set->level (k);
                    return l[j] + (l[j + 1] - l[j]) * (float) t;
                };
                const float u = at (c.lower), v = at (c.upper);
                // The same float operations as the reader, except the phase -> index split,
                // which is exact for these phases.
                EXPECT_NEAR (readBandLimitedSet (*set, phase, c.rate), u + (v - u) * c.weight, 1.0e-6f);
            }
        }
    }
}

TEST (LFOShapeLevels, PhaseWrapsToItsFractionalPart)
{
    const auto table = sineTable();
    const auto set = buildBandLimitedSet (table.data(), 1, {});

    for (double rate : { 0.0, 0.01, 0.2 })
    {
        // Whole periods are dropped in either direction, so -0.25 reads as 0.75 and 3.125 as
        // 0.125. The results must match bit for bit, not only approximately.
        EXPECT_EQ (readBandLimitedSet (*set, -0.25, rate), readBandLimitedSet (*set, 0.75, rate));
        EXPECT_EQ (readBandLimitedSet (*set, 3.125, rate), readBandLimitedSet (*set, 0.125, rate));
        EXPECT_EQ (readBandLimitedSet (*set, -1.0e-300, rate), readBandLimitedSet (*set, 0.0, rate));
    }
}

//==============================================================================
TEST (LFOShapeBuild, TransformedWavesMatchATaperedFourierSum)
{
    const auto table = sineTable();

    // Types 0..2 are the transformed waves; level k is compared with the reference sum of 2^k
    // harmonics for several k up to 9.
    for (int type : { 0, 1, 2 })
    {
        const auto set = buildBandLimitedSet (table.data(), type, {});
        const auto base = computedWave (type);

        for (int k : { 0, 1, 3, 6, 9 })
        {
            SCOPED_TRACE (testing::Message() << "type " << type << " level " << k);
            const auto ref = transformLevelReference (base, k);
            double worst = 0.0, peak = 0.0;
            for (int i = 0; i < cycle; ++i)
            {
                worst = std::max (worst, std::abs ((double) set->level (k)[i] - ref[(size_t) i]));
                peak = std::max (peak, std::abs ((double) set->level (k)[i]));
            }
            // Float FFT of 2,048 points on values of magnitude ~1: round-off near 1e-6.
            EXPECT_LT (worst, 2.0e-5);
            EXPECT_NEAR (peak, 1.0, 1.0e-6);
            // The guard point must copy sample 0 exactly.
            EXPECT_EQ (set->level (k)[cycle], set->level (k)[0]);
        }
    }
}

TEST (LFOShapeBuild, SquareAndCustomMatchATriangularSmoothing)
{
    const auto table = sineTable();
    // Two points share x = 0.3, so the curve jumps there from y = 1 to y = -0.2.
    const std::vector<LfoNode> curve { { 0.0f, -1.0f, 0.0f }, { 0.3f, 1.0f, 0.6f }, { 0.3f, -0.2f, -0.4f }, { 1.0f, 0.5f, 0.0f } };

    std::vector<double> curveBase (cycle), tableBase (cycle);
    for (int i = 0; i < cycle; ++i)
    {
        // Both bases reproduce the builder's float input. The curve value is rounded to float, and
        // the table is read linearly at 64 entries per cycle, the last segment wrapping from entry
        // 63 back to entry 0.
        curveBase[(size_t) i] = evaluateShapeCurve (curve, (double) i / cycle);
        const double e = 64.0 * i / cycle;
        const int j = (int) e;
        // Same float interpolation as the builder: the base itself is float data.
        curveBase[(size_t) i] = (double) (float) curveBase[(size_t) i];
        tableBase[(size_t) i] = (double) (table[(size_t) j] + (table[(size_t) ((j + 1) % 64)] - table[(size_t) j]) * (float) (e - j));
    }

    struct Case { int type; std::vector<LfoNode> points; std::vector<double> base; const char* what; };
    // The square, the custom cases and an unknown type all use the smoothing. An unknown type
    // plays the custom table, here the sine.
    const Case cases[] = {
        { 3, {}, computedWave (3), "square" },
        { 4, curve, curveBase, "custom curve" },
        { 4, {}, tableBase, "custom table read cyclically" },
        { 9, {}, tableBase, "unknown type plays the custom table" },
    };

    for (const auto& c : cases)
    {
        const auto set = buildBandLimitedSet (table.data(), c.type, c.points);
        // Every level is checked here, down to the narrowest window.
        for (int k = 0; k < LfoBandLimitedSet::numLevels; ++k)
        {
            SCOPED_TRACE (testing::Message() << c.what << " level " << k);
            const auto ref = smoothingLevelReference (c.base, k);
            double worst = 0.0;
            for (int i = 0; i < cycle; ++i)
                worst = std::max (worst, std::abs ((double) set->level (k)[i] - ref[(size_t) i]));
            // The first pass is stored as float (about 6e-8 relative) before the second.
            EXPECT_LT (worst, 1.0e-6);
            EXPECT_EQ (set->level (k)[cycle], set->level (k)[0]);
        }
    }
}

//==============================================================================
TEST (LFOShapeCurve, EvaluationFollowsPointsAndBends)
{
    // slow and fast bend the segment from their first point; jump has two points at x = 0.5;
    // short_ ends at x = 0.6, before the end of the cycle.
    const std::vector<LfoNode> line { { 0.0f, -1.0f, 0.0f }, { 1.0f, 1.0f, 0.0f } };
    const std::vector<LfoNode> slow { { 0.0f, 0.0f, 0.5f }, { 1.0f, 1.0f, 0.0f } };
    const std::vector<LfoNode> fast { { 0.0f, 0.0f, -0.5f }, { 1.0f, 1.0f, 0.0f } };
    const std::vector<LfoNode> jump { { 0.0f, -1.0f, 0.0f }, { 0.5f, -1.0f, 0.0f }, { 0.5f, 1.0f, 0.0f }, { 1.0f, 1.0f, 0.0f } };
    const std::vector<LfoNode> short_ { { 0.0f, 0.0f, 0.0f }, { 0.6f, 0.4f, 0.0f } };

    struct Case { const std::vector<LfoNode>* points; double x; float expected; const char* why; };
    // The expected values fit an exponent of 1 + 8 * |bend|. bend 0.5 gives t^5 and bend 1 gives
    // t^9. A positive bend rises as t^p and a negative one as 1 - (1 - t)^p.
    const Case cases[] = {
        { &line, 0.25, -0.5f, "bend 0 is linear" },
        { &line, -3.0, -1.0f, "x clamped below" },
        { &line, 7.0, 1.0f, "x clamped above: past the last point" },
        { &slow, 0.5, (float) std::pow (0.5, 5.0), "bend 0.5: t^5" },
        { &fast, 0.5, (float) (1.0 - std::pow (0.5, 5.0)), "bend -0.5: 1 - (1 - t)^5" },
        { &jump, 0.5, 1.0f, "equal x: the later point wins at the jump" },
        { &jump, 0.4999, -1.0f, "just before the jump" },
        { &short_, 0.9, 0.4f, "beyond the last point: its y" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        // Float pow against a double reference: a few ulps.
        EXPECT_NEAR (evaluateShapeCurve (*c.points, c.x), c.expected, 1.0e-6f);
    }

    // A curve of fewer than two points evaluates to 0, whatever the single point's y.
    EXPECT_EQ (evaluateShapeCurve ({}, 0.5), 0.0f);
    EXPECT_EQ (evaluateShapeCurve ({ { 0.0f, 0.7f, 0.0f } }, 0.5), 0.0f);
    EXPECT_FLOAT_EQ (shapeCurvature (0.5f, 1.0f), std::pow (0.5f, 9.0f));
    EXPECT_FLOAT_EQ (shapeCurvature (0.5f, -1.0f), 1.0f - std::pow (0.5f, 9.0f));
}

TEST (LFOShapeCurve, SetCustomPointsRules)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    // Sixty-six points spread evenly from x = 0 to x = 1. The first 65 of them end at x = 64/65,
    // so the stored copy must move that last point to 1.
    std::vector<LfoNode> tooMany;
    for (int i = 0; i < 66; ++i)
        tooMany.push_back ({ (float) i / 65.0f, 0.0f, 0.0f });
    std::vector<LfoNode> mostAllowed (tooMany.begin(), tooMany.begin() + 65);
    std::vector<LfoNode> mostAllowedStored = mostAllowed;
    mostAllowedStored.back().x = 1.0f;

    struct Case { std::vector<LfoNode> given; bool accepted; std::vector<LfoNode> stored; const char* why; };
    // Accepted input is stably sorted by x, its first point moved to x = 0 and its last to x = 1,
    // and y and bend clamped to -1..1. Points with any non-finite coordinate are dropped. Fewer
    // than two valid points, or more than 65, leave the points as they were.
    const std::vector<Case> cases = {
        { { { 0.8f, 0.5f, 0.0f }, { 0.2f, -0.5f, 0.0f }, { 0.5f, 0.1f, 0.3f } }, true,
          { { 0.0f, -0.5f, 0.0f }, { 0.5f, 0.1f, 0.3f }, { 1.0f, 0.5f, 0.0f } }, "sorted; ends moved to 0 and 1" },
        { { { 0.4f, 1.0f, 0.0f }, { 0.4f, -1.0f, 0.0f }, { 0.4f, 0.5f, 0.0f } }, true,
          { { 0.0f, 1.0f, 0.0f }, { 0.4f, -1.0f, 0.0f }, { 1.0f, 0.5f, 0.0f } }, "equal x keep their order" },
        { { { -2.0f, 3.0f, -7.0f }, { 0.5f, -4.0f, 2.0f }, { 9.0f, 0.0f, 0.0f } }, true,
          { { 0.0f, 1.0f, -1.0f }, { 0.5f, -1.0f, 1.0f }, { 1.0f, 0.0f, 0.0f } }, "coordinates clamped" },
        { { { nan, 0.0f, 0.0f }, { 0.1f, inf, 0.0f }, { 0.2f, 0.3f, 0.0f }, { 0.9f, 0.2f, -inf }, { 0.7f, -0.3f, 0.0f } }, true,
          { { 0.0f, 0.3f, 0.0f }, { 1.0f, -0.3f, 0.0f } }, "non-finite points dropped" },
        { { { 0.5f, 0.5f, 0.0f }, { nan, 0.1f, 0.0f } }, false, {}, "one valid point: nothing changes" },
        { {}, false, {}, "no points: nothing changes" },
        { tooMany, false, {}, "66 points: nothing changes" },
        { mostAllowed, true, mostAllowedStored, "65 points are allowed; the last moves to x = 1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        LFOShape shape;
        // A known starting curve, so a rejected call can be seen to keep it.
        const std::vector<LfoNode> before { { 0.0f, 0.25f, 0.0f }, { 1.0f, -0.25f, 0.0f } };
        shape.setCustomPoints (before);
        const auto versionBefore = shape.getVersion();

        shape.setCustomPoints (c.given);

        const auto stored = shape.getCustomPoints();
        const auto& expected = c.accepted ? c.stored : before;
        ASSERT_EQ (stored.size(), expected.size());
        for (size_t i = 0; i < stored.size(); ++i)
        {
            EXPECT_EQ (stored[i].x, expected[i].x) << i;
            EXPECT_EQ (stored[i].y, expected[i].y) << i;
            EXPECT_EQ (stored[i].bend, expected[i].bend) << i;
        }
        // Only an accepted call moves the version, by exactly one.
        EXPECT_EQ (shape.getVersion(), versionBefore + (c.accepted ? 1u : 0u));

        float table[64];
        // Type 4 fills the table by sampling the stored curve at i / 64, so the table must follow
        // exactly what was kept.
        shape.fillTable (4, table);
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ (table[i], evaluateShapeCurve (expected, i / 64.0)) << i;
    }
}

TEST (LFOShapeCurve, TableValuesAndEditablePoints)
{
    LFOShape shape;
    // A new shape starts at version 1, and its custom table is the sine.
    EXPECT_EQ (shape.getVersion(), 1u);

    float table[64];
    shape.fillTable (4, table);
    for (int i = 0; i < 64; ++i)
        EXPECT_FLOAT_EQ (table[i], (float) std::sin (2.0 * pi * i / 64.0));

    struct Builtin { int type; int index; float expected; };
    // Types 7 and -1 give the values a square would: +1 at index 0 and -1 at index 40.
    const Builtin builtins[] = { { 0, 16, 1.0f }, { 1, 0, -1.0f }, { 1, 32, 1.0f }, { 2, 16, -0.5f },
                                 { 3, 31, 1.0f }, { 3, 32, -1.0f }, { 7, 0, 1.0f }, { -1, 40, -1.0f } };
    for (const auto& b : builtins)
    {
        shape.fillTable (b.type, table);
        EXPECT_FLOAT_EQ (table[b.index], b.expected) << "type " << b.type;
    }

    // Custom without points: 65 points over the table, the last repeating the first value.
    auto editable = shape.getEditablePoints (4);
    ASSERT_EQ (editable.size(), 65u);
    EXPECT_EQ (editable[16].x, 0.25f);
    EXPECT_FLOAT_EQ (editable[16].y, 1.0f);
    EXPECT_EQ (editable[64].x, 1.0f);
    EXPECT_EQ (editable[64].y, editable[0].y);

    // Saw, square, sine and triangle come back as 2, 5, 5 and 3 editable points.
    const auto saw = shape.getEditablePoints (2);
    ASSERT_EQ (saw.size(), 2u);
    EXPECT_EQ (saw[0].y, -1.0f);
    EXPECT_EQ (saw[1].x, 1.0f);
    EXPECT_EQ (saw[1].y, 1.0f);
    const auto square = shape.getEditablePoints (3);
    ASSERT_EQ (square.size(), 5u);
    EXPECT_EQ (square.back().x, 1.0f);
    EXPECT_EQ (square.back().y, 1.0f);
    EXPECT_EQ (shape.getEditablePoints (0).size(), 5u);
    EXPECT_EQ (shape.getEditablePoints (1).size(), 3u);

    // NaN and -inf become 0 and 3 is clamped to 1. Setting a table also clears the custom points,
    // so the curve set just before, at version 2, gives way, and the version becomes 3.
    std::vector<float> values (64, 0.5f);
    values[0] = std::numeric_limits<float>::quiet_NaN();
    values[1] = 3.0f;
    values[2] = -std::numeric_limits<float>::infinity();
    shape.setCustomPoints ({ { 0.0f, 0.0f, 0.0f }, { 1.0f, 1.0f, 0.0f } });
    shape.setTableValues (values.data());
    EXPECT_EQ (shape.getVersion(), 3u);
    EXPECT_TRUE (shape.getCustomPoints().empty());
    shape.fillTable (4, table);
    EXPECT_EQ (table[0], 0.0f);
    EXPECT_EQ (table[1], 1.0f);
    EXPECT_EQ (table[2], 0.0f);
    EXPECT_EQ (table[3], 0.5f);

    // The same table again (every state read sets it) is no change; the same table over
    // custom points is one, and so is any other value.
    shape.setTableValues (values.data());
    // An identical table over no custom points leaves the version at 3. A changed entry makes 4;
    // new points make 5, and the same table over them makes 6.
    EXPECT_EQ (shape.getVersion(), 3u);
    values[3] = 0.25f;
    shape.setTableValues (values.data());
    EXPECT_EQ (shape.getVersion(), 4u);
    shape.setCustomPoints ({ { 0.0f, 0.0f, 0.0f }, { 1.0f, 1.0f, 0.0f } });
    shape.setTableValues (values.data());
    EXPECT_EQ (shape.getVersion(), 6u);
    EXPECT_TRUE (shape.getCustomPoints().empty());

    shape.setCustomPoints ({ { 0.0f, 0.0f, 0.0f }, { 1.0f, 1.0f, 0.0f } });
    editable = shape.getEditablePoints (4);
    ASSERT_EQ (editable.size(), 2u);
    EXPECT_EQ (editable[1].y, 1.0f);
}

//==============================================================================
TEST (LFOShapeHandOver, ConstructionPlaysTheBandLimitedSine)
{
    LFOShape shape;
    const auto table = sineTable();
    // A new shape already plays a set built from the sine table as type 0, before any refresh.
    const auto expected = buildBandLimitedSet (table.data(), 0, {});

    for (double phase : { 0.0, 0.1, 0.25, 0.6 })
        EXPECT_EQ (shape.readBandLimited (phase, 0.001), readBandLimitedSet (*expected, phase, 0.001));
    EXPECT_FALSE (shape.isCrossfading());
}

TEST (LFOShapeHandOver, FirstRefreshPublishesAndANewSetFadesInOverFiftyMilliseconds)
{
    LFOShape shape;
    // A fade lasts 0.05 * rate reads: 384,000 * 0.05 gives 19,200 reads, 50 ms at 48 kHz.
    shape.setCrossfadeRate (8.0 * 48000.0);

    shape.refreshBandLimited (0);   // built type was -1: builds even the sine
    EXPECT_TRUE (shape.hasPublishedSet());
    shape.readBandLimited (0.0, 0.0);   // takes it; sine to sine, inaudible
    while (shape.isCrossfading())
        shape.readBandLimited (0.0, 0.0);
    shape.refreshBandLimited (0);   // frees the retired set; nothing changed, nothing built
    EXPECT_FALSE (shape.hasRetiredSet());
    EXPECT_FALSE (shape.hasPublishedSet());

    const auto table = sineTable();
    const auto sine = buildBandLimitedSet (table.data(), 0, {});
    const auto saw = buildBandLimitedSet (table.data(), 2, {});

    shape.refreshBandLimited (2);
    EXPECT_TRUE (shape.hasPublishedSet());

    const double phase = 0.3, rate = 1.0e-4;
    const float oldValue = readBandLimitedSet (*sine, phase, rate);
    const float newValue = readBandLimitedSet (*saw, phase, rate);

    // The read that takes a published set still returns the old set and starts the fade.
    EXPECT_EQ (shape.readBandLimited (phase, rate), oldValue);   // position 0 before its step
    EXPECT_TRUE (shape.isCrossfading());
    EXPECT_FALSE (shape.hasPublishedSet());

    int reads = 1;
    while (shape.isCrossfading() && reads < 100000)
    {
        shape.readBandLimited (phase, rate);
        ++reads;
    }

    // 19,200 steps of 1/19,200 in float: the sum reaches 1 a few reads early.
    EXPECT_LE (reads, 19200);
    EXPECT_GE (reads, 19150);
    // At the end of the fade the old set moves to the retired slot. The audio side never frees it;
    // the next refresh on the builder side does.
    EXPECT_TRUE (shape.hasRetiredSet());
    EXPECT_EQ (shape.readBandLimited (phase, rate), newValue);

    shape.refreshBandLimited (2);
    EXPECT_FALSE (shape.hasRetiredSet());
}

TEST (LFOShapeHandOver, ASetWaitsWhileAFadeRunsOrTheRetiredSlotIsFull)
{
    LFOShape shape;
    // Fades start with the first read after a set is taken. Here set A is taken while the
    // construction sine fades out.
    shape.setCrossfadeRate (80.0);   // step 1/4, exact in float: 4 reads per fade

    const auto tableA = constantTable (0.25f);
    const auto tableB = constantTable (0.5f);
    const auto tableC = constantTable (0.75f);

    shape.setTableValues (tableA.data());
    shape.refreshBandLimited (4);
    shape.readBandLimited (0.0, 0.0);
    ASSERT_TRUE (shape.isCrossfading());

    shape.setTableValues (tableB.data());
    shape.refreshBandLimited (4);     // published while a fade runs: waits
    for (int i = 0; i < 3; ++i)
        shape.readBandLimited (0.0, 0.0);
    EXPECT_FALSE (shape.isCrossfading());
    EXPECT_TRUE (shape.hasRetiredSet());
    EXPECT_TRUE (shape.hasPublishedSet());

    // The retired slot still holds the faded-out set, so the waiting set stays put.
    EXPECT_FLOAT_EQ (shape.readBandLimited (0.0, 0.0), 0.25f);
    EXPECT_TRUE (shape.hasPublishedSet());

    // A second change replaces the waiting set, which is freed unheard.
    shape.setTableValues (tableC.data());
    shape.refreshBandLimited (4);
    EXPECT_FALSE (shape.hasRetiredSet());

    // The set for C is taken here at fade position 0, so it still returns A. It then rises through
    // 0.375, 0.5 and 0.625 to 0.75, and the fifth read is already past the fade.
    EXPECT_FLOAT_EQ (shape.readBandLimited (0.0, 0.0), 0.25f);
    float last = 0.0f;
    for (int i = 0; i < 5; ++i)
    {
        last = shape.readBandLimited (0.0, 0.0);
        EXPECT_GT (last, 0.25f);
        EXPECT_LE (last, 0.75f + 1.0e-6f);
    }
    EXPECT_FLOAT_EQ (shape.readBandLimited (0.0, 0.0), 0.75f);
}

TEST (LFOShapeHandOver, CustomWithoutPointsPlaysTheTable)
{
    LFOShape shape;
    // The type 4 set is built from the default custom table, the sine.
    shape.setCrossfadeRate (0.0);   // no fade: a new set takes over after one read
    shape.refreshBandLimited (4);
    shape.readBandLimited (0.0, 0.0);   // the switching read still returns the old set
    ASSERT_FALSE (shape.isCrossfading());

    const auto table = sineTable();
    const auto expected = buildBandLimitedSet (table.data(), 4, {});

    for (double phase : { 0.0, 0.2, 0.7 })
        EXPECT_EQ (shape.readBandLimited (phase, 0.001), readBandLimitedSet (*expected, phase, 0.001));
}

TEST (LFOShapeHandOver, AudioSideNeverAllocatesOrFrees)
{
    LFOShape shape;
    shape.setCrossfadeRate (1000.0);
    // Rate 1000 gives 50-read fades, so 200 reads take the published set, fade it in and retire
    // the old one inside the counted scope.
    shape.refreshBandLimited (1);

    int allocations = 0, deallocations = 0;
    float sum = 0.0f;
    {
        kestrimon::test::ScopedAllocationCounter counter;
        for (int i = 0; i < 200; ++i)
            sum += shape.readBandLimited (i * 0.01, 0.001);   // takes the set, fades, retires
        allocations = counter.allocations();
        deallocations = counter.deallocations();
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (deallocations, 0);
    // The retired set is still held, because freeing it is left to the builder's next refresh.
    EXPECT_TRUE (shape.hasRetiredSet());
    EXPECT_TRUE (std::isfinite (sum));
}

// Three threads as in the plug-in: the message thread edits, the builder refreshes, the audio
// thread reads. Every table is a constant in 0.25 .. 0.75, so any read, faded or not, lies in
// that range; a set read before it is complete (zero-filled) or after it is freed would not.
// Run also under ThreadSanitizer.
TEST (LFOShapeHandOverConcurrency, RefreshAndReadAtTheSameTime)
{
    LFOShape shape;
    shape.setCrossfadeRate (1000.0);   // 50 reads per fade, so many sets change hands
    {
        const auto start = constantTable (0.5f);
        shape.setTableValues (start.data());
        // The first refresh publishes the constant set. The reads take it and fade out the sine,
        // and the second refresh frees the retired sine.
        shape.refreshBandLimited (4);
        // Fade out the constructed sine first: only constant sets may play from here on.
        shape.readBandLimited (0.0, 0.0);
        while (shape.isCrossfading())
            shape.readBandLimited (0.0, 0.0);
        shape.refreshBandLimited (4);
    }

    std::atomic<bool> stop { false };
    std::atomic<int> outOfRange { 0 };
    std::atomic<long> edits { 0 }, refreshes { 0 }, reads { 0 };

    std::thread editor ([&]
    {
        for (int i = 0; ! stop.load (std::memory_order_relaxed); ++i)
        {
            // The tables step through 0.25, 0.30, ... 0.75 and repeat every 11 edits.
            const auto t = constantTable (0.25f + 0.5f * (float) (i % 11) / 10.0f);
            shape.setTableValues (t.data());
            edits.fetch_add (1, std::memory_order_relaxed);
            std::this_thread::yield();
        }
    });

    std::thread builder ([&]
    {
        while (! stop.load (std::memory_order_relaxed))
        {
            shape.refreshBandLimited (4);
            refreshes.fetch_add (1, std::memory_order_relaxed);
        }
        shape.refreshBandLimited (4);
    });

    std::thread audio ([&]
    {
        for (long n = 0; ! stop.load (std::memory_order_relaxed); ++n)
        {
            const float v = shape.readBandLimited ((double) n * 0.001, 0.0005);
            // Written as a negated range test, so a NaN read counts as out of range too.
            if (! (v >= 0.25f - 1.0e-5f && v <= 0.75f + 1.0e-5f))
                outOfRange.fetch_add (1, std::memory_order_relaxed);
            reads.store (n + 1, std::memory_order_relaxed);
        }
    });

    // Until each side has done its part many times over, however fast the machine (or slow,
    // under a sanitizer); the five minutes only guard against a hang.
    constexpr long enough = 100;
    // waitFor returns whether the condition held before the timeout of 300,000, five minutes by
    // the comment above. Audio reads are required to be 50 times as many as the edits and
    // refreshes.
    const bool ranLongEnough = kestrimon::test::waitFor ([&]
    {
        return edits.load() >= enough && refreshes.load() >= enough && reads.load() >= 50 * enough;
    }, 300000);
    // Each thread loops until this flag is set, so it has to be set before the joins.
    stop.store (true, std::memory_order_relaxed);
    editor.join();
    builder.join();
    audio.join();

    EXPECT_TRUE (ranLongEnough) << edits.load() << " edits, " << refreshes.load() << " refreshes, " << reads.load() << " reads";
    EXPECT_EQ (outOfRange.load(), 0);
}
