// The vector pad's cost per displayed frame: in ECO mode the per-frame update and the 2-D
// drawing on the CPU (software renderer, 884 × 552); otherwise the glass scene pass, timed on
// the OpenGL thread up to glFinish (on Xvfb that is Mesa's llvmpipe, i.e. still the CPU).
// The scene benchmark needs an X display and is skipped without one.

#include "GLThreadJob.h"

#include "core/KestrimonProcessor.h"
#include "ui/panels/VectorPad.h"

#include <benchmark/benchmark.h>
#include <juce_opengl/juce_opengl.h>

#include <chrono>

namespace
{
void padEcoFrame (benchmark::State& state)
{
    KestrimonProcessor processor;
    auto* fish = processor.getParameterState().getParameter ("evolvefish");
    fish->setValueNotifyingHost (fish->convertTo0to1 ((float) state.range (0)));
    VectorPad pad (processor);
    pad.setBounds (0, 0, 884, 552);
    pad.setEcoMode (true);
    juce::Image canvas (juce::Image::ARGB, 884, 552, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        pad.updateFromProcessor (1.0 / 60.0);
        juce::Graphics g (canvas);
        pad.paint (g);
        benchmark::DoNotOptimize (canvas.getPixelAt (442, 276));
    }
    state.counters["fish"] = (double) state.range (0);
}
BENCHMARK (padEcoFrame)->Arg (64)->Arg (256)->Unit (benchmark::kMicrosecond);

void padScenePass (benchmark::State& state)
{
    if (! kestrimon::bench::needsDisplay (state))
        return;
    KestrimonProcessor processor;
    VectorPad pad (processor);
    pad.setBounds (0, 0, 884, 552);
    for (int frame = 0; frame < 30; ++frame)
        pad.updateFromProcessor (1.0 / 60.0);

    bool allRendered = true;
    kestrimon::bench::runOnOpenGLThread ([&] (juce::OpenGLContext&) {
        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            allRendered = pad.renderVideoFrame (552, 0, [] (int, juce::OpenGLFrameBuffer&) { juce::gl::glFinish(); return true; }) && allRendered;
            state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        }
        pad.releaseGLResources();
    });
    if (! allRendered)
        state.SkipWithError ("the scene pass did not render");
}
BENCHMARK (padScenePass)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (10);
} // namespace
