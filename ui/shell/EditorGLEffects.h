#pragma once

#include "ui/design/EffectPasses.h"
#include "ui/shell/EditorEffectPasses.h"

#include <array>

class KestrimonLook;

/** The editor's effect passes on OpenGL: the glass backdrop, the region and window cross-fades
    and the shader orbs of the look. The editor's frame loop owns the transitions' clocks
    (editor::Transitions); each pass first brings its holder up to that state (a new request
    starts it, progress follows) and then draws.

    Every call runs on the thread that paints the editor; the passes draw only with a context
    current and fall back to the plain picture otherwise. Release calls need the context current.
    No call blocks or takes a lock; the holders allocate GL objects lazily on their first pass. */
class EditorGLEffects final : public EditorEffectPasses
{
public:
    explicit EditorGLEffects (KestrimonLook&);

    void glassBackdropPass (juce::Graphics&, juce::Component& layer) override;
    void clearGlassBackdrop() override;
    void regionTransitionPass (juce::Graphics&, juce::Component& layer, const editor::Transitions&) override;
    void windowTransitionPass (juce::Graphics&, juce::Component& layer, const editor::Transitions&) override;
    bool windowTransitionHoldsResources() const override { return window.hasTextures(); }
    void releaseWindowTransition() override { window.release(); }
    void releaseAll() override;
    void drawCanvasOrb (juce::Graphics&, juce::Component& canvas, juce::Slider&) override;

    // Read by tests.
    const RegionTransition& getRegionTransition() const noexcept { return regions; }
    const WindowTransition& getWindowTransition() const noexcept { return window; }
    const GlassBackdrop& getGlassBackdrop() const noexcept { return backdrop; }

private:
    KestrimonLook& look;
    GlassBackdrop backdrop;
    RegionTransition regions;
    WindowTransition window;
    std::array<int, RegionTransition::numSlots> seenRegionRequests {};
    int seenWindowRequests = 0;
    JUCE_DECLARE_NON_COPYABLE (EditorGLEffects)
};
