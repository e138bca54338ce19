// The video take's costs: composing one take frame, the encoder thread's whole work per frame
// (compose, convert to YUV, H.264 and the frame's share of AAC) at 1080 × 1920, and the audio
// tap's cost per block while a take records.
//
// Frames per second (items_per_second, wall clock: x264 encodes on threads of its own) above
// the take's rate mean the encoder keeps up. Run under taskset to see a core budget, e.g.
//   taskset -c 2,3 build/benchmarks/kestrimon_benchmarks --benchmark_filter=TakeEncoder
// x264 sizes its thread count from the CPUs the process may use.

#include "video/FFmpegSinkWriter.h"
#include "video/MP4Writer.h"
#include "video/SocialVideoRecorder.h"
#include "video/TakeFrameComposition.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace video_take_bench
{

using namespace kestrimon;

namespace
{
// Pictures that change from frame to frame, as the vector pad's scene does: six coloured blobs
// moving over a background. With grain, the background carries a fine random texture the
// encoder cannot predict (a harder case than any editor picture); without, it is a smooth
// gradient, closer to the editor's panels.
std::vector<juce::Image> movingCaptures (int width, int height, int count, bool grain)
{
    std::vector<juce::Image> pictures;
    juce::Random random (3);
    juce::Image background (juce::Image::ARGB, width, height, false);
    if (grain)
    {
        juce::Image::BitmapData pixels (background, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.setPixelColour (x, y, juce::Colour::greyLevel (0.25f + 0.1f * random.nextFloat()));
    }
    else
    {
        juce::Graphics g (background);
        g.setGradientFill ({ juce::Colour (0xff1c2230), 0.0f, 0.0f, juce::Colour (0xff3a4660), (float) width, (float) height, false });
        g.fillAll();
    }
    for (int i = 0; i < count; ++i)
    {
        juce::Image picture = background.createCopy();
        juce::Graphics g (picture);
        for (int blob = 0; blob < 6; ++blob)
        {
            const float phase = (float) i * 0.07f + (float) blob;
            const float cx = width * (0.5f + 0.4f * std::sin (phase * 1.3f)), cy = height * (0.5f + 0.4f * std::cos (phase));
            g.setGradientFill ({ juce::Colour::fromHSV ((float) blob / 6.0f, 0.8f, 0.9f, 0.9f), cx, cy,
                                 juce::Colours::transparentBlack, cx + 260.0f, cy, true });
            g.fillEllipse (cx - 260.0f, cy - 260.0f, 520.0f, 520.0f);
        }
        pictures.push_back (picture);
    }
    return pictures;
}

// CPU time of the whole process (every thread, x264's included), in seconds.
double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
         + 1.0e-6 * (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

VideoTakeSettings portrait (int fps)
{
    VideoTakeSettings s;
    s.format = 0;
    s.view = 1;
    s.fps = fps;
    s.title = "Night drive";
    return s;
}

void BM_TakeFrameCompose (benchmark::State& state)
{
    const auto settings = portrait (30);
    const TakeBrandPaths brand;
    const auto captures = movingCaptures (settings.getFrameWidth(), settings.getCaptureHeight(), 8, false);
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize (renderTakeFrame (brand, settings, captures[i++ % captures.size()]));
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_TakeFrameCompose)->Unit (benchmark::kMillisecond)->UseRealTime();

// One iteration is one frame of a take: the composition of a new capture, the frame through
// the writer and 1/fps s of audio. Args: fps (which also sets the bitrate), grain (1) or smooth
// (0) pictures. Wall-clock frames per second depend on what else the machine runs; cpu_ms and
// cores_at_take_rate (the process's CPU time per frame, x264's threads included, and that
// times fps) do much less: below the cores a take may use, it keeps up.
void BM_TakeEncoder (benchmark::State& state)
{
    const auto settings = portrait ((int) state.range (0));
    const auto file = juce::File::createTempFile (".mp4");
    const TakeBrandPaths brand;
    const auto captures = movingCaptures (settings.getFrameWidth(), settings.getCaptureHeight(), 30, state.range (1) != 0);
    std::vector<std::int16_t> audio ((size_t) (48000 / settings.fps) * 2, 1000);
    double cpu = 0.0;
    {
        MP4Writer writer (file, settings, 48000);
        std::int64_t k = 0;
        const double cpuStart = processCpuSeconds();
        for (auto _ : state)
        {
            const auto frame = renderTakeFrame (brand, settings, captures[(size_t) k % captures.size()]);
            const auto start = k * 10000000 / settings.fps;
            writer.writeVideo (frame, start, (k + 1) * 10000000 / settings.fps - start);
            writer.writeAudio (audio.data(), 48000 / settings.fps, k * 10000000 / settings.fps, 10000000 / settings.fps);
            ++k;
        }
        cpu = processCpuSeconds() - cpuStart;
        writer.finish(); // after the timed loop: the frames still in x264's look-ahead are not counted
    }
    const auto frames = (double) state.iterations();
    state.SetItemsProcessed (state.iterations());
    state.counters["cpu_ms"] = 1000.0 * cpu / frames;
    state.counters["cores_at_take_rate"] = cpu / frames * settings.fps;
    state.counters["file_MB"] = (double) file.getSize() / 1.0e6;
    state.SetLabel (std::string ("x264 preset ") + media::SinkWriter::videoPreset());
    file.deleteFile();
}
BENCHMARK (BM_TakeEncoder)->ArgNames ({ "fps", "grain" })->Args ({ 30, 0 })->Args ({ 60, 0 })->Args ({ 30, 1 })->Args ({ 60, 1 })
    ->Iterations (300)->Unit (benchmark::kMillisecond)->UseRealTime();

// The audio tap per 256-frame block while a take records (the encoder thread draining beside
// it). Each repetition is a take of its own that ends before the FIFO could fill.
void BM_RecorderPushAudio (benchmark::State& state)
{
    SocialVideoRecorder recorder;
    const auto file = juce::File::createTempFile (".mp4");
    if (recorder.start ({}, file, 48000.0).failed())
    {
        state.SkipWithError ("the take did not start");
        return;
    }
    while (recorder.getState() == SocialVideoRecorder::preparing)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    juce::AudioBuffer<float> block (2, 256);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            block.setSample (ch, i, 0.1f * (float) ((i * (ch + 3)) % 17) / 17.0f);
    for (auto _ : state)
        recorder.pushAudio (block, false);

    state.counters["recording"] = recorder.getState() == SocialVideoRecorder::recording ? 1.0 : 0.0;
    recorder.requestStop();
    while (recorder.getState() == SocialVideoRecorder::stopping)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    file.deleteFile();
}
// 2,000 blocks fit the FIFO (524,287 frames) even if the encoder did not drain at all.
BENCHMARK (BM_RecorderPushAudio)->Iterations (2000)->Repetitions (5)->Unit (benchmark::kNanosecond);
} // namespace
} // namespace video_take_bench
