#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class KestrimonProcessor;

/** A transparent layer over the whole design canvas that marks, on every control an LFO
    modulates, where the modulated value is right now: a ring with a travelling dot around
    knobs and glass orbs, a tick across linear sliders, a dot on a DNA rung's track, a bar under
    any other control. Marks take the even mix of the routing LFOs' colours; a control whose
    routes are all bypassed shows none. It takes no mouse clicks, so the controls below stay
    operable.

    The editor registers each destination control with its parameter ID and, each frame, repaints
    the overlay over the controls whose marks moved or went away (repaintRoutedTargets), so a
    routed control whose value stands still costs no frame. Message thread only (painting also on the OpenGL thread under the
    message-thread lock); modulation values come lock-free from the processor. */
class ModulationOverlay : public juce::Component
{
public:
    struct Target
    {
        juce::Component* control = nullptr; // not owned; lives as long as the editor
        juce::String parameterId;
        float displayValue = 0.0f; // the normalised live value last drawn
        bool active = false;       // the last paint found the control routed
        int shownRouted = 0, shownBypassed = 0; // the masks the last paint drew with
    };

    /** root: the component whose coordinates the overlay shares (the design canvas). */
    ModulationOverlay (KestrimonProcessor&, juce::Component& root);
    ~ModulationOverlay() override;

    /** A control already registered gets the new ID and loses its active flag; another is
        appended. Targets are never removed. */
    void registerTarget (juce::Component& control, const juce::String& parameterId);

    const std::vector<Target>& getTargets() const noexcept { return targets; }
    /** The control's bounds in root coordinates grown by 10 on every side. */
    juce::Rectangle<int> repaintAreaFor (const Target&) const;
    /** The frame loop's pass: repaints the overlay over every showing target that is routed and
        whose mark would move (live value or routing changed since the last paint), and over
        every target still marked whose routing has gone, so that its mark is drawn away once.
        Returns how many areas it asked to repaint. */
    int repaintRoutedTargets();

    /** The mark's colour for a routed mask: the LFO colours of its set bits mixed with equal
        weights, in LFO order. */
    static juce::Colour mixedColour (int routedMask) noexcept;

    void paint (juce::Graphics&) override;

private:
    void paintMark (juce::Graphics&, Target&, juce::Colour);

    KestrimonProcessor& processor;
    juce::Component& root;
    std::vector<Target> targets;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModulationOverlay)
};
