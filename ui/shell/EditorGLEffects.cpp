/*
 * Implements the effect passes by handing each one to its own renderer: the glass backdrop, the
 * region fades, the window cross-fade, and the look for canvas orbs. Each frame the transition
 * passes compare the request counters in the editor's shared Transitions with the counts they last
 * saw, restart a fade when a counter has moved, and then pass on the current progress.
 */
#include "ui/shell/EditorGLEffects.h"

#include "ui/design/KestrimonLook.h"

EditorGLEffects::EditorGLEffects (KestrimonLook& l) : look (l) {}

void EditorGLEffects::glassBackdropPass (juce::Graphics& g, juce::Component&)
{
    backdrop.capture (g.getInternalContext());
}

void EditorGLEffects::clearGlassBackdrop()
{
    GlassBackdrop::clearCurrent();
}

void EditorGLEffects::regionTransitionPass (juce::Graphics& g, juce::Component& layer, const editor::Transitions& t)
{
    for (int i = 0; i < RegionTransition::numSlots; ++i)
    {
        const auto& slot = t.regions[(size_t) i];
        const auto requests = slot.requests.load();
        // Only a changed counter restarts a slot, so a running fade keeps its start across frames;
        // for example, a count of 3 against a stored 2 starts the slot once and then stores 3.
        if (requests != seenRegionRequests[(size_t) i])
        {
            seenRegionRequests[(size_t) i] = requests;
            regions.start (i, slot.area, slot.glassInset);
        }
        regions.setProgress (i, slot.progress.load());
    }
    // The layer covers the whole frame at the design canvas's scale, so it stands for both the
    // painted window and the canvas whose units the areas are in.
    regions.render (g, layer, layer);
}

void EditorGLEffects::windowTransitionPass (juce::Graphics& g, juce::Component&, const editor::Transitions& t)
{
    const auto& state = t.window;
    const auto requests = state.requests.load();
    if (requests != seenWindowRequests)
    {
        seenWindowRequests = requests;
        // A callout opening grows from the callout's window and corner radius; any other request,
        // such as a theme change, runs the ripple.
        if (state.isCalloutOpening())
            window.startWindowOpening (state.window, state.cornerRadius, state.startMs);
        else
            window.startRipple();
    }
    window.setProgress (state.progress.load());
    window.render (g.getInternalContext());
}

void EditorGLEffects::releaseAll()
{
    // This runs with the context current.
    backdrop.release();
    regions.release();
    window.release();
}

void EditorGLEffects::drawCanvasOrb (juce::Graphics& g, juce::Component& canvas, juce::Slider& slider)
{
    look.drawCanvasOrb (g, canvas, slider);
}
