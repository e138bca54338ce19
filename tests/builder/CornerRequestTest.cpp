/*
 * Tests drive a real KestrimonProcessor through its corner-source requests. requestCornerSource
 * hands a path to the builder thread. The test polls getCornerSource until loadPending clears,
 * then checks the snapshot it gets back. One test checks that the eight corners start with
 * built-in noises, and one loads a written WAV and then refuses a folder. A parameterised suite
 * sends truncated, random, FIFO and folder files to corner 5 and checks that the name, path, rate,
 * request count and audio stay as they were.
 */
#include "core/KestrimonProcessor.h"
#include "support/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <sys/stat.h>

namespace corner_request_test
{

using kestrimon::test::waitFor;

TEST (CornerRequest, StartsWithTheBuiltInNoises)
{
    KestrimonProcessor p (false);
    // Eight corners are checked. A non-zero factoryVersion marks a built-in source, since a loaded
    // file reports 0 further down.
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
    // getNonexistentChildFile picks an unused name, so a leftover folder from an earlier run
    // cannot clash with this one.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("corner-request", "");
    ASSERT_TRUE (folder.createDirectory());
    // The tone is 44100 samples at 44100 Hz, so the expectations below can check one second of
    // audio exactly.
    const auto file = kestrimon::test::writeDecayingTone (folder.getChildFile ("Hall Take.wav"), 44100.0, 44100, 0.01f);

    KestrimonProcessor p (false);
    p.requestCornerSource (3, file.getFullPathName());
    // The load runs on the builder thread. The test reads the slot only after waitFor reports that
    // loadPending has cleared, and the ASSERT stops the test otherwise.
    ASSERT_TRUE (waitFor ([&p] { return ! p.getCornerSource (3).loadPending; }));
    const auto source = p.getCornerSource (3);
    EXPECT_EQ (source.getAudio().getNumSamples(), 44100);
    EXPECT_EQ (source.sampleRate, 44100.0);
    EXPECT_EQ (source.path, file.getFullPathName());
    // A factoryVersion of 0 and an empty statusText show that a user file replaced the built-in
    // noise without a refusal.
    EXPECT_EQ (source.factoryVersion, 0);
    EXPECT_TRUE (source.statusText.isEmpty());

    // A folder is refused with the corner's sentence and the previous audio is kept.
    p.requestCornerSource (3, folder.getFullPathName());
    ASSERT_TRUE (waitFor ([&p] { return ! p.getCornerSource (3).loadPending; }));
    const auto refused = p.getCornerSource (3);
    EXPECT_TRUE (refused.statusText.isNotEmpty());
    // The 44100 samples from the earlier load are still there, so the refusal did not clear the
    // corner.
    EXPECT_EQ (refused.getAudio().getNumSamples(), 44100);

    folder.deleteRecursively();
}

//==============================================================================
// Bad files dropped on a corner, read by the builder thread of a real processor: each gives its
// sentence and the corner keeps the audio, name and request count it had.

struct BadFileCase
{
    // The label prints the case and, filtered to letters and digits, names the generated test.
    const char* label;
    /** Makes the bad file (or FIFO, or folder) in `folder` and returns its path. */
    std::function<juce::File (const juce::File& folder)> make;
    // The exact statusText the corner must show after the load attempt.
    juce::String sentence;
};

// With this, gtest prints a case by its label instead of dumping the struct's bytes, which include
// a std::function.
void PrintTo (const BadFileCase& c, std::ostream* os) { *os << c.label; }

/** A 2.3 s stereo 24-bit impulse written whole as WAV (format 0) or AIFF (1), then cut to
    `keptBytes` bytes (negative: that many bytes off its end), as a copy or a download cut
    short leaves it. */
juce::File truncatedImpulse (const juce::File& folder, int format, juce::int64 keptBytes)
{
    // The tone is 110400 samples at 48 kHz, which is the 2.3 s of the doc comment.
    // convertAudioFile then rewrites it in the chosen format before the cut.
    const auto whole = kestrimon::test::writeDecayingTone (folder.getChildFile ("impulse.wav"), 48000.0, 110400, 0.03f, 6.0f);
    const auto file = kestrimon::test::convertAudioFile (whole, format);

    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto size = (juce::int64) bytes.getSize();
    // For example, keptBytes 3000 keeps the first 3000 bytes, and keptBytes -1 on an N-byte file
    // keeps N-1.
    bytes.setSize ((size_t) (keptBytes >= 0 ? keptBytes : size + keptBytes));
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}

struct CornerBadFiles : ::testing::TestWithParam<BadFileCase>
{
    // Each test instance gets a fresh folder. The constructor creates it and the destructor
    // deletes it even when an ASSERT ends the test early.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("corner-bad-file", "");

    CornerBadFiles() { folder.createDirectory(); }
    ~CornerBadFiles() override { folder.deleteRecursively(); }
};

// Truncated audio files expect the first sentence. Files no reader can open at all expect the
// second.
const juce::String unreadable = "Could not read audio";
const juce::String unsupported = "Unsupported or empty audio file";

TEST_P (CornerBadFiles, GiveTheirSentenceAndLeaveTheCornersAudioAsItWas)
{
    const auto& c = GetParam();
    const auto file = c.make (folder);

    KestrimonProcessor p (false);
    constexpr int corner = 5;
    const auto before = p.getCornerSource (corner);
    // The samples are copied now, so the memcmp below compares against the audio as it was before
    // the request.
    const juce::AudioBuffer<float> audioBefore (before.getAudio());

    p.requestCornerSource (corner, file.getFullPathName());
    // The counter is read right after the request has raised it. Equality afterwards shows that
    // the failed load did not add a further step.
    const auto counterAtRequest = p.getCornerSource (corner).requestCounter;
    ASSERT_TRUE (waitFor ([&p] { return ! p.getCornerSource (corner).loadPending; }));

    const auto after = p.getCornerSource (corner);
    EXPECT_EQ (after.statusText, c.sentence);
    // The pending path is cleared even though the load failed.
    EXPECT_EQ (after.pendingPath, "");
    EXPECT_EQ (after.requestCounter, counterAtRequest); // nothing new to build
    EXPECT_EQ (after.name, before.name);
    EXPECT_EQ (after.path, before.path);
    EXPECT_EQ (after.factoryVersion, before.factoryVersion);
    EXPECT_EQ (after.sampleRate, before.sampleRate);
    const auto& audio = after.getAudio();
    ASSERT_EQ (audio.getNumChannels(), audioBefore.getNumChannels());
    ASSERT_EQ (audio.getNumSamples(), audioBefore.getNumSamples());
    // memcmp compares the samples bit for bit, which is stricter than float equality.
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        EXPECT_EQ (std::memcmp (audio.getReadPointer (ch), audioBefore.getReadPointer (ch), sizeof (float) * (size_t) audio.getNumSamples()), 0)
            << "channel " << ch;
}

// Six cases: three truncated files expect the unreadable sentence, and random bytes, a FIFO and a
// folder expect the unsupported one.
INSTANTIATE_TEST_SUITE_P (
    BadFiles, CornerBadFiles,
    ::testing::Values (
        BadFileCase { "WAV cut after 3000 bytes",
                      [] (const juce::File& f) { return truncatedImpulse (f, 0, 3000); }, unreadable },
        BadFileCase { "WAV missing its last byte",
                      [] (const juce::File& f) { return truncatedImpulse (f, 0, -1); }, unreadable },
        BadFileCase { "AIFF cut after 3000 bytes",
                      [] (const juce::File& f) { return truncatedImpulse (f, 1, 3000); }, unreadable },
        BadFileCase { "random bytes named .wav",
                      [] (const juce::File& f)
                      {
                          // The bytes are 48000 random bytes from the fixed seed 41, so every run
                          // writes the same file.
                          juce::MemoryBlock bytes (48000);
                          juce::Random random (41);
                          random.fillBitsRandomly (bytes.getData(), bytes.getSize());
                          const auto file = f.getChildFile ("noise.wav");
                          file.replaceWithData (bytes.getData(), bytes.getSize());
                          return file;
                      },
                      unsupported },
        BadFileCase { "FIFO named .wav",
                      [] (const juce::File& f)
                      {
                          const auto fifo = f.getChildFile ("pipe.wav");
                          // Opening a FIFO for reading waits for a writer, so this case passes
                          // only if the builder gives its sentence without such a wait. EXPECT is
                          // used because ASSERT cannot appear in a lambda that returns a value.
                          EXPECT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
                          return fifo;
                      },
                      unsupported },
        BadFileCase { "folder named .wav",
                      [] (const juce::File& f)
                      {
                          const auto folder = f.getChildFile ("folder.wav");
                          EXPECT_TRUE (folder.createDirectory());
                          return folder;
                      },
                      unsupported }),
    [] (const ::testing::TestParamInfo<BadFileCase>& paramInfo)
    {
        // gtest names allow only letters, digits and underscores. "WAV cut after 3000 bytes"
        // becomes "WAVcutafter3000bytes".
        return juce::String (paramInfo.param.label).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789").toStdString();
    });
} // namespace corner_request_test
