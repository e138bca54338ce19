#pragma once

#include <juce_graphics/juce_graphics.h>
#include <array>
#include <atomic>

/** The editor-side state of the OpenGL cross-fades: what the message thread's frame loop
    requests and advances, and what the OpenGL passes read. Progress 1 means idle. The fields the
    OpenGL thread reads while they may change (request counters, progress) are atomics; the
    areas are written only before the request counter is raised. No allocation, no lock. */
namespace editor
{
/** One region cross-fade slot: 0 page area, 1 motion strip, 2 sequence palette row. */
struct RegionSlot
{
    std::atomic<int> requests { 0 };
    std::atomic<float> progress { 1.0f };
    juce::Rectangle<float> area;       // editor coordinates
    juce::Rectangle<float> glassInset; // empty for none
    float elapsed = 0.0f;              // seconds, message thread only
};

/** Seconds each region slot's cross-fade lasts. */
constexpr std::array<float, 3> regionDurations { 0.2f, 0.18f, 0.16f };

/** The window transition: a callout opening (a normalised window rectangle) or, with an empty
    rectangle, the whole-window theme cross-fade. */
struct WindowTransitionState
{
    std::atomic<int> requests { 0 };
    std::atomic<float> progress { 1.0f };
    float elapsed = 0.0f;               // seconds, theme cross-fade only
    juce::Rectangle<float> window;      // normalised; empty = whole window
    float cornerRadius = 0.0f;          // the window's corner radius as a fraction of the frame's height
    double startMs = 0.0;               // the editor's clock in milliseconds, callout opening only

    bool isCalloutOpening() const noexcept { return window.getWidth() > 0.0f && window.getHeight() > 0.0f; }
    bool isRunning() const noexcept { return progress.load() < 1.0f; }
};

/** Everything the passes read. */
struct Transitions
{
    std::array<RegionSlot, 3> regions;
    WindowTransitionState window;

    /** A size change drops every running region cross-fade. */
    void finishRegions() noexcept
    {
        for (auto& slot : regions)
            slot.progress.store (1.0f);
    }

    /** Advances the running region slots by step seconds. */
    void advanceRegions (float step) noexcept
    {
        for (size_t i = 0; i < regions.size(); ++i)
        {
            auto& slot = regions[i];
            if (slot.progress.load() < 1.0f)
            {
                slot.elapsed += step;
                slot.progress.store (juce::jmin (1.0f, slot.elapsed / regionDurations[i]));
            }
        }
    }

    /** Advances the window transition: the theme cross-fade by dt over 1.75 s, a callout opening
        over 1.26 s of the editor's clock (nowMs, the frame's time in milliseconds). */
    void advanceWindow (float dt, double nowMs) noexcept
    {
        if (! window.isRunning())
            return;
        if (! window.isCalloutOpening())
        {
            window.elapsed += dt;
            window.progress.store (juce::jmin (1.0f, window.elapsed / 1.75f));
        }
        else
        {
            window.progress.store ((float) juce::jlimit (0.0, 1.0, (nowMs - window.startMs) / 1260.0));
        }
    }
};
} // namespace editor
