// The editor's OpenGL thread while a video take records, against the same editor without one:
// its window at the default size on the display in DISPLAY (run the benchmarks through
// scripts/with-display.sh), ECO off, a thread playing noise through the processor at the pace
// of real time (the take claims a frame per 1/30 s of audio). Each case measures four seconds
// after the take is running:
//   gl_render_ms_per_frame: the framework's "OpenGL Renderer" thread's CPU time per presented
//     frame (painting, passes and, in a take, the capture and its read-back);
//   llvmpipe_ms_per_frame: Mesa's rasteriser threads per presented frame (with llvmpipe the
//     GPU's work is done by CPU threads; a hardware GPU leaves none of it on the CPU);
//   frames_per_second: frames that reached the screen; video_frames_per_second: pictures the
//     take received (the rest of its 30 repeat the previous one, counted in
//     repeated_per_second).
// Cases: noTake; vectorPadTake (view 0, 9:16); wholeEditorTake (view 1, 16:9);
// focusZoomTake (view 1, 16:9, through the focus-zoom camera).
// All values are CPU seconds per wall second or per frame: load on the machine changes them
// little, but with llvmpipe the frame rate is what the rasteriser manages.

#include "core/KestrimonProcessor.h"
#include "RealTimePlayer.h"
#include "ui/shell/InterfaceSettings.h"
#include "ui/shell/KestrimonEditor.h"
#include "tests/support/MessageLoopStep.h"

#include <benchmark/benchmark.h>
#include <map>
#include <unistd.h>

namespace editor_video_capture_bench
{
namespace
{
/** Serves events until done() holds or the time is up; true when done() held. */
bool serveEventsUntil (double seconds, const std::function<bool()>& done)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        if (done())
            return true;
        juce::dispatchNextMessageOnSystemQueue (false);
    }
    return done();
}

/** CPU seconds the process's threads whose names start with these prefixes have used so far. */
std::map<juce::String, double> cpuSecondsByThreadGroup()
{
    std::map<juce::String, double> seconds;
    const auto tick = (double) sysconf (_SC_CLK_TCK);
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
    {
        const auto name = entry.getFile().getChildFile ("comm").loadFileAsString().trim();
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
        if (fields.size() <= 13) // after the name: utime is field 14 and stime 15
            continue;
        for (const auto* group : { "OpenGL", "llvmpipe" })
            if (name.startsWith (group))
                seconds[group] += (fields[11].getDoubleValue() + fields[12].getDoubleValue()) / tick;
    }
    return seconds;
}

/** view −1: no take. */
void videoTakeCost (benchmark::State& state, int view, int format, bool focusZoom)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError ("no display: run through scripts/with-display.sh");
        return;
    }
    using Recorder = kestrimon::SocialVideoRecorder;
    const auto previousEco = ecoModeSetting();
    ecoModeSetting() = ecoOff;
    KestrimonProcessor processor { false };
    RealTimePlayer player (processor, 0.2f);
    auto& recorder = processor.getVideoRecorder();
    const auto folder = juce::File::createTempFile ("kestrimon-take-bench");
    folder.createDirectory();

    for (auto _ : state)
    {
        std::unique_ptr<KestrimonEditor> editor (static_cast<KestrimonEditor*> (processor.createEditor()));
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        serveEventsUntil (3.0, [] { return false; }); // the context, first frames, start-up repaints

        if (view >= 0)
        {
            kestrimon::VideoTakeSettings settings;
            settings.view = view;
            settings.format = format;
            settings.focusZoom = focusZoom;
            const auto started = recorder.start (settings, folder.getChildFile ("take.mp4"), 48000.0);
            if (started.failed() || ! serveEventsUntil (60.0, [&] { return recorder.getState() != Recorder::preparing; })
                || recorder.getState() != Recorder::recording)
            {
                state.SkipWithError (("the take did not start: " + recorder.getStatusText()).toRawUTF8());
                break;
            }
            serveEventsUntil (1.0, [] { return false; }); // past the take's first pictures
        }

        const auto frames0 = editor->getPresentedFrames();
        const auto samples0 = recorder.getSamplesWritten();
        const auto repeated0 = recorder.getRepeatedFrames();
        const auto cpu0 = cpuSecondsByThreadGroup();
        const auto wall0 = juce::Time::getMillisecondCounterHiRes();
        serveEventsUntil (4.0, [] { return false; });
        const auto wall = (juce::Time::getMillisecondCounterHiRes() - wall0) * 0.001;
        const auto cpu = cpuSecondsByThreadGroup();
        const auto spent = [&] (const char* group) {
            const auto after = cpu.find (group), before = cpu0.find (group);
            return (after != cpu.end() ? after->second : 0.0) - (before != cpu0.end() ? before->second : 0.0);
        };
        const auto frames = editor->getPresentedFrames() - frames0;
        const auto takeFrames = (double) (recorder.getSamplesWritten() - samples0) * 30.0 / 48000.0;
        const auto repeated = view >= 0 ? recorder.getRepeatedFrames() - repeated0 : 0;

        state.SetIterationTime (wall);
        state.counters["frames_per_second"] = frames / wall;
        state.counters["gl_render_ms_per_frame"] = frames > 0 ? spent ("OpenGL") * 1000.0 / frames : 0.0;
        state.counters["llvmpipe_ms_per_frame"] = frames > 0 ? spent ("llvmpipe") * 1000.0 / frames : 0.0;
        state.counters["video_frames_per_second"] = view >= 0 ? (takeFrames - repeated) / wall : 0.0;
        state.counters["repeated_per_second"] = repeated / wall;

        if (view >= 0)
        {
            recorder.requestStop();
            serveEventsUntil (120.0, [&] { return recorder.getState() == Recorder::saved || recorder.getState() == Recorder::failed; });
        }
        editor->removeFromDesktop();
    }
    folder.deleteRecursively();
    ecoModeSetting() = previousEco;
}
} // namespace
} // namespace editor_video_capture_bench

using editor_video_capture_bench::videoTakeCost;
BENCHMARK_CAPTURE (videoTakeCost, noTake, -1, 0, false)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (videoTakeCost, vectorPadTake, 0, 0, false)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (videoTakeCost, wholeEditorTake, 1, 3, false)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (videoTakeCost, focusZoomTake, 1, 3, true)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
