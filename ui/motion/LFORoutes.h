#pragma once

#include "ui/design/ParameterWidgets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <vector>

class KestrimonProcessor;

/** The combo box that picks one LFO route's destination from the processor's modulation
    destinations: "Unassigned" (index 0), one item per general destination named after its
    parameter, and last the submenu "Individual fish DNA" of 16 groups × 16 fish × 11 genes.
    Item ID = destination index + 1; "cloud" destinations get no item.

    The 2,816 gene items are built only when the list first opens (or when the route already
    targets a gene), so the many selectors of the editor and its callouts cost a few hundred
    items each until the user looks into the fish tree.

    Bound to the destination parameter by an attachment: a change from anywhere shows at once
    (a value with no item shows "Unassigned" and is left alone); a pick sets the parameter as
    one complete gesture. Message thread only. */
class RouteSelector : public juce::ComboBox
{
public:
    RouteSelector();
    ~RouteSelector() override;

    /** Fills the general items and binds the box to the destination parameter (once). */
    void setup (KestrimonProcessor&, const juce::String& destinationParameterId);

    /** Builds the fish-gene submenu if it is not there yet, then opens the list. */
    void showPopup() override;

    /** Adds the "Individual fish DNA" tree once. */
    void ensureGeneItems();
    bool hasGeneItems() const noexcept { return geneItemsBuilt; }

private:
    void showDestination (float plainValue);

    KestrimonProcessor* processor = nullptr;
    int firstGeneIndex = -1; // destination index of the first "dna" ID
    bool geneItemsBuilt = false;
    std::unique_ptr<juce::ParameterAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RouteSelector)
};

/** The eight-route sheet of one LFO (568 × 374): per route its destination (RouteSelector),
    its signed amount and its Bypass switch, all bound to the route's host parameters, so that
    every view of a route (the card's first selector, other sheets, the modulation popover)
    follows the others. Shown in a callout that owns it. Message thread only. */
class LFORoutes : public juce::Component
{
public:
    static constexpr int sheetWidth = 568, sheetHeight = 374;

    /** Row i's (0..7) rectangles: the painted route number, the selector, the amount slider
        and the Bypass toggle, at y = 49 + 37 i. */
    struct RowLayout
    {
        juce::Rectangle<int> number, selector, amount, bypass;
    };
    static RowLayout rowLayout (int row) noexcept;

    LFORoutes (KestrimonProcessor&, int lfoIndex);
    ~LFORoutes() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    int getLfoIndex() const noexcept { return index; }
    RouteSelector& getSelector (int route) noexcept { return selectors[(size_t) route]; }
    ParameterSlider& getAmountSlider (int route) noexcept { return amounts[(size_t) route]; }
    juce::ToggleButton& getBypassToggle (int route) noexcept { return bypasses[(size_t) route]; }

private:
    const int index;
    std::array<RouteSelector, 8> selectors;
    std::array<ParameterSlider, 8> amounts;
    std::array<juce::ToggleButton, 8> bypasses;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>> bypassAttachments;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> amountAttachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LFORoutes)
};
