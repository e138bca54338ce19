#pragma once

#include "ui/design/GlassSurface.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace design
{
/** The editor's one tooltip: a small glass surface that fades and grows in below the pointer
    after it rested 0.77 s on a tooltip client, follows changes of the client's text while the
    pointer stays, and fades out as soon as the pointer moves more than 6 px or a button goes
    down. The editor adds it hidden to a layer, lets it take no clicks and calls update once per
    animation step. Message thread only; no work beyond the mouse query and a short parent walk
    while nothing shows. */
class FlowTooltip : public juce::Component
{
public:
    static constexpr float dwellSeconds = 0.77f;
    static constexpr float restartDistance = 6.0f;
    static constexpr float fadeInRate = 2.9761906f, fadeOutRate = 3.125f;

    FlowTooltip();

    /** The pointer as the step sees it: screen position, the component under it, any button down. */
    struct Pointer
    {
        juce::Point<float> screenPosition;
        juce::Component* under = nullptr;
        bool anyButtonDown = false;
    };

    /** One step with the main mouse source. reference: the layer the tooltip lives in, or null
        for the editor itself. */
    void update (juce::Component& editor, float dt, juce::Component* reference);
    /** The same step with a given pointer (tests and synthetic input). */
    void update (juce::Component& editor, float dt, juce::Component* reference, const Pointer&);

    void paint (juce::Graphics&) override;
    void layoutText (juce::Component& reference, const juce::String& newText);

    juce::Component* getTarget() const noexcept { return target.getComponent(); }
    const juce::String& getText() const noexcept { return text; }
    float getFade() const noexcept { return fade; }
    bool isShown() const noexcept { return shown; }

private:
    juce::Component::SafePointer<juce::Component> target;
    juce::Point<float> anchor, pivot;
    juce::String text;
    juce::TextLayout layout;
    SurfaceShadow shadow;
    float dwell = 0.0f, fade = 0.0f;
    bool shown = false, dark = false;
};
} // namespace design
