/*
 * Checks the contract of ModeMorph: prepare takes a cutoff, a rate and a mode, the mode is clamped
 * to 0 through 3, mode 0 passes both channels bit for bit, and each other mode's output is an
 * all-pass response. A switch of mode crossfades per-mode weights linearly over the ramp length,
 * and the output is checked against ReferenceCascade's taps fed the same input. Process and
 * setMode must not allocate.
 */
#include "engine/ModeMorph.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace mode_morph_test
{

namespace
{
constexpr double pi = 3.14159265358979323846;

// A plain direct-form-I cascade of four all-pass sections, with the taps kept apart.
struct ReferenceCascade
{
    explicit ReferenceCascade (double cutoff, double rate)
    {
        // Limiting the cutoff to 0.49 times the rate keeps w below pi, so alpha stays positive and
        // the coefficients stay finite.
        const double f = std::min (cutoff, 0.49 * rate);
        const double w = 2.0 * pi * f / rate;
        const double alpha = std::sin (w) / 2.0;
        // g and c are the coefficients normalised by 1 + alpha; each section's numerator g, c, 1
        // is its denominator 1, c, g reversed, which gives unit magnitude at every frequency.
        g = (1.0 - alpha) / (1.0 + alpha);
        c = -2.0 * std::cos (w) / (1.0 + alpha);
    }

    // Returns the taps input, one, two and four sections.
    std::array<double, 4> process (double x)
    {
        std::array<double, 5> t {};
        t[0] = x;

        for (size_t s = 0; s < 4; ++s)
        {
            auto& z = state[s];
            // z holds x[n-1], x[n-2], y[n-1], y[n-2] of this section.
            const double y = g * t[s] + c * z[0] + 1.0 * z[1] - c * z[2] - g * z[3];
            // Shifts the history: the current input and output become the newest entries.
            z = { t[s], z[0], y, z[2] };
            t[s + 1] = y;
        }

        // t[3], the output after three sections, is not a tap and is skipped.
        return { t[0], t[1], t[2], t[4] };
    }

    double g, c;
    std::array<std::array<double, 4>, 4> state {};
};

std::vector<double> noise (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> d (-1.0, 1.0);
    std::vector<double> v ((size_t) n);

    for (auto& x : v)
        x = d (rng);

    return v;
}
} // namespace

TEST (ModeMorph, ModeZeroIsBitExactAndTheModesClamp)
{
    struct Case
    {
        int requested, expected;
    };

    // -1 clamps up to 0 and 7 clamps down to 3; in-range modes are kept.
    for (const Case c : { Case { 0, 0 }, Case { -1, 0 }, Case { 7, 3 }, Case { 2, 2 } })
    {
        ModeMorph m;
        m.prepare (200.0, 48000.0, c.requested);
        EXPECT_EQ (m.getMode(), c.expected);
    }

    ModeMorph m;
    m.prepare (10000.0, 44100.0, 0);
    const auto l = noise (5000, 1), r = noise (5000, 2);

    for (size_t n = 0; n < l.size(); ++n)
    {
        double ol, orr;
        m.process (l[n], r[n], ol, orr);
        ASSERT_EQ (ol, l[n]);
        ASSERT_EQ (orr, r[n]);
    }
}

TEST (ModeMorph, EveryTapIsAnAllPass)
{
    // A cutoff above 0.49 * rate is taken as 0.49 * rate; check both ends of the range.
    for (const double cutoff : { 200.0, 10000.0, 40000.0 })
    {
        for (int mode = 1; mode <= 3; ++mode)
        {
            ModeMorph m;
            m.prepare (cutoff, 48000.0, mode);
            const int n = 1 << 14;
            std::vector<double> h ((size_t) n);

            for (int i = 0; i < n; ++i)
            {
                double ol, orr;
                // The impulse goes into the left channel only, and only the left response is
                // measured.
                m.process (i == 0 ? 1.0 : 0.0, 0.0, ol, orr);
                h[(size_t) i] = ol;
            }

            // Naive DFT at a spread of frequencies. The 200 Hz impulse response has decayed far
            // below 1e-9 within 16,384 samples, so the truncation error stays under 1e-6.
            for (const double f : { 20.0, 150.0, 200.0, 1000.0, 9000.0, 15000.0, 23000.0 })
            {
                std::complex<double> sum;

                for (int i = 0; i < n; ++i)
                    sum += h[(size_t) i] * std::polar (1.0, -2.0 * pi * f * i / 48000.0);

                // A magnitude of 1 at every probed frequency, for each mode and cutoff, shows that
                // each tap is all-pass.
                EXPECT_NEAR (std::abs (sum), 1.0, 1e-6) << "cutoff " << cutoff << " mode " << mode << " f " << f;
            }
        }
    }
}

TEST (ModeMorph, MorphMovesTheWeightsLinearlyOverTenMilliseconds)
{
    ModeMorph m;
    ReferenceCascade ref (200.0, 48000.0);
    m.prepare (200.0, 48000.0, 0);
    // 480 samples is 10 ms at 48 kHz.
    ASSERT_EQ (m.getRampLength(), 480);

    const auto l = noise (3000, 3);
    double ol, orr;

    // Feeding both the same 1000 samples gives the reference the same filter history, so its taps
    // can be compared sample for sample once the morph starts.
    for (int n = 0; n < 1000; ++n)
    {
        m.process (l[(size_t) n], 0.0, ol, orr);
        ref.process (l[(size_t) n]);
    }

    // Mode 0 to mode 2: weight 0 falls from 1 and weight 2 rises from 0 while weight 1 stays 0.
    m.setMode (2);
    m.setMode (2); // asking again must not restart the morph

    for (int k = 1; k <= 480; ++k)
    {
        const auto taps = ref.process (l[(size_t) (1000 + k - 1)]);
        m.process (l[(size_t) (1000 + k - 1)], 0.0, ol, orr);
        const double w2 = k / 480.0;

        if (k < 480)
        {
            // 480 added increments of 1/480: cumulative rounding well under 1e-12.
            ASSERT_NEAR (m.getWeight (0), 1.0 - w2, 1e-12) << k;
            ASSERT_NEAR (m.getWeight (2), w2, 1e-12) << k;
            ASSERT_EQ (m.getWeight (1), 0.0);
            ASSERT_TRUE (m.isMorphing());
            // Mid-morph the output is the weighted sum of the dry tap and the two-section tap.
            ASSERT_NEAR (ol, (1.0 - w2) * taps[0] + w2 * taps[2], 1e-12) << k;
        }
        else
        {
            ASSERT_FALSE (m.isMorphing());
            ASSERT_EQ (m.getWeight (0), 0.0);
            ASSERT_EQ (m.getWeight (2), 1.0);
            // Same formula, same order of operations as the reference: exact.
            ASSERT_EQ (ol, taps[2]);
        }
    }

    // A request during a morph starts a new morph from the weights reached so far.
    m.setMode (3);

    // 120 of 480 steps toward mode 3 leave weight 2 at 0.75 and weight 3 at 0.25.
    for (int k = 0; k < 120; ++k)
        m.process (0.0, 0.0, ol, orr);

    // The new morph scales the current weights down toward 0 while weight 1 rises, so at step 240
    // each old weight is half its starting value.
    m.setMode (1);
    EXPECT_NEAR (m.getWeight (2), 0.75, 1e-12);
    EXPECT_NEAR (m.getWeight (3), 0.25, 1e-12);

    for (int k = 1; k <= 480; ++k)
    {
        m.process (0.0, 0.0, ol, orr);

        if (k == 240)
        {
            EXPECT_NEAR (m.getWeight (2), 0.375, 1e-12);
            EXPECT_NEAR (m.getWeight (3), 0.125, 1e-12);
            EXPECT_NEAR (m.getWeight (1), 0.5, 1e-12);
        }
    }

    EXPECT_EQ (m.getWeight (1), 1.0);
    EXPECT_EQ (m.getWeight (3), 0.0);
    EXPECT_FALSE (m.isMorphing());
}

TEST (ModeMorph, NoAllocation)
{
    ModeMorph m;
    m.prepare (200.0, 48000.0, 1);
    double acc = 0.0;
    int allocations = -1;

    {
        kestrimon::test::ScopedAllocationCounter counter;

        for (int n = 0; n < 1000; ++n)
        {
            // A mode change inside the counted scope makes the morph path count too.
            if (n == 10)
                m.setMode (3);

            double ol, orr;
            m.process (std::sin (n * 0.1), 0.0, ol, orr);
            // Summing the outputs keeps them in use and lets the finiteness check cover every
            // sample.
            acc += ol;
        }

        allocations = counter.allocations() + counter.deallocations();
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_TRUE (std::isfinite (acc));
}

} // namespace mode_morph_test
