#include "engine/StretchEngine.h"
#include "engine/StretchResamplerTables.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <tuple>
#include <utility>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

namespace stretch_engine_test
{

namespace
{
constexpr double fs = 48000.0;
constexpr int latency = StretchEngine::latencySamples;

struct Stereo
{
    std::vector<float> left, right;
    size_t size() const { return left.size(); }
};

Stereo silence (int length)
{
    return { std::vector<float> ((size_t) length), std::vector<float> ((size_t) length) };
}

Stereo noise (int length, unsigned seed, float level = 0.5f)
{
    Stereo s = silence (length);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-level, level);
    for (int i = 0; i < length; ++i)
    {
        s.left[(size_t) i] = d (rng);
        s.right[(size_t) i] = d (rng);
    }
    return s;
}

/** A stereo impulse with a unit sample at each of the given places (both channels). */
juce::AudioBuffer<float> impulseWithTaps (int length, std::initializer_list<int> taps)
{
    juce::AudioBuffer<float> ir (2, length);
    ir.clear();
    for (int t : taps)
    {
        ir.setSample (0, t, 1.0f);
        ir.setSample (1, t, 1.0f);
    }
    return ir;
}

/** Decaying noise, different per channel. */
juce::AudioBuffer<float> noiseImpulse (int length, unsigned seed)
{
    juce::AudioBuffer<float> ir (2, length);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            ir.setSample (ch, i, d (rng) * std::exp (-4.0f * (float) i / (float) length));
    return ir;
}

/** Runs the whole input through process in blocks cycling through `blocks`. ratios and decays
    hold one value per input sample (decays may be empty: null). */
Stereo runEngine (StretchEngine& engine, const Stereo& input, const std::vector<float>& ratios,
                  const std::vector<float>& decays, std::vector<int> blocks = { 64 },
                  bool stretchAnimated = false, bool decayAnimated = false)
{
    const int total = (int) input.size();
    Stereo out = silence (total);
    juce::AudioBuffer<float> buffer (2, StretchEngine::maxBlockSize);
    size_t which = 0;
    for (int pos = 0; pos < total;)
    {
        const int n = std::min (blocks[which++ % blocks.size()], total - pos);
        std::copy_n (input.left.data() + pos, n, buffer.getWritePointer (0));
        std::copy_n (input.right.data() + pos, n, buffer.getWritePointer (1));
        engine.process (buffer, n, ratios.data() + pos, decays.empty() ? nullptr : decays.data() + pos,
                        stretchAnimated, decayAnimated);
        std::copy_n (buffer.getReadPointer (0), n, out.left.data() + pos);
        std::copy_n (buffer.getReadPointer (1), n, out.right.data() + pos);
        pos += n;
    }
    return out;
}

/** Runs two engines in turn, 100 samples each, with the same ratios and a decay of 0.8 s. */
std::pair<Stereo, Stereo> runInterleaved (StretchEngine& e1, const Stereo& in1, StretchEngine& e2, const Stereo& in2,
                                          const std::vector<float>& ratios)
{
    const int total = (int) in1.size();
    Stereo out1 = silence (total), out2 = silence (total);
    juce::AudioBuffer<float> buffer (2, 100);
    const std::vector<float> decays (100, 0.8f);
    for (int pos = 0; pos < total; pos += 100)
    {
        for (auto [engine, in, out] : { std::tuple { &e1, &in1, &out1 }, std::tuple { &e2, &in2, &out2 } })
        {
            std::copy_n (in->left.data() + pos, 100, buffer.getWritePointer (0));
            std::copy_n (in->right.data() + pos, 100, buffer.getWritePointer (1));
            engine->process (buffer, 100, ratios.data() + pos, decays.data(), false, false);
            std::copy_n (buffer.getReadPointer (0), 100, out->left.data() + pos);
            std::copy_n (buffer.getReadPointer (1), 100, out->right.data() + pos);
        }
    }
    return { out1, out2 };
}

std::vector<float> constant (int length, float value)
{
    return std::vector<float> ((size_t) length, value);
}

double maxAbs (const std::vector<float>& v)
{
    double m = 0.0;
    for (float x : v)
        m = std::max (m, (double) std::abs (x));
    return m;
}

int argMaxAbs (const std::vector<float>& v, int from, int to)
{
    int best = from;
    for (int i = from; i < to; ++i)
        if (std::abs (v[(size_t) i]) > std::abs (v[(size_t) best]))
            best = i;
    return best;
}
/** Whether this kernel populates pages ahead of their first write (MADV_POPULATE_WRITE). */
bool kernelCanPopulatePages()
{
    const auto page = (std::size_t) ::sysconf (_SC_PAGESIZE);
    void* probe = ::mmap (nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const bool canPopulate = probe != MAP_FAILED && ::madvise (probe, page, 23 /* MADV_POPULATE_WRITE */) == 0;
    if (probe != MAP_FAILED)
        ::munmap (probe, page);
    return canPopulate;
}
} // namespace

//==============================================================================
TEST (StretchEngineTest, TableIndexRule)
{
    struct Case { double x, expected; };
    const Case cases[] = {
        { 1.0, 32.0 }, { 2.0, 32.0 }, { 6.25, 32.0 },           // clamped to 1: the unity table
        { 0.5, 24.0 }, { 0.0625, 0.0 }, { 0.01, 0.0 },           // one octave is 8 tables
        { 0.16, 8.0 * std::log2 (0.16) + 32.0 },                 // 10.85: the input side at 6.25
        { std::sqrt (0.5), 28.0 },
    };
    ResamplerTableCache cache;
    EXPECT_EQ (cache.lastArgument, -1.0);
    EXPECT_EQ (cache.lastIndex, 32.0);
    for (const auto& c : cases)
    {
        EXPECT_NEAR (cache.indexFor (c.x), c.expected, 1e-12) << c.x;
        EXPECT_NEAR (cache.indexFor (c.x), c.expected, 1e-12) << c.x;   // from the cache
    }
}

//==============================================================================
// A unit impulse through a unit impulse response at ratio 1: the input and output resamplers
// are the unity table's 128-tap phase-0 row (centre tap 63) in series, so the response spans
// 864 - 128 .. 864 + 126 and peaks at 864, whatever the seed and the block cutting.
TEST (StretchEngineTest, UnitImpulseIsDelayedByTheFixedLatency)
{
    struct Case { int seed; std::vector<int> blocks; };
    const Case cases[] = { { 0, { 64 } }, { 0, { 1 } }, { 3, { 256 } }, { 7, { 37, 200, 5 } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.seed);
        StretchEngine engine (impulseWithTaps (1, { 0 }), fs, fs, 1.0, c.seed, 0.0, nullptr);
        Stereo in = silence (1400);
        in.left[0] = in.right[0] = 1.0f;
        const Stereo out = runEngine (engine, in, constant (1400, 1.0f), {}, c.blocks);

        for (int i = 0; i < 736; ++i)
        {
            ASSERT_EQ (out.left[(size_t) i], 0.0f) << i;
            ASSERT_EQ (out.right[(size_t) i], 0.0f) << i;
        }
        EXPECT_EQ (argMaxAbs (out.left, 0, 1400), latency);
        EXPECT_EQ (argMaxAbs (out.right, 0, 1400), latency);
        // The peak is the unity row convolved with itself at the centre; stretched samples
        // before the timeline's origin are never produced, so only the input-side row's centre
        // tap and those after it take part.
        const float* row = getStretchResamplerTables()[32].row (0);
        double expectedPeak = 0.0;
        for (int t = 63; t <= 126; ++t)
            expectedPeak += (double) row[t] * (double) row[126 - t];
        EXPECT_NEAR (out.left[(size_t) latency], expectedPeak, 1e-6);
        EXPECT_EQ (out.left, out.right);
    }
}

// At a constant ratio of 1 with no decay array the engine is a time-invariant filter: the
// input times the decay gain, filtered by the unity row, convolved by the decaying impulse,
// filtered by the unity row again and delayed by 864 samples. Plain reference in double.
TEST (StretchEngineTest, RatioOneMatchesTheDirectReference)
{
    const int irLength = 2500;       // head, Tail<64,7> and Tail<2048,12>
    const int total = 3400;
    const double decaySeconds = 0.4;

    for (int seed : { 0, 2 })
    {
        SCOPED_TRACE (seed);
        const auto ir = noiseImpulse (irLength, 9);
        StretchEngine engine (ir, fs, fs, 1.0, seed, decaySeconds, nullptr);
        Stereo in = noise (total, 4);
        const Stereo out = runEngine (engine, in, constant (total, 1.0f), {}, { 64, 13, 256 });

        const float* row = getStretchResamplerTables()[32].row (0);
        const double gain = engine.decayGainFor ((float) decaySeconds);
        const double rate = 6.90775527898 / decaySeconds / fs;

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& x = ch == 0 ? in.left : in.right;
            const float* h = ir.getReadPointer (ch);
            std::vector<double> stretched ((size_t) total, 0.0), convolved ((size_t) total, 0.0);
            for (int k = 0; k < total; ++k)
                for (int t = 0; t < 128; ++t)
                {
                    const int src = k - 63 + t;
                    if (src >= 0 && src < total)
                        stretched[(size_t) k] += (double) row[t] * (double) (float) (x[(size_t) src] * (float) gain);
                }
            for (int k = 0; k < total; ++k)
                for (int i = 0; i < irLength && i <= k; ++i)
                    convolved[(size_t) k] += (double) h[i] * std::exp (-rate * i) * stretched[(size_t) (k - i)];

            const auto& y = ch == 0 ? out.left : out.right;
            double peak = 0.0, worst = 0.0;
            for (int m = 0; m < total; ++m)
            {
                double ref = 0.0;
                for (int t = 0; t < 128; ++t)
                {
                    const int k = m - latency - 63 + t;
                    if (k >= 0)
                        ref += (double) row[t] * convolved[(size_t) k];
                }
                peak = std::max (peak, std::abs (ref));
                worst = std::max (worst, std::abs (ref - (double) y[(size_t) m]));
            }
            ASSERT_GT (peak, 0.5);
            // Float arithmetic through three filters of a few thousand terms each, with FFT
            // stages: about 2.5e-7 of the signal's peak here; the bound leaves 8 times that.
            EXPECT_LT (worst, 2e-6 * peak);
        }
    }
}

// A low sine through a unit impulse response comes out unchanged apart from the 864-sample
// delay and the sqrt (ratio) scaling, at every constant ratio: the stretched timeline is read
// back at the input's own positions.
TEST (StretchEngineTest, ConstantRatioScalesByTheSquareRootOfTheRatio)
{
    const int total = 7000;
    const double frequency = 200.0;   // well inside 0.82 of the 1/16 table's band
    Stereo in = silence (total);
    for (int i = 0; i < total; ++i)
    {
        in.left[(size_t) i] = (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / fs));
        in.right[(size_t) i] = -in.left[(size_t) i];
    }

    for (float ratio : { 0.0625f, 0.3f, 1.0f, 2.0f, 6.25f })
    {
        SCOPED_TRACE (ratio);
        StretchEngine engine (impulseWithTaps (1, { 0 }), fs, fs, ratio, 1, 0.0, nullptr);
        const Stereo out = runEngine (engine, in, constant (total, ratio), {}, { 256 });
        double worst = 0.0;
        for (int m = 3000; m < total; ++m)
        {
            const double expected = std::sqrt ((double) ratio) * in.left[(size_t) (m - latency)];
            worst = std::max (worst, std::abs ((double) out.left[(size_t) m] - expected));
            worst = std::max (worst, std::abs ((double) out.right[(size_t) m] + expected));
        }
        // Linear blending of phase rows 1/256 apart and of neighbouring tables, and the Kaiser
        // window's passband ripple, bend a 200 Hz sine by less than float rounding: about
        // 4e-7 here, bounded at 25 times that.
        EXPECT_LT (worst, 1e-5 * std::sqrt ((double) ratio));
    }
}

// The impulse response is stretched by the ratio, and the decay runs per stretched sample:
// two unit taps 1,000 samples apart come out v * 1,000 samples apart with the amplitude ratio
// of 1,000 samples of decay, whatever the ratio (so 60 dB takes v * T seconds).
TEST (StretchEngineTest, RatioStretchesTheImpulseAndTheDecayTime)
{
    const double decaySeconds = 0.3;
    const int firstTap = 200, secondTap = 1200;
    const double expectedRatio = std::exp (-6.90775527898 / decaySeconds / fs * (secondTap - firstTap));

    for (float ratio : { 0.5f, 1.0f, 3.0f })
    {
        SCOPED_TRACE (ratio);
        const int total = 1500 + (int) (ratio * 1300.0f);
        StretchEngine engine (impulseWithTaps (secondTap + 1, { firstTap, secondTap }), fs, fs, ratio, 0,
                              decaySeconds, nullptr);
        Stereo in = silence (total);
        in.left[300] = in.right[300] = 1.0f;
        const Stereo out = runEngine (engine, in, constant (total, ratio), {});

        const int firstAt = 300 + latency + (int) std::lround (ratio * firstTap);
        const int secondAt = 300 + latency + (int) std::lround (ratio * secondTap);
        const int p1 = argMaxAbs (out.left, firstAt - 8, firstAt + 9);
        const int p2 = argMaxAbs (out.left, secondAt - 8, secondAt + 9);
        EXPECT_NEAR (p1, firstAt, 1);
        EXPECT_NEAR (p2, secondAt, 1);
        // Both taps meet the resamplers at the same fractional alignment, so their peaks differ
        // only by the decay; float rounding of the decay weights stays near 1e-7.
        EXPECT_NEAR (out.left[(size_t) p2] / out.left[(size_t) p1], expectedRatio, 2e-6);
    }
}

// Ratios beyond 1/16..6.25 and decay times beyond 0.15..12 s behave as the limits.
TEST (StretchEngineTest, RatiosAndDecayTimesAreClamped)
{
    struct Case { float ratio, limitRatio, decay, limitDecay; double tolerance; };
    // The gain law clamps the decay time in double, so 0.05 s meets 0.15 exactly while 0.15f
    // lies 6e-9 s above it: a last-place difference in the gain at most.
    const Case cases[] = {
        { 100.0f, 6.25f, 30.0f, 12.0f, 0.0 },
        { 0.01f, 0.0625f, 0.05f, 0.15f, 1e-6 },
        { 7.0f, 6.25f, 1.0f, 1.0f, 0.0 },
    };
    const int total = 3000;
    const auto ir = noiseImpulse (400, 3);
    const Stereo in = noise (total, 8);
    DecayCompensationTable gains {};
    for (int j = 0; j < decayCompensationSize; ++j)
        gains[(size_t) j] = 0.5f + (float) j / 32.0f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ratio);
        StretchEngine a (ir, fs, fs, 1.0, 0, 2.0, gains.data());
        StretchEngine b (ir, fs, fs, 1.0, 0, 2.0, gains.data());
        const Stereo outA = runEngine (a, in, constant (total, c.ratio), constant (total, c.decay), { 128 });
        const Stereo outB = runEngine (b, in, constant (total, c.limitRatio), constant (total, c.limitDecay), { 128 });
        EXPECT_EQ (a.getLastRatio(), b.getLastRatio());
        EXPECT_EQ (a.getDecayRate(), b.getDecayRate());
        const double scale = std::max (maxAbs (outB.left), 1e-30);
        ASSERT_GT (scale, 1e-3);
        for (int i = 0; i < total; ++i)
        {
            ASSERT_NEAR (outA.left[(size_t) i], outB.left[(size_t) i], c.tolerance * scale) << i;
            ASSERT_NEAR (outA.right[(size_t) i], outB.right[(size_t) i], c.tolerance * scale) << i;
        }
    }
}

//==============================================================================
// Samples (of one-sample calls) until the ratio first reaches the target, with each step's
// ratio growth checked against the animated limit of 10^(1/256) per sample when animated.
static int samplesToReachRatio (StretchEngine& engine, float target, bool animated, int limit)
{
    juce::AudioBuffer<float> buffer (2, 1);
    for (int n = 1; n <= limit; ++n)
    {
        buffer.clear();
        const double before = engine.getLastRatio();
        engine.process (buffer, 1, &target, nullptr, animated, false);
        const double growth = std::max (engine.getLastRatio() / before, before / engine.getLastRatio());
        if (animated && growth > 1.0090350448414478 * (1.0 + 1e-12))
            return -n;
        if (engine.getLastRatio() == (double) target)
            return n;
    }
    return 0;
}

TEST (StretchEngineTest, RatioRampLengths)
{
    struct Case { double rate; float from, to; bool animated; int expected; };
    const Case cases[] = {
        // ln 6.25 / ln 10^(1/256) = 203.7: at most 10^(1/256) per sample.
        { 48000.0, 1.0f, 6.25f, true, 204 },
        { 48000.0, 6.25f, 1.0f, true, 204 },
        // Short moves finish with the 1 ms ramp (48 samples), at least 25.6 samples' worth.
        { 48000.0, 1.0f, 1.1f, true, 48 },
        { 8000.0, 1.0f, 1.1f, true, 25 },
        // Unanimated: 20 ms of max (25,600, fs).
        { 44100.0, 1.0f, 2.0f, false, 882 },
        { 8000.0, 1.0f, 2.0f, false, 512 },
        { 48000.0, 0.5f, 0.0625f, false, 960 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        StretchEngine engine (impulseWithTaps (1, { 0 }), c.rate, c.rate, c.from, 0, 0.0, nullptr);
        EXPECT_EQ (samplesToReachRatio (engine, c.to, c.animated, 5000), c.expected);
    }
}

// Decay rate and gain ramp over 20 ms, or 1 ms while animated; a flag change in a call of 0
// samples re-times the running ramps from where they are and consumes nothing.
TEST (StretchEngineTest, DecayAndGainRampLengths)
{
    DecayCompensationTable gains {};
    for (int j = 0; j < decayCompensationSize; ++j)
        gains[(size_t) j] = 1.0f + (float) j / 16.0f;
    const float target = 0.6f;
    const double targetRate = 6.90775527898 / (double) target;

    struct Case { bool animated; int switchAfter; int expected; };
    const Case cases[] = {
        { false, -1, 960 },
        { true, -1, 48 },
        { false, 100, 148 },   // 100 samples of the slow ramp, then 48 of the fast one
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        StretchEngine engine (impulseWithTaps (1, { 0 }), fs, fs, 1.0, 0, 3.0, gains.data());
        EXPECT_FLOAT_EQ (engine.getDecayGain(), engine.decayGainFor (3.0f));
        juce::AudioBuffer<float> buffer (2, 1);
        const float ratio = 1.0f;
        bool animated = c.animated;
        int reachedRate = 0, reachedGain = 0;
        for (int n = 1; n <= 2000 && (reachedRate == 0 || reachedGain == 0); ++n)
        {
            if (n == c.switchAfter + 1)
            {
                animated = true;
                const auto before = engine.samplesIn();
                engine.process (buffer, 0, &ratio, &target, false, animated);
                EXPECT_EQ (engine.samplesIn(), before);
            }
            buffer.clear();
            engine.process (buffer, 1, &ratio, &target, false, animated);
            if (reachedRate == 0 && engine.getDecayRate() == targetRate)
                reachedRate = n;
            if (reachedGain == 0 && engine.getDecayGain() == engine.decayGainFor (target))
                reachedGain = n;
        }
        EXPECT_EQ (reachedRate, c.expected);
        EXPECT_EQ (reachedGain, c.expected);
    }
}

// A null decay array keeps the ramps running towards their last targets; a repeated decay time
// leaves the gain target alone.
TEST (StretchEngineTest, NullDecaysKeepRamping)
{
    StretchEngine engine (impulseWithTaps (1, { 0 }), fs, fs, 1.0, 0, 3.0, nullptr);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    const std::vector<float> ratios (256, 1.0f), decays (256, 1.5f);
    engine.process (buffer, 10, ratios.data(), decays.data(), false, false);
    const double midway = engine.getDecayRate();
    EXPECT_LT (midway, 6.90775527898 / 1.5);
    for (int i = 0; i < 4; ++i)
        engine.process (buffer, 256, ratios.data(), nullptr, false, false);
    EXPECT_EQ (engine.getDecayRate(), 6.90775527898 / 1.5);
    EXPECT_EQ (engine.getDecayGain(), engine.decayGainFor (1.5f));
}

//==============================================================================
TEST (StretchEngineTest, CanProduceBounds)
{
    struct Case { float ratio; int warmup; int expectedMax; };
    // Fresh: output n < 0 reads positions n + seed, convolved up to nothing; the reads end
    // below position 0 for the first 800. After 2,048 inputs at ratio 1 or 1/16 the last 416
    // inputs' positions are convolved, minus the output reader's half span: 352 in both cases.
    const Case cases[] = { { 1.0f, 0, 800 }, { 1.0f, 2048, 352 }, { 0.0625f, 2048, 352 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expectedMax);
        StretchEngine engine (impulseWithTaps (1, { 0 }), fs, fs, c.ratio, 0, 0.0, nullptr);
        if (c.warmup > 0)
            runEngine (engine, silence (c.warmup), constant (c.warmup, c.ratio), {}, { 256 });
        EXPECT_FALSE (engine.canProduce (0));
        EXPECT_FALSE (engine.canProduce (865));
        EXPECT_TRUE (engine.canProduce (1));
        EXPECT_TRUE (engine.canProduce (c.expectedMax));
        EXPECT_FALSE (engine.canProduce (c.expectedMax + 1));
    }
}

// The deferred order (output first, input after) gives exactly the output of process whenever
// canProduce allowed it, with moving ratios, decay times and flags.
TEST (StretchEngineTest, OutputThenInputEqualsProcess)
{
    const int total = 12000;
    const auto ir = noiseImpulse (3000, 21);
    StretchEngine direct (ir, fs, fs, 1.0, 2, 1.0, nullptr);
    StretchEngine deferred (ir, fs, fs, 1.0, 2, 1.0, nullptr);
    const Stereo in = noise (total, 31);

    std::vector<float> ratios ((size_t) total), decays ((size_t) total);
    for (int i = 0; i < total; ++i)
    {
        ratios[(size_t) i] = (float) std::exp (0.6 * std::sin (i * 0.0015));   // 0.55 .. 1.8
        decays[(size_t) i] = (float) (1.0 + 0.8 * std::sin (i * 0.002));
    }

    const int blocks[] = { 64, 1, 200, 17, 128, 256 };
    juce::AudioBuffer<float> a (2, 256), inputCopy (2, 256), b (2, 256);
    int deferredBlocks = 0, which = 0;
    for (int pos = 0; pos < total;)
    {
        const int n = std::min (blocks[which % 6], total - pos);
        const bool stretchAnimated = (which / 3) % 2 == 1;
        const bool decayAnimated = (which / 5) % 2 == 1;
        ++which;
        for (auto* buf : { &a, &inputCopy })
        {
            std::copy_n (in.left.data() + pos, n, buf->getWritePointer (0));
            std::copy_n (in.right.data() + pos, n, buf->getWritePointer (1));
        }
        direct.process (a, n, ratios.data() + pos, decays.data() + pos, stretchAnimated, decayAnimated);
        if (deferred.canProduce (n))
        {
            ++deferredBlocks;
            deferred.processOutput (b, n, deferred.samplesIn());
            deferred.processInput (inputCopy, n, ratios.data() + pos, decays.data() + pos, stretchAnimated,
                                   decayAnimated);
        }
        else
        {
            std::copy_n (in.left.data() + pos, n, b.getWritePointer (0));
            std::copy_n (in.right.data() + pos, n, b.getWritePointer (1));
            deferred.process (b, n, ratios.data() + pos, decays.data() + pos, stretchAnimated, decayAnimated);
        }
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << pos + i;
        pos += n;
    }
    EXPECT_GT (deferredBlocks, 20);
}

//==============================================================================
// A clone shares the impulse but nothing that runs: each engine's output depends only on its
// own input, and matches a freshly built engine of the same origin.
TEST (StretchEngineTest, ClonesAreIndependent)
{
    const int total = 5000;
    const auto ir = noiseImpulse (2500, 41);
    const Stereo x1 = noise (total, 1), x2 = noise (total, 2);
    std::vector<float> ratios ((size_t) total);
    for (int i = 0; i < total; ++i)
        ratios[(size_t) i] = (float) (1.0 + 0.5 * std::sin (i * 0.003));

    // A clone takes its decay rate from the source's last decay time, a float: the engines here
    // start from that same float so that every engine's ramp is bit-identical.
    const double decaySeconds = (double) 0.8f;

    struct Case { std::int32_t extraOffset; int seedOfTwin; bool usedSource; };
    const Case cases[] = { { 0, 1, false }, { 4096, 2, false }, { 0, 1, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.extraOffset);
        StretchEngine source (ir, fs, fs, 1.5, 1, decaySeconds, nullptr);
        if (c.usedSource)
            runEngine (source, noise (3000, 5), constant (3000, 0.7f), {});
        auto clone = StretchEngine::cloneWithSeedOffset (source, c.extraOffset);
        EXPECT_EQ (clone->getSeedOffset(), source.getSeedOffset() + c.extraOffset);
        EXPECT_EQ (clone->samplesIn(), 0);
        EXPECT_EQ (clone->getLastRatio(), 1.5);
        EXPECT_EQ (clone->decayCompensation(), source.decayCompensation());

        StretchEngine twin (ir, fs, fs, 1.5, c.seedOfTwin, decaySeconds, nullptr);
        StretchEngine sourceTwin (ir, fs, fs, 1.5, 1, decaySeconds, nullptr);
        if (c.usedSource)
            runEngine (sourceTwin, noise (3000, 5), constant (3000, 0.7f), {});

        // The two run interleaved, 100 samples each in turn, so any shared running state
        // would show.
        const auto [sourceOut, cloneOut] = runInterleaved (source, x1, *clone, x2, ratios);
        const auto [sourceTwinOut, twinOut] = runInterleaved (sourceTwin, x1, twin, x2, ratios);
        EXPECT_EQ (cloneOut.left, twinOut.left);
        EXPECT_EQ (cloneOut.right, twinOut.right);
        EXPECT_EQ (sourceOut.left, sourceTwinOut.left);
        ASSERT_GT (maxAbs (cloneOut.left), 1e-3);
    }
}

//==============================================================================
TEST (StretchEngineTest, CompensationOfSilenceIsTheLowerClamp)
{
    juce::AudioBuffer<float> zeros (2, 4800);
    zeros.clear();
    for (float g : computeDecayCompensation (zeros, fs))
        EXPECT_EQ (g, 0.0625f);
}

TEST (StretchEngineTest, CompensationOfALoneFirstSampleIsUnity)
{
    for (float g : computeDecayCompensation (impulseWithTaps (1000, { 0 }), fs))
        EXPECT_EQ (g, 1.0f);
}

// An impulse response that itself decays by 60 dB in 3 s: checked entry by entry against the
// energies summed directly with exp per sample, and the compensated energy g_j^2 E(T_j) is
// flat at E(3 s) wherever the clamps leave the gain alone.
TEST (StretchEngineTest, CompensationOfAThreeSecondExponential)
{
    const double rate = 8000.0;
    const int length = (int) (12.0 * rate);
    juce::AudioBuffer<float> ir (2, length);
    for (int n = 0; n < length; ++n)
    {
        const float v = (float) std::exp (-6.90775527898 * n / rate / 3.0);
        ir.setSample (0, n, v);
        ir.setSample (1, n, 0.5f * v);
    }
    const auto table = computeDecayCompensation (ir, rate);

    // Plain binned reference: 4,096 bins over the impulse, each bin's energy at its
    // energy-weighted mean time.
    auto energy = [&] (double T)
    {
        std::vector<double> e (4096, 0.0), w (4096, 0.0);
        const double duration = length / rate;
        for (int n = 0; n < length; ++n)
        {
            const double t = n / rate;
            double x2 = 0.0;
            for (int ch = 0; ch < 2; ++ch)
                x2 += (double) ir.getSample (ch, n) * (double) ir.getSample (ch, n);
            const int b = std::min ((int) (t * 4096.0 / duration), 4095);
            e[(size_t) b] += x2;
            w[(size_t) b] += t * x2;
        }
        double sum = 0.0;
        for (size_t b = 0; b < e.size(); ++b)
            if (e[b] > 0.0)
                sum += e[b] * std::exp (-13.81551055796 * (w[b] / e[b]) / T);
        return sum;
    };
    const double reference = energy (3.0);
    for (int j = 0; j < decayCompensationSize; ++j)
    {
        SCOPED_TRACE (j);
        const double e = energy (decayCompensationTime (j));
        const double expected = std::clamp (std::sqrt (reference / e), 1.0 / 16.0, 16.0);
        // Float result of the same double computation: a few float ulps at most.
        EXPECT_NEAR (table[(size_t) j], expected, 1e-6 * expected);
        EXPECT_NEAR ((double) table[(size_t) j] * table[(size_t) j] * e / reference, 1.0, 1e-6);
        if (j > 0)
        {
            EXPECT_LT (table[(size_t) j], table[(size_t) j - 1]);
        }
    }
    EXPECT_NEAR (table[32], 1.0f, 1e-6f);
}

TEST (StretchEngineTest, DecayCompensationTableAndGainLaw)
{
    const auto ir = noiseImpulse (3000, 17);
    StretchEngine computed (ir, fs, fs, 1.0, 0, 0.0, nullptr);
    EXPECT_EQ (computed.decayCompensation(), computeDecayCompensation (ir, fs));

    DecayCompensationTable gains {};
    for (int j = 0; j < decayCompensationSize; ++j)
        gains[(size_t) j] = 1.0f + (float) (j * j) / 100.0f;
    StretchEngine given (ir, fs, fs, 1.0, 0, 0.0, gains.data());
    EXPECT_EQ (given.decayCompensation(), gains);
    EXPECT_EQ (given.getDecayGain(), 1.0f);   // no decay: unity gain

    // Entry j belongs to T_j; between entries the law is linear in the entry coordinate.
    for (int j = 0; j < decayCompensationSize; ++j)
        EXPECT_NEAR (given.decayGainFor ((float) decayCompensationTime (j)), gains[(size_t) j], 2e-5f * gains[(size_t) j]) << j;
    const double between = std::sqrt (decayCompensationTime (40) * decayCompensationTime (41));   // x = 40.5
    EXPECT_NEAR (given.decayGainFor ((float) between), 0.5f * (gains[40] + gains[41]), 1e-4f);
    EXPECT_EQ (given.decayGainFor (0.05f), gains[0]);
    EXPECT_EQ (given.decayGainFor (30.0f), gains[64]);
    EXPECT_EQ (given.decayGainFor (12.0f), gains[64]);

    StretchEngine withDecay (ir, fs, fs, 1.0, 0, 0.5, gains.data());
    EXPECT_EQ (withDecay.getDecayGain(), withDecay.decayGainFor (0.5f));
    EXPECT_EQ (withDecay.getDecayRate(), 6.90775527898 / 0.5);
}

//==============================================================================
// Nothing on the audio path allocates or frees, with all four tail stages present, moving
// ratios and decay times, flag changes and both call orders.
TEST (StretchEngineTest, ProcessingDoesNotAllocate)
{
    const auto ir = noiseImpulse (40000, 51);
    StretchEngine engine (ir, fs, fs, 1.0, 5, 1.0, nullptr);
    juce::AudioBuffer<float> buffer (2, 256), other (2, 256);
    std::vector<float> ratios (256), decays (256);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);

    int allocations = 0, deallocations = 0;
    for (int block = 0; block < 300; ++block)
    {
        for (int i = 0; i < 256; ++i)
        {
            ratios[(size_t) i] = (float) std::exp2 (4.0 * std::sin ((block * 256 + i) * 1e-4));
            decays[(size_t) i] = 0.2f + (float) (block % 7);
            buffer.setSample (0, i, d (rng));
            buffer.setSample (1, i, d (rng));
        }
        const int n = 1 + (block * 37) % 256;
        other.makeCopyOf (buffer, true);
        {
            kestrimon::test::ScopedAllocationCounter counter;
            if (engine.canProduce (n))
            {
                engine.processOutput (buffer, n, engine.samplesIn());
                engine.processInput (other, n, ratios.data(), decays.data(), block % 3 == 0, block % 5 == 0);
            }
            else
            {
                engine.process (buffer, n, ratios.data(), block % 2 == 0 ? decays.data() : nullptr, block % 3 == 0,
                                block % 5 == 0);
            }
            allocations += counter.allocations();
            deallocations += counter.deallocations();
        }
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (deallocations, 0);
}

//==============================================================================
TEST (StretchEngineTest, DeferredResidencyLeavesTheStateFreshAndChangesNoOutput)
{
    // An engine made under a DeferredResidency holds no resident running state until it is
    // made resident (or processed), and sounds exactly like one made resident at once, also
    // with a decay that changes within every block (the stages then read their stored
    // factors) and a partition phase that starts the stages mid-block (seed 3).
    const int total = 140000;
    const auto ir = noiseImpulse (100000, 7);
    const Stereo x = noise (total, 9);
    std::vector<float> ratios ((size_t) total), decays ((size_t) total);
    for (int i = 0; i < total; ++i)
    {
        ratios[(size_t) i] = (float) (1.0 + 0.3 * std::sin (i * 0.0007));
        decays[(size_t) i] = (float) (0.9 + 0.6 * std::sin (i * 0.0011));
    }

    const double decay = (double) 0.9f;   // a clone's decay time is a float
    const int owner = 0, otherOwner = 0;
    StretchEngine resident (ir, fs, fs, 1.0, 3, decay, nullptr);
    std::unique_ptr<StretchEngine> populated, listed, faulted;
    {
        const StretchEngine::DeferredResidency deferral (&owner);
        populated = std::make_unique<StretchEngine> (ir, fs, fs, 1.0, 3, decay, nullptr);
        listed = StretchEngine::cloneWithSeedOffset (*populated, 0);
        const StretchEngine::DeferredResidency nested (&otherOwner);
        faulted = std::make_unique<StretchEngine> (ir, fs, fs, 1.0, 3, decay, nullptr);   // processed as it is
    }
    if (kernelCanPopulatePages())
    {
        EXPECT_EQ (resident.residentFraction(), 1.0);
        // Reading the resident state through brings nothing in.
        for (const auto* engine : { &resident, populated.get(), listed.get(), faulted.get() })
            engine->readResidentState();
        EXPECT_EQ (resident.residentFraction(), 1.0);
        for (const auto* engine : { populated.get(), listed.get(), faulted.get() })
            EXPECT_LT (engine->residentFraction(), 0.01);
        populated->makeResident();
        EXPECT_EQ (populated->residentFraction(), 1.0);
        EXPECT_LT (listed->residentFraction(), 0.01);
        StretchEngine::makeDeferredResident (&owner);
        EXPECT_EQ (listed->residentFraction(), 1.0);
        EXPECT_LT (faulted->residentFraction(), 0.01);
    }

    const auto expected = runEngine (resident, x, ratios, decays, { 64, 256, 17 });
    for (auto* engine : { populated.get(), listed.get(), faulted.get() })
    {
        const auto out = runEngine (*engine, x, ratios, decays, { 64, 256, 17 });
        EXPECT_EQ (out.left, expected.left);
        EXPECT_EQ (out.right, expected.right);
    }
    ASSERT_GT (maxAbs (expected.left), 1e-3);
}

//==============================================================================
// Renewing in place: an engine that played (its tail still ringing, its ramps moving, its
// animation flags set) and is then renewed renders, bit for bit, what a new engine made with
// the same impulse and the same ratio, seed and decay renders; so does a processed engine
// renewed as a clone of a renewed raw one. Renewing allocates and frees nothing.
struct RenewCase
{
    const char* name;
    double ratio;
    std::int32_t seed;
    double decaySeconds;
    bool played;
    bool asClone;                // renewAsCloneOf the renewed engine, against cloneWithSeedOffset
    std::int32_t extraOffset;
};

class StretchEngineRenew : public ::testing::TestWithParam<RenewCase> {};

bool sameBits (const Stereo& a, const Stereo& b)
{
    return a.size() == b.size() && std::memcmp (a.left.data(), b.left.data(), sizeof (float) * a.size()) == 0
           && std::memcmp (a.right.data(), b.right.data(), sizeof (float) * a.size()) == 0;
}

TEST_P (StretchEngineRenew, RendersWhatANewEngineRenders)
{
    const auto& c = GetParam();
    // Long enough for every stage, the 32,768-sample one included, and long runs so that it
    // transforms several blocks.
    const auto ir = noiseImpulse (100000, 61);
    const int playLength = 90000, total = 110000;

    // The played engine and its processed clone, as a corner's pair is built.
    const double builtDecay = (double) 1.7f;
    StretchEngine engine (ir, fs, fs, 0.8, 3, builtDecay, nullptr);
    auto clone = StretchEngine::cloneWithSeedOffset (engine, c.extraOffset);
    if (c.played)
    {
        // Ratio and decay moving all the time, animated, and loud input to the very end.
        std::vector<float> ratios ((size_t) playLength), decays ((size_t) playLength);
        for (int i = 0; i < playLength; ++i)
        {
            ratios[(size_t) i] = (float) std::exp2 (1.5 * std::sin (i * 0.0004));
            decays[(size_t) i] = (float) (6.0 + 5.5 * std::sin (i * 0.0009));
        }
        for (auto* e : { &engine, clone.get() })
            runEngine (*e, noise (playLength, 71), ratios, decays, { 256, 64, 31 }, true, true);
    }

    int allocations = 0, deallocations = 0;
    {
        kestrimon::test::ScopedAllocationCounter counter;
        engine.renew (c.ratio, c.seed, c.decaySeconds);
        if (c.asClone)
            clone->renewAsCloneOf (engine, c.extraOffset);
        allocations = counter.allocations();
        deallocations = counter.deallocations();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (deallocations, 0);

    auto fresh = std::make_unique<StretchEngine> (ir, fs, fs, c.ratio, c.seed, c.decaySeconds, nullptr);
    auto freshClone = StretchEngine::cloneWithSeedOffset (*fresh, c.extraOffset);
    auto& renewed = c.asClone ? *clone : engine;
    auto& expectedEngine = c.asClone ? *freshClone : *fresh;
    EXPECT_EQ (renewed.samplesIn(), 0);
    EXPECT_EQ (renewed.getSeedOffset(), expectedEngine.getSeedOffset());
    EXPECT_EQ (renewed.getDecayRate(), expectedEngine.getDecayRate());
    EXPECT_EQ (renewed.getDecayGain(), expectedEngine.getDecayGain());

    // Moving controls, unanimated at first (the ramps' lengths must be reset too), in blocks
    // that start the stages mid-partition.
    std::vector<float> ratios ((size_t) total), decays ((size_t) total);
    for (int i = 0; i < total; ++i)
    {
        ratios[(size_t) i] = (float) (0.9 + 0.4 * std::sin (i * 0.0006));
        decays[(size_t) i] = i < total / 2 ? 2.0f : (float) (1.0 + 0.5 * std::sin (i * 0.0013));
    }
    const auto x = noise (total, 73);
    const auto expected = runEngine (expectedEngine, x, ratios, decays, { 64, 256, 17 });
    const auto out = runEngine (renewed, x, ratios, decays, { 64, 256, 17 });
    EXPECT_TRUE (sameBits (out, expected));
    ASSERT_GT (maxAbs (expected.left), 1e-3);
}

INSTANTIATE_TEST_SUITE_P (StretchEngineTest, StretchEngineRenew, ::testing::Values (
    RenewCase { "UnplayedSameSettings", 0.8, 3, (double) 1.7f, false, false, 0 },
    RenewCase { "PlayedSameSettings", 0.8, 3, (double) 1.7f, true, false, 0 },
    RenewCase { "PlayedOtherRatioSeedAndDecay", 2.5, 6, 7.25, true, false, 0 },
    RenewCase { "PlayedNoDecay", 0.3, 0, 0.0, true, false, 0 },
    RenewCase { "PlayedCloneOfTheRenewed", 1.25, 3, (double) 4.5f, true, true, 0 },
    RenewCase { "PlayedCloneWithAnOffset", 1.25, 3, (double) 4.5f, true, true, 4096 }),
    [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

// Renewing an engine that never played leaves its fresh state as it was: nothing is faulted in.
TEST (StretchEngineTest, RenewingAnUnplayedEngineTouchesNoFreshPage)
{
    const int owner = 0;
    const auto ir = noiseImpulse (100000, 7);
    std::unique_ptr<StretchEngine> engine;
    {
        const StretchEngine::DeferredResidency deferral (&owner);
        engine = std::make_unique<StretchEngine> (ir, fs, fs, 1.0, 3, 1.0, nullptr);
    }
    engine->renew (1.5, 2, 3.0);
    EXPECT_LT (engine->residentFraction(), 0.01);
    StretchEngine::makeDeferredResident (&owner);   // still listed: renewing keeps its residency
    if (kernelCanPopulatePages())
    {
        EXPECT_EQ (engine->residentFraction(), 1.0);
    }
}

} // namespace stretch_engine_test
