/*
 * Tests SpectralVoice against spectra frozen by a SpectralHold. heldSine and a noise helper build
 * the held sets, and render collects output after a skipped lead-in. The zero-crossing and RMS
 * helpers then measure pitch and level. The tests cover the transposition ratio and its clamp, and
 * vector and scalar bin loops matching bit for bit at each processor level. They also cover
 * silence from powerless weights, the staggered first frame, the warm-up count and reset.
 */
#include "evolve/SpectralVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace spectral_voice_test
{

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double rate = 48000.0;
constexpr float amplitude = 0.2f;

/** An analyser that has frozen a steady sine of `frequency` in `row` (right channel at 0.7). */
std::unique_ptr<SpectralHold> heldSine (double frequency, int row)
{
    auto hold = std::make_unique<SpectralHold>();
    hold->prepare (rate);
    juce::AudioBuffer<float> block (16, 512);
    int64_t sample = 0;
    // Feeds up to twelve blocks of 512 samples, requesting the hold each time, and stops at the
    // first block that engages it. Callers assert that it did.
    for (int b = 0; b < 12 && ! hold->isHoldEngaged(); ++b)
    {
        // Clearing each block leaves every row except the chosen one silent.
        block.clear();
        for (int i = 0; i < 512; ++i, ++sample)
        {
            const float v = amplitude * (float) std::sin (2.0 * pi * frequency * (double) sample / rate);
            block.setSample (2 * row, i, v);
            block.setSample (2 * row + 1, i, 0.7f * v);
        }
        hold->setHold (true);
        for (int r = 0; r < 8; ++r)
            hold->pushInput (r, &block, 512);
        hold->finishBlock();
    }
    return hold;
}

struct Rendered
{
    std::vector<float> left, right;
};

Rendered render (SpectralVoice& voice, const SpectrumSet& set, const float weights[8], float pitch, float collapse,
                 int skip, int keep)
{
    Rendered out;
    // The first skip samples run the voice but are dropped, so measurement starts after its
    // lead-in.
    for (int s = 0; s < skip + keep; ++s)
    {
        // The fourth argument stays 0 here; the bin-loop test passes its chorus value in that
        // position.
        const auto sample = voice.next (&set, weights, pitch, 0.0f, collapse, 3.0f);
        if (s >= skip)
        {
            out.left.push_back (sample.left);
            out.right.push_back (sample.right);
        }
    }
    return out;
}

/** Frequency from the rising zero crossings (linearly interpolated). */
double zeroCrossingFrequency (const std::vector<float>& x)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // Interpolates linearly between the two samples: −0.1 followed by 0.3 puts the
            // crossing a quarter of the way, at i − 1 + 0.25.
            const double t = (double) (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    // n crossings span n − 1 periods over last − first samples. For example, 11 crossings 480
    // samples apart give 10 × 48000 ÷ 480 = 1000 Hz. With fewer than two crossings there is no
    // period, so 0 is returned.
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

double rms (const std::vector<float>& x)
{
    double sum = 0.0;
    for (const float v : x)
        sum += (double) v * v;
    return std::sqrt (sum / (double) x.size());
}
} // namespace

// The transposition ratio is 2^(−collapse) × pitch within 0.125..4. Pitch 1 with collapse 0
// shifts nothing: the sine comes back at its frequency and level on both channels.
TEST (SpectralVoice, TranspositionRatio)
{
    const double f0 = 1000.0;
    const auto hold = heldSine (f0, 2);
    ASSERT_TRUE (hold->isHoldEngaged());
    // Only row 2, where heldSine placed the tone, is weighted.
    const float weights[8] = { 0, 0, 1, 0, 0, 0, 0, 0 };

    struct Case { float pitch, collapse; double ratio; };
    // Worked clamps: pitch 1.5 with collapse 2 gives 1.5 × 0.25 = 0.375, pitch 8 clamps to 4 and
    // pitch 0.01 clamps to 0.125.
    for (const auto& c : { Case { 1.0f, 0.0f, 1.0 }, Case { 2.0f, 0.0f, 2.0 }, Case { 2.0f, 1.0f, 1.0 },
                           Case { 0.75f, 0.0f, 0.75 }, Case { 1.5f, 2.0f, 0.375 }, Case { 8.0f, 0.0f, 4.0 },
                           Case { 0.01f, 0.0f, 0.125 } })
    {
        SpectralVoice voice;
        voice.prepare (rate, 5);
        // 6,144 samples are skipped before 8,192 are kept for measuring.
        const auto out = render (voice, hold->getHeldSet(), weights, c.pitch, c.collapse, 6144, 8192);
        // Unshifted output must land within 0.05 Hz. Shifted output must land within 0.2 % of its
        // target, which is 4 Hz at 2,000 Hz.
        const double tolerance = c.ratio == 1.0 ? 0.05 : 0.002 * f0 * c.ratio;
        EXPECT_NEAR (zeroCrossingFrequency (out.left), f0 * c.ratio, tolerance) << c.pitch << " " << c.collapse;
        EXPECT_NEAR (zeroCrossingFrequency (out.right), f0 * c.ratio, tolerance) << c.pitch << " " << c.collapse;
        if (c.ratio == 1.0)
        {
            // A sine of peak 0.2 has an RMS of 0.2 ÷ √2 ≈ 0.141; the allowed error is ±0.004.
            EXPECT_NEAR (rms (out.left), amplitude / std::sqrt (2.0), 0.02 * amplitude) << c.collapse;
            EXPECT_NEAR (rms (out.right) / rms (out.left), 0.7, 0.01);
        }
        EXPECT_LT (rms (out.left), 2.0 * amplitude) << c.pitch;
    }
}

namespace
{
struct BinLevel
{
    const char* name;
    KernelCpuFeatures features;
    // Reports whether this processor can run the level; the test is skipped otherwise.
    bool (*available)();
};

void PrintTo (const BinLevel& level, std::ostream* os) { *os << level.name; }

class SpectralVoiceBinLevel : public testing::TestWithParam<BinLevel>
{
};
} // namespace

// Each level's vector bin loops (AVX-512: smoothing, peaks, phase locking, the spread; AVX2:
// the smoothing) give the scalar loops' bits: a held sine (few peaks) and held noise (a peak
// every few bins, regions of every width), silent and sounding bins, both release and attack,
// a mixed pair of rows, voices transposed up (bins pushed past the top), down and collapsed,
// with vibrato, over many frames.
TEST_P (SpectralVoiceBinLevel, VectorBinLoopsMatchScalarBitForBit)
{
    if (! GetParam().available())
        GTEST_SKIP() << "this processor cannot run the " << GetParam().name << " bin loops";

    // Sixteen channels of seeded uniform noise in −0.1..0.1, frozen the same way heldSine freezes
    // its tone.
    auto heldNoise = []
    {
        auto hold = std::make_unique<SpectralHold>();
        hold->prepare (rate);
        juce::AudioBuffer<float> block (16, 512);
        juce::Random random (3);
        for (int b = 0; b < 12 && ! hold->isHoldEngaged(); ++b)
        {
            for (int ch = 0; ch < 16; ++ch)
                for (int i = 0; i < 512; ++i)
                    block.setSample (ch, i, 0.2f * (random.nextFloat() - 0.5f));
            hold->setHold (true);
            for (int r = 0; r < 8; ++r)
                hold->pushInput (r, &block, 512);
            hold->finishBlock();
        }
        return hold;
    };
    // The sine sits on row 3, while the noise fills every row.
    const std::unique_ptr<SpectralHold> holds[] = { heldSine (1330.0, 3), heldNoise() };
    // Rows 3 and 5 are mixed, so with the held sine one weighted row is silent.
    const float weights[8] = { 0.0f, 0.0f, 0.0f, 0.8f, 0.0f, 0.3f, 0.0f, 0.0f };
    struct Case { float pitch, collapse, chorus; };
    for (const auto& hold : holds)
    {
        ASSERT_TRUE (hold->isHoldEngaged());
        for (const auto& c : { Case { 1.0f, 0.0f, 0.0f }, Case { 1.37f, 0.0f, 0.5f }, Case { 0.6f, 0.5f, 0.0f },
                               Case { 3.5f, 0.0f, 1.0f } })
        {
            // Both voices share identity 11, so their staggered frames line up and only the
            // bin-loop path differs.
            SpectralVoice vector, scalar;
            vector.prepare (rate, 11);
            vector.setBinFeatures (GetParam().features);
            ASSERT_TRUE (vector.usesVectorBins());
            scalar.prepare (rate, 11);
            scalar.setVectorBins (false);
            ASSERT_FALSE (scalar.usesVectorBins());
            float sum = 0.0f;
            for (int i = 0; i < 12000; ++i)
            {
                const auto a = vector.next (&hold->getHeldSet(), weights, c.pitch, c.chorus, c.collapse, 3.0f);
                const auto b = scalar.next (&hold->getHeldSet(), weights, c.pitch, c.chorus, c.collapse, 3.0f);
                ASSERT_TRUE (std::memcmp (&a, &b, sizeof a) == 0) << c.pitch << " sample " << i;
                sum += std::abs (a.left);
            }
            // Rules out the two paths agreeing only because both output nothing.
            EXPECT_GT (sum, 1.0f) << "the voice should sound";
        }
    }
}

// The Avx512 level needs AVX512DQ as well as AVX512F.
const BinLevel binLevels[] = {
    { "Avx2", { true, false, false }, [] { return juce::SystemStats::hasAVX2(); } },
    { "Avx512", { true, true, true }, [] { return juce::SystemStats::hasAVX512F() && juce::SystemStats::hasAVX512DQ(); } },
};
INSTANTIATE_TEST_SUITE_P (Levels, SpectralVoiceBinLevel, testing::ValuesIn (binLevels),
                          [] (const testing::TestParamInfo<BinLevel>& info) { return std::string (info.param.name); });

// A fish whose weights give no power (all zero, or only on silent rows) stays silent.
TEST (SpectralVoice, ZeroWeightsGiveSilence)
{
    const auto hold = heldSine (700.0, 1);
    const float none[8] = {};
    // Row 1, the only row with signal, is the only row weighted 0.
    const float silentRows[8] = { 1, 0, 1, 1, 1, 1, 1, 1 };
    for (const float* weights : { none, silentRows })
    {
        SpectralVoice voice;
        voice.prepare (rate, 0);
        const auto out = render (voice, hold->getHeldSet(), weights, 1.0f, 0.0f, 0, 8192);
        // 8,192 samples pass any first hop, which is at most 1,023, so the voice reports it has
        // started even though it outputs nothing.
        EXPECT_TRUE (voice.hasStarted());
        for (size_t i = 0; i < out.left.size(); ++i)
            ASSERT_TRUE (out.left[i] == 0.0f && out.right[i] == 0.0f) << i;
    }
}

// The first frame comes at the voice's staggered hop (512 + (37 × identity) mod 512 samples),
// the warm-up saturates at 2,560 counted samples, and reset returns to silence.
TEST (SpectralVoice, StaggeredFirstFrameWarmUpAndReset)
{
    const auto hold = heldSine (500.0, 0);
    const float weights[8] = { 1, 1, 1, 1, 1, 1, 1, 1 };
    for (const int identity : { 0, 3, 300 })
    {
        SpectralVoice voice;
        voice.prepare (rate, identity);
        // Identity 0 gives 512, identity 3 gives 623, and identity 300 gives 860 (11,100 mod 512 =
        // 348).
        const int firstHop = 512 + (37 * identity) % 512;
        // firstHop − 1 calls leave the voice unstarted; the next call brings its first frame.
        for (int s = 0; s < firstHop - 1; ++s)
            voice.next (&hold->getHeldSet(), weights, 1.0f, 0.0f, 0.0f, 3.0f);
        EXPECT_FALSE (voice.hasStarted()) << identity;
        voice.next (&hold->getHeldSet(), weights, 1.0f, 0.0f, 0.0f, 3.0f);
        EXPECT_TRUE (voice.hasStarted()) << identity;
        // The warm-up counts from the very first call, not from the first frame. After this loop,
        // warmUpSamples − 1 calls have been made in all.
        for (int s = firstHop; s < SpectralVoice::warmUpSamples - 1; ++s)
            voice.next (&hold->getHeldSet(), weights, 1.0f, 0.0f, 0.0f, 3.0f);
        EXPECT_FALSE (voice.isWarm());
        voice.next (&hold->getHeldSet(), weights, 1.0f, 0.0f, 0.0f, 3.0f);
        EXPECT_TRUE (voice.isWarm());
        // No spectrum: the voice plays out its ring and counts nothing.
        voice.next (nullptr, weights, 1.0f, 0.0f, 0.0f, 3.0f);
        // A call with no spectrum leaves the count at its ceiling.
        EXPECT_EQ (voice.getWarmUp(), SpectralVoice::warmUpSamples);

        voice.reset();
        EXPECT_FALSE (voice.hasStarted());
        EXPECT_EQ (voice.getWarmUp(), 0);
        // After a reset and with no spectrum, 4,096 samples stay exact zeros.
        for (int s = 0; s < 4096; ++s)
        {
            const auto out = voice.next (nullptr, weights, 1.0f, 0.0f, 0.0f, 3.0f);
            ASSERT_TRUE (out.left == 0.0f && out.right == 0.0f);
        }
    }
}

} // namespace spectral_voice_test
