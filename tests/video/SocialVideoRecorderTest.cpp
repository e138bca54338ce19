#include "MediaProbe.h"
#include "support/RealtimeInterposer.h"
#include "support/TemporaryTestFolder.h"
#include "support/TestAudioFiles.h"
#include "support/VideoTakes.h"
#include "video/SocialVideoRecorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <regex>

namespace social_video_recorder_test
{

using kestrimon::SocialVideoRecorder;
using kestrimon::VideoTakeSettings;
using kestrimon::test::waitFor;
using kestrimon::test::isOver;
using kestrimon::test::pushSine;
using kestrimon::test::startTake;

constexpr int guardMs = kestrimon::test::takeGuardMs;

juce::Image picture (const VideoTakeSettings& s)
{
    juce::Image image (juce::Image::ARGB, s.getFrameWidth(), s.getCaptureHeight(), false);
    image.clear (image.getBounds(), juce::Colours::teal);
    return image;
}

// Plays the editor's capture: claims the slot that is due and answers it with a picture.
std::int64_t submitDueFrame (SocialVideoRecorder& r)
{
    std::int64_t index = -1;
    if (! waitFor ([&] { return r.claimFrameSlot (index); }, 60000))
        return -1;
    r.submitFrame (index, picture (r.getTakeSettings()), 0.0f, 0.0f, 0.0f);
    return index;
}

// Hidden files beside the target (the take's temporary file would be one).
juce::Array<juce::File> filesIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false, "*");
}

struct RecorderFixture : ::testing::Test
{
    kestrimon::test::TemporaryTestFolder folder;
    juce::File target = folder.child ("take.mp4");
    SocialVideoRecorder recorder;

    void startRecording() { ASSERT_TRUE (startTake (recorder, target)); }

    void finish()
    {
        recorder.requestStop();
        ASSERT_TRUE (waitFor ([&] { return isOver (recorder); }, guardMs));
    }
};

// A take walks preparing → recording → stopping → saved, saying at each step what it does,
// and ends as the target file with no temporary file beside it.
TEST_F (RecorderFixture, StateWalkAndSentences)
{
    EXPECT_EQ (recorder.getState(), SocialVideoRecorder::idle);
    ASSERT_TRUE (recorder.start ({}, target, 48000.0).wasOk());
    const auto early = recorder.getState();
    const auto earlyStatus = recorder.getStatusText();
    if (early == SocialVideoRecorder::preparing)
        EXPECT_EQ (earlyStatus, "Preparing MP4 recorder...");
    else
        EXPECT_EQ (early, SocialVideoRecorder::recording);

    ASSERT_TRUE (waitFor ([&] { return recorder.getState() == SocialVideoRecorder::recording; }, guardMs));
    EXPECT_EQ (recorder.getStatusText(), "Waiting for host audio. Play your track to record.");

    // Frame 0 is due before any audio; its picture makes the first preview (one per second of
    // video, from frame 0 on).
    ASSERT_EQ (submitDueFrame (recorder), 0);
    pushSine (recorder, 4800);
    ASSERT_TRUE (waitFor ([&] { return recorder.getStatusText() == "Recording stereo output"; }, guardMs));

    // Meanwhile the take goes to a hidden sibling of the target.
    const auto during = filesIn (folder.get());
    ASSERT_EQ (during.size(), 1);
    EXPECT_TRUE (std::regex_match (during[0].getFileName().toStdString(), std::regex ("\\.take-[0-9a-f]{32}\\.mp4")))
        << during[0].getFileName();
    EXPECT_FALSE (target.exists());
    EXPECT_EQ (recorder.getPreviewImage().getBounds(), juce::Rectangle<int> (0, 0, 216, 384));
    EXPECT_EQ (recorder.getSavedFile(), juce::File());
    EXPECT_EQ (recorder.getSamplesWritten(), 4800);

    EXPECT_EQ (recorder.requestStop(), SocialVideoRecorder::recording);
    const auto afterStop = recorder.getState();
    EXPECT_TRUE (afterStop == SocialVideoRecorder::stopping || afterStop == SocialVideoRecorder::saved);
    EXPECT_EQ (recorder.requestStop(), afterStop) << "a second stop changes nothing";

    ASSERT_TRUE (waitFor ([&] { return isOver (recorder); }, guardMs));
    EXPECT_EQ (recorder.getState(), SocialVideoRecorder::saved);
    EXPECT_EQ (recorder.getStatusText(), "Saved take.mp4");
    EXPECT_EQ (recorder.getSavedFile(), target);
    EXPECT_EQ (recorder.getStopReason(), SocialVideoRecorder::none);
    EXPECT_GT (target.getSize(), 0);
    EXPECT_EQ (filesIn (folder.get()).size(), 1) << "only the target: the temporary file was renamed";
}

// Stopping before any audio arrived, or with audio but no picture, fails the take with the
// sentence for it; the target keeps what it held and no temporary file survives.
TEST_F (RecorderFixture, TakesWithoutAudioOrFramesFailAndLeaveTheTargetAlone)
{
    struct Case { int audioFrames; const char* status; };
    const Case cases[] = {
        { 0, "No host audio was received. Play your track while recording." },
        { 24000, "No video frames were received. Keep the plugin window open while recording." },
    };
    ASSERT_TRUE (target.replaceWithText ("the previous take"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.status);
        startRecording();
        pushSine (recorder, c.audioFrames);
        finish();
        EXPECT_EQ (recorder.getState(), SocialVideoRecorder::failed);
        EXPECT_EQ (recorder.getStatusText(), c.status);
        EXPECT_EQ (recorder.getSavedFile(), juce::File());
        EXPECT_EQ (target.loadFileAsString(), "the previous take");
        EXPECT_EQ (filesIn (folder.get()).size(), 1) << "no temporary file";
    }
}

// A target the finished take cannot be moved onto (here a folder of that name) fails the take
// with the sentence for it; the folder and its contents stay, the temporary file goes.
TEST_F (RecorderFixture, TargetThatCannotBeReplacedFailsTheTake)
{
    ASSERT_TRUE (target.createDirectory().wasOk());
    ASSERT_TRUE (target.getChildFile ("kept.txt").replaceWithText ("kept"));
    startRecording();
    ASSERT_EQ (submitDueFrame (recorder), 0);
    pushSine (recorder, 4800);
    finish();
    EXPECT_EQ (recorder.getState(), SocialVideoRecorder::failed);
    EXPECT_EQ (recorder.getStatusText(), "Could not save the MP4 to the chosen location.");
    EXPECT_EQ (target.getChildFile ("kept.txt").loadFileAsString(), "kept");
    EXPECT_EQ (filesIn (folder.get()).size(), 0) << "no temporary file";
}

// The first picture claimed at index 5 also stands for frames 0..4; a take whose audio runs
// past its last picture is padded with that picture up to the audio's length, and a take with
// many repeated frames says so.
TEST_F (RecorderFixture, MissingIndicesRepeatThePictureAndTheEndIsPadded)
{
    startRecording();
    pushSine (recorder, 8000); // 5/30 s at 48 kHz
    ASSERT_EQ (submitDueFrame (recorder), 5);
    finish();
    ASSERT_EQ (recorder.getState(), SocialVideoRecorder::saved) << recorder.getStatusText();
    EXPECT_EQ (recorder.getRepeatedFrames(), 5);
    EXPECT_EQ (recorder.getStatusText(), "Saved take.mp4") << "5 repeats are not more than 30 / 4";

    juce::String error;
    if (kestrimon::test::ffprobeTool().isNotEmpty())
    {
        EXPECT_EQ (kestrimon::test::findStream (kestrimon::test::probeStreams (target, error), "h264")["nb_frames"], "6") << error;
    }

    startRecording();
    pushSine (recorder, 1600);
    ASSERT_EQ (submitDueFrame (recorder), 1);
    pushSine (recorder, 48000 - 1600); // one second of audio, one picture
    finish();
    ASSERT_EQ (recorder.getState(), SocialVideoRecorder::saved) << recorder.getStatusText();
    EXPECT_EQ (recorder.getRepeatedFrames(), 1 + 28) << "frame 0 before the picture, 2..29 after it";
    EXPECT_EQ (recorder.getStatusText(), "Saved take.mp4 Some video frames were repeated while capture caught up.");
    if (kestrimon::test::ffprobeTool().isNotEmpty())
    {
        EXPECT_EQ (kestrimon::test::findStream (kestrimon::test::probeStreams (target, error), "h264")["nb_frames"], "30") << error;
    }
}

struct StopCase
{
    const char* name;
    void (*stop) (SocialVideoRecorder&);
    SocialVideoRecorder::StopReason reason;
    const char* status;
};

class RecorderStops : public ::testing::TestWithParam<StopCase> {};

std::string stopCaseName (const ::testing::TestParamInfo<StopCase>& c)
{
    return c.param.name;
}

// Each way a take can be stopped from outside saves what was recorded, with the reason's
// sentence right after the file name.
TEST_P (RecorderStops, SavedStatusCarriesTheReason)
{
    const auto c = GetParam();
    kestrimon::test::TemporaryTestFolder folder;
    const auto target = folder.child ("stop.mp4");
    SocialVideoRecorder recorder;
    ASSERT_TRUE (startTake (recorder, target));
    pushSine (recorder, 9600);
    ASSERT_GE (submitDueFrame (recorder), 0);

    c.stop (recorder);
    EXPECT_NE (recorder.getState(), SocialVideoRecorder::recording) << "stopping at once";
    EXPECT_EQ (recorder.getStopReason(), c.reason);
    ASSERT_TRUE (waitFor ([&] { return isOver (recorder); }, guardMs));
    EXPECT_EQ (recorder.getState(), SocialVideoRecorder::saved);
    EXPECT_EQ (recorder.getStatusText(), juce::String ("Saved stop.mp4") + c.status);
}

INSTANTIATE_TEST_SUITE_P (Reasons, RecorderStops, ::testing::Values (
    StopCase { "offlineRender", [] (SocialVideoRecorder& r)
               {
                   juce::AudioBuffer<float> block (2, 256);
                   block.clear();
                   r.pushAudio (block, true);
               },
               SocialVideoRecorder::offlineRender, ". Recording stopped for an offline audio render." },
    StopCase { "fifoOverflow", [] (SocialVideoRecorder& r)
               {
                   juce::AudioBuffer<float> block (2, SocialVideoRecorder::fifoFrames);
                   block.clear();
                   r.pushAudio (block, false);
               },
               SocialVideoRecorder::encoderBehind, ". Recording stopped because the encoder could not keep up." },
    StopCase { "deviceChange", [] (SocialVideoRecorder& r) { r.stopForAudioDeviceChange(); },
               SocialVideoRecorder::audioDeviceChanged, ". Recording stopped when the audio device changed." },
    StopCase { "rendererClosed", [] (SocialVideoRecorder& r) { r.stopForRendererClosed(); },
               SocialVideoRecorder::rendererClosed, ". Recording stopped when the video renderer closed." },
    StopCase { "captureFailed", [] (SocialVideoRecorder& r)
               {
                   std::int64_t index = -1;
                   pushSine (r, 1600);
                   if (waitFor ([&] { return r.claimFrameSlot (index); }, 60000))
                       r.submitFrame (index, {}, 0.0f, 0.0f, 0.0f);
               },
               SocialVideoRecorder::rendererClosed, ". Recording stopped when the video renderer closed." }),
    stopCaseName);

// A plain stop of a take whose audio clipped: the note follows the file name directly.
TEST_F (RecorderFixture, ClippedAudioIsNoted)
{
    startRecording();
    pushSine (recorder, 4800, 1.5f, 1); // a mono block goes to both sides
    ASSERT_GE (submitDueFrame (recorder), 0);
    finish();
    EXPECT_EQ (recorder.getStatusText(), "Saved take.mp4 Audio exceeded 0 dBFS; lower Output for a clean next take.");
}

// start refuses, changing nothing, what it cannot record, and a second take while one runs.
TEST_F (RecorderFixture, StartRefusals)
{
    const auto choose = juce::String ("Choose an MP4 file and a working audio device.");
    VideoTakeSettings fps25;
    fps25.fps = 25;
    struct Case { VideoTakeSettings settings; juce::File file; double rate; };
    const Case cases[] = {
        { {}, target, 7999.0 }, { {}, target, 384001.0 }, { {}, target, std::nan ("") },
        { {}, folder.child ("take.mov"), 48000.0 }, { {}, juce::File(), 48000.0 }, { fps25, target, 48000.0 },
    };
    for (const auto& c : cases)
    {
        const auto result = recorder.start (c.settings, c.file, c.rate);
        EXPECT_EQ (result.getErrorMessage(), choose) << c.file.getFullPathName() << " " << c.rate;
        EXPECT_EQ (recorder.getState(), SocialVideoRecorder::idle);
    }

    const auto nested = folder.child ("a/b/take.mp4");
    VideoTakeSettings settings;
    settings.title = "  " + juce::String::repeatedString ("t", 150) + "  ";
    settings.subtitle = " live ";
    ASSERT_TRUE (recorder.start (settings, nested, 48000.0).wasOk());
    EXPECT_TRUE (nested.getParentDirectory().isDirectory());
    EXPECT_EQ (recorder.getTakeSettings().title, juce::String::repeatedString ("t", 100));
    EXPECT_EQ (recorder.getTakeSettings().subtitle, "live");

    const auto again = recorder.start ({}, target, 48000.0);
    EXPECT_EQ (again.getErrorMessage(), "The previous video is still finishing.");
    EXPECT_EQ (recorder.getTakeSettings().subtitle, "live") << "the running take is unchanged";
    finish();
}

// The owner going away mid-take (the processor destroyed while recording) still saves the file.
TEST (SocialVideoRecorder, DestroyedMidTakeStillSaves)
{
    kestrimon::test::TemporaryTestFolder folder;
    const auto target = folder.child ("closing.mp4");
    {
        SocialVideoRecorder recorder;
        ASSERT_TRUE (startTake (recorder, target));
        pushSine (recorder, 24000);
        ASSERT_GE (submitDueFrame (recorder), 0);
        pushSine (recorder, 24000);
        ASSERT_EQ (recorder.getState(), SocialVideoRecorder::recording);
    }
    EXPECT_GT (target.getSize(), 0);
    EXPECT_EQ (filesIn (folder.get()).size(), 1);
}

// A frame slot claimed and never answered (the renderer went away mid-frame) does not hold
// the owner's destruction for ever: the take is given up after the timeout, its temporary
// file deleted and the target left as it was.
TEST (SocialVideoRecorder, DestructionGivesUpOnASlotNeverAnswered)
{
    kestrimon::test::TemporaryTestFolder folder;
    const auto target = folder.child ("stuck.mp4");
    ASSERT_TRUE (target.replaceWithText ("the previous take"));
    const auto started = std::chrono::steady_clock::now();
    {
        SocialVideoRecorder recorder;
        ASSERT_TRUE (startTake (recorder, target));
        pushSine (recorder, 4800);
        ASSERT_GE (submitDueFrame (recorder), 0);
        pushSine (recorder, 4800);
        std::int64_t index = -1;
        ASSERT_TRUE (waitFor ([&] { return recorder.claimFrameSlot (index); }, guardMs));
    }
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    EXPECT_GE (seconds, SocialVideoRecorder::abandonTimeoutMs / 1000.0);
    EXPECT_EQ (target.loadFileAsString(), "the previous take");
    EXPECT_EQ (filesIn (folder.get()).size(), 1) << "the temporary file was deleted";
}

// The audio tap while a take records (and while it is idle): no allocation, no free and no
// lock on the calling thread, stereo and mono blocks alike.
TEST_F (RecorderFixture, AudioPushIsRealtimeSafe)
{
    if (! kestrimon::test::realtimeInterposerAvailable)
        GTEST_SKIP() << "the sanitizer owns the allocation functions in this build";

    juce::AudioBuffer<float> stereo (2, 256), mono (1, 256);
    stereo.clear();
    mono.clear();
    kestrimon::test::RealtimeViolations idle, recording;
    {
        const kestrimon::test::ScopedRealtimeChecks checks;
        for (int i = 0; i < 100; ++i)
            recorder.pushAudio (stereo, false);
        idle = checks.violations();
    }

    startRecording();
    {
        const kestrimon::test::ScopedRealtimeChecks checks;
        for (int i = 0; i < 1000; ++i)
            recorder.pushAudio (i % 2 == 0 ? stereo : mono, false);
        recording = checks.violations();
    }
    EXPECT_FALSE (idle.any());
    EXPECT_EQ (recording.allocations, 0);
    EXPECT_EQ (recording.frees, 0);
    EXPECT_EQ (recording.locks, 0);
    EXPECT_EQ (recorder.getSamplesWritten(), 256000);
    EXPECT_EQ (recorder.getState(), SocialVideoRecorder::recording);
    ASSERT_GE (submitDueFrame (recorder), 0);
    finish();
    EXPECT_EQ (recorder.getState(), SocialVideoRecorder::saved) << recorder.getStatusText();
}
} // namespace social_video_recorder_test
