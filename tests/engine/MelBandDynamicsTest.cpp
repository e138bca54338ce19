#include "engine/MelBandDynamics.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace mel_band_dynamics_test
{

namespace
{
constexpr double pi = 3.14159265358979323846;
const float ceilingGain = 0.8912509f; // -1 dB, the fixed ceiling

struct Stereo
{
    std::vector<float> left, right;
    size_t size() const { return left.size(); }
};

// Runs the stage over a stereo signal in blocks of `block`; bypass(blockStart) picks the flag.
Stereo run (MelBandDynamics& stage, const Stereo& in, int block, const std::function<bool (size_t)>& bypass = {})
{
    Stereo out = in;

    for (size_t start = 0; start < in.size(); start += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, in.size() - start);
        float* channels[2] { out.left.data() + start, out.right.data() + start };
        stage.process (channels, 2, n, bypass ? bypass (start) : false);
    }

    return out;
}

std::unique_ptr<MelBandDynamics> prepared (double rate)
{
    auto stage = std::make_unique<MelBandDynamics>();
    stage->prepare (rate);
    return stage;
}

// Ten seconds of awkward material at +24 dB (peak about 15.85): noise, low, mid and high sines,
// a sine under noise, single-sample spikes and a square wave, different in each channel.
Stereo loudMaterial (double rate, double seconds)
{
    const float level = std::pow (10.0f, 24.0f / 20.0f);
    const size_t n = (size_t) (rate * seconds);
    Stereo s { std::vector<float> (n), std::vector<float> (n) };
    std::mt19937 rng (99);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    const size_t segment = n / 6;

    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / rate;
        float l = 0.0f, r = 0.0f;

        switch (std::min<size_t> (i / segment, 5))
        {
            case 0: l = d (rng); r = d (rng); break;
            case 1: l = (float) std::sin (2 * pi * 55 * t); r = (float) std::sin (2 * pi * 110 * t + 1); break;
            case 2: l = (float) std::sin (2 * pi * 1000 * t); r = (float) std::sin (2 * pi * 17000 * t); break;
            case 3: l = 0.5f * d (rng) + 0.5f * (float) std::sin (2 * pi * 3000 * t); r = -l; break;
            case 4: l = i % 997 == 0 ? 1.0f : 0.01f * d (rng); r = i % 1499 == 0 ? -1.0f : 0.0f; break;
            default: l = std::sin (2 * pi * 80 * t) > 0 ? 1.0f : -1.0f; r = (float) std::sin (2 * pi * 9000 * t) * d (rng); break;
        }

        s.left[i] = l * level;
        s.right[i] = r * level;
    }

    return s;
}
} // namespace

TEST (MelBandDynamics, LatencyValues)
{
    struct Case
    {
        double rate;
        int lookahead, hold;
    };

    for (const Case c : { Case { 48000.0, 192, 96 }, Case { 44100.0, 177, 89 }, Case { 96000.0, 384, 192 },
                          Case { 4000.0, 32, 16 }, Case { 1.0e6, 1536, 768 } })
    {
        auto stage = prepared (c.rate);
        EXPECT_EQ (stage->getLookahead(), c.lookahead) << c.rate;
        EXPECT_EQ (stage->getLimiterHold(), c.hold) << c.rate;
    }
}

TEST (MelBandDynamics, SoftClipAndItsResidualIntegralAgree)
{
    // The residual integral's derivative is softClip (x) - x; central differences of a smooth
    // cubic/quadratic in double are accurate to about h^2, far below the float clip's 1e-6.
    for (const float kn : { 0.0f, 0.5f, 0.9f, 1.0f })
    {
        for (double x = -1.6; x <= 1.6; x += 0.0137)
        {
            const double h = 1e-5;
            const double slope = (MelBandDynamics::softClipResidualIntegral (x + h, kn)
                                  - MelBandDynamics::softClipResidualIntegral (x - h, kn)) / (2 * h);
            const double k = (1.0 - kn) * 0.2;

            if (std::abs (std::abs (x) - (1.0 + k)) < 2 * h || (kn == 1.0f && std::abs (std::abs (x) - 1.0) < 2 * h))
                continue; // the kink where the clip meets the ceiling

            EXPECT_NEAR (slope, MelBandDynamics::softClip ((float) x, kn) - (float) x, 2e-6) << kn << " " << x;
        }

        EXPECT_EQ (MelBandDynamics::softClip (0.5f, kn), 0.5f);
        EXPECT_EQ (MelBandDynamics::softClip (-5.0f, kn), -1.0f);
    }
}

TEST (MelBandDynamics, SolverKeepsTheSumUnderTheThresholdAndCutsTheLoudBand)
{
    float left[26] {}, right[26] {}, weights[26], gains[26];
    std::fill (std::begin (weights), std::end (weights), 1.0f);
    left[3] = 1.2f;   // one loud band
    left[10] = 0.1f;
    right[3] = -0.3f;
    right[20] = 0.2f;
    const float t = 0.985f * ceilingGain;

    // All spectral: the sum lands on the threshold, the loud band takes nearly all the cut.
    MelBandDynamics::solveBandGains (left, right, weights, t, 1.0f, gains);
    double sum = 0.0;

    for (int b = 0; b < 26; ++b)
        sum += gains[b] * left[b];

    EXPECT_NEAR (sum, t, 1e-5); // float gains times float bands
    EXPECT_LT (gains[3], 0.75f);
    EXPECT_GT (gains[10], 0.95f);

    // All broadband: every gain is t / peak.
    MelBandDynamics::solveBandGains (left, right, weights, t, 0.0f, gains);

    for (int b = 0; b < 26; ++b)
        EXPECT_FLOAT_EQ (gains[b], t / 1.3f);

    // Under the threshold: unity.
    left[3] = 0.2f;
    MelBandDynamics::solveBandGains (left, right, weights, t, 0.65f, gains);

    for (int b = 0; b < 26; ++b)
        EXPECT_EQ (gains[b], 1.0f);
}

TEST (MelBandDynamics, QuietSignalPassesDelayedAndUnchanged)
{
    auto stage = prepared (48000.0);
    const int latency = stage->getLookahead() + stage->getLimiterHold();
    const size_t n = 24000;
    Stereo in { std::vector<float> (n), std::vector<float> (n) };
    std::mt19937 rng (4);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);

    for (size_t i = 0; i < n; ++i)
    {
        // Peaks stay below 0.9 x the ceiling (about 0.802): no band gain, no knee, no limiter.
        in.left[i] = 0.5f * (float) std::sin (0.01 * i) + 0.25f * d (rng);
        in.right[i] = 0.7f * (float) std::sin (0.3 * i);
    }

    const Stereo out = run (*stage, in, 333);

    for (size_t i = 0; i < n; ++i)
    {
        const float expectedL = i >= (size_t) latency ? in.left[i - (size_t) latency] : 0.0f;
        const float expectedR = i >= (size_t) latency ? in.right[i - (size_t) latency] : 0.0f;
        // The bands are split in double and rejoined from floats: sums of 26 float roundings.
        ASSERT_NEAR (out.left[i], expectedL, 2e-6f) << i;
        ASSERT_NEAR (out.right[i], expectedR, 2e-6f) << i;
    }

    EXPECT_EQ (stage->getBlockStatistics().limiterReductionDb, 0.0f);
}

TEST (MelBandDynamics, LoudMaterialNeverExceedsTheCeilingWhileActive)
{
    for (const double rate : { 48000.0 })
    {
        auto stage = prepared (rate);
        const Stereo in = loudMaterial (rate, 10.0);
        float largest = 0.0f;
        size_t overs = 0;

        for (size_t start = 0; start < in.size(); start += 512)
        {
            const int n = (int) std::min<size_t> (512, in.size() - start);
            std::vector<float> l (in.left.begin() + (long) start, in.left.begin() + (long) start + n);
            std::vector<float> r (in.right.begin() + (long) start, in.right.begin() + (long) start + n);
            float* channels[2] { l.data(), r.data() };
            stage->process (channels, 2, n, false);

            for (int i = 0; i < n; ++i)
            {
                const float m = std::max (std::abs (l[(size_t) i]), std::abs (r[(size_t) i]));
                largest = std::max (largest, m);
                overs += m > ceilingGain ? 1 : 0;
            }
        }

        EXPECT_EQ (overs, 0u) << rate;
        EXPECT_LE (largest, ceilingGain) << rate;
        EXPECT_GT (largest, 0.85f) << rate; // it limits, it does not just turn down
    }
}

TEST (MelBandDynamics, LoudSineIsCutMostInItsOwnBand)
{
    auto stage = prepared (48000.0);
    Stereo in { std::vector<float> (9600), std::vector<float> (9600) };

    for (size_t i = 0; i < in.size(); ++i)
        in.left[i] = in.right[i] = 1.5f * (float) std::sin (2 * pi * 1000.0 * i / 48000.0);

    run (*stage, in, 9600);
    const auto& stats = stage->getBlockStatistics();
    int loudest = 0;

    for (int b = 1; b < 26; ++b)
        if (stats.bandReductionDb[b] > stats.bandReductionDb[loudest])
            loudest = b;

    // 1 kHz lies in the band whose mel range holds 1000 Hz (mel 1000 of 26 equal parts).
    const double nyquistMel = 2595.0 * std::log10 (1.0 + 48000.0 / 1400.0);
    const int expectedBand = (int) (2595.0 * std::log10 (1.0 + 1000.0 / 700.0) / (nyquistMel / 26.0));
    // The bands are differences of second-order low-passes, so a sine also reaches its
    // neighbours, with phase shifts; the largest cut falls within two bands of its own.
    EXPECT_LE (std::abs (loudest - expectedBand), 2) << loudest << " vs " << expectedBand;

    EXPECT_GT (stats.bandReductionDb[loudest], 2.0f * stats.bandReductionDb[0]);
    EXPECT_NEAR (stats.inputPeak, 1.5f, 1e-3f);
    EXPECT_LE (stats.outputPeak, ceilingGain);
}

TEST (MelBandDynamics, BandGainsActAheadOfALoudOnset)
{
    // A 1 kHz sine steps from 0.3 to 1.5 at input sample 20,000. The gains computed then act on
    // the signal of 192 samples earlier, which leaves the limiter 96 samples later: in the
    // output the quiet sine is ducked from 20,096 on (after the 0.4 ms attack), before the loud
    // part arrives at 20,288, and the peak limiter never has to act.
    auto stage = prepared (48000.0);
    const size_t onset = 20000, latency = 288, lookahead = 192;
    Stereo in { std::vector<float> (30016), std::vector<float> (30016) }; // whole blocks of 64

    for (size_t i = 0; i < in.size(); ++i)
        in.left[i] = in.right[i] = (i < onset ? 0.3f : 1.5f) * (float) std::sin (2 * pi * 1000.0 * i / 48000.0 + 0.3);

    Stereo out = in;
    float limiterReduction = 0.0f;

    for (size_t start = 0; start < in.size(); start += 64)
    {
        float* channels[2] { out.left.data() + start, out.right.data() + start };
        stage->process (channels, 2, 64, false);
        limiterReduction = std::max (limiterReduction, stage->getBlockStatistics().limiterReductionDb);
    }

    auto peak = [&] (size_t from, size_t to) {
        float p = 0.0f;
        for (size_t i = from; i < to; ++i)
            p = std::max (p, std::abs (out.left[i]));
        return p;
    };

    const size_t duckStart = onset + latency - lookahead;
    EXPECT_NEAR (peak (duckStart - 200, duckStart), 0.3f, 0.01f);        // untouched before
    EXPECT_LT (peak (duckStart + 60, onset + latency), 0.3f * 0.7f);     // ducked ahead of the onset
    EXPECT_GT (peak (onset + latency, onset + latency + 200), 0.7f);     // the loud part, limited
    EXPECT_LE (peak (0, out.size()), ceilingGain);
    EXPECT_EQ (limiterReduction, 0.0f);
}

TEST (MelBandDynamics, SettingsAreClampedAndTheOutputStaysUnderCeilingTimesCompensation)
{
    using Settings = MelBandDynamics::Settings;
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        const char* name;
        Settings requested, clamped;
    };

    const Case cases[] {
        { "everything beyond its range",
          { 30.0f, 3.0f, 5.0f, 2.0f, -1.0f, 10.0f, 2.0f, true, false, 7, -1 },
          { 24.0f, 0.0f, 20.0f, 1.0f, 0.0f, 6.0f, 1.0f, true, false, 7, -1 } },
        { "low ceiling, drive compensated, transients spared, phase stages on",
          { 12.0f, -6.0f, 300.0f, 0.0f, 1.0f, 0.0f, 0.0f, true, false, 3, 2 },
          { 12.0f, -6.0f, 300.0f, 0.0f, 1.0f, 0.0f, 0.0f, true, false, 3, 2 } },
        { "lowest ceiling with output gain, not compensated",
          { nan, -20.0f, 900.0f, 0.3f, 0.5f, 3.0f, 0.5f, false, false, 1, 3 },
          { 0.0f, -12.0f, 500.0f, 0.3f, 0.5f, 3.0f, 0.5f, false, false, 1, 3 } },
    };

    for (const auto& c : cases)
    {
        auto stage = prepared (48000.0);
        Settings s = c.requested;
        stage->setSettings (s);

        for (const Settings* r : { static_cast<const Settings*> (&s), &stage->getSettings() })
        {
            EXPECT_EQ (r->drive, c.clamped.drive) << c.name;
            EXPECT_EQ (r->ceiling, c.clamped.ceiling) << c.name;
            EXPECT_EQ (r->release, c.clamped.release) << c.name;
            EXPECT_EQ (r->blend, c.clamped.blend) << c.name;
            EXPECT_EQ (r->transient, c.clamped.transient) << c.name;
            EXPECT_EQ (r->outputGain, c.clamped.outputGain) << c.name;
            EXPECT_EQ (r->knee, c.clamped.knee) << c.name;
        }

        // Same expressions as the stage: the bound is c * cp in float.
        const float ceiling = std::pow (10.0f, s.ceiling / 20.0f);
        const float compensation = s.compensate ? std::pow (10.0f, (-s.drive - s.outputGain) / 20.0f) : 1.0f;
        const float bound = ceiling * compensation;
        const Stereo out = run (*stage, loudMaterial (48000.0, 2.0), 256);
        float largest = 0.0f;

        // After the 20 ms ramps of the gains.
        for (size_t i = 960; i < out.size(); ++i)
            largest = std::max ({ largest, std::abs (out.left[i]), std::abs (out.right[i]) });

        EXPECT_LE (largest, bound) << c.name;
        EXPECT_GT (largest, 0.5f * bound) << c.name;
    }
}

TEST (MelBandDynamics, BypassGivesTheDelayedDryAndReturnsWithoutRestart)
{
    const double rate = 48000.0;
    auto bypassed = prepared (rate);
    auto reference = prepared (rate);
    const int latency = bypassed->getLookahead() + bypassed->getLimiterHold();
    const Stereo in = loudMaterial (rate, 1.0);

    // Bypassed from block 0 to sample 24,000, active again afterwards.
    const Stereo out = run (*bypassed, in, 240, [] (size_t start) { return start < 24000; });
    const Stereo processed = run (*reference, in, 240);
    const int fade = 480; // 10 ms

    for (size_t i = fade; i < 24000; ++i)
    {
        // Inputs lie within +-64, so the clamped dry is the input itself.
        const float dryL = i >= (size_t) latency ? in.left[i - (size_t) latency] : 0.0f;
        const float dryR = i >= (size_t) latency ? in.right[i - (size_t) latency] : 0.0f;
        ASSERT_EQ (out.left[i], dryL) << i;
        ASSERT_EQ (out.right[i], dryR) << i;
    }

    // Halfway through the fade back (the 240th of 480 linear steps) the output is the mean of
    // the processed and the dry path; the step sum carries float rounding of about 1e-7.
    const size_t mid = 24000 + 239;
    const float dryMid = in.left[mid - (size_t) latency];
    EXPECT_NEAR (out.left[mid], 0.5f * (processed.left[mid] + dryMid), 1e-5f * (1.0f + std::abs (dryMid)));

    // The processed path ran underneath: once the fade back is over, the outputs are identical.
    for (size_t i = 24000 + fade; i < in.size(); ++i)
    {
        ASSERT_EQ (out.left[i], processed.left[i]) << i;
        ASSERT_EQ (out.right[i], processed.right[i]) << i;
    }
}

TEST (MelBandDynamics, NonFiniteInputIsSilenceAndRecovers)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto poisoned = prepared (44100.0);
    auto clean = prepared (44100.0);

    // Silence with non-finite samples in it stays silent.
    Stereo holes { std::vector<float> (2000, 0.0f), std::vector<float> (2000, 0.0f) };
    holes.left[10] = nan;
    holes.right[11] = inf;
    holes.left[500] = -inf;
    const Stereo silent = run (*poisoned, holes, 256);
    run (*clean, Stereo { std::vector<float> (2000, 0.0f), std::vector<float> (2000, 0.0f) }, 256);

    for (size_t i = 0; i < silent.size(); ++i)
    {
        ASSERT_EQ (silent.left[i], 0.0f) << i;
        ASSERT_EQ (silent.right[i], 0.0f) << i;
    }

    // Loud music with non-finite samples equals the same music with zeros in their place.
    Stereo music = loudMaterial (44100.0, 0.5);
    Stereo zeroed = music;

    for (size_t i = 3000; i < music.size(); i += 1234)
    {
        music.left[i] = (i / 1234) % 2 ? nan : inf;
        music.right[i + 1] = -inf;
        zeroed.left[i] = 0.0f;
        zeroed.right[i + 1] = 0.0f;
    }

    const Stereo a = run (*poisoned, music, 512);
    const Stereo b = run (*clean, zeroed, 512);

    for (size_t i = 0; i < a.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (a.left[i]) && std::isfinite (a.right[i])) << i;
        ASSERT_EQ (a.left[i], b.left[i]) << i;
        ASSERT_EQ (a.right[i], b.right[i]) << i;
    }
}

TEST (MelBandDynamics, MonoCallTreatsTheChannelAsBothSides)
{
    auto mono = prepared (48000.0);
    auto stereo = prepared (48000.0);
    Stereo in = loudMaterial (48000.0, 0.3);
    in.right = in.left;

    const Stereo expected = run (*stereo, in, 480);
    std::vector<float> channel = in.left;

    for (size_t start = 0; start < channel.size(); start += 480)
    {
        float* channels[1] { channel.data() + start };
        mono->process (channels, 1, (int) std::min<size_t> (480, channel.size() - start), false);
    }

    for (size_t i = 0; i < channel.size(); ++i)
        ASSERT_EQ (channel[i], expected.left[i]) << i;
}

TEST (MelBandDynamics, NoAllocationInProcess)
{
    auto stage = prepared (48000.0);
    Stereo in = loudMaterial (48000.0, 0.2);
    int allocations = -1;

    {
        kestrimon::test::ScopedAllocationCounter counter;

        for (size_t start = 0; start + 256 <= in.size(); start += 256)
        {
            float* channels[2] { in.left.data() + start, in.right.data() + start };
            stage->process (channels, 2, 256, (start / 256) % 20 == 7);
        }

        allocations = counter.allocations() + counter.deallocations();
    }

    EXPECT_EQ (allocations, 0);
}

} // namespace mel_band_dynamics_test
