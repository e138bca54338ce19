/*
 * Gives editor tests direct references to members of KestrimonEditor through static accessors.
 * Tests can then check layout, visibility and enabled state without a pointer or a lookup by name.
 * Each accessor returns a reference to or the address of the editor's own member, so the editor
 * must outlive whatever the test keeps.
 */
#pragma once

#include "ui/shell/KestrimonEditor.h"

#include <vector>

/** The editor tests' view of the controls the editor keeps to itself. */
struct KestrimonEditorTestAccess
{
    /* Callers rely on this order: index 5 is the sequence rate slider, which hides when the
       sequencer follows the host clock, while indices 0 to 4 stay shown. */
    static std::vector<juce::Component*> sequenceControls (KestrimonEditor& e)
    {
        return { &e.seqClockBox, &e.seqSmoothSlider, &e.seqSwingSlider, &e.seqHumanizeSlider, &e.seqDivisionBox, &e.seqRateSlider };
    }
    /* Index 8 is knobs[9], which the window tests treat as the motion rate knob. */
    static std::vector<juce::Component*> motionControls (KestrimonEditor& e)
    {
        return { &e.backArrow, &e.motionToggle, &e.xyzSliders[0], &e.xyzSliders[1], &e.xyzSliders[2], &e.motionModeBox,
                 &e.motionShapeBox, &e.motionDivisionBox, &e.knobs[9], &e.knobs[10] };
    }
    static juce::Component& popoverLayer (KestrimonEditor& e) { return e.popoverLayer; }
    static juce::Component& frontLayer (KestrimonEditor& e) { return e.frontLayer; }
    static juce::Button& optionsButton (KestrimonEditor& e) { return e.optionsButton; }
    static juce::Button& brandButton (KestrimonEditor& e) { return e.brandButton; }
    /* index is passed to the editor's knob array after a cast to size_t, so it must lie within
       that array. */
    static juce::Slider& knob (KestrimonEditor& e, int index) { return e.knobs[(size_t) index]; }
    static juce::Component& xyzSlider (KestrimonEditor& e, int index) { return e.xyzSliders[(size_t) index]; }
    static juce::Component& motionModeBox (KestrimonEditor& e) { return e.motionModeBox; }
    static juce::Button& vectorButton (KestrimonEditor& e) { return e.vectorButton; }
    static juce::Button& lfoButton (KestrimonEditor& e) { return e.lfoButton; }
    static juce::Component& lfoPage (KestrimonEditor& e) { return e.lfoPage; }
    /* The tests call the second mixer, mixers[1], the evolve mixer. */
    static juce::Slider& evolveMixer (KestrimonEditor& e) { return e.mixers[1]; }
};
