#include "core/KestrimonProcessor.h"
#include "support/TestAudioFiles.h"

#include <gtest/gtest.h>

using kestrimon::test::waitFor;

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
    const auto file = kestrimon::test::writeDecayingTone (folder.getChildFile ("Hall Take.wav"), 44100.0, 44100, 0.01f);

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
