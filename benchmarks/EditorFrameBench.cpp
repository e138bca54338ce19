// The open editor's cost: its window at the default size on the display in DISPLAY (run the
// benchmarks through scripts/with-display.sh), left running for four seconds with ECO on and
// with ECO off. Reported per second of wall time as fractions of one core:
//   message_thread_core: the editor's own work (frame loop, layout, component painting waits);
//   process_core: everything, including the OpenGL driver (with Mesa's llvmpipe the GPU's work
//     is done by CPU threads, so this is far above what a hardware GPU leaves on the CPU);
// and message_thread_ms_per_frame, frames_per_second (frames that reached the screen).
// ecoOnLfoPage shows the LFO page instead of the vector pad, whose school moves every frame:
// a window where nothing moves asks for no frames in ECO. ecoOffEvolvePage and ecoOnEvolvePage
// show the Evolve page: the pad in fish view under the freeze panel's strand (the field shader
// and focus lens, or with ECO the 2-D strand); their gl_render_ms_per_frame stands beside the
// Vector page's (ecoOff, ecoOn).
// process_core is split by thread: gl_render_core (the framework's "OpenGL Renderer" thread,
// which paints the components and runs the passes), llvmpipe_core (Mesa's rasteriser threads,
// "llvmpipe-N") and other_core (the rest but the message thread). editor_threads_core is the
// process without llvmpipe (what a hardware GPU would leave on the CPU, less Mesa's own work on
// the OpenGL thread); llvmpipe_ms_per_frame is the rasteriser's CPU time per presented frame and
// gl_render_ms_per_frame the OpenGL thread's (painting what changed, the passes, Mesa's command
// work). With llvmpipe the frame rate is what the rasteriser manages, so on a loaded machine the
// per-frame figures compare builds better than the per-second ones.
// message_thread_ms_per_tick divides the message thread's time by the animation ticks.
// vectorPagePlaying and lfoPagePlaying run with ECO off while a thread plays audio through the
// processor in real time with LFO 1 routed to Dry/Wet: the LFO page's playhead and the knob's
// modulation mark move on every frame, as the school does on the Vector page.
// All values are CPU seconds per wall second: load on the machine changes them little.

#include "core/KestrimonProcessor.h"
#include "RealTimePlayer.h"
#include "ui/shell/InterfaceSettings.h"
#include "ui/shell/KestrimonEditor.h"
#include "tests/support/MessageLoopStep.h"

#include <benchmark/benchmark.h>
#include <ctime>
#include <map>
#include <unistd.h>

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

/** CPU clock ticks per thread of this process, with the thread's name. */
std::map<juce::String, std::pair<juce::String, double>> threadTicks()
{
    std::map<juce::String, std::pair<juce::String, double>> ticks;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
    {
        const auto dir = entry.getFile();
        const auto stat = dir.getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
        if (fields.size() > 13) // after the name: state is field 3, utime 14 and stime 15
            ticks[dir.getFileName()] = { dir.getChildFile ("comm").loadFileAsString().trim(),
                                         fields[11].getDoubleValue() + fields[12].getDoubleValue() };
    }
    return ticks;
}

struct ThreadShares
{
    double glRender = 0.0, llvmpipe = 0.0, other = 0.0;
};

/** Each group's share of one core between two samples, wall seconds apart. */
ThreadShares shareByThread (const std::map<juce::String, std::pair<juce::String, double>>& before,
                            const std::map<juce::String, std::pair<juce::String, double>>& after, double wall)
{
    ThreadShares s;
    const auto tick = (double) sysconf (_SC_CLK_TCK);
    const auto self = juce::String ((int) getpid());
    for (const auto& [tid, now] : after)
    {
        const auto it = before.find (tid);
        const auto seconds = (now.second - (it != before.end() ? it->second.second : 0.0)) / tick / wall;
        if (tid == self)
            continue;
        if (now.first.startsWith ("llvmpipe"))
            s.llvmpipe += seconds;
        else if (now.first.startsWith ("OpenGL"))
            s.glRender += seconds;
        else
            s.other += seconds;
    }
    return s;
}

enum class Page
{
    vector,
    lfo,
    evolve
};

void openEditorCost (benchmark::State& state, int ecoMode, Page page, bool playing = false)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError ("no display: run through scripts/with-display.sh");
        return;
    }
    const auto previousEco = ecoModeSetting();
    ecoModeSetting() = ecoMode;

    KestrimonProcessor processor { false };
    std::unique_ptr<RealTimePlayer> player;
    if (playing)
    {
        processor.addLfoRoute (0, "mix");
        auto* rate = processor.getParameterState().getParameter ("lfo1rate");
        rate->setValueNotifyingHost (rate->convertTo0to1 (1.0f));
        player = std::make_unique<RealTimePlayer> (processor);
    }
    for (auto _ : state)
    {
        std::unique_ptr<KestrimonEditor> editor (static_cast<KestrimonEditor*> (processor.createEditor()));
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        if (page == Page::lfo) // the vector pad, whose school moves on every frame, is hidden
        {
            processor.editorLFOTab.store (true);
            editor->resized();
        }
        if (page == Page::evolve) // the pad in fish view with the freeze panel's strand over it
            if (auto* button = dynamic_cast<juce::Button*> (editor->findControl ("EVOLVE")))
                button->triggerClick();

        // Settle: the context is created, the first frames are drawn and the one-off repaints
        // of start-up (about a second after opening) are over.
        serveEventsFor (3.0);

        const auto frames0 = editor->getPresentedFrames(), ticks0Count = editor->getFrameRequests();
        const auto wall0 = juce::Time::getMillisecondCounterHiRes();
        const auto thread0 = cpuSeconds (CLOCK_THREAD_CPUTIME_ID), process0 = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID);
        const auto ticks0 = threadTicks();
        serveEventsFor (4.0);
        const auto ticks1 = threadTicks();
        const auto wall = (juce::Time::getMillisecondCounterHiRes() - wall0) * 0.001;
        const auto thread = cpuSeconds (CLOCK_THREAD_CPUTIME_ID) - thread0, process = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID) - process0;
        const auto frames = editor->getPresentedFrames() - frames0, ticks = editor->getFrameRequests() - ticks0Count;

        state.SetIterationTime (wall);
        state.counters["message_thread_core"] = thread / wall;
        state.counters["process_core"] = process / wall;
        state.counters["frames_per_second"] = frames / wall;
        state.counters["message_thread_ms_per_frame"] = frames > 0 ? thread * 1000.0 / frames : 0.0;
        const auto shares = shareByThread (ticks0, ticks1, wall);
        state.counters["gl_render_core"] = shares.glRender;
        state.counters["llvmpipe_core"] = shares.llvmpipe;
        state.counters["other_core"] = shares.other;
        state.counters["editor_threads_core"] = thread / wall + shares.glRender + shares.other;
        state.counters["llvmpipe_ms_per_frame"] = frames > 0 ? shares.llvmpipe * wall * 1000.0 / frames : 0.0;
        state.counters["gl_render_ms_per_frame"] = frames > 0 ? shares.glRender * wall * 1000.0 / frames : 0.0;
        state.counters["message_thread_ms_per_tick"] = ticks > 0 ? thread * 1000.0 / ticks : 0.0;
        state.counters["eco_active"] = editor->isEcoActive() ? 1.0 : 0.0;
        editor->removeFromDesktop();
    }
    ecoModeSetting() = previousEco;
}
} // namespace

BENCHMARK_CAPTURE (openEditorCost, ecoOn, (int) ecoOn, Page::vector)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (openEditorCost, ecoOff, (int) ecoOff, Page::vector)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (openEditorCost, ecoOnLfoPage, (int) ecoOn, Page::lfo)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (openEditorCost, vectorPagePlaying, (int) ecoOff, Page::vector, true)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (openEditorCost, lfoPagePlaying, (int) ecoOff, Page::lfo, true)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (openEditorCost, ecoOffEvolvePage, (int) ecoOff, Page::evolve)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (openEditorCost, ecoOnEvolvePage, (int) ecoOn, Page::evolve)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
