/*
 * Builds one destination's LFO assignment popover and keeps it current. All 32 possible rows (4
 * LFOs × 8 routes) exist from construction inside a scrolling container. refresh runs after each
 * button action and on the 15 Hz timer: it re-reads every route's target and bypass, shows only
 * the rows whose target equals this destination's index, enables the buttons and resizes the
 * popover. Removing snapshots the removed routes into removedRoutes, so undoRemove can write them
 * back as host gestures. All routes mode hides the list and shows an LFORoutes sheet for the LFO
 * chosen in the combo box, rebuilt on each choice.
 */
#include "ui/motion/ModulationPopover.h"

#include "core/KestrimonProcessor.h"
#include "core/ParameterLayout.h"
#include "state/ModulationDestinations.h"
#include "ui/design/DesignFonts.h"
#include "ui/design/Palette.h"
#include "ui/design/SliderBinding.h"
#include "ui/design/MasterValueText.h"

#include <algorithm>

namespace
{
// The row index is lfo × numRoutes + route, so zero-based LFO 1, route 2 sits at 10; getRow uses
// the same layout with a literal 8.
constexpr int numLfos = 4, numRoutes = 8;
} // namespace

//==============================================================================
ModulationPopover::Row::Row (ModulationPopover& owner, KestrimonProcessor& plugin, int l, int r) : lfo (l), route (r)
{
    label.setFont (design::getFont (11.0f, false));
    label.setColour (juce::Label::textColourId, design::lfoColours[(size_t) lfo]);
    label.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (label);

    amount.setSliderStyle (juce::Slider::LinearHorizontal);
    amount.setTextBoxStyle (juce::Slider::TextBoxRight, false, 62, 28);
    amount.setName ("LFO " + juce::String (lfo + 1) + " route " + juce::String (route + 1) + " amount");
    // The amount is shown as a signed percentage with one decimal, so −0.375 reads −37.5%; typed
    // text is parsed back by percentFromText.
    amountAttachment = design::bindSlider (amount, plugin.getParameterState(), makeRouteAmountID (lfo, route),
                                           { [] (double v) { return juce::String (v * 100.0, 1) + "%"; },
                                             [] (const juce::String& t) { return masterValues::percentFromText (t); } });
    addAndMakeVisible (amount);

    bypass.setClickingTogglesState (true);
    // The click has already flipped the toggle, so its new state is the bypass to write;
    // refreshing at once updates the popover without waiting for the next tick.
    bypass.onClick = [&owner, &plugin, this] {
        plugin.setLfoRouteBypass (lfo, route, owner.getParameterId(), bypass.getToggleState());
        owner.refresh();
    };
    addAndMakeVisible (bypass);

    remove.onClick = [&owner, &plugin, this] {
        // One Remove replaces any earlier undo set with this route alone. The snapshot is taken
        // before the removal so it holds the values the route had while assigned.
        owner.removedRoutes = { owner.snapshotRoute (lfo, route) };
        plugin.removeLfoRoute (lfo, route, owner.getParameterId());
        owner.refresh();
    };
    addAndMakeVisible (remove);
}

ModulationPopover::Row::~Row() = default;

void ModulationPopover::Row::resized()
{
    // For a 508-wide row: label 0..90, amount from 94 and 238 wide, Bypass at 344 and Remove at
    // 436, ending flush at 508.
    const auto w = getWidth();
    label.setBounds (0, 0, 90, 36);
    amount.setBounds (94, 4, juce::jmax (0, w - 270), 28);
    bypass.setBounds (w - 164, 4, 84, 28);
    remove.setBounds (w - 72, 4, 72, 28);
}

//==============================================================================
bool ModulationPopover::isDestination (const juce::String& parameterId)
{
    // Index 0 of the destination list and an unknown ID (−1) both fail the > 0 test.
    return parameterId.isNotEmpty() && ! parameterId.startsWith ("cloud") && getModulationDestinations().indexOf (parameterId) > 0;
}

int ModulationPopover::listHeightFor (int n) noexcept
{
    // Examples: no routes gives 44 + 150 = 194, three give 120 + 150 = 270, and eight hit the cap
    // at 264 + 150 = 414, beyond which the list scrolls.
    return juce::jlimit (44, 264, rowPitch * n) + 150;
}

ModulationPopover::ModulationPopover (KestrimonProcessor& p, const juce::String& id) : processor (p), parameterID (id)
{
    auto* parameter = processor.getParameterState().getParameter (parameterID);
    // Names are cut to 40 characters; an ID with no parameter is shown as itself.
    displayName = parameter != nullptr ? parameter->getName (40) : parameterID;
    // This is −1 when the ID is not a destination, and refresh and removeAll then match no route.
    destinationIndex = getModulationDestinations().indexOf (parameterID);
    setTitle (displayName + " LFO assignments");
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);

    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (9);
    // rowContainer is a member, so the viewport must not delete it.
    viewport.setViewedComponent (&rowContainer, false);
    addAndMakeVisible (viewport);
    for (int l = 0; l < numLfos; ++l)
        for (int r = 0; r < numRoutes; ++r)
        {
            auto& row = rows[(size_t) (l * numRoutes + r)];
            row = std::make_unique<Row> (*this, processor, l, r);
            // Rows are added hidden; refresh shows the routed ones.
            rowContainer.addChildComponent (*row);
        }

    for (auto* b : { &closeButton, &undoButton, &bypassAllButton, &removeAllButton, &allRoutesButton })
        addAndMakeVisible (b);
    // Item IDs 1 to 4 stand for LFO index + 1, which showAllRoutes subtracts back.
    lfoBox.addItemList ({ "LFO 1", "LFO 2", "LFO 3", "LFO 4" }, 1);
    lfoBox.setSelectedId (1, juce::dontSendNotification);
    addChildComponent (lfoBox);
    addChildComponent (backButton);
    for (int l = 0; l < numLfos; ++l)
    {
        auto& add = addButtons[(size_t) l];
        add.setButtonText ("Add LFO " + juce::String (l + 1));
        add.setTooltip ("Assign LFO " + juce::String (l + 1));
        add.onClick = [this, l] {
            // After the add, refresh shows the new row and disables this LFO's add button.
            processor.addLfoRoute (l, parameterID);
            refresh();
        };
        addAndMakeVisible (add);
    }

    bypassAllButton.onClick = [this] {
        // Bypasses every route here unless all are already bypassed, in which case it resumes
        // them; allBypassed comes from the last refresh.
        const auto bypass = ! allBypassed;
        for (int l = 0; l < numLfos; ++l)
            for (int r = 0; r < numRoutes; ++r)
                processor.setLfoRouteBypass (l, r, parameterID, bypass); // routes to other destinations answer false
        refresh();
    };
    removeAllButton.onClick = [this] { removeAll(); };
    undoButton.onClick = [this] { undoRemove(); };
    closeButton.onClick = [this] {
        if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
            box->dismiss();
    };
    allRoutesButton.onClick = [this] {
        allRoutesMode = true;
        viewport.setVisible (false);
        lfoBox.setVisible (true);
        backButton.setVisible (true);
        showAllRoutes();
        refresh();
    };
    lfoBox.onChange = [this] { showAllRoutes(); };
    backButton.onClick = [this] {
        allRoutesMode = false;
        // Destroying the sheet leaves nothing of the All routes view; the next entry builds a new
        // one.
        routesSheet.reset();
        lfoBox.setVisible (false);
        backButton.setVisible (false);
        viewport.setVisible (true);
        refresh();
    };

    // Rows, buttons and size are set from the start rather than at the first timer tick.
    refresh();
    startTimerHz (15);
}

ModulationPopover::~ModulationPopover()
{
    // The timer stops first so no refresh runs on a half-destroyed popover; the sheet is then
    // destroyed ahead of the other members.
    stopTimer();
    routesSheet.reset();
}

int ModulationPopover::routeTarget (int lfo, int route) const
{
    // The value is truncated to int, so a free slot reads 0 and an assigned one reads its
    // destination's index, which refresh compares with destinationIndex.
    return (int) processor.getRawParameter (makeRouteTargetID (lfo, route).toRawUTF8());
}

ModulationPopover::RemovedRoute ModulationPopover::snapshotRoute (int lfo, int route) const
{
    return { lfo, route, processor.getRawParameter (makeRouteAmountID (lfo, route).toRawUTF8()),
             processor.getRawParameter (makeRouteBypassID (lfo, route).toRawUTF8()) > 0.5f };
}

void ModulationPopover::setAsGesture (const juce::String& id, float plainValue)
{
    if (auto* parameter = processor.getParameterState().getParameter (id))
    {
        // Begin, set and end surround each write so the host records one discrete change per
        // parameter; the plain value is converted to 0..1 first.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
        parameter->endChangeGesture();
    }
}

void ModulationPopover::refresh()
{
    assignedCount = 0;
    allBypassed = true;
    // targetsHere marks the LFOs that already route to this destination; hasFreeRoute marks the
    // LFOs with at least one slot whose target is below 0.5.
    std::array<bool, numLfos> targetsHere {}, hasFreeRoute {};
    for (auto& row : rows)
    {
        const auto target = routeTarget (row->lfo, row->route);
        // The > 0 guard keeps an unknown ID (−1) or index 0 from matching any slot.
        const auto routed = destinationIndex > 0 && target == destinationIndex;
        targetsHere[(size_t) row->lfo] = targetsHere[(size_t) row->lfo] || routed;
        if (processor.getRawParameter (makeRouteTargetID (row->lfo, row->route).toRawUTF8()) < 0.5f)
            hasFreeRoute[(size_t) row->lfo] = true;

        row->setVisible (routed);
        const auto label = "LFO " + juce::String (row->lfo + 1) + " / " + juce::String (row->route + 1);
        // The label is set only when it differs, so the 15 Hz tick does not relabel every row.
        if (row->label.getText() != label)
            row->label.setText (label, juce::dontSendNotification);
        const auto bypassed = processor.getRawParameter (makeRouteBypassID (row->lfo, row->route).toRawUTF8()) > 0.5f;
        row->bypass.setToggleState (bypassed, juce::dontSendNotification);
        if (routed)
        {
            ++assignedCount;
            // Only routed rows count. With none, allBypassed stays true, and the assignedCount
            // test below keeps that from showing "Resume all".
            allBypassed = allBypassed && bypassed;
        }
    }

    bypassAllButton.setButtonText (allBypassed && assignedCount > 0 ? "Resume all" : "Bypass all");
    bypassAllButton.setEnabled (assignedCount > 0);
    removeAllButton.setEnabled (assignedCount > 0);

    // Undo restores only into slots that are still free.
    const auto slotsFree = std::all_of (removedRoutes.begin(), removedRoutes.end(),
                                        [this] (const RemovedRoute& r) { return routeTarget (r.lfo, r.route) == 0; });
    // all_of is true on an empty list, so the empty check is needed as well.
    undoButton.setEnabled (! removedRoutes.empty() && slotsFree);
    undoButton.setTooltip (removedRoutes.empty() ? "Nothing to restore."
                           : slotsFree            ? "Restore removed routes and their signed amounts."
                                                  : "A removed route slot has been reused; Undo will not overwrite it.");

    for (auto* b : { &bypassAllButton, &removeAllButton, &allRoutesButton })
        b->setVisible (! allRoutesMode);
    for (int l = 0; l < numLfos; ++l)
    {
        auto& add = addButtons[(size_t) l];
        add.setVisible (! allRoutesMode);
        // Add is offered only to an LFO that has no route here yet and still has a free slot.
        add.setEnabled (! targetsHere[(size_t) l] && hasFreeRoute[(size_t) l]);
    }

    if (allRoutesMode)
        setSize (sheetViewWidth, sheetViewHeight);
    else
        setSize (listWidth, listHeightFor (assignedCount));
    // Called explicitly because setSize triggers resized only when the size changes. The visible
    // rows can change at the same size, for example when one route is removed and another added
    // between ticks.
    resized();
    repaint();
}

void ModulationPopover::removeAll()
{
    // Cleared first, so Undo restores only this batch.
    removedRoutes.clear();
    for (int l = 0; l < numLfos; ++l)
        for (int r = 0; r < numRoutes; ++r)
            if (destinationIndex > 0 && routeTarget (l, r) == destinationIndex)
            {
                removedRoutes.push_back (snapshotRoute (l, r));
                processor.removeLfoRoute (l, r, parameterID);
            }
    refresh();
}

void ModulationPopover::undoRemove()
{
    // No partial restore: one reused slot keeps everything as it is.
    for (const auto& r : removedRoutes)
        if (routeTarget (r.lfo, r.route) != 0)
            return;
    // This equals destinationIndex and is written as the target's plain value, so each route
    // points at this destination again.
    const auto index = getModulationDestinations().indexOf (parameterID);
    for (const auto& r : removedRoutes)
    {
        // The target is written last, so each route has its amount and bypass back before it is
        // assigned.
        setAsGesture (makeRouteAmountID (r.lfo, r.route), r.amount);
        setAsGesture (makeRouteBypassID (r.lfo, r.route), r.bypassed ? 1.0f : 0.0f);
        setAsGesture (makeRouteTargetID (r.lfo, r.route), (float) index);
    }
    removedRoutes.clear();
    refresh();
}

void ModulationPopover::showAllRoutes()
{
    // A fresh sheet replaces the previous one each time; an unselected box (ID 0) falls back to
    // LFO 1.
    routesSheet = std::make_unique<LFORoutes> (processor, juce::jmax (lfoBox.getSelectedId() - 1, 0));
    addAndMakeVisible (*routesSheet);
    routesSheet->toFront (false);
    resized();
}

void ModulationPopover::resized()
{
    const auto w = getWidth(), h = getHeight();
    closeButton.setBounds (w - 82, 12, 66, 28);
    undoButton.setBounds (w - 156, 12, 66, 28);
    // All but 150 of the height goes to the list, the same 150 that listHeightFor adds, so the
    // viewport gets clamp(40 × n, 44, 264).
    viewport.setBounds (16, 56, juce::jmax (0, w - 32), juce::jmax (0, h - 150));
    // The usable width, which excludes the scrollbar when it is shown.
    const auto containerWidth = viewport.getMaximumVisibleWidth();
    rowContainer.setSize (containerWidth, rowPitch * assignedCount);
    int k = 0;
    // Visible rows are stacked in slot order, 40 apart and 36 high, leaving 4 between rows.
    for (auto& row : rows)
        if (row->isVisible())
            row->setBounds (0, rowPitch * k++, containerWidth, 36);
    for (int n = 0; n < numLfos; ++n)
        addButtons[(size_t) n].setBounds (16 + 128 * n, h - 82, 120, 28);
    bypassAllButton.setBounds (16, h - 42, 112, 28);
    removeAllButton.setBounds (136, h - 42, 112, 28);
    allRoutesButton.setBounds (w - 128, h - 42, 112, 28);
    // The LFO box and Back sit in the list's top area, which is shown only in All routes mode; the
    // sheet starts at 90, below them.
    lfoBox.setBounds (16, 54, 120, 28);
    backButton.setBounds (w - 98, 54, 82, 28);
    if (routesSheet != nullptr)
        routesSheet->setBounds (16, 90, juce::jmax (0, w - 32), LFORoutes::sheetHeight);
}

void ModulationPopover::paint (juce::Graphics& g)
{
    // The callout draws the background.
    const auto& pal = design::currentPalette();
    g.setColour (pal[3]);
    g.setFont (design::getFont (13.0f, true));
    // The title leaves 180 at the right for Undo and Close.
    g.drawText (displayName + " / LFO", juce::Rectangle<int> (16, 12, juce::jmax (0, getWidth() - 180), 28), juce::Justification::centredLeft, true);
    if (assignedCount == 0 && ! allRoutesMode)
    {
        g.setColour (pal[4]);
        g.setFont (design::getFont (11.0f, false));
        // Drawn where the empty viewport sits.
        g.drawText ("No assignments. Base value retained.", juce::Rectangle<int> (16, 56, juce::jmax (0, getWidth() - 32), 36),
                    juce::Justification::centredLeft, true);
    }
}
