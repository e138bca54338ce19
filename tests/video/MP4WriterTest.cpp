/*
 * Tests the MP4 output on two levels. checkMediaResult turns a negative result into a
 * MediaStepError that carries the step name and the code. MP4Writer opens its file and encoders in
 * its constructor, sizes frames by the take's format, accepts video and audio, and completes the
 * file in finish. Below it, SinkWriter, MediaType, MediaBuffer and MediaSample report misuse
 * through failure codes that the failed helper detects. The writer only gets past beginWriting
 * once a stream is added, and writeSample and finalize fail before writing begins.
 */
#include "support/TemporaryTestFolder.h"
#include "video/FFmpegSinkWriter.h"
#include "video/MP4Writer.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace mp4_writer_test
{

using namespace kestrimon;

// A failed step reads "<step> (0x<8 lowercase hex digits>)."; results from zero up pass.
TEST (CheckMediaResult, FailureMessageNamesTheStepAndTheCode)
{
    struct Case { std::int32_t code; const char* step; const char* message; };
    // Negative codes print as their 32-bit two's complement: −13 becomes 0xfffffff3 and −1 becomes
    // 0xffffffff.
    const Case cases[] = {
        { -13, "Create MP4 file", "Create MP4 file (0xfffffff3)." },
        { (std::int32_t) 0x80070005u, "Start MP4 encoding", "Start MP4 encoding (0x80070005)." },
        { (std::int32_t) 0xc00d36b4u, "Connect video encoder", "Connect video encoder (0xc00d36b4)." },
        { -1, "Write MP4 sample", "Write MP4 sample (0xffffffff)." },
    };
    for (const auto& c : cases)
    {
        try
        {
            // Reaching the next line means a failure code did not throw, which the test reports.
            checkMediaResult (c.code, c.step);
            ADD_FAILURE() << c.step << " did not throw";
        }
        catch (const MediaStepError& e)
        {
            EXPECT_STREQ (e.what(), c.message);
            EXPECT_EQ (e.getCode(), c.code);
        }
    }
    // Zero and positive codes are both success and throw nothing.
    EXPECT_NO_THROW (checkMediaResult (0, "Set video size"));
    EXPECT_NO_THROW (checkMediaResult (1, "Set video size"));
}

// Opening a file the system refuses fails at "Create MP4 file" with the system's error code
// (FFmpeg's negative errno), and leaves nothing behind.
TEST (MP4Writer, UnwritableFileFailsAtCreateWithTheSystemCode)
{
    kestrimon::test::TemporaryTestFolder folder;
    // The "missing" folder is never created, so the file cannot be opened.
    const auto missingFolder = folder.child ("missing").getChildFile ("take.mp4");
    try
    {
        MP4Writer writer (missingFolder, {}, 48000);
        ADD_FAILURE() << "opened a file in a missing folder";
    }
    catch (const MediaStepError& e)
    {
        // The code is the negated errno, here −ENOENT for a path whose folder does not exist.
        EXPECT_EQ (e.getCode(), -ENOENT);
        // The cast to unsigned gives the same eight-digit hex form that the message uses.
        EXPECT_EQ (juce::String (e.what()), juce::String::formatted ("Create MP4 file (0x%08x).", (unsigned int) -ENOENT));
    }
    // A failed open must not create the missing parent folder on the way.
    EXPECT_FALSE (missingFolder.getParentDirectory().exists());
}

// Frame sizes and rates follow the take's format; each writer opens its encoders and the file
// ends up a complete MP4 once finished.
TEST (MP4Writer, FrameSizeFollowsTheFormat)
{
    struct Case { int format, width, height; };
    // Each format index maps to a fixed frame size; format 7 is expected to give the same size as
    // format 0.
    const Case cases[] = { { 0, 1080, 1920 }, { 1, 1080, 1350 }, { 2, 1080, 1080 }, { 3, 1920, 1080 }, { 7, 1080, 1920 } };
    kestrimon::test::TemporaryTestFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.format);
        VideoTakeSettings settings;
        settings.format = c.format;
        const auto file = folder.child ("f" + juce::String (c.format) + ".mp4");
        MP4Writer writer (file, settings, 44100);
        EXPECT_EQ (writer.getWidth(), c.width);
        EXPECT_EQ (writer.getHeight(), c.height);
        // The audio rate passed to the constructor is kept as given.
        EXPECT_EQ (writer.getAudioRate(), 44100);

        juce::Image frame (juce::Image::ARGB, c.width, c.height, true);
        writer.writeVideo (frame, 0, 333333);
        // 441 stereo frames, interleaved as 882 samples, make 10 ms at 44.1 kHz.
        std::int16_t silence[2 * 441] {};
        writer.writeAudio (silence, 441, 0, 100000);
        // The file is only expected to be complete after finish.
        writer.finish();
        EXPECT_GT (file.getSize(), 0);
    }
}

// The media layer refuses calls out of order and types it cannot write, with a failure code
// instead of a crash.
TEST (FFmpegSinkWriter, RefusesCallsOutOfOrderAndUnknownTypes)
{
    using namespace kestrimon::media;
    kestrimon::test::TemporaryTestFolder folder;
    std::unique_ptr<SinkWriter> writer;
    ASSERT_FALSE (failed (SinkWriter::createFromUrl (folder.child ("t.mp4"), nullptr, writer)));

    // beginWriting fails while no stream has been added.
    EXPECT_TRUE (failed (writer->beginWriting())) << "no stream yet";

    MediaType noMajor;
    std::uint32_t index = 99;
    // A type with no major type is refused.
    EXPECT_TRUE (failed (writer->addStream (noMajor, index)));

    MediaType video;
    video.setGuid (MediaKey::majorType, MediaGuid::video);
    video.setGuid (MediaKey::subtype, MediaGuid::h264);
    // An H.264 video type is refused until it has a frame size.
    EXPECT_TRUE (failed (writer->addStream (video, index))) << "no frame size";
    // Frame size packs width in the high 32 bits and height in the low ones, here 64 × 48; the
    // frame rate packs 30 over 1 the same way.
    video.setUInt64 (MediaKey::frameSize, (std::uint64_t) 64 << 32 | 48);
    video.setUInt64 (MediaKey::frameRate, (std::uint64_t) 30 << 32 | 1);
    video.setUInt32 (MediaKey::videoPrimaries, 9);
    // Only some primaries values are accepted: 9 is refused here, and 2 is accepted below.
    EXPECT_TRUE (failed (writer->addStream (video, index))) << "primaries the writer cannot tag";
    video.setUInt32 (MediaKey::videoPrimaries, 2);
    ASSERT_FALSE (failed (writer->addStream (video, index)));
    // The first stream added gets index 0.
    EXPECT_EQ (index, 0u);

    MediaType input;
    video.copyAllItems (input);
    input.setGuid (MediaKey::subtype, MediaGuid::rgb32);
    input.setUInt64 (MediaKey::frameSize, (std::uint64_t) 32 << 32 | 48);
    // The input is 32 × 48 against the stream's 64 × 48, so the sizes differ.
    EXPECT_TRUE (failed (writer->setInputMediaType (0, input, nullptr))) << "input size differs from the output's";
    EXPECT_TRUE (failed (writer->setInputMediaType (5, input, nullptr))) << "no such stream";

    MediaSample sample;
    // writeSample and finalize both fail because beginWriting was never called.
    EXPECT_TRUE (failed (writer->writeSample (0, sample))) << "not writing yet";
    EXPECT_TRUE (failed (writer->finalize()));

    MediaBuffer buffer (16);
    // The buffer holds 16 bytes, so it refuses a length of 17.
    EXPECT_TRUE (failed (buffer.setCurrentLength (17)));
    std::uint8_t* data = nullptr;
    EXPECT_FALSE (failed (buffer.lock (data, nullptr, nullptr)));
    // A second lock without an unlock in between fails.
    EXPECT_TRUE (failed (buffer.lock (data, nullptr, nullptr))) << "already locked";
    EXPECT_FALSE (failed (buffer.unlock()));
    // A null buffer cannot be added to a sample.
    EXPECT_TRUE (failed (sample.addBuffer (nullptr)));
}
} // namespace mp4_writer_test
