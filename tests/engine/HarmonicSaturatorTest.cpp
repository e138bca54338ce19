#include "engine/HarmonicSaturator.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace
{
// Plain references in long double.
long double referenceLogCosh (long double x)
{
    const long double a = std::fabs (x);
    return a + std::log1p (std::exp (-2.0L * a)) - std::log (2.0L);
}

// Composite Simpson's rule of log cosh from 0 to x, fine enough that its error is far below
// the tables' interpolation error.
long double referenceLogCoshIntegral (long double x)
{
    const long double a = std::fabs (x);
    const int intervals = 2 * std::max (1000, (int) (a * 1024.0L));
    const long double h = a / intervals;
    long double sum = referenceLogCosh (0.0L) + referenceLogCosh (a);
    for (int i = 1; i < intervals; ++i)
        sum += (i % 2 == 1 ? 4.0L : 2.0L) * referenceLogCosh (i * h);
    const long double value = sum * h / 3.0L;
    return x < 0 ? -value : value;
}
} // namespace

// The drive law: internal drive 72 max(d-1,0)^2 + 24 d + 1, normaliser sqrt(min(G, 25)),
// wet min(d, 1).
TEST (HarmonicSaturator, DriveLawConstants)
{
    struct Case { float drive; double internal; double normaliser; float wet; };
    const Case cases[] = {
        { 2.0f, 121.0, 5.0, 1.0f },
        { 1.5f, 55.0, 5.0, 1.0f },
        { 1.0f, 25.0, 5.0, 1.0f },
        { 0.5f, 13.0, std::sqrt (13.0), 0.5f },
        { 0.15f, 4.6, std::sqrt (4.6), 0.15f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "drive " << c.drive);
        HarmonicSaturator saturator;
        EXPECT_EQ (saturator.getInternalDrive(), 1.0);
        EXPECT_EQ (saturator.getNormaliser(), 1.0);
        saturator.processSample (0.0f, c.drive);
        // The drive is a float: 1e-6 relative covers its representation error.
        EXPECT_NEAR (saturator.getInternalDrive(), c.internal, c.internal * 1e-6);
        EXPECT_NEAR (saturator.getNormaliser(), c.normaliser, c.normaliser * 1e-6);
        EXPECT_EQ (saturator.getWet(), c.wet);
    }
}

// A drive of 0, below 1e-6 or not a number passes the input unchanged and drops the history,
// so that the next driven sample starts afresh exactly like a new saturator.
TEST (HarmonicSaturator, TinyDriveBypassesAndReprimes)
{
    const std::vector<float> inputs = { 0.3f, -0.7f, 0.05f, 0.9f, -0.2f, 0.4f };
    for (float bypassDrive : { 0.0f, 1.0e-6f, 5.0e-7f, -1.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        SCOPED_TRACE (testing::Message() << "bypass drive " << bypassDrive);
        HarmonicSaturator used, fresh;
        for (float x : { 0.8f, -0.1f, 0.6f })
            used.processSample (x, 1.3f);
        EXPECT_EQ (used.processSample (0.123f, bypassDrive), 0.123f);
        EXPECT_FALSE (used.isPrimed());
        for (float x : inputs)
            ASSERT_EQ (used.processSample (x, 1.3f), fresh.processSample (x, 1.3f));
    }
}

// A constant input settles to tanh(G x) / normaliser, blended with the dry input below drive 1
// (at drive 1: tanh(25 x) / 5). Identical consecutive inputs take the midpoint branches and
// never divide by a vanishing difference.
TEST (HarmonicSaturator, ConstantInputSettlesToNormalisedTanh)
{
    for (float drive : { 0.15f, 1.0f, 2.0f })
    {
        for (float x : { 0.0f, 1.0e-6f, 0.01f, -0.05f, 0.3f, -1.0f, 50.0f })
        {
            SCOPED_TRACE (testing::Message() << "drive " << drive << " x " << x);
            HarmonicSaturator saturator;
            float y = 0.0f;
            for (int i = 0; i < 4; ++i)
            {
                y = saturator.processSample (x, drive);
                ASSERT_TRUE (std::isfinite (y));
            }
            const double g = saturator.getInternalDrive();
            const float wet = std::min (drive, 1.0f);
            const float expected = (float) (std::tanh (g * x) / saturator.getNormaliser()) * wet + (1.0f - wet) * x;
            EXPECT_EQ (y, expected);
        }
    }
}

// The tables' cubic Hermite interpolation against log cosh and its integral computed
// directly, across the table and beyond its end (the asymptotic forms), including the seam
// at 16 and negative arguments (F1 even, F2 odd).
TEST (HarmonicSaturator, LogCoshAndItsIntegralMatchDirectComputation)
{
    for (double x : { 0.0, 1.0e-3, 0.1234, 0.5, 1.0, 2.71828, 5.5, 9.999, 15.99, 16.0, 16.5, 40.0, 100.0 })
    {
        for (double sign : { 1.0, -1.0 })
        {
            const double v = sign * x;
            SCOPED_TRACE (testing::Message() << "x " << v);
            // Hermite error bound h^4/384 max|f''''| with h = 1/256 is about 3e-12; 1e-10
            // leaves room for the double rounding of the large asymptotic values.
            EXPECT_NEAR (HarmonicSaturator::logCosh (v), (double) referenceLogCosh (v), 1e-10);
            const double integral = (double) referenceLogCoshIntegral (v);
            EXPECT_NEAR (HarmonicSaturator::logCoshIntegral (v), integral, 1e-10 * std::max (1.0, std::abs (integral)));
        }
    }
    const auto& tables = HarmonicSaturator::getTanhTables();
    EXPECT_EQ (tables.logCosh[0], 0.0);
    EXPECT_EQ (tables.logCoshIntegral[0], 0.0);
    EXPECT_NEAR (tables.tanh[4096], std::tanh (16.0), 1e-15);
}

// For a slowly moving input the anti-aliased output is tanh of the previous input (the
// second-order scheme is centred one sample back), normalised.
TEST (HarmonicSaturator, SlowSignalFollowsTanhOneSampleLate)
{
    HarmonicSaturator saturator;
    const double rate = 384000.0;
    double previous = 0.0;
    for (int n = 0; n < 20000; ++n)
    {
        const float x = (float) (0.2 * std::sin (2.0 * 3.14159265358979323846 * 100.0 * n / rate));
        const float y = saturator.processSample (x, 1.0f);
        if (n > 2)
        {
            // The three-point average of tanh differs from tanh at the centre by about
            // f'' * dx^2 / 6; dx is at most 25 * 3.3e-4 here, so 1e-5 is ample.
            ASSERT_NEAR (y, std::tanh (25.0 * previous) / 5.0, 1e-5) << n;
        }
        previous = x;
    }
}

// Extreme inputs give finite, bounded output at every drive: huge values, alternating
// extremes, neighbours one float step apart, infinities and NaN (read as 0).
TEST (HarmonicSaturator, ExtremeInputsStayFinite)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::vector<float>> sequences = {
        { 1.0e30f, 1.0e30f, 1.0e30f, -1.0e30f, 1.0e30f, -1.0e30f },
        { FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX },
        { 1.0e30f, std::nextafter (1.0e30f, 2.0e30f), 1.0e30f, std::nextafter (1.0e30f, 0.0f) },
        { 0.0f, 1.0e30f, 0.0f, -1.0e30f, 1.0e-30f, 0.1f },
        { inf, -inf, nan, 0.5f, nan, -0.5f },
        { 0.3f, nan, 0.3f, inf, 0.3f, 0.3f },
    };
    for (float drive : { 0.15f, 1.0f, 2.0f })
    {
        for (const auto& sequence : sequences)
        {
            HarmonicSaturator saturator;
            for (size_t i = 0; i < sequence.size(); ++i)
            {
                const float y = saturator.processSample (sequence[i], drive);
                ASSERT_TRUE (std::isfinite (y)) << "drive " << drive << " sample " << i;
                // The driven part is an average of tanh, so within 1 / normaliser, plus a
                // margin for cancellation: above |G x| = 16 F2 grows as x^2, and inputs one
                // float step apart (possible only beyond about 67 at full scale 1) lose up to
                // double epsilon / float epsilon^2, about 3 %, in the divided differences.
                const float x = std::isfinite (sequence[i]) ? sequence[i] : 0.0f;
                const float dry = (1.0f - std::min (drive, 1.0f)) * x;
                EXPECT_LE (std::abs (y - dry), 1.05 / saturator.getNormaliser() * std::min (drive, 1.0f) + std::abs (dry) * 1e-6)
                    << "drive " << drive << " sample " << i << " seq " << (&sequence - sequences.data());
            }
        }
    }
}

// The tables are built once, with thread-safe first use, and every caller sees the same ones.
TEST (HarmonicSaturator, TablesAreSharedAndProcessDoesNotAllocate)
{
    const HarmonicSaturator::TanhTables* seen[4] {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&seen, t] { seen[t] = &HarmonicSaturator::getTanhTables(); });
    for (auto& t : threads)
        t.join();
    for (auto* p : seen)
        EXPECT_EQ (p, &HarmonicSaturator::getTanhTables());

    HarmonicSaturator saturator;
    kestrimon::test::ScopedAllocationCounter counter;
    float sink = 0.0f;
    for (int i = 0; i < 1000; ++i)
        sink += saturator.processSample ((float) std::sin (i * 0.01) * 2.0f, i < 500 ? 2.0f : 0.4f);
    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_TRUE (std::isfinite (sink));
}

namespace harmonic_saturator_test
{
// A stereo signal that visits every branch: noise of levels from -80 dB to +12 dB (the tables'
// edge at |e| = 16 and the asymptote beyond), slow ramps and held values (ill-conditioned
// differences), non-finite samples, and a drive that changes, bypasses and returns.
struct StereoStep
{
    float l, r, drive;
};

std::vector<StereoStep> awkwardStereo()
{
    std::mt19937 rng (41);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const float drives[] = { 1.0f, 0.5f, 2.0f, 0.0f, 1.7f, 1.0e-7f, 0.15f, 1.0f };
    std::vector<StereoStep> steps;
    for (int segment = 0; segment < 400; ++segment)
    {
        const float drive = drives[(size_t) (segment % 8)];
        const float level = std::pow (10.0f, noise (rng) * 2.5f - 1.5f);
        const int kind = segment % 5;
        for (int i = 0; i < 250; ++i)
        {
            float l = level * noise (rng), r = level * noise (rng);
            if (kind == 1) { l = level * (float) i / 250.0f; r = -l * 0.999f; }        // slow ramps
            if (kind == 2 && i % 3 != 0) { l = steps.back().l; r = steps.back().r; } // held values
            if (kind == 3 && i == 100) l = std::numeric_limits<float>::quiet_NaN();
            if (kind == 3 && i == 101) r = std::numeric_limits<float>::infinity();
            steps.push_back ({ l, r, drive });
        }
    }
    return steps;
}
} // namespace harmonic_saturator_test

// The stereo step is the two scalar saturators, bit for bit, through every branch.
TEST (HarmonicSaturator, StereoStepIsTheScalarPairBitForBit)
{
    HarmonicSaturator refL, refR, ourL, ourR;
    long index = 0;
    for (const auto& s : harmonic_saturator_test::awkwardStereo())
    {
        const float el = refL.processSample (s.l, s.drive);
        const float er = refR.processSample (s.r, s.drive);
        float l = s.l, r = s.r;
        HarmonicSaturator::processStereo (ourL, ourR, l, r, s.drive);
        ASSERT_EQ (std::memcmp (&l, &el, sizeof l), 0) << "sample " << index << ": " << l << " vs " << el;
        ASSERT_EQ (std::memcmp (&r, &er, sizeof r), 0) << "sample " << index << ": " << r << " vs " << er;
        ++index;
    }
}

namespace harmonic_saturator_test
{
// The awkward signal with more that runs meet: denormal and silent stretches (every difference
// ill-conditioned), a drive that moves every sample like a smoother's, one that steps every
// few samples, and a tiny drive that bypasses inside a long run.
std::vector<StereoStep> awkwardRuns()
{
    auto steps = awkwardStereo();
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (int i = 0; i < 300; ++i)
        steps.push_back ({ FLT_MIN * noise (rng), std::numeric_limits<float>::denorm_min() * (float) (i % 7), 1.2f });
    for (int i = 0; i < 300; ++i)
        steps.push_back ({ 0.0f, i % 100 == 50 ? 0.5f : 0.0f, 0.8f });
    for (int i = 0; i < 500; ++i)
        steps.push_back ({ 0.4f * noise (rng), 0.4f * noise (rng), 0.3f + 1.5f * (float) i / 500.0f });
    for (int i = 0; i < 500; ++i)
        steps.push_back ({ 0.2f * noise (rng), (float) std::sin (i * 0.003), i / 9 % 2 == 0 ? 1.0f : 1.0e-3f });
    for (int i = 0; i < 400; ++i)
        steps.push_back ({ 0.3f * noise (rng), 0.3f * noise (rng), (i % 150 == 70 || i % 150 == 71) ? 0.0f : 1.9f });
    return steps;
}
} // namespace harmonic_saturator_test

// Spans of every length (one sample, part of a vector, whole chunks and chunks plus a tail)
// through each run kernel this processor has, against the per-sample stereo step, bit for bit.
TEST (HarmonicSaturator, SpansAreThePerSampleStepBitForBit)
{
    const auto steps = harmonic_saturator_test::awkwardRuns();
    std::vector<float> drives (steps.size());
    for (size_t i = 0; i < steps.size(); ++i)
        drives[i] = steps[i].drive;

    const auto cpu = KernelCpuFeatures::current();
    struct Variant { const char* name; KernelCpuFeatures features; bool available; };
    const Variant variants[] = {
        { "per sample", KernelCpuFeatures {}, true },
        { "AVX2", KernelCpuFeatures { true, false, false }, cpu.avx2 },
        { "AVX-512", KernelCpuFeatures { true, true, true }, cpu.avx512f && cpu.avx512dq },
    };
    const int lengths[] = { 1, 5, 64, 63, 130, 17, 256, 8, 3, 1000 };
    for (const auto& variant : variants)
    {
        if (! variant.available)
            continue;
        SCOPED_TRACE (variant.name);
        HarmonicSaturator refL, refR, ourL (variant.features), ourR (variant.features);
        std::vector<float> l (steps.size()), r (steps.size());
        for (size_t i = 0; i < steps.size(); ++i)
        {
            l[i] = steps[i].l;
            r[i] = steps[i].r;
        }
        size_t start = 0;
        for (int piece = 0; start < steps.size(); ++piece)
        {
            const auto n = std::min ((size_t) lengths[piece % 10], steps.size() - start);
            HarmonicSaturator::processStereoSpan (ourL, ourR, l.data() + start, r.data() + start, drives.data() + start, (int) n);
            start += n;
        }
        for (size_t i = 0; i < steps.size(); ++i)
        {
            float el = steps[i].l, er = steps[i].r;
            HarmonicSaturator::processStereo (refL, refR, el, er, steps[i].drive);
            ASSERT_EQ (std::memcmp (&l[i], &el, sizeof el), 0) << "sample " << i << ": " << l[i] << " vs " << el;
            ASSERT_EQ (std::memcmp (&r[i], &er, sizeof er), 0) << "sample " << i << ": " << r[i] << " vs " << er;
        }
    }
}

// A run allocates nothing (it runs on the audio thread).
TEST (HarmonicSaturator, RunsDoNotAllocate)
{
    HarmonicSaturator left, right;
    std::vector<float> l (1000), r (1000), drives (1000);
    for (int i = 0; i < 1000; ++i)
    {
        l[(size_t) i] = (float) std::sin (i * 0.01);
        r[(size_t) i] = -l[(size_t) i];
        drives[(size_t) i] = i < 600 ? 1.4f : 0.4f;
    }
    kestrimon::test::ScopedAllocationCounter counter;
    HarmonicSaturator::processStereoSpan (left, right, l.data(), r.data(), drives.data(), 1000);
    EXPECT_EQ (counter.allocations(), 0);
}
