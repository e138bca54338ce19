#include "engine/ImpulseResampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace impulse_resampler_test
{

constexpr double pi = 3.141592653589793;
// One float rounding, relative.
constexpr double floatEps = 5.9604644775390625e-8;

/** The filter's taps straight from their definition, in double, with the library's
    Bessel function: a Kaiser window of beta 10 over the tap span times a sinc with
    cut-off fc, each row scaled to sum to 1 / ratio. */
std::vector<double> referenceRow (double ratio, int tapCount, double fc, int phase)
{
    std::vector<double> row ((size_t) tapCount);
    double sum = 0.0;

    for (int k = 0; k < tapCount; ++k)
    {
        const double e = (k - tapCount / 2 + 1) - phase / 512.0;
        const double u = e / (tapCount * 0.5);
        const double sinc = e == 0.0 ? fc : std::sin (pi * e * fc) / (pi * e);
        const double window = std::cyl_bessel_i (0.0, 10.0 * std::sqrt (std::max (0.0, 1.0 - u * u)))
                            / std::cyl_bessel_i (0.0, 10.0);
        row[(size_t) k] = sinc * window;
        sum += row[(size_t) k];
    }

    for (auto& v : row)
        v /= sum * ratio;

    return row;
}

juce::AudioBuffer<float> stereo (const std::vector<float>& left, const std::vector<float>& right)
{
    juce::AudioBuffer<float> buffer (2, (int) left.size());
    for (size_t i = 0; i < left.size(); ++i)
    {
        buffer.setSample (0, (int) i, left[i]);
        buffer.setSample (1, (int) i, right[i]);
    }
    return buffer;
}

std::vector<float> randomSignal (size_t length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> v (length);
    for (auto& x : v)
        x = dist (rng);
    return v;
}

bool channelsBitIdentical (const juce::AudioBuffer<float>& b)
{
    return std::memcmp (b.getReadPointer (0), b.getReadPointer (1), sizeof (float) * (size_t) b.getNumSamples()) == 0;
}

//==============================================================================
struct RateCase
{
    double sourceRate, targetRate;
    int tapCount;
    double cutoff;
};

class ImpulseResamplerRates : public ::testing::TestWithParam<RateCase> {};

TEST_P (ImpulseResamplerRates, FilterHasItsTapCountCutoffAndRowSums)
{
    const auto c = GetParam();
    const double r = c.targetRate / c.sourceRate;

    EXPECT_EQ (ResampleFilter::tapCountFor (r), c.tapCount);
    EXPECT_NEAR (ResampleFilter::cutoffFor (r), c.cutoff, 1e-12);

    const auto filter = getResampleFilter (r);
    ASSERT_EQ (filter->tapCount, c.tapCount);
    ASSERT_EQ (filter->table.size(), (size_t) ResampleFilter::numPhases * (size_t) c.tapCount);

    for (int p = 0; p < ResampleFilter::numPhases; ++p)
    {
        const float* row = filter->row (p);
        const auto reference = referenceRow (r, c.tapCount, c.cutoff, p);
        double sum = 0.0, absSum = 0.0;

        for (int k = 0; k < c.tapCount; ++k)
        {
            // Two float roundings (the raw tap, then the normalised one) and the window's
            // truncated series (1e-14): a few float steps relative to the tap.
            const double tolerance = 3.0 * floatEps * std::abs (reference[(size_t) k]) + 1e-30;
            ASSERT_NEAR (row[k], reference[(size_t) k], tolerance) << "phase " << p << " tap " << k;
            sum += row[k];
            absSum += std::abs ((double) row[k]);
        }

        // Each tap carries at most two float roundings.
        EXPECT_NEAR (sum, 1.0 / r, 2.0 * floatEps * absSum) << "phase " << p;
    }
}

TEST_P (ImpulseResamplerRates, SineKeepsItsFrequencyAndLevel)
{
    const auto c = GetParam();
    const double r = c.targetRate / c.sourceRate;
    // Well inside the pass band of every case (the lowest cut-off here is 19.8 kHz).
    const double frequency = 3000.0;
    const double amplitude = 0.5;
    const int inLength = (int) (c.sourceRate * 0.1);

    std::vector<float> sine ((size_t) inLength);
    for (int i = 0; i < inLength; ++i)
        sine[(size_t) i] = (float) (amplitude * std::sin (2.0 * pi * frequency * i / c.sourceRate));

    const auto out = resampleImpulse (stereo (sine, sine), c.sourceRate, c.targetRate);
    ASSERT_EQ (out.getNumChannels(), 2);
    ASSERT_EQ (out.getNumSamples(), (int) std::ceil (inLength * r));
    EXPECT_TRUE (channelsBitIdentical (out));

    // Rows are picked by the fractional position truncated to 1/512 of a source sample: a
    // timing error of up to 1/512 sample, i.e. up to 2 pi f / fs / 512 of the amplitude.
    // The Kaiser (beta 10) pass-band ripple adds far less than the 1e-5 allowed for it.
    const double expectedAmplitude = amplitude / r;   // rows sum to 1 / r
    const double tolerance = (2.0 * pi * frequency / c.sourceRate / 512.0 + 1e-5) * expectedAmplitude;
    const int half = c.tapCount / 2;
    double maxError = 0.0, peak = 0.0;

    for (int j = 0; j < out.getNumSamples(); ++j)
    {
        const double pos = j / r;
        if (pos < half + 1 || pos + half + 1 >= inLength)
            continue;   // the filter reaches past the source's ends

        const double ideal = expectedAmplitude * std::sin (2.0 * pi * frequency * j / c.targetRate);
        maxError = std::max (maxError, std::abs (out.getSample (0, j) - ideal));
        peak = std::max (peak, (double) std::abs (out.getSample (0, j)));
    }

    EXPECT_LT (maxError, tolerance);
    EXPECT_NEAR (peak, expectedAmplitude, tolerance);
}

TEST_P (ImpulseResamplerRates, MatchesAPlainDoubleSumOverTheTable)
{
    const auto c = GetParam();
    const double r = c.targetRate / c.sourceRate;
    const auto left = randomSignal (700, 1), right = randomSignal (700, 2);
    const auto out = resampleImpulse (stereo (left, right), c.sourceRate, c.targetRate);
    const auto filter = getResampleFilter (r);
    const int half = filter->tapCount / 2 - 1;

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto& in = ch == 0 ? left : right;

        for (int j = 0; j < out.getNumSamples(); ++j)
        {
            const double pos = j / r;
            const long ip = (long) std::floor (pos);
            const int phase = std::min (511, (int) std::floor ((pos - (double) ip) * 512.0));
            double sum = 0.0, absSum = 0.0;

            for (int k = 0; k < filter->tapCount; ++k)
            {
                const long i = ip - half + k;
                if (i >= 0 && i < (long) in.size())
                {
                    sum += (double) filter->row (phase)[k] * in[(size_t) i];
                    absSum += std::abs ((double) filter->row (phase)[k] * in[(size_t) i]);
                }
            }

            // The float sum of n products: at most n roundings of the running sum.
            ASSERT_NEAR (out.getSample (ch, j), sum, filter->tapCount * floatEps * absSum + 1e-30)
                << "channel " << ch << " sample " << j;
        }
    }
}

// The result is pinned bit for bit: each output is the float sum of its products in increasing
// tap order, whatever the loop does to run several sums at once. Lengths around the window's
// edges and not a multiple of four reach every path.
TEST_P (ImpulseResamplerRates, IsTheInOrderFloatSumBitForBit)
{
    const auto c = GetParam();
    const double r = c.targetRate / c.sourceRate;
    const auto filter = getResampleFilter (r);
    const int half = filter->tapCount / 2 - 1;

    for (const int length : { 1, 3, 37, 700, 1201 })
    {
        const auto left = randomSignal ((size_t) length, 3), right = randomSignal ((size_t) length, 4);
        const auto out = resampleImpulse (stereo (left, right), c.sourceRate, c.targetRate);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& in = ch == 0 ? left : right;
            for (int j = 0; j < out.getNumSamples(); ++j)
            {
                const double pos = (double) j / r;
                const auto ip = (std::int64_t) pos;
                const int phase = std::min ((int) std::floor ((pos - (double) ip) * 512.0), 511);
                float sum = 0.0f;
                for (int k = 0; k < filter->tapCount; ++k)
                    if (const auto i = ip - half + k; i >= 0 && i < (std::int64_t) in.size())
                        sum += filter->row (phase)[k] * in[(size_t) i];
                ASSERT_EQ (out.getSample (ch, j), sum) << "length " << length << " channel " << ch << " sample " << j;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (ImpulseResampler, ImpulseResamplerRates,
    ::testing::Values (RateCase { 48000.0, 44100.0, 140, 0.826875 },
                       RateCase { 44100.0, 48000.0, 128, 0.96 },
                       RateCase { 96000.0, 48000.0, 256, 0.45 },
                       RateCase { 192000.0, 44100.0, 558, 0.2296875 * 0.9 },
                       RateCase { 24000.0, 48000.0, 128, 0.96 }),
    [] (const ::testing::TestParamInfo<RateCase>& caseInfo)
    {
        return std::to_string ((int) caseInfo.param.sourceRate) + "_to_" + std::to_string ((int) caseInfo.param.targetRate);
    });

//==============================================================================
TEST (ImpulseResampler, NearlyEqualRatesCopyAndOthersResample)
{
    const auto left = randomSignal (100, 3), right = randomSignal (100, 4);
    const auto source = stereo (left, right);

    const auto copy = resampleImpulse (source, 48000.0, 48000.009);
    ASSERT_EQ (copy.getNumChannels(), 2);
    ASSERT_EQ (copy.getNumSamples(), 100);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (copy.getReadPointer (ch), source.getReadPointer (ch), sizeof (float) * 100), 0);

    const auto resampled = resampleImpulse (source, 48000.0, 48000.01);
    EXPECT_EQ (resampled.getNumSamples(), 101);   // ceil (100 * 1.0000002)
}

TEST (ImpulseResampler, ShortSourcesAndTheCentreTap)
{
    const double r = 2.0;
    const auto filter = getResampleFilter (r);
    const int centre = filter->tapCount / 2 - 1;

    // An empty source gives one zero sample per channel.
    const auto empty = resampleImpulse (juce::AudioBuffer<float> (2, 0), 24000.0, 48000.0);
    ASSERT_EQ (empty.getNumSamples(), 1);
    EXPECT_EQ (empty.getSample (0, 0), 0.0f);
    EXPECT_EQ (empty.getSample (1, 0), 0.0f);

    // One sample at r = 2: output 0 on the sample (phase 0), output 1 half a sample later.
    const auto one = resampleImpulse (stereo ({ 1.0f }, { 1.0f }), 24000.0, 48000.0);
    ASSERT_EQ (one.getNumSamples(), 2);
    EXPECT_EQ (one.getSample (0, 0), filter->row (0)[centre]);
    EXPECT_EQ (one.getSample (0, 1), filter->row (256)[centre]);

    // Output 0 meets source sample m through tap centre + m (exact: one product, one sum).
    for (int m = 0; m < 4; ++m)
    {
        std::vector<float> impulse (8, 0.0f);
        impulse[(size_t) m] = 1.0f;
        const auto out = resampleImpulse (stereo (impulse, impulse), 24000.0, 48000.0);
        EXPECT_EQ (out.getSample (0, 0), filter->row (0)[centre + m]) << m;
    }
}

TEST (ImpulseResampler, ChannelsAreComputedOnceWhenEqualAndApartOtherwise)
{
    const auto signal = randomSignal (500, 5);
    std::vector<float> doubled (signal);
    for (auto& x : doubled)
        x *= 2.0f;

    for (const auto& [sourceRate, targetRate] : { std::pair { 48000.0, 44100.0 }, std::pair { 44100.0, 96000.0 } })
    {
        EXPECT_TRUE (channelsBitIdentical (resampleImpulse (stereo (signal, signal), sourceRate, targetRate)));

        // Scaling by 2 is exact in float, so a channel computed from its own source is
        // exactly twice the other.
        const auto apart = resampleImpulse (stereo (signal, doubled), sourceRate, targetRate);
        for (int j = 0; j < apart.getNumSamples(); ++j)
            ASSERT_EQ (apart.getSample (1, j), 2.0f * apart.getSample (0, j)) << j;
    }
}

TEST (ImpulseResampler, RejectsWhatTheTargetRateCannotHold)
{
    // 30 kHz cannot exist at 48 kHz; beta 10 gives about 100 dB in the stop band, which
    // starts near 23 kHz here. Allow -80 dB.
    const double sourceRate = 96000.0, targetRate = 48000.0;
    const int inLength = 9600;
    std::vector<float> tone ((size_t) inLength);
    for (int i = 0; i < inLength; ++i)
        tone[(size_t) i] = (float) std::sin (2.0 * pi * 30000.0 * i / sourceRate);

    const auto out = resampleImpulse (stereo (tone, tone), sourceRate, targetRate);
    double peak = 0.0;
    for (int j = 300; j < out.getNumSamples() - 300; ++j)
        peak = std::max (peak, (double) std::abs (out.getSample (0, j)));

    EXPECT_LT (peak, 1e-4 * 2.0);   // relative to the pass-band gain 1 / r = 2
}

//==============================================================================
TEST (ImpulseResampler, TheNinthRatioReplacesTheFirst)
{
    // Ratios no other test uses; each is a fresh slot whatever the cache held before.
    std::vector<double> ratios;
    for (int i = 1; i <= 9; ++i)
        ratios.push_back (1.0 + i * 0.0011);

    std::vector<std::shared_ptr<const ResampleFilter>> held;
    for (double r : ratios)
        held.push_back (getResampleFilter (r));

    std::weak_ptr<const ResampleFilter> first = held[0];
    EXPECT_EQ (findCachedResampleFilter (ratios[0]), nullptr);
    for (size_t i = 1; i < ratios.size(); ++i)
        EXPECT_EQ (findCachedResampleFilter (ratios[i]), held[i]) << i;

    // A replaced filter lives while someone still uses it, and not longer.
    EXPECT_EQ (held[0]->tapCount, 128);
    held[0].reset();
    EXPECT_TRUE (first.expired());

    // The first ratio is built again and takes the slot of the second.
    const auto rebuilt = getResampleFilter (ratios[0]);
    EXPECT_EQ (findCachedResampleFilter (ratios[0]), rebuilt);
    EXPECT_EQ (findCachedResampleFilter (ratios[1]), nullptr);

    // A hit returns the stored filter without building.
    EXPECT_EQ (getResampleFilter (ratios[8]), held[8]);
}

TEST (ImpulseResampler, ThreadsAskingForANewRatioAtOnceShareOneFilter)
{
    const double r = 0.777;
    constexpr int numThreads = 6;
    std::vector<std::shared_ptr<const ResampleFilter>> results (numThreads);
    std::atomic<int> ready { 0 };
    std::vector<std::thread> threads;

    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back ([&, t]
        {
            ++ready;
            while (ready < numThreads)
                std::this_thread::yield();
            results[(size_t) t] = getResampleFilter (r);
        });

    for (auto& t : threads)
        t.join();

    for (const auto& f : results)
        EXPECT_EQ (f, results[0]);
    EXPECT_EQ (findCachedResampleFilter (r), results[0]);
}

TEST (ImpulseResampler, BesselI0FollowsItsSeries)
{
    for (double x : { 0.0, 0.5, 1.0, 10.0, 12.0, 20.0 })
        EXPECT_NEAR (besselI0 (x), std::cyl_bessel_i (0.0, x), 1e-14 * std::cyl_bessel_i (0.0, x)) << x;

    // The filter's window normaliser.
    EXPECT_NEAR (besselI0 (10.0), 2815.716628466255, 1e-15 * 2815.716628466255);
}

} // namespace impulse_resampler_test
