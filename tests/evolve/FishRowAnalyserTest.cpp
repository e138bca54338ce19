#include "evolve/FishRowAnalyser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace fish_row_analyser_test
{

namespace
{
constexpr double pi = 3.141592653589793;

struct Partial
{
    double frequency;
    double amplitude;
};

/** Pushes n samples of a sum of sines (left; the right at half level) in blocks of 256. */
void feed (FishRowAnalyser& analyser, double rate, const std::vector<Partial>& partials, int64_t& sample, int n)
{
    std::vector<float> left (256), right (256);
    for (int done = 0; done < n; done += 256)
    {
        const int m = std::min (256, n - done);
        for (int i = 0; i < m; ++i)
        {
            double v = 0.0;
            for (const auto& p : partials)
                v += p.amplitude * std::sin (2.0 * pi * p.frequency * (double) (sample + i) / rate);
            left[(size_t) i] = (float) v;
            right[(size_t) i] = (float) (0.5 * v);
        }
        analyser.push (left.data(), right.data(), m);
        sample += m;
    }
}

std::unique_ptr<FishRowAnalyser> makeAnalyser (double rate, int row = 0)
{
    auto analyser = std::make_unique<FishRowAnalyser>();
    analyser->prepare (rate, row);
    return analyser;
}
} // namespace

// The peak search covers 60 Hz up to min(0.21·rate, 12 kHz): bins 3..430 at 48 kHz.
TEST (FishRowAnalyser, SearchRange)
{
    struct Case { double rate; int low, high; };
    for (const auto& c : { Case { 48000.0, 3, 430 }, Case { 44100.0, 3, 430 }, Case { 96000.0, 2, 256 },
                           Case { 192000.0, 2, 128 }, Case { 8000.0, 16, 430 } })
    {
        EXPECT_EQ (FishRowAnalyser::lowestSearchBin (c.rate), c.low) << c.rate;
        EXPECT_EQ (FishRowAnalyser::highestSearchBin (c.rate), c.high) << c.rate;
    }
}

// Four steady partials are tracked at their frequencies (refined well below a bin), with
// amplitudes normalised to their sum; a partial below 60 Hz or above 10,080 Hz (48 kHz) is
// never tracked; with fewer than four peaks the untaken partials keep their frequency at
// amplitude 0.
TEST (FishRowAnalyser, TracksMainPartials)
{
    struct Case
    {
        const char* name;
        std::vector<Partial> partials;
        std::vector<double> expected; // frequencies that must be tracked with amplitude > 0
        int silentPartials;           // main partials left at amplitude 0
    };
    const Case cases[] = {
        { "four", { { 310.0, 0.3 }, { 745.5, 0.2 }, { 1510.0, 0.25 }, { 2604.0, 0.1 } }, { 310.0, 745.5, 1510.0, 2604.0 }, 0 },
        { "one", { { 997.0, 0.3 } }, { 997.0 }, 3 },
        { "below 60 Hz and above the top", { { 40.0, 0.3 }, { 11000.0, 0.3 }, { 2000.0, 0.1 } }, { 2000.0 }, 3 },
    };
    for (const auto& c : cases)
    {
        const double rate = 48000.0;
        auto analyser = makeAnalyser (rate);
        int64_t sample = 0;
        feed (*analyser, rate, c.partials, sample, 2048 * 4);
        ASSERT_GE (analyser->framesAnalysed(), 3) << c.name;

        float amplitudeSum = 0.0f;
        int silent = 0;
        std::vector<double> tracked;
        for (int q = 0; q < 4; ++q)
        {
            amplitudeSum += analyser->mainAmplitude (q);
            if (analyser->mainAmplitude (q) > 0.0f)
                tracked.push_back (analyser->mainFrequency (q));
            else
                ++silent;
        }
        EXPECT_EQ (silent, c.silentPartials) << c.name;
        EXPECT_NEAR (amplitudeSum, 1.0f, 1e-4f) << c.name;
        ASSERT_EQ (tracked.size(), c.expected.size()) << c.name;
        std::sort (tracked.begin(), tracked.end());
        for (size_t i = 0; i < tracked.size(); ++i)
            EXPECT_NEAR (tracked[i], c.expected[i], 0.5) << c.name;
    }
}

// Once a silent row's frame has failed the validity test, analysis stops 2,048 samples after
// the last non-zero sample; the partials keep their last frequencies.
TEST (FishRowAnalyser, SilentRowStopsAnalysing)
{
    const double rate = 48000.0;
    auto analyser = makeAnalyser (rate);
    int64_t sample = 0;
    feed (*analyser, rate, { { 880.0, 0.3 } }, sample, 8192);
    feed (*analyser, rate, {}, sample, 4 * 2048);
    const int frames = analyser->framesAnalysed();
    const float frequency = analyser->mainFrequency (0);
    EXPECT_NEAR (frequency, 880.0f, 5.0f); // the fading frames refine less exactly
    EXPECT_FALSE (analyser->isValid());
    feed (*analyser, rate, {}, sample, 8 * 2048);
    EXPECT_EQ (analyser->framesAnalysed(), frames);
    EXPECT_EQ (analyser->mainFrequency (0), frequency);
}

// The targets of a row's fish: fish 0..3 take the main partials at 2 (1 − 0.3·drift); fish 4..7
// take pairs of secondary partials (or, when those are silent, the main ones), drifting slowly
// and normalised to 0.6·drift in sum. Drift 0 leaves fish 4..7 silent.
TEST (FishRowAnalyser, ResonatorTargets)
{
    const double rate = 48000.0;
    auto analyser = makeAnalyser (rate);
    int64_t sample = 0;
    feed (*analyser, rate, { { 500.0, 0.4 } }, sample, 8192); // one peak: no secondary partials

    for (const float drift : { 0.0f, 0.5f, 1.0f })
    {
        const auto main = analyser->resonatorTargets (2, drift, 3.0);
        EXPECT_NEAR (main.frequency[0], analyser->mainFrequency (0), 1e-6f);
        EXPECT_NEAR (main.amplitude[0], analyser->mainAmplitude (0) * 2.0f * (1.0f - 0.3f * drift), 1e-6f);

        const auto fallback = analyser->resonatorTargets (13, drift, 3.0); // fish 5 of its row
        float sum = 0.0f;
        for (int m = 0; m < 4; ++m)
        {
            sum += fallback.amplitude[m];
            // Frequencies stay within 2.5·drift cents of the main partial they stand in for.
            EXPECT_NEAR (std::log2 (fallback.frequency[m] / analyser->mainFrequency (m)) * 1200.0, 0.0, 2.5 * drift + 1e-3);
        }
        EXPECT_NEAR (sum, 0.6f * drift, 1e-5f);
    }
}

} // namespace fish_row_analyser_test
