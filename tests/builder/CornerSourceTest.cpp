#include "builder/CornerSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
/** Plain reference: each sample finds its own segment from the segment bounds computed in
    double, then segments are scaled by the loudest one. */
std::vector<float> referenceOverview (const juce::AudioBuffer<float>& audio)
{
    const int n = audio.getNumSamples();
    std::vector<float> peaks (256, 0.0f);

    for (int i = 0; i < n; ++i)
    {
        // The segment is the first whose upper bound lies above i (bounds grow with s).
        int lo = 0, hi = 256;
        while (lo < hi)
        {
            const int mid = (lo + hi) / 2;
            if (i < std::floor ((mid + 1) * (double) n / 256.0))
                hi = mid;
            else
                lo = mid + 1;
        }
        const int segment = lo < 256 ? lo : -1;

        if (segment < 0)
        {
            ADD_FAILURE() << "no segment for sample " << i;
            continue;
        }

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            peaks[(size_t) segment] = std::max (peaks[(size_t) segment], std::abs (audio.getSample (ch, i)));
    }

    float loudest = 0.0f;
    for (auto p : peaks)
        loudest = std::max (loudest, p);
    for (auto& p : peaks)
        p /= std::max (1.0e-5f, loudest);
    return peaks;
}

juce::AudioBuffer<float> makeAudio (int channels, int samples, int seed, float scale)
{
    juce::AudioBuffer<float> audio (channels, samples);
    juce::Random random (seed);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            audio.setSample (ch, i, (2.0f * random.nextFloat() - 1.0f) * scale);
    return audio;
}
} // namespace

TEST (CornerSourceOverview, MatchesThePlainReference)
{
    struct Case { int channels, samples; float scale; };
    const Case cases[] = {
        { 2, 1, 0.5f }, { 2, 2, 0.5f }, { 1, 255, 1.0f }, { 2, 256, 3.0f }, { 2, 257, 0.01f },
        { 2, 1000, 1.0f }, { 2, 48000, 0.2f }, { 2, 2 * 12 * 24000 + 7, 1.0f },
        { 2, 300, 1.0e-7f }, // below the 1e-5 floor: values are divided by 1e-5, not by the peak
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("samples " + juce::String (c.samples));
        CornerSource source;
        source.audio = makeAudio (c.channels, c.samples, c.samples, c.scale);
        source.sampleRate = 44100.0;
        source.computeOverview();

        const auto expected = referenceOverview (source.audio);
        for (size_t s = 0; s < 256; ++s)
            ASSERT_EQ (source.overview[s], expected[s]) << "segment " << s; // same divisions, same rounding
        EXPECT_DOUBLE_EQ (source.duration, c.samples / 44100.0);
    }
}

TEST (CornerSourceOverview, EdgeCases)
{
    // One loud sample: only the last segment holds it, at 1.
    CornerSource one;
    one.audio.setSize (2, 1);
    one.audio.setSample (0, 0, -0.3f);
    one.audio.setSample (1, 0, 0.0f);
    one.computeOverview();
    for (size_t s = 0; s < 255; ++s)
        EXPECT_EQ (one.overview[s], 0.0f);
    EXPECT_EQ (one.overview[255], 1.0f);

    // Silence stays 0 and still has a duration.
    CornerSource silent;
    silent.audio.setSize (2, 4800);
    silent.audio.clear();
    silent.computeOverview();
    for (auto v : silent.overview)
        EXPECT_EQ (v, 0.0f);
    EXPECT_DOUBLE_EQ (silent.duration, 0.1);

    // No audio: zero duration, zero overview, stale values replaced.
    CornerSource empty;
    empty.overview.fill (0.7f);
    empty.duration = 3.0;
    empty.computeOverview();
    EXPECT_EQ (empty.duration, 0.0);
    for (auto v : empty.overview)
        EXPECT_EQ (v, 0.0f);

    // Shared audio is what the corner holds, so it is what the overview describes.
    CornerSource shared;
    shared.sharedAudio = std::make_shared<const juce::AudioBuffer<float>> (makeAudio (2, 512, 3, 1.0f));
    shared.sampleRate = 512.0;
    shared.computeOverview();
    EXPECT_DOUBLE_EQ (shared.duration, 1.0);
    const auto expected = referenceOverview (*shared.sharedAudio);
    EXPECT_TRUE (std::equal (expected.begin(), expected.end(), shared.overview.begin()));
}

TEST (CornerSourceDefaults, AreTheEmptySlot)
{
    const CornerSource source;
    EXPECT_EQ (source.sharedAudio, nullptr);
    EXPECT_EQ (source.audio.getNumChannels(), 0);
    EXPECT_EQ (source.audio.getNumSamples(), 0);
    EXPECT_TRUE (source.shape.empty());
    EXPECT_EQ (source.sampleRate, 48000.0);
    EXPECT_TRUE (source.name.isEmpty());
    EXPECT_TRUE (source.statusText.isEmpty());
    EXPECT_EQ (source.duration, 0.0);
    EXPECT_FALSE (source.loadPending);
    EXPECT_TRUE (source.pendingPath.isEmpty());
    EXPECT_TRUE (source.path.isEmpty());
    EXPECT_EQ (source.factoryVersion, 0);
    EXPECT_EQ (source.requestCounter, 1u);
    for (auto v : source.overview)
        EXPECT_EQ (v, 0.0f);
}
