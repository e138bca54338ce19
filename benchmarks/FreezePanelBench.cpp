// The freeze panel's cost per displayed frame, beside the vector pad's (VectorPadBench.cpp): the
// strand drawn through the field shader and the two-pass focus lens on the OpenGL thread, timed
// up to glFinish (on Xvfb that is Mesa's llvmpipe, i.e. the CPU), and the 2-D strand of ECO mode
// on the same renderer. The panel is the editor's, 864 × 252 units, at 1 pixel per unit with the
// pointer's lens engaged over it. Needs an X display; skipped without one.

#include "GLThreadJob.h"

#include "core/KestrimonProcessor.h"
#include "ui/motion/FreezePanel.h"

#include <benchmark/benchmark.h>
#include <juce_opengl/juce_opengl.h>

#include <chrono>

namespace freeze_panel_bench
{
namespace
{
void freezeStrandFrame (benchmark::State& state, bool eco)
{
    if (! kestrimon::bench::needsDisplay (state))
        return;
    KestrimonProcessor processor { false };
    for (const auto& [id, value] : { std::pair<const char*, float> { "evolvevariation", 0.8f }, { "evolvechorus", 0.6f },
                                     { "evolvecollapse", 0.3f }, { "evolvesingularity", 0.6f } })
        processor.setParameterValue (id, value);
    FreezePanel panel (processor);
    panel.setBounds (0, 0, 864, 252);
    panel.setEcoMode (eco);
    panel.pointerOverride = juce::Point<float> (432.0f, 140.0f);
    for (int frame = 0; frame < 200; ++frame) // the lens and the zoom settle
        panel.advanceFrame (1.0 / 144.0);

    bool drawn = true;
    kestrimon::bench::runOnOpenGLThread ([&] (juce::OpenGLContext& c) {
        juce::OpenGLFrameBuffer target;
        drawn = target.initialise (c, 864, 252);
        if (! drawn)
            return;
        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            {
                auto low = juce::createOpenGLGraphicsContext (c, target);
                juce::Graphics g (*low);
                panel.paint (g);
            }
            juce::gl::glFinish();
            state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
            drawn = drawn && panel.didLastPaintUseShaders() == ! eco;
        }
        panel.releaseGLResources();
    });
    if (! drawn)
        state.SkipWithError (eco ? "the 2-D strand was not drawn" : "the shader strand was not drawn");
}
} // namespace

BENCHMARK_CAPTURE (freezeStrandFrame, shaders, false)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (20);
BENCHMARK_CAPTURE (freezeStrandFrame, eco, true)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (20);
} // namespace freeze_panel_bench
