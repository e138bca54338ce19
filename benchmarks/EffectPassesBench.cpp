// Cost of one glass-backdrop pass and one shader orb at the editor's default size (1400 × 1000),
// on whatever OpenGL the display offers (Mesa's llvmpipe under Xvfb here, so "GPU" time is
// software rasterising on the CPU's threads). Needs a display: run through
// scripts/with-display.sh; without one these benchmarks report an error and skip.
//
// Each benchmark reports two times per iteration: "submit" (the CPU side, the pass's calls
// returning) and the iteration time itself, which waits for the GL work to finish (glFinish).

#include "tests/support/GLTestContext.h"
#include "ui/design/EffectPasses.h"
#include "ui/design/GlassOrb.h"
#include "ui/design/KestrimonLook.h"
#include "ui/design/Palette.h"

#include <benchmark/benchmark.h>
#include <chrono>

using namespace juce::gl;

namespace
{
constexpr int editorWidth = 1400, editorHeight = 1000;

bool haveDisplay() { return std::getenv ("DISPLAY") != nullptr; }

void paintScene (juce::Graphics& g)
{
    g.fillAll (design::backgroundColour());
    for (int x = 0; x < editorWidth; x += 40)
    {
        g.setColour (design::cornerColours[(size_t) (x / 40) % 8]);
        g.fillRect (x, 0, 20, editorHeight);
    }
}

/** Runs the benchmark loop on the OpenGL thread; work() is timed with and without glFinish. */
template <typename Work>
void runTimed (benchmark::State& state, Work&& work, std::function<void()> releaseOnGLThread = {})
{
    if (! haveDisplay())
    {
        state.SkipWithError ("no display: run through scripts/with-display.sh");
        return;
    }
    kestrimon::test::GLTestContext host;
    double submitSeconds = 0.0;
    const auto ran = host.run ([&] (juce::OpenGLContext& context)
    {
        kestrimon::test::GLTarget target (context, editorWidth, editorHeight);
        if (! target.valid)
        {
            state.SkipWithError ("no frame buffer");
            return;
        }
        for (auto _ : state)
        {
            auto low = target.graphics();
            juce::Graphics g (*low);
            paintScene (g);
            low->setFill (juce::Colours::white);
            glFinish();
            const auto start = std::chrono::steady_clock::now();
            work (g);
            low.reset(); // the renderer flushes what the work queued
            const auto submitted = std::chrono::steady_clock::now();
            glFinish();
            const auto finished = std::chrono::steady_clock::now();
            submitSeconds += std::chrono::duration<double> (submitted - start).count();
            state.SetIterationTime (std::chrono::duration<double> (finished - start).count());
        }
        if (releaseOnGLThread)
            releaseOnGLThread();
    });
    if (! ran)
        state.SkipWithError ("the OpenGL context never rendered");
    state.counters["submit_ms"] = benchmark::Counter (submitSeconds * 1000.0 / (double) juce::jmax<benchmark::IterationCount> (1, state.iterations()));
}
} // namespace

static void BM_GlassBackdropPass (benchmark::State& state)
{
    GlassBackdrop backdrop;
    runTimed (state, [&] (juce::Graphics& g) { backdrop.capture (g.getInternalContext()); }, [&] { backdrop.release(); });
}
BENCHMARK (BM_GlassBackdropPass)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (30);

static void BM_ShaderOrb (benchmark::State& state)
{
    KestrimonLook look;
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setBounds (0, 0, 72, 72);
    runTimed (state, [&] (juce::Graphics& g)
    {
        look.drawShaderOrb (g, slider, { 0.0f, 0.0f, 72.0f, 72.0f }, 0.6f, 0.3f, 1, false);
        look.drawShaderOrb (g, slider, { 0.0f, 0.0f, 72.0f, 72.0f }, 0.6f, 0.3f, 2, false);
    });
}
BENCHMARK (BM_ShaderOrb)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (100);

// The 2-D fallback, for comparison: floor and glass painted in software.
static void BM_SoftwareOrb (benchmark::State& state)
{
    juce::Image image (juce::Image::ARGB, 200, 200, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        design::paintGlassOrb (g, { 64.0f, 64.0f, 72.0f, 72.0f }, 0.6f, 0.3f, true);
    }
}
BENCHMARK (BM_SoftwareOrb)->Unit (benchmark::kMillisecond);
