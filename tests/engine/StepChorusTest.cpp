#include "engine/StepChorus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
// Plain reference: exact sines for every voice, the whole input history in double, the same
// four-point Catmull-Rom read.
struct ReferenceChorus
{
    double rate;
    std::vector<double> history[2];

    double read (int channel, double position) const
    {
        const double whole = std::floor (position);
        const double t = position - whole;
        auto at = [&] (long k) { return k < 0 ? 0.0 : history[channel][(size_t) k]; };
        const long i = (long) whole;
        const double ym1 = at (i - 1), y0 = at (i), y1 = at (i + 1), y2 = at (i + 2);
        return y0 + 0.5 * t * ((y1 - ym1) + t * (2.0 * ym1 - 5.0 * y0 + 4.0 * y1 - y2 + t * (3.0 * (y0 - y1) + y2 - ym1)));
    }

    StereoSample process (long n, StereoSample x)
    {
        const double twoPi = 6.283185307179586476925;
        history[0].push_back (x.left);
        history[1].push_back (x.right);
        double sumL = 0.0, sumR = 0.0;
        const double panPhase = (double) n * 0.8168140899333463 / rate;

        for (int i = 0; i < 8; ++i)
        {
            const double phi = twoPi * i / 8.0;
            const double theta = (double) n * (0.27 + 0.041 * i) * twoPi / rate;
            const double dL = 0.0025 * std::sin (theta + phi) + 0.012 + 0.0022 * i;
            const double dR = 0.0025 * std::sin (theta + phi + 1.9) + 0.012 + 0.0022 * i;
            const double k = 0.42 * std::sin (panPhase + phi) + 0.5;
            sumL += read (0, (double) n - dL * rate) * (1.0 - k) * 0.25;
            sumR += read (1, (double) n - dR * rate) * k * 0.25;
        }

        return { (float) (0.5 * sumL + 0.5 * x.left), (float) (0.5 * sumR + 0.5 * x.right) };
    }
};
} // namespace

// Float delay lines and float interpolation against the double reference: 1e-5 covers the
// float rounding of a sum of eight reads of a full-scale signal.
TEST (StepChorus, MatchesPlainReference)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        StepChorus chorus;
        chorus.prepare (rate);
        ReferenceChorus reference { rate, {} };
        std::mt19937 rng (3);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        double worst = 0.0;

        for (long n = 0; n < (long) rate; ++n)
        {
            const StereoSample x { noise (rng), noise (rng) };
            const auto y = chorus.process (x);
            const auto r = reference.process (n, x);
            worst = std::max ({ worst, (double) std::abs (y.left - r.left), (double) std::abs (y.right - r.right) });
        }

        EXPECT_LT (worst, 1.0e-5);
    }
}

// The shortest voice delay is 9.5 ms: until then every voice reads the zeroed lines and the
// output is exactly half the input; a reset brings that back.
TEST (StepChorus, ReadsZerosForTheFirstNinePointFiveMilliseconds)
{
    StepChorus chorus;
    chorus.prepare (48000.0);

    for (int pass = 0; pass < 2; ++pass)
    {
        const int quiet = (int) std::floor (0.0095 * 48000.0) - 2; // the read reaches two samples ahead
        int mismatches = 0;

        for (int n = 0; n < quiet; ++n)
        {
            const StereoSample x { 0.25f + 0.001f * (float) n, -0.5f };
            const auto y = chorus.process (x);
            mismatches += (y.left != 0.5f * x.left || y.right != 0.5f * x.right) ? 1 : 0;
        }

        EXPECT_EQ (mismatches, 0);

        for (int n = 0; n < 4000; ++n)
            chorus.process ({ 1.0f, 1.0f });

        chorus.reset();
    }
}
