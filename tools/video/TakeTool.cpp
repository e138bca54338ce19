// kestrimon-take: records a synthetic take through the plug-in's own video recorder, to check
// the MP4 path without a host or an editor. This thread plays both the host's audio thread
// (blocks of a two-tone sine) and the editor's capture (every due frame gets a flat two-colour
// picture of its own hue, tools/video/SyntheticCapture.h). It keeps pace with the encoder, so
// every frame of the file shows its own capture and none is repeated.
//
//   kestrimon-take --out take.mp4 [--seconds 2] [--format 0..3] [--fps 30|60] [--rate 48000]
//                  [--view 0|1] [--dark] [--title T] [--subtitle S]
//
// Prints the recorder's final status; exits 0 when the take was saved.

#include "tools/video/SyntheticCapture.h"
#include "video/SocialVideoRecorder.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

using kestrimon::SocialVideoRecorder;

namespace
{
// Hang guards only: each waits for an event that normally comes within milliseconds.
constexpr double guardSeconds = 300.0;

template <typename Condition>
bool waitUntil (Condition condition)
{
    const auto start = std::chrono::steady_clock::now();
    while (! condition())
    {
        if (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() > guardSeconds)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

int usage()
{
    std::cerr << "usage: kestrimon-take --out FILE.mp4 [--seconds N] [--format 0..3] [--fps 30|60] [--rate HZ]\n"
                 "                      [--view 0|1] [--dark] [--title T] [--subtitle S]\n";
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    kestrimon::VideoTakeSettings settings;
    juce::File out;
    double seconds = 2.0, rate = 48000.0;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const bool hasValue = i + 1 < argc;
        const juce::String value = hasValue ? juce::String (juce::CharPointer_UTF8 (argv[i + 1])) : juce::String();
        if (arg == "--dark")
            settings.darkMode = true;
        else if (! hasValue)
            return usage();
        else if (arg == "--out")
            out = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (arg == "--seconds")
            seconds = value.getDoubleValue();
        else if (arg == "--format")
            settings.format = value.getIntValue();
        else if (arg == "--fps")
            settings.fps = value.getIntValue();
        else if (arg == "--rate")
            rate = value.getDoubleValue();
        else if (arg == "--view")
            settings.view = value.getIntValue();
        else if (arg == "--title")
            settings.title = value;
        else if (arg == "--subtitle")
            settings.subtitle = value;
        else
            return usage();
        if (arg != "--dark")
            ++i;
    }
    if (out == juce::File() || seconds <= 0.0)
        return usage();

    SocialVideoRecorder recorder;
    if (const auto started = recorder.start (settings, out, rate); started.failed())
    {
        std::cerr << started.getErrorMessage() << "\n";
        return 1;
    }
    if (! waitUntil ([&] { return recorder.getState() != SocialVideoRecorder::preparing; })
        || recorder.getState() != SocialVideoRecorder::recording)
    {
        std::cerr << recorder.getStatusText() << "\n";
        return 1;
    }

    // Blocks short enough that at most one frame falls due per block at any rate.
    const int block = juce::jlimit (16, 256, (int) (rate / settings.fps / 2.0));
    const auto total = (std::int64_t) std::llround (seconds * rate);
    const auto frames = (total * settings.fps + (std::int64_t) rate - 1) / (std::int64_t) rate;
    juce::AudioBuffer<float> buffer (2, block);
    std::int64_t pushed = 0, lastIndex = -1;
    while (pushed < total)
    {
        const int n = (int) std::min<std::int64_t> (block, total - pushed);
        buffer.setSize (2, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            const double t = (double) (pushed + i) / rate;
            buffer.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * t));
            buffer.setSample (1, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 660.0 * t));
        }
        recorder.pushAudio (buffer, false);
        pushed += n;

        const auto due = (std::int64_t) std::floor ((double) (pushed * settings.fps) / rate);
        if (due > lastIndex && due < frames)
        {
            std::int64_t index = -1;
            const bool claimed = waitUntil ([&] { return recorder.getState() != SocialVideoRecorder::recording
                                                         || recorder.claimFrameSlot (index); });
            if (! claimed || index < 0)
                break;
            recorder.submitFrame (index, kestrimon::tools::makeSyntheticCapture (settings, index), 0.0f, 0.0f, 0.0f);
            lastIndex = index;
        }
    }

    recorder.requestStop();
    waitUntil ([&] { const auto s = recorder.getState(); return s == SocialVideoRecorder::saved || s == SocialVideoRecorder::failed; });
    std::cout << recorder.getStatusText() << "\n";
    return recorder.getState() == SocialVideoRecorder::saved ? 0 : 1;
}
