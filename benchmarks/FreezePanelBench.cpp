// The freeze panel's cost per displayed frame, beside the vector pad's (VectorPadBench.cpp): the
// strand drawn through the field shader and the two-pass focus lens on the OpenGL thread, timed
// up to glFinish (on Xvfb that is Mesa's llvmpipe, i.e. the CPU), and the 2-D strand of ECO mode
// on the same renderer. The panel is the editor's, 864 × 252 units, at 1 pixel per unit with the
// pointer's lens engaged over it. Needs an X display; skipped without one.

#include "core/KestrimonProcessor.h"
#include "ui/motion/FreezePanel.h"

#include <benchmark/benchmark.h>
#include <juce_opengl/juce_opengl.h>

#include <chrono>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
void freezeStrandFrame (benchmark::State& state, bool eco)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        state.SkipWithError ("needs an X display (scripts/with-display.sh)");
        return;
    }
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

    juce::Component window;
    window.setSize (64, 64);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    juce::OpenGLContext context;
    context.setComponentPaintingEnabled (false);
    context.setContinuousRepainting (false);
    context.attachTo (window);

    std::atomic<bool> done { false };
    bool shaders = true;
    context.executeOnGLThread ([&] (juce::OpenGLContext& c) {
        juce::OpenGLFrameBuffer target;
        if (! target.initialise (c, 864, 252))
        {
            shaders = false;
            done = true;
            return;
        }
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
            shaders = shaders && panel.didLastPaintUseShaders() == ! eco;
        }
        panel.releaseGLResources();
        done = true;
    }, false);
    while (! done)
    {
        juce::dispatchNextMessageOnSystemQueue (true);
        juce::Thread::sleep (1);
    }
    context.detach();
    if (! shaders)
        state.SkipWithError (eco ? "the 2-D strand was not drawn" : "the shader strand was not drawn");
}
} // namespace

BENCHMARK_CAPTURE (freezeStrandFrame, shaders, false)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (20);
BENCHMARK_CAPTURE (freezeStrandFrame, eco, true)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (20);
