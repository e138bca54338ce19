// The route list's cost: what building a route selector's items costs (the ~130 general
// destinations at set-up, the 2,816 fish-gene items of its "Individual fish DNA" tree on first
// opening), a whole eight-route sheet, and opening the list as a user does (the fish tree built
// and the popup menu shown in a window on the display in DISPLAY; run the benchmarks through
// scripts/with-display.sh).

#include "core/KestrimonProcessor.h"
#include "tests/support/MessageLoopStep.h"
#include "ui/design/KestrimonLook.h"
#include "ui/motion/LFORoutes.h"

#include <benchmark/benchmark.h>

namespace route_list_bench
{

namespace
{
KestrimonProcessor& sharedProcessor()
{
    static KestrimonProcessor processor { false };
    return processor;
}

void routeSelectorSetup (benchmark::State& state)
{
    auto& processor = sharedProcessor();
    for (auto _ : state)
    {
        RouteSelector selector;
        selector.setup (processor, "lfo1target");
        benchmark::DoNotOptimize (selector.getNumItems());
    }
}
BENCHMARK (routeSelectorSetup)->Unit (benchmark::kMicrosecond);

void routeSelectorGeneTree (benchmark::State& state)
{
    auto& processor = sharedProcessor();
    for (auto _ : state)
    {
        state.PauseTiming();
        auto selector = std::make_unique<RouteSelector>();
        selector->setup (processor, "lfo1target");
        state.ResumeTiming();
        selector->ensureGeneItems();
        state.PauseTiming();
        selector.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (routeSelectorGeneTree)->Unit (benchmark::kMicrosecond);

void lfoRoutesSheet (benchmark::State& state)
{
    auto& processor = sharedProcessor();
    for (auto _ : state)
    {
        LFORoutes sheet (processor, 0);
        benchmark::DoNotOptimize (sheet.getWidth());
    }
}
BENCHMARK (lfoRoutesSheet)->Unit (benchmark::kMicrosecond);

/** From the click to the menu window: the fish tree built on first opening, the framework's copy
    of the 2,948-item menu and its window. */
void routeListOpen (benchmark::State& state)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError ("no display: run through scripts/with-display.sh");
        return;
    }
    auto& processor = sharedProcessor();
    KestrimonLook look;
    juce::Component window;
    window.setLookAndFeel (&look);
    window.setSize (400, 200);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    for (auto _ : state)
    {
        state.PauseTiming();
        auto selector = std::make_unique<RouteSelector>();
        selector->setup (processor, "lfo1target");
        selector->setBounds (10, 10, 245, 29);
        window.addAndMakeVisible (*selector);
        state.ResumeTiming();
        selector->showPopup();
        state.PauseTiming();
        juce::PopupMenu::dismissAllActiveMenus();
        for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue (true); ++i) {}
        selector.reset();
        state.ResumeTiming();
    }
    window.removeFromDesktop();
    window.setLookAndFeel (nullptr);
}
BENCHMARK (routeListOpen)->Unit (benchmark::kMillisecond)->Iterations (20);
} // namespace
} // namespace route_list_bench
