#include "engine/TailFreeze.h"

#include "support/AllocationCounter.h"
#include "support/SignalReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tail_freeze_test
{

using kestrimon::test::whiteNoise;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 480;
const int mixRampSamples = (int) std::floor (0.04 * rate);   // 1,920

struct Controls
{
    bool freezeOn = false;
    float stretch = 1.0f;
    float decay = 3.0f;
    float release = 0.0f;
    bool withArrays = true;
};

// A stereo signal whose left^2 + right^2 is constant (amplitude^2), so that the level ratio
// depends only on how long the follower has been listening.
struct Circle
{
    double hz = 437.3;
    float amplitude = 0.5f;
    float left (long n) const  { return amplitude * (float) std::cos (2.0 * juce::MathConstants<double>::pi * hz * (double) n / rate); }
    float right (long n) const { return amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) n / rate); }
};

// Runs numSamples of the given signal (or silence) through the stage in blocks, with constant
// controls; returns the output.
template <typename Signal>
juce::AudioBuffer<float> run (TailFreeze& stage, long& clock, int numSamples, const Controls& controls,
                              Signal&& signal, int block = blockSize)
{
    juce::AudioBuffer<float> out (2, numSamples);
    std::vector<float> stretch ((size_t) block, controls.stretch);
    std::vector<float> decay ((size_t) block, controls.decay);
    std::vector<float> release ((size_t) block, controls.release);
    for (int start = 0; start < numSamples; start += block)
    {
        const int n = std::min (block, numSamples - start);
        for (int i = 0; i < n; ++i)
        {
            out.setSample (0, start + i, signal (clock + i, 0));
            out.setSample (1, start + i, signal (clock + i, 1));
        }
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, start, n);
        if (controls.withArrays)
            stage.process (view, n, controls.freezeOn, stretch.data(), decay.data(), release.data());
        else
            stage.process (view, n, controls.freezeOn);
        clock += n;
    }
    return out;
}

const auto silence = [] (long, int) { return 0.0f; };
} // namespace

// Sizes follow the rate (ring 0.75 s, fade 50 ms, hop 16 ms, with floors), and while the
// switch is off the input passes bit-exactly while the ring fills.
TEST (TailFreeze, RecordsWhilePassingInputUnchanged)
{
    struct Case { double rate; int ring, fade, hop; };
    const Case cases[] = { { 48000.0, 36000, 2400, 768 }, { 44100.0, 33075, 2205, 705 },
                           { 96000.0, 72000, 4800, 1536 }, { 100.0, 128, 16, 16 } };
    for (const auto& c : cases)
    {
        TailFreeze stage;
        stage.prepare (c.rate);
        EXPECT_EQ (stage.getRingLength(), c.ring);
        EXPECT_EQ (stage.getFadeLength(), c.fade);
        EXPECT_EQ (stage.getHop(), c.hop);
    }

    TailFreeze stage;
    stage.prepare (rate);
    const auto noise = whiteNoise (40000, 1.0f, 1);
    long clock = 0;
    const auto out = run (stage, clock, 40000, {}, [&] (long n, int ch) { return noise[(size_t) n] * (ch == 0 ? 1.0f : -0.5f); }, 333);
    for (int i = 0; i < 40000; ++i)
    {
        ASSERT_EQ (out.getSample (0, i), noise[(size_t) i]) << i;
        ASSERT_EQ (out.getSample (1, i), noise[(size_t) i] * -0.5f) << i;
    }
    EXPECT_EQ (stage.getFill(), 36000);
    EXPECT_FALSE (stage.isFrozen());
}

// A freeze asked for before 2 x the fade length (100 ms) has been recorded waits, output
// unchanged, and engages at the start of the first block that begins with that much recorded.
TEST (TailFreeze, EarlyFreezeEngagesOnceEnoughIsRecorded)
{
    TailFreeze stage;
    stage.prepare (rate);
    const int block = 37;
    const int engageBlock = (2 * 2400 + block - 1) / block;   // 130: the first block starting at >= 4,800
    const auto noise = whiteNoise ((size_t) (engageBlock * block), 0.5f, 2);
    long clock = 0;
    Controls on;
    on.freezeOn = true;
    for (int b = 0; b < engageBlock; ++b)
    {
        const auto out = run (stage, clock, block, on, [&] (long n, int) { return noise[(size_t) n]; }, block);
        ASSERT_FALSE (stage.isFrozen()) << "block " << b;
        for (int i = 0; i < block; ++i)
            ASSERT_EQ (out.getSample (0, i), noise[(size_t) (b * block + i)]);
    }
    run (stage, clock, block, on, silence, block);
    EXPECT_TRUE (stage.isFrozen());
    EXPECT_EQ (stage.getCapturedLength(), engageBlock * block);
    EXPECT_EQ (stage.getLoopStart(), 0);
}

// The loop starts at the oldest sample of a full ring and at index 0 of a partly filled one;
// a capture of C samples loops with period C - min(C/4, fade) and crossfades its last
// min(C/4, fade) samples into its first; with unchanged controls it repeats exactly.
TEST (TailFreeze, LoopStartsAtTheCaptureStartAndRepeatsExactly)
{
    struct Case { const char* name; int recorded; int captured; int crossfade; int loopStart; };
    const Case cases[] = {
        { "just enough (crossfade C/4)", 4800, 4800, 1200, 0 },
        { "partial ring", 14400, 14400, 2400, 0 },
        { "full ring", 52800, 36000, 2400, 52800 % 36000 },
    };
    const Circle signal;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TailFreeze stage;
        stage.prepare (rate);
        long clock = 0;
        run (stage, clock, c.recorded, {}, [&] (long n, int ch) { return ch == 0 ? signal.left (n) : signal.right (n); });

        Controls on;
        on.freezeOn = true;
        const int period = c.captured - c.crossfade;
        const int length = mixRampSamples + 2 * period;
        const auto out = run (stage, clock, length, on, silence);
        ASSERT_TRUE (stage.isFrozen());
        EXPECT_EQ (stage.getCapturedLength(), c.captured);
        EXPECT_EQ (stage.getCrossfadeLength(), c.crossfade);
        EXPECT_EQ (stage.getLoopPeriod(), period);
        EXPECT_EQ (stage.getLoopStart(), c.loopStart);
        // l^2 + r^2 is constant, so the ratio is sqrt of how far the 50 ms follower has risen.
        const double expectedRatio = std::sqrt (1.0 - std::pow (1.0 - (1.0 - std::exp (-1.0 / (0.05 * rate))), c.recorded));
        EXPECT_NEAR (stage.getLevelRatio(), expectedRatio, 1e-5);

        const long captureStart = c.recorded - c.captured;   // absolute index of the capture's first sample
        for (int j = mixRampSamples; j < mixRampSamples + period; ++j)
        {
            const int p = j % period;
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto at = [&] (long n) { return (double) (ch == 0 ? signal.left (n) : signal.right (n)); };
                double expected = at (captureStart + p);
                if (p < c.crossfade)
                {
                    const double fadeIn = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * p / c.crossfade);
                    expected = fadeIn * expected + (1.0 - fadeIn) * at (captureStart + p + period);
                }
                expected *= stage.getLevelRatio();
                // 2e-6: the half-Hann ramp comes from a float table read with linear
                // interpolation, against the exact cosine here.
                ASSERT_NEAR (out.getSample (ch, j), expected, 2e-6) << "position " << p;
                ASSERT_EQ (out.getSample (ch, j), out.getSample (ch, j + period)) << "position " << p;
            }
        }
    }
}

// Doubling the stretch while frozen halves the traversal speed: the read phase advances half
// a sample per sample, while each grain plays at the captured speed, so the pitch stays.
// The heads stay in use for the rest of the freeze even when the stretch returns.
TEST (TailFreeze, DoubleStretchHalvesTheSpeedAndKeepsThePitch)
{
    TailFreeze stage;
    stage.prepare (rate);
    Circle tone;
    tone.hz = 1000.0;
    long clock = 0;
    run (stage, clock, 40000, {}, [&] (long n, int ch) { return ch == 0 ? tone.left (n) : tone.right (n); });

    Controls on;
    on.freezeOn = true;
    run (stage, clock, 4800, on, silence);
    EXPECT_FALSE (stage.isGranularStarted());

    on.stretch = 2.0f;
    run (stage, clock, 2400, on, silence);   // the 40 ms speed ramp
    EXPECT_DOUBLE_EQ (stage.getSpeed(), 0.5);
    EXPECT_TRUE (stage.isGranularStarted());

    const double before = stage.getReadPhase();
    const auto out = run (stage, clock, 9600, on, silence);
    const double period = stage.getLoopPeriod();
    const double advanced = std::fmod (stage.getReadPhase() - before + period, period);
    EXPECT_NEAR (advanced, 4800.0, 1e-6);

    const double atTone = kestrimon::test::toneAmplitude (out.getReadPointer (0), 9600, 1000.0, rate);
    const double atHalf = kestrimon::test::toneAmplitude (out.getReadPointer (0), 9600, 500.0, rate);
    EXPECT_GT (atTone, 10.0 * atHalf);
    EXPECT_GT (atTone, 0.25);   // the overlapping grains keep most of the level

    on.stretch = 1.0f;
    run (stage, clock, 4800, on, silence);
    EXPECT_DOUBLE_EQ (stage.getSpeed(), 1.0);
    EXPECT_TRUE (stage.isGranularStarted());
}

// A decay shorter than at freeze time makes later parts of the loop quieter, a longer one
// louder (at most twice): gain(p) = 2 / (1 + exp(wd p ln(1000) / rate)), wd = 1/decay - 1/decay0.
TEST (TailFreeze, DecayChangeReshapesTheLoopGain)
{
    for (float decayNow : { 3.0f, 1.5f, 0.15f, 12.0f })
    {
        SCOPED_TRACE (testing::Message() << "decay " << decayNow);
        TailFreeze stage;
        stage.prepare (rate);
        long clock = 0;
        const auto dc = [] (long, int) { return 0.5f; };
        run (stage, clock, 9600, {}, dc);   // C = 9600, F = 2400, P = 7200

        Controls on;
        on.freezeOn = true;
        run (stage, clock, blockSize, on, silence);   // engage with decay 3
        on.decay = decayNow;
        const int settle = 2 * mixRampSamples;
        run (stage, clock, settle - blockSize, on, silence);
        const int period = stage.getLoopPeriod();
        const auto out = run (stage, clock, period, on, silence);

        const float wd = 1.0f / decayNow - 1.0f / 3.0f;
        for (int j = 0; j < period; ++j)
        {
            const int p = (settle + j) % period;
            if (p < stage.getCrossfadeLength())
                continue;
            const double gain = wd == 0.0f ? 1.0 : 2.0 / (1.0 + std::exp ((double) wd * p * 6.907755 / rate));
            const double expected = 0.5 * stage.getLevelRatio() * gain;
            ASSERT_NEAR (out.getSample (0, j), expected, expected * 1e-6) << p;   // float output
            ASSERT_LE (gain, 2.0);
            if (decayNow < 3.0f)
            {
                ASSERT_LT (gain, 1.0);
            }
            else if (decayNow > 3.0f)
            {
                ASSERT_GT (gain, 1.0);
            }
        }
    }
}

// The loop gain: the input's recent RMS over the capture's RMS, clamped to 0.25..4.
TEST (TailFreeze, LevelRatioIsClampedToTwelveDecibels)
{
    struct Case { double follower, energy; int fill; float expected; };
    const Case cases[] = {
        { 1.0, 100.0, 100, 1.0f },
        { 0.25, 100.0, 100, 0.5f },
        { 4.0, 100.0, 100, 2.0f },
        { 1.0e-9, 100.0, 100, 0.25f },
        { 100.0, 1.0, 100, 4.0f },
        { 0.0, 0.0, 100, 0.25f },
        { 1.0, 0.0, 100, 4.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (TailFreeze::computeLevelRatio (c.follower, c.energy, c.fill), c.expected)
            << c.follower << " " << c.energy;

    // End to end: freezing after the input has fallen 60 dB below the capture's average plays
    // the loop 12 dB below its captured level.
    TailFreeze stage;
    stage.prepare (rate);
    long clock = 0;
    Circle loud, quiet;
    quiet.amplitude = 0.0005f;
    run (stage, clock, 36000, {}, [&] (long n, int ch) { return ch == 0 ? loud.left (n) : loud.right (n); });
    run (stage, clock, 12000, {}, [&] (long n, int ch) { return ch == 0 ? quiet.left (n) : quiet.right (n); });
    Controls on;
    on.freezeOn = true;
    run (stage, clock, blockSize, on, silence);
    EXPECT_EQ (stage.getLevelRatio(), 0.25f);
}

// Unfreezing crossfades back over max(release, 40 ms) and then returns to recording; with
// release 0 it still takes 40 ms. Switching back on during the release keeps the capture.
TEST (TailFreeze, ReleaseTakesAtLeastFortyMilliseconds)
{
    struct Case { float release; bool withArrays; int samples; };
    const Case cases[] = { { 0.0f, true, 1920 }, { 0.01f, true, 1920 }, { 0.0f, false, 1920 }, { 0.5f, true, 24000 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "release " << c.release);
        TailFreeze stage;
        stage.prepare (rate);
        long clock = 0;
        const auto dc = [] (long, int) { return 0.5f; };
        run (stage, clock, 9600, {}, dc);
        Controls on;
        on.freezeOn = true;
        on.withArrays = c.withArrays;
        run (stage, clock, 4800, on, silence);

        Controls off = on;
        off.freezeOn = false;
        off.release = c.release;
        const auto out = run (stage, clock, c.samples - blockSize, off, silence);
        EXPECT_TRUE (stage.isFrozen());
        EXPECT_NE (out.getSample (0, c.samples - blockSize - 1), 0.0f);
        const auto last = run (stage, clock, blockSize, off, silence);
        EXPECT_NE (last.getSample (0, blockSize - 2), 0.0f);
        EXPECT_EQ (last.getSample (0, blockSize - 1), 0.0f);
        EXPECT_FALSE (stage.isFrozen());

        // Back to recording: the input passes unchanged.
        const auto noise = whiteNoise (blockSize, 0.5f, 3);
        const auto passed = run (stage, clock, blockSize, off, [&] (long n, int) { return noise[(size_t) (n % blockSize)]; });
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (passed.getSample (1, i), noise[(size_t) ((clock - blockSize + i) % blockSize)]);
    }

    // Switching on again mid-release ramps back to the same capture.
    TailFreeze stage;
    stage.prepare (rate);
    long clock = 0;
    run (stage, clock, 9600, {}, [] (long, int) { return 0.5f; });
    Controls on;
    on.freezeOn = true;
    run (stage, clock, 4800, on, silence);
    Controls off = on;
    off.freezeOn = false;
    off.release = 1.0f;
    run (stage, clock, 4800, off, silence);
    EXPECT_LT (stage.getMix(), 1.0f);
    run (stage, clock, 4800, on, silence);
    EXPECT_EQ (stage.getMix(), 1.0f);
    EXPECT_EQ (stage.getCapturedLength(), 9600);
}

// A NaN or infinity comes out as silence and never reaches the ring's energy or the
// follower; a later freeze is clean.
TEST (TailFreeze, NonFiniteInputGivesSilenceAndRecovers)
{
    TailFreeze stage;
    stage.prepare (rate);
    long clock = 0;
    const auto noise = whiteNoise (9600, 0.5f, 4);
    const auto bad = [&] (long n, int ch)
    {
        if (n % 1000 == 7)
            return ch == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
        if (n == 5000)
            return -std::numeric_limits<float>::infinity();
        return noise[(size_t) (n % 9600)];
    };
    const auto out = run (stage, clock, 9600, {}, bad);
    for (int i = 0; i < 9600; ++i)
    {
        const bool replaced = i % 1000 == 7 || i == 5000;
        ASSERT_EQ (out.getSample (0, i), replaced ? 0.0f : noise[(size_t) i]) << i;
        ASSERT_EQ (out.getSample (1, i), replaced ? 0.0f : noise[(size_t) i]) << i;
    }

    Controls on;
    on.freezeOn = true;
    const auto frozen = run (stage, clock, 9600, on, bad);
    EXPECT_TRUE (std::isfinite (stage.getLevelRatio()));
    EXPECT_GT (stage.getLevelRatio(), 0.5f);
    for (int i = 0; i < 9600; ++i)
        ASSERT_TRUE (std::isfinite (frozen.getSample (0, i)) && std::isfinite (frozen.getSample (1, i))) << i;
}

TEST (TailFreeze, ProcessDoesNotAllocateInAnyState)
{
    TailFreeze stage;
    stage.prepare (rate);
    long clock = 0;
    const auto noise = [] (long n, int ch) { return (float) std::sin (0.01 * (double) n + ch); };
    juce::AudioBuffer<float> buffer (2, blockSize);
    std::vector<float> stretch ((size_t) blockSize, 1.0f), decay ((size_t) blockSize, 3.0f), release ((size_t) blockSize, 0.0f);
    kestrimon::test::ScopedAllocationCounter counter;
    const auto block = [&] (bool on)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            buffer.setSample (0, i, noise (clock + i, 0));
            buffer.setSample (1, i, noise (clock + i, 1));
        }
        stage.process (buffer, blockSize, on, stretch.data(), decay.data(), release.data(), clock % 960 == 0, false);
        clock += blockSize;
    };
    for (int b = 0; b < 20; ++b)
        block (false);                    // recording
    for (int b = 0; b < 10; ++b)
        block (true);                     // frozen, plain
    std::fill (stretch.begin(), stretch.end(), 1.5f);
    std::fill (decay.begin(), decay.end(), 1.0f);
    for (int b = 0; b < 10; ++b)
        block (true);                     // granular with decay shaping
    for (int b = 0; b < 10; ++b)
        block (false);                    // release
    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_EQ (counter.deallocations(), 0);
}

} // namespace tail_freeze_test
