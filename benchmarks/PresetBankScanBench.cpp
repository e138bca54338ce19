// The sound library over a bank of 10,000 presets (100 folders of 100 files, each folder with
// a description file, a hidden file and a foreign file): the scan rate in presets per second,
// and the longest message-thread step of the preset bank panel while it fills (constructing it
// and starting the scan, each message it handles until the scan result is in, then a paint of
// the whole panel): what a user waits on at once, whose goal is one frame (16 ms).

#include "tests/support/MessageLoopStep.h"
#include "ui/panels/PresetBankPanel.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace preset_bank_scan_bench
{
namespace
{
struct PresetTree
{
    PresetTree()
    {
        for (int f = 0; f < 100; ++f)
        {
            const auto folder = root.getChildFile ("Bank " + juce::String (f));
            folder.createDirectory();
            juce::String descriptions = "{";
            for (int i = 0; i < 100; ++i)
            {
                const auto name = "Preset " + juce::String (i) + (i % 5 == 0 ? ".ktsound" : ".ktpreset");
                folder.getChildFile (name).replaceWithText ("x");
                descriptions << (i > 0 ? "," : "") << "\"" << name << "\": \"A description of preset " << i << "\"";
            }
            folder.getChildFile ("preset-descriptions.json").replaceWithText (descriptions + "}");
            folder.getChildFile (".hidden.ktpreset").replaceWithText ("x");
            folder.getChildFile ("notes.txt").replaceWithText ("x");
        }
    }

    ~PresetTree() { root.deleteRecursively(); }

    juce::File root { juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("kestrimon-bench-presets-", {}, false) };
};

PresetTree& tree()
{
    static PresetTree instance;
    return instance;
}

void BM_PresetBankScan (benchmark::State& state)
{
    int64_t presets = 0;
    for (auto _ : state)
    {
        const auto result = scanPresetFolder (tree().root, [] { return false; }, juce::File());
        if (result.entries.size() != 10000)
            state.SkipWithError ("the scan did not find the 10,000 presets");
        presets += (int64_t) result.entries.size();
    }
    state.counters["presets_per_s"] = benchmark::Counter ((double) presets, benchmark::Counter::kIsRate);
}

void BM_PresetBankPanelFill (benchmark::State& state)
{
    const auto listFile = tree().root.getSiblingFile (tree().root.getFileName() + "-banks.xml");
    {
        // The editor has drawn with the typefaces before any library opens: made once, untimed.
        PresetBankPanel warm (PresetBankList (listFile, {}, juce::File()), SoundLibraryCallbacks(), false, nullptr, false);
        juce::Image image (juce::Image::ARGB, warm.getWidth(), warm.getHeight(), true);
        juce::Graphics g (image);
        warm.paintEntireComponent (g, false);
    }
    double openMs = 0.0, messageMs = 0.0, paintMs = 0.0;
    for (auto _ : state)
    {
        listFile.deleteFile();
        auto start = juce::Time::getMillisecondCounterHiRes();
        auto panel = std::make_unique<PresetBankPanel> (PresetBankList (listFile, tree().root.getFullPathName(), juce::File()),
                                                        SoundLibraryCallbacks(), false, nullptr, false);
        openMs = std::max (openMs, juce::Time::getMillisecondCounterHiRes() - start);

        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 120000.0;
        while (panel->isScanning() && juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            start = juce::Time::getMillisecondCounterHiRes();
            const auto handled = juce::dispatchNextMessageOnSystemQueue (true);
            if (handled)
                messageMs = std::max (messageMs, juce::Time::getMillisecondCounterHiRes() - start);
            else
                juce::Thread::yield();
        }
        if (panel->getEntries().size() != 10000)
            state.SkipWithError ("the panel did not fill with the 10,000 presets");

        juce::Image image (juce::Image::ARGB, panel->getWidth(), panel->getHeight(), true);
        juce::Graphics g (image);
        start = juce::Time::getMillisecondCounterHiRes();
        panel->paintEntireComponent (g, false);
        paintMs = std::max (paintMs, juce::Time::getMillisecondCounterHiRes() - start);
    }
    listFile.deleteFile();
    state.counters["longest_step_ms"] = std::max ({ openMs, messageMs, paintMs });
    state.counters["open_ms"] = openMs;
    state.counters["message_ms"] = messageMs;
    state.counters["paint_ms"] = paintMs;
}
} // namespace

BENCHMARK (BM_PresetBankScan)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_PresetBankPanelFill)->Unit (benchmark::kMillisecond)->Iterations (5);
} // namespace preset_bank_scan_bench
