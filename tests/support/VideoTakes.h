#pragma once

#include "support/TestAudioFiles.h"
#include "video/SocialVideoRecorder.h"

#include <gtest/gtest.h>
#include <cmath>

namespace kestrimon::test
{
/** Hang guard of the take waits: every one ends on an event that normally comes within
    milliseconds. */
constexpr int takeGuardMs = 300000;

inline bool isOver (const SocialVideoRecorder& r)
{
    const auto s = r.getState();
    return s == SocialVideoRecorder::saved || s == SocialVideoRecorder::failed;
}

/** Plays the host's audio thread: `frames` frames of a sine at `level` in blocks of 256. */
inline void pushSine (SocialVideoRecorder& r, int frames, float level = 0.5f, int channels = 2)
{
    juce::AudioBuffer<float> block (channels, 256);
    for (int done = 0; done < frames;)
    {
        const int n = juce::jmin (256, frames - done);
        block.setSize (channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                block.setSample (ch, i, level * std::sin (0.05f * (float) (done + i)));
        r.pushAudio (block, false);
        done += n;
    }
}

/** Starts a take once the previous one's thread has ended, and waits until it records. */
inline ::testing::AssertionResult startTake (SocialVideoRecorder& recorder, const juce::File& target,
                                             VideoTakeSettings settings = {}, double rate = 48000.0)
{
    juce::Result started = juce::Result::ok();
    if (! waitFor ([&]
        {
            started = recorder.start (settings, target, rate);
            return started.getErrorMessage() != "The previous video is still finishing.";
        }, takeGuardMs))
        return ::testing::AssertionFailure() << "the previous take did not finish";
    if (started.failed())
        return ::testing::AssertionFailure() << started.getErrorMessage();
    if (! waitFor ([&] { return recorder.getState() != SocialVideoRecorder::preparing; }, takeGuardMs)
        || recorder.getState() != SocialVideoRecorder::recording)
        return ::testing::AssertionFailure() << recorder.getStatusText();
    return ::testing::AssertionSuccess();
}
} // namespace kestrimon::test
