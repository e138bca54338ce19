#pragma once

#include "ui/design/ParameterWidgets.h"
#include "ui/design/TimingCombo.h"
#include "ui/motion/LFORoutes.h"
#include "ui/motion/LFOWaveEditor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class KestrimonProcessor;

/** The editor's panel for one of the four LFOs (index 0..3, shown as LFO 1..4): its wave
    editor, shape, rate (or the tempo division while host-synced), depth, the destination of its
    first route, a button that opens the eight-route sheet, the wave editor's Snap switch and
    Host sync. Its header is a drag source: a drag that starts in the top 36 units carries
    "kestrimon-lfo:" + index to the editor, which routes the LFO to the control it is dropped on.

    Every value lives in the processor: the controls are bound to the parameters "lfo" + n +
    "rate", "depth", "shape", "sync", "division", "feel" and "target" by attachments, the Snap
    switch mirrors the processor's snap flag of this LFO. refresh() follows them once per frame.
    Message thread only. */
class LFOCard : public juce::Component,
                public juce::SettableTooltipClient
{
public:
    /** The card's rectangles for a size W × H, w2 = (W − 36) / 2 (integer division). */
    struct Layout
    {
        juce::Rectangle<int> hostSync, snap, waveEditor, shapeBox, rateSlider, divisionCombo, routeSelector, routesButton, depthSlider;
        juce::Rectangle<int> title, shapeCaption, rateCaption, destinationCaption, amountCaption;
    };
    static Layout layoutFor (int width, int height) noexcept;

    /** A press this far from the top edge, or closer, starts an LFO drag when dragged. */
    static constexpr int dragHeaderHeight = 36;
    /** "kestrimon-lfo:" followed by the 0-based index. */
    static juce::String dragDescription (int lfoIndex);

    LFOCard (KestrimonProcessor&, int lfoIndex);
    ~LFOCard() override;

    /** Per frame (and at the end of construction): Snap from the processor, rate or division by
        the sync switch, the routes button's count "n / 8" of routes whose target is above 0.5;
        the wave editor repaints when what it shows moved. */
    void refresh();

    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    int getLfoIndex() const noexcept { return index; }
    const juce::String& getPrefix() const noexcept { return prefix; }
    LFOWaveEditor& getWaveEditor() noexcept { return waveEditor; }
    juce::ComboBox& getShapeBox() noexcept { return shapeBox; }
    RouteSelector& getRouteSelector() noexcept { return routeSelector; }
    TimingCombo& getDivisionCombo() noexcept { return divisionCombo; }
    ParameterSlider& getRateSlider() noexcept { return rateSlider; }
    ParameterSlider& getDepthSlider() noexcept { return depthSlider; }
    ParameterToggle& getHostSyncToggle() noexcept { return hostSyncToggle; }
    juce::ToggleButton& getSnapToggle() noexcept { return snapToggle; }
    juce::TextButton& getRoutesButton() noexcept { return routesButton; }

private:
    void openRoutes();
    uint64_t waveFingerprint() const;

    KestrimonProcessor& processor;
    const int index;
    const juce::String prefix;
    const juce::String syncId, shapeId;     // read every frame: built once
    std::array<juce::String, 8> targetIds; // route 1 "target", routes 2..8 "target" + r
    LFOWaveEditor waveEditor;
    juce::ComboBox shapeBox;
    RouteSelector routeSelector;
    TimingCombo divisionCombo;
    ParameterSlider rateSlider, depthSlider;
    ParameterToggle hostSyncToggle { "Host sync" };
    juce::ToggleButton snapToggle { "Snap" };
    juce::TextButton routesButton { "8 routes" };
    uint64_t shownWave = 0;

    // Bindings, declared after the controls so that they go first.
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> shapeAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> syncAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LFOCard)
};
