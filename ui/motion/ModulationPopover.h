#pragma once

#include "ui/design/ParameterWidgets.h"
#include "ui/motion/LFORoutes.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <vector>

class KestrimonProcessor;

/** The LFO assignments of one modulation destination, shown in a callout where the user
    right-clicked the destination's control: one row per route of the four LFOs that targets it
    (signed amount, Bypass, Remove), an add button per LFO, "Bypass all" / "Resume all",
    "Remove all" with a one-step Undo, and an "All routes" view with the eight-route sheet of a
    chosen LFO. Every value is re-read from the route parameters at each 15 Hz refresh, so the
    popover follows edits made anywhere else (host automation, the LFO cards, drops).

    The callout owns it; closing the callout destroys it. Message thread only. */
class ModulationPopover : public juce::Component,
                          private juce::Timer
{
public:
    static constexpr int listWidth = 540, sheetViewWidth = 620, sheetViewHeight = 474;
    static constexpr int rowPitch = 40;

    /** What the last Remove or Remove all took away. */
    struct RemovedRoute
    {
        int lfo = 0, route = 0;
        float amount = 1.0f; // plain
        bool bypassed = false;
    };

    /** One route's row: label "LFO l / r" in the LFO's colour, amount, Bypass and Remove. */
    class Row : public juce::Component
    {
    public:
        Row (ModulationPopover&, KestrimonProcessor&, int lfo, int route);
        ~Row() override;
        void resized() override;

        const int lfo, route;
        juce::Label label;
        ParameterSlider amount;
        juce::ToggleButton bypass { "Bypass" };
        juce::TextButton remove { "Remove" };

    private:
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> amountAttachment;
    };

    /** Whether a right-click on a control of this ID opens a popover: a modulation destination
        that does not begin with "cloud" ("None" neither). */
    static bool isDestination (const juce::String& parameterId);
    /** Height of the list view for a number of found routes: clamp(40 × n, 44, 264) + 150. */
    static int listHeightFor (int assignedCount) noexcept;

    ModulationPopover (KestrimonProcessor&, const juce::String& parameterId);
    ~ModulationPopover() override;

    /** Re-reads every route and shows, sizes and lays out what applies (also the 15 Hz tick). */
    void refresh();
    void removeAll();
    /** Restores the removed routes when none of their slots has been taken meanwhile, else
        does nothing at all. */
    void undoRemove();
    void showAllRoutes();

    void paint (juce::Graphics&) override;
    void resized() override;

    const juce::String& getParameterId() const noexcept { return parameterID; }
    const juce::String& getDisplayName() const noexcept { return displayName; }
    int getAssignedCount() const noexcept { return assignedCount; }
    bool areAllBypassed() const noexcept { return allBypassed; }
    bool isShowingAllRoutes() const noexcept { return allRoutesMode; }
    const std::vector<RemovedRoute>& getRemovedRoutes() const noexcept { return removedRoutes; }
    Row& getRow (int lfo, int route) noexcept { return *rows[(size_t) (lfo * 8 + route)]; }
    juce::TextButton& getAddButton (int lfo) noexcept { return addButtons[(size_t) lfo]; }
    juce::TextButton& getBypassAllButton() noexcept { return bypassAllButton; }
    juce::TextButton& getRemoveAllButton() noexcept { return removeAllButton; }
    juce::TextButton& getUndoButton() noexcept { return undoButton; }
    juce::TextButton& getCloseButton() noexcept { return closeButton; }
    juce::TextButton& getAllRoutesButton() noexcept { return allRoutesButton; }
    juce::TextButton& getBackButton() noexcept { return backButton; }
    juce::ComboBox& getLfoBox() noexcept { return lfoBox; }
    juce::Viewport& getViewport() noexcept { return viewport; }
    LFORoutes* getRoutesSheet() const noexcept { return routesSheet.get(); }

private:
    void timerCallback() override { refresh(); }
    RemovedRoute snapshotRoute (int lfo, int route) const;
    int routeTarget (int lfo, int route) const; // integer part of the route's destination value
    void setAsGesture (const juce::String& id, float plainValue);

    KestrimonProcessor& processor;
    const juce::String parameterID;
    juce::String displayName;
    int destinationIndex = -1;
    juce::Viewport viewport;
    juce::Component rowContainer;
    std::array<std::unique_ptr<Row>, 32> rows;
    std::vector<RemovedRoute> removedRoutes;
    juce::TextButton bypassAllButton { "Bypass all" }, removeAllButton { "Remove all" }, undoButton { "Undo" }, closeButton { "Close" },
        allRoutesButton { "All routes" }, backButton { "Back" };
    juce::ComboBox lfoBox;
    std::unique_ptr<LFORoutes> routesSheet;
    std::array<juce::TextButton, 4> addButtons;
    int assignedCount = 0;
    bool allBypassed = true, allRoutesMode = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModulationPopover)
};
