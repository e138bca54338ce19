#include "core/KestrimonProcessor.h"

#include <gtest/gtest.h>

namespace
{
juce::File writeSine (const juce::File& file, double rate, int samples)
{
    juce::WavAudioFormat wav;
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
    juce::AudioBuffer<float> buffer (2, samples);
    for (int i = 0; i < samples; ++i)
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, i, 0.5f * std::sin (0.01f * (float) i));
    writer->writeFromAudioSampleBuffer (buffer, 0, samples);
    return file;
}

bool waitFor (const std::function<bool()>& condition)
{
    for (int i = 0; i < 500; ++i)
    {
        if (condition())
            return true;
        juce::Thread::sleep (10);
    }
    return false;
}
} // namespace

TEST (CornerRequest, StartsWithTheBuiltInNoises)
{
    KestrimonProcessor p (false);
    for (int c = 0; c < 8; ++c)
    {
        const auto source = p.getCornerSource (c);
        EXPECT_GT (source.getAudio().getNumSamples(), 0) << c;
        EXPECT_NE (source.factoryVersion, 0) << c;
        EXPECT_TRUE (source.name.isNotEmpty()) << c;
    }
}

TEST (CornerRequest, TheBuilderLoadsARequestedFile)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("corner-request", "");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = writeSine (folder.getChildFile ("Hall Take.wav"), 44100.0, 44100);

    KestrimonProcessor p (false);
    p.requestCornerSource (3, file.getFullPathName());
    ASSERT_TRUE (waitFor ([&p] { return ! p.getCornerSource (3).loadPending; }));
    const auto source = p.getCornerSource (3);
    EXPECT_EQ (source.getAudio().getNumSamples(), 44100);
    EXPECT_EQ (source.sampleRate, 44100.0);
    EXPECT_EQ (source.path, file.getFullPathName());
    EXPECT_EQ (source.factoryVersion, 0);
    EXPECT_TRUE (source.statusText.isEmpty());

    // A folder is refused with the corner's sentence and the previous audio is kept.
    p.requestCornerSource (3, folder.getFullPathName());
    ASSERT_TRUE (waitFor ([&p] { return ! p.getCornerSource (3).loadPending; }));
    const auto refused = p.getCornerSource (3);
    EXPECT_TRUE (refused.statusText.isNotEmpty());
    EXPECT_EQ (refused.getAudio().getNumSamples(), 44100);

    folder.deleteRecursively();
}
