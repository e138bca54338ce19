// The open editor's cost: its window at the default size on the display in DISPLAY (run the
// benchmarks through scripts/with-display.sh), left running for four seconds with ECO on and
// with ECO off. Reported per second of wall time as fractions of one core:
//   message_thread_core: the editor's own work (frame loop, layout, component painting waits);
//   process_core: everything, including the OpenGL driver (with Mesa's llvmpipe the GPU's work
//     is done by CPU threads, so this is far above what a hardware GPU leaves on the CPU);
// and message_thread_ms_per_frame, frames_per_second (frames that reached the screen).

#include "core/KestrimonProcessor.h"
#include "ui/shell/InterfaceSettings.h"
#include "ui/shell/KestrimonEditor.h"

#include <benchmark/benchmark.h>
#include <ctime>

namespace juce
{
// The framework's own step of its run loop (juce_events): waits for the next event and serves it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
/** Serves events for this long; the editor's own timer wakes the loop at least 120 times a second. */
void serveEventsFor (double seconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        juce::dispatchNextMessageOnSystemQueue (false);
}

double cpuSeconds (clockid_t clock)
{
    timespec t {};
    clock_gettime (clock, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

void openEditorCost (benchmark::State& state, int ecoMode)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError ("no display: run through scripts/with-display.sh");
        return;
    }
    const auto previousEco = ecoModeSetting();
    ecoModeSetting() = ecoMode;

    KestrimonProcessor processor { false };
    for (auto _ : state)
    {
        std::unique_ptr<KestrimonEditor> editor (static_cast<KestrimonEditor*> (processor.createEditor()));
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);

        // Settle: the context is created and the first frames are drawn.
        serveEventsFor (1.0);

        const auto frames0 = editor->getPresentedFrames();
        const auto wall0 = juce::Time::getMillisecondCounterHiRes();
        const auto thread0 = cpuSeconds (CLOCK_THREAD_CPUTIME_ID), process0 = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID);
        serveEventsFor (4.0);
        const auto wall = (juce::Time::getMillisecondCounterHiRes() - wall0) * 0.001;
        const auto thread = cpuSeconds (CLOCK_THREAD_CPUTIME_ID) - thread0, process = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID) - process0;
        const auto frames = editor->getPresentedFrames() - frames0;

        state.SetIterationTime (wall);
        state.counters["message_thread_core"] = thread / wall;
        state.counters["process_core"] = process / wall;
        state.counters["frames_per_second"] = frames / wall;
        state.counters["message_thread_ms_per_frame"] = frames > 0 ? thread * 1000.0 / frames : 0.0;
        state.counters["eco_active"] = editor->isEcoActive() ? 1.0 : 0.0;
        editor->removeFromDesktop();
    }
    ecoModeSetting() = previousEco;
}
} // namespace

BENCHMARK_CAPTURE (openEditorCost, ecoOn, (int) ecoOn)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (openEditorCost, ecoOff, (int) ecoOff)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
