#pragma once

#include "ui/shell/EditorTransitions.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The OpenGL effect passes the editor's layer painters run: the glass backdrop, the region and
    window cross-fades and the canvas orbs. The editor keeps the state the passes read
    (editor::Transitions) and calls them through this interface; with no passes installed the
    layers paint the plain picture, as they do in ECO mode.

    Painting calls run on the thread that paints the editor (the OpenGL thread under the
    message-thread lock when the context paints the components); release calls run there with
    the context current. None may block. */
class EditorEffectPasses
{
public:
    virtual ~EditorEffectPasses() = default;

    /** Captures the scene behind glass surfaces for the layer (the evolve or popover layer). */
    virtual void glassBackdropPass (juce::Graphics&, juce::Component& layer) = 0;
    /** The calling thread has no glass backdrop this frame. */
    virtual void clearGlassBackdrop() = 0;

    virtual void regionTransitionPass (juce::Graphics&, juce::Component& layer, const editor::Transitions&) = 0;
    virtual void windowTransitionPass (juce::Graphics&, juce::Component& layer, const editor::Transitions&) = 0;
    virtual bool windowTransitionHoldsResources() const = 0;
    virtual void releaseWindowTransition() = 0;

    /** Releases the region, window and backdrop resources (context current). */
    virtual void releaseAll() = 0;

    /** One glass orb's floor on the design canvas, under its slider. */
    virtual void drawCanvasOrb (juce::Graphics&, juce::Component& canvas, juce::Slider&) = 0;
};
