#include "engine/CornerFilter.h"

#include "support/AllocationCounter.h"
#include "support/SignalReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using kestrimon::test::whiteNoise;

namespace
{
constexpr double oversampledRate = 384000.0;   // 8 x 48 kHz
constexpr float offHighpass = 20.0f;
constexpr float offLowpass = 20000.0f;

int rampSamples (double seconds, double rate = oversampledRate)
{
    return (int) std::floor (seconds * rate);
}

// Magnitude of the prewarped analogue Butterworth prototypes that the trapezoidal filters
// match exactly: omega = tan(pi f / rate) / tan(pi fc / rate).
double butterworthHighpass (double hz, double cutoff, double rate)
{
    const double pi = juce::MathConstants<double>::pi;
    const double w = std::tan (pi * hz / rate) / std::tan (pi * cutoff / rate);
    return w * w / std::sqrt (1.0 + w * w * w * w);
}

double butterworthLowpass (double hz, double cutoff, double rate)
{
    const double pi = juce::MathConstants<double>::pi;
    const double w = std::tan (pi * hz / rate) / std::tan (pi * cutoff / rate);
    return 1.0 / std::sqrt (1.0 + w * w * w * w);
}
} // namespace

// At the controls' defaults both fades stay at 0 and every sample passes bit-exactly, at any
// rate and whatever the animation flags do.
TEST (CornerFilter, DefaultCutoffsPassInputBitExactly)
{
    const auto noise = whiteNoise (20000, 1.0f, 1);
    for (double rate : { 352800.0, 384000.0, 768000.0 })
    {
        CornerFilter filter;
        filter.prepare (rate);
        for (int i = 0; i + 1 < (int) noise.size(); i += 2)
        {
            const bool fast = (i / 1000) % 2 == 1;
            const auto out = filter.process (noise[(size_t) i], noise[(size_t) i + 1], offHighpass, offLowpass, fast, ! fast);
            ASSERT_EQ (out.left, noise[(size_t) i]) << i;
            ASSERT_EQ (out.right, noise[(size_t) i + 1]) << i;
        }
        EXPECT_FALSE (filter.isEngagedOrRamping());
    }
}

// Leaving the end of a cutoff's range fades that filter in over 40 ms (1 ms while animated);
// returning fades it out over the same time, after which the input passes bit-exactly again.
TEST (CornerFilter, EngagementFadesInAndOutOverTheRampTime)
{
    struct Case { const char* name; bool highpass; bool fast; float engagedHz; };
    const Case cases[] = {
        { "high-pass slow", true, false, 20.02f },
        { "high-pass fast", true, true, 20.02f },
        { "low-pass slow", false, false, 19998.0f },
        { "low-pass fast", false, true, 19998.0f },
    };
    const auto noise = whiteNoise (64, 0.5f, 2);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CornerFilter filter;
        filter.prepare (oversampledRate);
        const int steps = rampSamples (c.fast ? 0.001 : 0.04);
        const auto engagement = [&] { return c.highpass ? filter.getHighpassEngagement() : filter.getLowpassEngagement(); };
        const auto run = [&] (float hz)
        {
            return filter.process (0.25f, -0.25f, c.highpass ? hz : offHighpass, c.highpass ? offLowpass : hz,
                                   c.highpass && c.fast, ! c.highpass && c.fast);
        };

        for (int i = 1; i < steps; ++i)
            run (c.engagedHz);
        EXPECT_LT (engagement(), 1.0f);
        EXPECT_GT (engagement(), 0.99f);
        run (c.engagedHz);
        EXPECT_EQ (engagement(), 1.0f);

        for (int i = 1; i < steps; ++i)
            run (c.highpass ? offHighpass : offLowpass);
        EXPECT_GT (engagement(), 0.0f);
        EXPECT_TRUE (filter.isEngagedOrRamping());
        run (c.highpass ? offHighpass : offLowpass);
        EXPECT_EQ (engagement(), 0.0f);
        EXPECT_FALSE (filter.isEngagedOrRamping());

        for (size_t i = 0; i + 1 < noise.size(); i += 2)
        {
            const auto out = filter.process (noise[i], noise[i + 1], offHighpass, offLowpass, false, false);
            ASSERT_EQ (out.left, noise[i]);
            ASSERT_EQ (out.right, noise[i + 1]);
        }
    }
}

// Once the cutoffs have settled, the cascade's steady-state response is that of a
// second-order Butterworth high-pass times a Butterworth low-pass (prewarped), both channels.
TEST (CornerFilter, SettledResponseMatchesButterworthPair)
{
    const double highpassHz = 1000.0, lowpassHz = 8000.0;
    const int settle = rampSamples (0.05);
    const int measure = rampSamples (0.1);   // a whole number of periods of every test tone
    for (double hz : { 100.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0, 40000.0 })
    {
        SCOPED_TRACE (testing::Message() << hz << " Hz");
        CornerFilter filter;
        filter.prepare (oversampledRate);
        std::vector<float> left ((size_t) measure), right ((size_t) measure);
        for (int n = 0; n < settle + measure; ++n)
        {
            const double phase = 2.0 * juce::MathConstants<double>::pi * hz * n / oversampledRate;
            const auto out = filter.process ((float) std::sin (phase), (float) (0.5 * std::cos (phase)),
                                             (float) highpassHz, (float) lowpassHz, false, false);
            if (n >= settle)
            {
                left[(size_t) (n - settle)] = out.left;
                right[(size_t) (n - settle)] = out.right;
            }
        }
        const double expected = butterworthHighpass (hz, highpassHz, oversampledRate)
                              * butterworthLowpass (hz, lowpassHz, oversampledRate);
        // 1e-4 relative (plus a floor for deep stop-band values): float audio between the
        // two filters and a single-bin DFT over exact periods.
        const double gotLeft = kestrimon::test::toneAmplitude (left.data(), left.size(), hz, oversampledRate);
        const double gotRight = kestrimon::test::toneAmplitude (right.data(), right.size(), hz, oversampledRate) / 0.5;
        EXPECT_NEAR (gotLeft, expected, expected * 1e-4 + 1e-6);
        EXPECT_NEAR (gotRight, expected, expected * 1e-4 + 1e-6);
    }
}

// A cutoff step glides multiplicatively (geometric midpoint half-way) over 40 ms, or 1 ms
// while animated; g then reaches tan(pi fc / rate) within the next 32-sample spans.
TEST (CornerFilter, CutoffStepGlidesMultiplicatively)
{
    for (bool fast : { false, true })
    {
        SCOPED_TRACE (fast ? "fast" : "slow");
        CornerFilter filter;
        filter.prepare (oversampledRate);
        for (int i = 0; i < rampSamples (0.05); ++i)
            filter.process (0.0f, 0.0f, 1000.0f, offLowpass, fast, false);
        EXPECT_NEAR (filter.getHighpassCutoff(), 1000.0, 1e-9);

        const int steps = rampSamples (fast ? 0.001 : 0.04);
        for (int i = 0; i < steps / 2; ++i)
            filter.process (0.0f, 0.0f, 4000.0f, offLowpass, fast, false);
        EXPECT_NEAR (filter.getHighpassCutoff(), 2000.0, 2000.0 * 1e-9);
        for (int i = steps / 2; i < steps; ++i)
            filter.process (0.0f, 0.0f, 4000.0f, offLowpass, fast, false);
        EXPECT_EQ (filter.getHighpassCutoff(), 4000.0);

        for (int i = 0; i < 64; ++i)
            filter.process (0.0f, 0.0f, 4000.0f, offLowpass, fast, false);
        const double expectedG = std::tan (juce::MathConstants<double>::pi * 4000.0 / oversampledRate);
        // 32 additions of an increment: a few ulps.
        EXPECT_NEAR (filter.getHighpassG(), expectedG, expectedG * 1e-12);
    }
}

// While a filter is engaged, a NaN or infinity is filtered as 0: the output equals that of the
// same input with those samples zeroed, and stays finite afterwards.
TEST (CornerFilter, NonFiniteInputIsFilteredAsZero)
{
    const auto noise = whiteNoise (4000, 0.5f, 3);
    auto withBad = noise;
    auto zeroed = noise;
    for (size_t i : { (size_t) 500, (size_t) 501, (size_t) 1700 })
        zeroed[i] = 0.0f;
    withBad[500] = std::numeric_limits<float>::quiet_NaN();
    withBad[501] = std::numeric_limits<float>::infinity();
    withBad[1700] = -std::numeric_limits<float>::infinity();

    CornerFilter filter, reference;
    filter.prepare (oversampledRate);
    reference.prepare (oversampledRate);
    for (size_t i = 0; i + 1 < noise.size(); i += 2)
    {
        const auto out = filter.process (withBad[i], withBad[i + 1], 300.0f, 5000.0f, false, false);
        const auto expected = reference.process (zeroed[i], zeroed[i + 1], 300.0f, 5000.0f, false, false);
        ASSERT_EQ (out.left, expected.left) << i;
        ASSERT_EQ (out.right, expected.right) << i;
        ASSERT_TRUE (std::isfinite (out.left) && std::isfinite (out.right)) << i;
    }
}

TEST (CornerFilter, InitialiseSetAndProcessDoNotAllocate)
{
    std::array<CornerFilter, 8> set;
    CornerFilter::initialiseSet (set);
    for (auto& f : set)
        f.prepare (oversampledRate);
    kestrimon::test::ScopedAllocationCounter counter;
    float sink = 0.0f;
    for (int i = 0; i < 1000; ++i)
    {
        const auto out = set[(size_t) i % 8].process (0.1f, -0.1f, i < 500 ? 200.0f : 20.0f, 9000.0f, i % 3 == 0, false);
        sink += out.left + out.right;
    }
    CornerFilter::initialiseSet (set);
    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_TRUE (std::isfinite (sink));
}
