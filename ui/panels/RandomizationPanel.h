#pragma once

#include "ui/design/ParameterWidgets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <vector>

class KestrimonProcessor;

/** "OPTIONS + RANDOMIZATION": the global BPM sync switch, the randomisation amount, the targets
    of the main randomise button, and the optional randomisation of the four synced LFOs (on or
    off, routes per LFO, destination sections) with a button that randomises them at once.

    The editor builds a new panel at each click of its global-options button and shows it in a
    callout that owns it. The parameter-bound controls follow their parameters through
    attachments; the three random-modulation settings (processor atomics kept in the host
    state, not parameters) are read once here at construction and written back at each change,
    with a host notification that non-parameter state changed.

    Message thread only. */
class RandomizationPanel : public juce::Component
{
public:
    static constexpr int panelWidth = 480, panelHeight = 700;
    static constexpr int numTargets = 7, numSections = 5;

    explicit RandomizationPanel (KestrimonProcessor&);
    ~RandomizationPanel() override;

    /** Sections and routes follow the synced-modulation toggle; the LFO button also needs at
        least one section. */
    void updateRouteControls();

    /** Σ 2^i over the section toggles that are on. */
    int sectionMaskFromToggles() const;

    /** Amount text: value × 100 rounded, then "%"; typed text: its number ÷ 100. */
    static juce::String amountText (double value);
    static double amountValue (const juce::String& text);

    void paint (juce::Graphics&) override;
    void resized() override;

    // The panel's controls, for the editor's tests.
    ParameterSlider amount;
    juce::TextButton closeButton { "Close" };
    juce::TextButton randomiseLfosButton { "Randomize all 4 LFOs" };
    std::array<juce::ToggleButton, numTargets> targetToggles;
    juce::ToggleButton syncedModulation { "Synced modulation / all 4 LFOs" };
    juce::ToggleButton bpmSync { "BPM Sync" };
    std::array<juce::ToggleButton, numSections> sectionToggles;
    juce::ComboBox routesBox;

private:
    void settingsChanged();

    KestrimonProcessor& processor;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> amountAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bpmSyncAttachment;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>> targetAttachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RandomizationPanel)
};
