#pragma once

#include "ui/design/ShapeHelpers.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <map>

/** Eased hover, press and toggle values of components and of keyed sub-regions of a component.
    Painters read them (never the raw mouse state); one walk per animation step over the
    editor's tree moves them towards their targets. Message thread only; no locks. */
namespace design
{
/** Stored in a component's properties under "interactionMotion"; dies with the component. */
class InteractionData : public juce::DynamicObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<InteractionData>;

    struct Region
    {
        juce::Rectangle<float> bounds; // component coordinates, refreshed by each paint
        float hover = 0.0f, press = 0.0f, toggle = 0.0f;
        bool on = false;
        double pressedUntil = 0.0; // seconds; 0 = no flash
    };

    float hover = 0.0f, press = 0.0f, toggle = 0.0f;
    std::map<int, Region> regions; // never shrinks
    double pressedUntil = 0.0;

    MotionValues values() const noexcept { return { hover, press, toggle }; }
};

extern const juce::Identifier interactionMotionProperty; // "interactionMotion"

/** The component's data, created on first use (toggle starts at 1 for a toggled-on button). */
InteractionData& getInteractionData (juce::Component&);
/** The data if the component has any; the walk never creates it. */
InteractionData* findInteractionData (const juce::Component&);

/** A painter's sub-element: creates the region on first call (toggle 1 at once when on),
    refreshes its bounds and on-flag, and returns its current values. */
MotionValues regionMotion (juce::Component&, int key, juce::Rectangle<float> bounds, bool on);

/** The per-frame walk: eases every component's and region's values by dt seconds and repaints a
    showing component whose values moved. Allocates nothing once the data exist. */
void updateInteractionMotion (juce::Component& root, float dt, double now);
/** The same walk when the caller already knows whether root is showing (each isShowing() of a
    window is a server round trip on X11). */
void updateInteractionMotion (juce::Component& root, float dt, double now, bool rootShowing);

/** Seconds a press keeps its press target after the button went down. */
constexpr double pressFlashSeconds = 0.075;

/** The press flash: a left or middle press keeps the press target of the pressed component, its
    ancestors up to the root and their regions under the point on for 75 ms, so that a click
    shorter than a frame still shows. Registered on the root for all nested children. */
class InteractionListener : public juce::MouseListener
{
public:
    explicit InteractionListener (juce::Component& root);
    ~InteractionListener() override;

    void mouseDown (const juce::MouseEvent&) override;
    /** The flash at an explicit time (seconds), for the listener and for tests. */
    void flash (const juce::MouseEvent&, double now);

private:
    juce::Component& root;
    JUCE_DECLARE_NON_COPYABLE (InteractionListener)
};
} // namespace design
