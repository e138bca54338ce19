#include "engine/StepPrism.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
// Plain reference in double: the two one-poles, the three bands, the three pans by sine.
struct ReferencePrism
{
    double a, b, lo[2] {}, lo2[2] {};

    explicit ReferencePrism (double rate)
        : a (1.0 - std::exp (-6.283185307179586 * 350.0 / rate)), b (1.0 - std::exp (-6.283185307179586 * 2500.0 / rate)) {}

    StereoSample process (StereoSample x, double position, float amount)
    {
        const double in[2] = { x.left, x.right };
        double out[2];
        const double theta = 6.283185307179586 * position;
        const double pans[3] = { 0.8 * std::sin (theta), 0.8 * std::sin (theta + 2.0943951023931957),
                                 0.8 * std::sin (theta + 4.1887902047863905) };

        for (int c = 0; c < 2; ++c)
        {
            lo[c] += (in[c] - lo[c]) * a;
            lo2[c] += (in[c] - lo2[c]) * b;
            const double bands[3] = { lo[c], lo2[c] - lo[c], in[c] - lo2[c] };
            const double side = c == 0 ? -1.0 : 1.0;
            double sum = 0.0;

            for (int k = 0; k < 3; ++k)
                sum += std::sqrt (1.0 + side * pans[k]) * bands[k];

            out[c] = amount > 0.0f ? in[c] + amount * (sum - in[c]) : in[c];
        }

        return { (float) out[0], (float) out[1] };
    }
};
} // namespace

// Amount 0 returns the input bit for bit, while the low-passes keep following it: a later
// call with amount > 0 matches a prism that ran with the amount all along.
TEST (StepPrism, AmountZeroPassesThroughAndStatesFollow)
{
    StepPrism idle, reference;
    idle.setSampleRate (48000.0);
    reference.setSampleRate (48000.0);
    std::mt19937 rng (9);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    int changed = 0;

    for (int n = 0; n < 4800; ++n)
    {
        const StereoSample x { noise (rng), noise (rng) };
        const auto y = idle.process (x, n / 4800.0, 0.0f);
        reference.process (x, n / 4800.0, 1.0f);
        changed += (y.left != x.left || y.right != x.right) ? 1 : 0;
    }

    EXPECT_EQ (changed, 0);

    const StereoSample x { 0.3f, -0.2f };
    const auto y = idle.process (x, 0.4, 1.0f);
    const auto r = reference.process (x, 0.4, 1.0f);
    EXPECT_EQ (y.left, r.left);
    EXPECT_EQ (y.right, r.right);
}

// Against the double reference over positions and amounts; 2e-6 covers the float states.
TEST (StepPrism, MatchesPlainReference)
{
    struct Case
    {
        double position;
        float amount;
    };

    const Case cases[] = { { 0.0, 1.0f }, { 0.25, 1.0f }, { 0.5, 0.5f }, { 0.9, 0.25f }, { 0.1, -1.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.position << " " << c.amount);
        StepPrism prism;
        prism.setSampleRate (44100.0);
        ReferencePrism reference (44100.0);
        std::mt19937 rng (11);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        double worst = 0.0;

        for (int n = 0; n < 8000; ++n)
        {
            const StereoSample x { noise (rng), noise (rng) };
            const auto y = prism.process (x, c.position, c.amount);
            const auto r = reference.process (x, c.position, c.amount);
            worst = std::max ({ worst, (double) std::abs (y.left - r.left), (double) std::abs (y.right - r.right) });
        }

        EXPECT_LT (worst, 2.0e-6);
    }
}

// At position 0 the low band is balanced, the mid band leans right and the high band left:
// steady tones at 50 Hz, 1 kHz and 15 kHz after the filters settle.
TEST (StepPrism, BandsLeanAtPositionZero)
{
    struct Case
    {
        double frequency;
        int lean; // −1 left, 0 balanced, +1 right
    };

    const Case cases[] = { { 20.0, 0 }, { 1000.0, 1 }, { 18000.0, -1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frequency);
        StepPrism prism;
        prism.setSampleRate (48000.0);
        double energy[2] = {};

        for (int n = 0; n < 48000; ++n)
        {
            const auto v = (float) std::sin (6.283185307179586 * c.frequency * n / 48000.0);
            const auto y = prism.process ({ v, v }, 0.0, 1.0f);

            if (n >= 24000)
            {
                energy[0] += (double) y.left * y.left;
                energy[1] += (double) y.right * y.right;
            }
        }

        const double balance = (energy[1] - energy[0]) / (energy[1] + energy[0]);

        if (c.lean == 0)
            EXPECT_NEAR (balance, 0.0, 0.1);
        else
            EXPECT_GT (balance * c.lean, 0.3);
    }
}
