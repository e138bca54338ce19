// The render tool's generated signals: what each one holds, and that reading them in blocks
// gives the same samples wherever the blocks fall.

#include "tools/TestSignal.h"

#include <gtest/gtest.h>

#include <cmath>

using kestrimon::tools::TestSignal;

TEST (TestSignal, NamesMapToKinds)
{
    EXPECT_EQ (TestSignal::kindFromName ("clicks"), TestSignal::Kind::clicks);
    EXPECT_EQ (TestSignal::kindFromName ("noise"), TestSignal::Kind::noise);
    EXPECT_EQ (TestSignal::kindFromName ("sine"), TestSignal::Kind::sine);
    EXPECT_EQ (TestSignal::kindFromName ("phrase"), TestSignal::Kind::phrase);
    EXPECT_FALSE (TestSignal::kindFromName ("Sine").has_value());
    EXPECT_FALSE (TestSignal::kindFromName ("").has_value());
}

TEST (TestSignal, ClicksAreSingleSamplesAtEverySecond)
{
    const double rate = 44100.0;
    const TestSignal clicks (TestSignal::Kind::clicks, rate, 3 * 44100 + 10);
    int count = 0;

    for (juce::int64 n = -5; n < 3 * 44100 + 20; ++n)
    {
        const auto v = clicks.sampleAt (0, n);
        EXPECT_EQ (v, clicks.sampleAt (1, n));

        if (v != 0.0f)
        {
            ++count;
            EXPECT_EQ (n % 44100, 0) << n;
            EXPECT_EQ (v, 0.5f);
        }
    }

    EXPECT_EQ (count, 4);   // at 0, 1, 2 and 3 s; the last falls inside the 10 extra samples
}

TEST (TestSignal, NoiseAndSineStayInTheirRangeAndEndAtTheLength)
{
    const juce::int64 length = 48000;

    for (auto kind : { TestSignal::Kind::noise, TestSignal::Kind::sine })
    {
        const TestSignal signal (kind, 48000.0, length, 3);
        double energy = 0.0;
        int channelsDiffer = 0;

        for (juce::int64 n = 0; n < length; ++n)
        {
            const auto l = signal.sampleAt (0, n), r = signal.sampleAt (1, n);
            EXPECT_LE (std::abs (l), 0.25f);
            energy += (double) l * l;
            channelsDiffer += l != r;
        }

        EXPECT_EQ (signal.sampleAt (0, length), 0.0f);
        EXPECT_EQ (signal.sampleAt (0, -1), 0.0f);

        // Mean square: 0.25² / 3 for uniform noise, 0.25² / 2 for the sine (fades aside);
        // 5 % covers the fades and the randomness of 48,000 draws.
        const auto expected = kind == TestSignal::Kind::noise ? 0.0625 / 3.0 : 0.0625 / 2.0;
        EXPECT_NEAR (energy / (double) length, expected, 0.05 * expected);

        if (kind == TestSignal::Kind::noise)
            EXPECT_GT (channelsDiffer, (int) length / 2);   // independent channels
        else
            EXPECT_EQ (channelsDiffer, 0);
    }
}

TEST (TestSignal, SineFadesInAndOut)
{
    const TestSignal sine (TestSignal::Kind::sine, 48000.0, 48000);
    EXPECT_EQ (sine.sampleAt (0, 0), 0.0f);
    EXPECT_LT (std::abs (sine.sampleAt (0, 47999)), 1.0e-6f);

    // Within the first 5 ms (240 samples) the envelope stays under the full 0.25.
    for (int n = 0; n < 120; ++n)
        EXPECT_LT (std::abs (sine.sampleAt (0, n)), 0.125f) << n;
}

TEST (TestSignal, BlockedReadsMatchSampleReadsAndTheSeedChangesTheNoise)
{
    const TestSignal noise (TestSignal::Kind::noise, 48000.0, 1000, 9);
    juce::AudioBuffer<float> block (2, 37);

    for (juce::int64 position = 0; position < 1000; position += 37)
    {
        const auto n = (int) juce::jmin ((juce::int64) 37, 1000 - position);
        noise.fill (block, n, position);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (block.getSample (ch, i), noise.sampleAt (ch, position + i));
    }

    const TestSignal other (TestSignal::Kind::noise, 48000.0, 1000, 10);
    int same = 0;

    for (juce::int64 n = 0; n < 1000; ++n)
        same += noise.sampleAt (0, n) == other.sampleAt (0, n);

    EXPECT_LT (same, 10);
}

// The phrase is what the demo plays through the plug-in: it must sound (loud enough, with an
// attack at each chord), never reach full scale, and be the same at every rate it is asked for.
TEST (TestSignal, PhraseIsAudibleBoundedAndRepeatsFromSilence)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const auto period = (juce::int64) std::llround (TestSignal::phraseSeconds * rate);
        const TestSignal phrase (TestSignal::Kind::phrase, rate, 2 * period);
        const TestSignal again (TestSignal::Kind::phrase, rate, 2 * period);
        double peak = 0.0, energy = 0.0;
        int channelsDiffer = 0;

        for (juce::int64 n = 0; n < period; ++n)
        {
            const auto l = phrase.sampleAt (0, n), r = phrase.sampleAt (1, n);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << n;
            peak = juce::jmax (peak, (double) std::abs (l), (double) std::abs (r));
            energy += (double) l * l + (double) r * r;
            channelsDiffer += l != r;
        }

        // Peaks near -6 dBFS, leaving the reverb room; the mean level is that of played notes
        // (about -20 dBFS), not of a few clicks.
        EXPECT_LE (peak, 0.5);
        EXPECT_GT (peak, 0.4);
        EXPECT_GT (std::sqrt (energy / (2.0 * (double) period)), 0.05);
        EXPECT_GT (channelsDiffer, (int) (period / 2));   // the notes are panned

        // Each chord starts with an attack: the 30 ms after its first note hold at least twice
        // the energy of the 30 ms before it.
        auto windowEnergy = [&] (double fromSeconds)
        {
            double e = 0.0;
            const auto from = (juce::int64) std::llround (fromSeconds * rate);

            for (auto n = from; n < from + (juce::int64) std::llround (0.03 * rate); ++n)
                e += (double) phrase.sampleAt (0, n) * phrase.sampleAt (0, n);

            return e;
        };

        for (const double beat : { 0.0, 4.0, 8.0, 9.0, 10.0 })
        {
            SCOPED_TRACE (beat);
            const auto onset = beat * 60.0 / 90.0;
            EXPECT_GT (windowEnergy (onset), 2.0 * windowEnergy (onset - 0.03));
            EXPECT_GT (windowEnergy (onset), 1.0e-3);
        }

        // Silent for the last 30 ms, so a repeat or a render's end cuts no note; then the same
        // phrase again, and nothing past the length.
        for (auto n = period - (juce::int64) std::llround (0.03 * rate); n < period; ++n)
            ASSERT_EQ (phrase.sampleAt (0, n), 0.0f) << n;

        for (juce::int64 n = 0; n < period; n += 97)
        {
            ASSERT_EQ (phrase.sampleAt (1, period + n), phrase.sampleAt (1, n)) << n;
            ASSERT_EQ (again.sampleAt (1, n), phrase.sampleAt (1, n)) << n;
        }

        EXPECT_EQ (phrase.sampleAt (0, 2 * period), 0.0f);
        EXPECT_EQ (phrase.sampleAt (0, -1), 0.0f);
    }
}
