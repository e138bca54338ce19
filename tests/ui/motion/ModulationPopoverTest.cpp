/*
 * Checks ModulationPopover for the "decay" destination. It lists that destination's routes as one
 * row per LFO route, drawn from four LFOs with eight routes each, and offers per-LFO Add buttons,
 * Bypass all/Resume all, Remove all with Undo, and an all-routes view for one chosen LFO. The
 * fixture shows the popover in a desktop host with the custom look, and most tests change routes
 * on the processor or click the popover's buttons. After each asynchronous click, pending messages
 * are delivered before the test reads raw parameter values. Processor calls take 0-based LFO and
 * route indices, while parameter IDs such as lfo3amount2 count from 1.
 */
#include "EditorTestSupport.h"
#include "motion/ParameterEventLog.h"

#include "core/KestrimonProcessor.h"
#include "state/ModulationDestinations.h"
#include "ui/design/KestrimonLook.h"
#include "ui/motion/ModulationPopover.h"

#include <gtest/gtest.h>

namespace modulation_popover_test
{

using namespace kestrimon::test;

struct PopoverFixture : ::testing::Test
{
    // Returns the processor's raw value for an ID, so tests see exactly what was written.
    float raw (const juce::String& id) { return processor.getRawParameter (id.toRawUTF8()); }
    int visibleRows()
    {
        // Scans all 4 × 8 possible rows, so a visible row for any LFO or route is counted.
        int n = 0;
        for (int l = 0; l < 4; ++l)
            for (int r = 0; r < 8; ++r)
                n += popover->getRow (l, r).isVisible() ? 1 : 0;
        return n;
    }

    KestrimonProcessor processor { false };
    KestrimonLook look;
    DesktopHost host { 700, 520 };
    // The popover is declared before `shown`, which needs it to exist when the fixture shows it in
    // the host with the look.
    std::unique_ptr<ModulationPopover> popover = std::make_unique<ModulationPopover> (processor, "decay");
    ShownWithLook shown { host, *popover, look };
};

// List heights by route count: 0 and 1 both give 194, 2 gives 230, and each further row adds 40 (6
// gives 390). The height stops at 414 from 7 routes on, so 32 routes still give 414.
TEST (ModulationPopoverRules, DestinationsAndHeights)
{
    EXPECT_TRUE (ModulationPopover::isDestination ("mix"));
    EXPECT_TRUE (ModulationPopover::isDestination ("dna256gene11"));
    EXPECT_FALSE (ModulationPopover::isDestination ("cloudspread"));
    EXPECT_FALSE (ModulationPopover::isDestination ("output"));
    EXPECT_FALSE (ModulationPopover::isDestination ("None"));
    EXPECT_EQ (ModulationPopover::listHeightFor (0), 194);
    EXPECT_EQ (ModulationPopover::listHeightFor (1), 194);
    EXPECT_EQ (ModulationPopover::listHeightFor (2), 230);
    EXPECT_EQ (ModulationPopover::listHeightFor (6), 390);
    EXPECT_EQ (ModulationPopover::listHeightFor (7), 414);
    EXPECT_EQ (ModulationPopover::listHeightFor (32), 414);
}

// With no routes the popover is 540 wide and 194 high, matching listHeightFor(0). The Add buttons
// step 128 units from x = 16, giving 16, 144, 272 and 400. Each is 120 wide, which leaves 8-unit
// gaps.
TEST_F (PopoverFixture, ADestinationWithoutRoutesSaysSoAndDisablesTheBulkButtons)
{
    EXPECT_EQ (popover->getWidth(), 540);
    EXPECT_EQ (popover->getHeight(), 194);
    EXPECT_EQ (popover->getAssignedCount(), 0);
    EXPECT_EQ (visibleRows(), 0);
    EXPECT_FALSE (popover->getBypassAllButton().isEnabled());
    EXPECT_FALSE (popover->getRemoveAllButton().isEnabled());
    EXPECT_EQ (popover->getBypassAllButton().getButtonText(), "Bypass all");
    EXPECT_FALSE (popover->getUndoButton().isEnabled());
    EXPECT_EQ (popover->getUndoButton().getTooltip(), "Nothing to restore.");
    // The title uses the parameter's name cut to at most 40 characters.
    EXPECT_EQ (popover->getTitle(), processor.getParameterState().getParameter ("decay")->getName (40) + " LFO assignments");
    for (int l = 0; l < 4; ++l)
    {
        EXPECT_TRUE (popover->getAddButton (l).isEnabled());
        EXPECT_EQ (popover->getAddButton (l).getButtonText(), "Add LFO " + juce::String (l + 1));
        EXPECT_EQ (popover->getAddButton (l).getTooltip(), "Assign LFO " + juce::String (l + 1));
        EXPECT_EQ (popover->getAddButton (l).getBounds(), juce::Rectangle<int> (16 + 128 * l, 112, 120, 28));
    }
    EXPECT_EQ (popover->getCloseButton().getBounds(), juce::Rectangle<int> (458, 12, 66, 28));
    EXPECT_EQ (popover->getUndoButton().getBounds(), juce::Rectangle<int> (384, 12, 66, 28));
    EXPECT_EQ (popover->getViewport().getBounds(), juce::Rectangle<int> (16, 56, 508, 44));
    EXPECT_EQ (popover->getBypassAllButton().getBounds(), juce::Rectangle<int> (16, 152, 112, 28));
    EXPECT_EQ (popover->getRemoveAllButton().getBounds(), juce::Rectangle<int> (136, 152, 112, 28));
    EXPECT_EQ (popover->getAllRoutesButton().getBounds(), juce::Rectangle<int> (412, 152, 112, 28));
}

// LFO index 2's first route goes to "mix", so its second route (row 2, 1) is the one for "decay".
// That is also why its amount is set through lfo3amount2.
TEST_F (PopoverFixture, RowsListTheRoutesToThisDestinationLfoByLfo)
{
    processor.addLfoRoute (2, "mix");   // LFO 3 route 1 elsewhere
    processor.addLfoRoute (2, "decay"); // LFO 3 route 2
    processor.addLfoRoute (0, "decay"); // LFO 1 route 1
    setPlain (processor, "lfo3amount2", -0.35f);
    // Button::triggerClick posts the click asynchronously, so the popover reacts only once
    // deliverPendingMessages runs.
    popover->getAddButton (3).triggerClick(); // LFO 4 route 1
    deliverPendingMessages();
    EXPECT_EQ (popover->getAssignedCount(), 3);
    // Three routes give 270, which continues the 40-per-row step after listHeightFor(2) = 230.
    EXPECT_EQ (popover->getHeight(), 270);
    EXPECT_TRUE (popover->getRow (0, 0).isVisible());
    EXPECT_TRUE (popover->getRow (2, 1).isVisible());
    EXPECT_TRUE (popover->getRow (3, 0).isVisible());
    EXPECT_FALSE (popover->getRow (2, 0).isVisible()); // routes elsewhere
    EXPECT_EQ (popover->getRow (2, 1).label.getText(), "LFO 3 / 2");
    // Visible rows stack in LFO order, 40 apart.
    EXPECT_EQ (popover->getRow (0, 0).getBounds().getY(), 0);
    EXPECT_EQ (popover->getRow (2, 1).getBounds().getY(), 40);
    EXPECT_EQ (popover->getRow (3, 0).getBounds().getY(), 80);
    EXPECT_EQ (popover->getRow (2, 1).getBounds().getHeight(), 36);
    const auto w = popover->getRow (2, 1).getWidth();
    // The amount slider starts at x = 94 and leaves 270 units of the row's width for the label,
    // the other controls and the remove button. Remove is 72 wide and flush right.
    EXPECT_EQ (popover->getRow (2, 1).amount.getBounds(), juce::Rectangle<int> (94, 4, w - 270, 28));
    EXPECT_EQ (popover->getRow (2, 1).remove.getBounds(), juce::Rectangle<int> (w - 72, 4, 72, 28));
    EXPECT_EQ (popover->getRow (2, 1).amount.getTextFromValue (-0.35), "-35.0%");
    EXPECT_FLOAT_EQ ((float) popover->getRow (2, 1).amount.getValue(), -0.35f);
    // An LFO that already routes to this destination cannot add it a second time.
    EXPECT_FALSE (popover->getAddButton (0).isEnabled()); // LFO 1 already targets it
    EXPECT_TRUE (popover->getAddButton (1).isEnabled());
}

// Of the three routes, only LFO 1 route 2 goes to "mix", and it starts bypassed. Bypass all then
// sets lfo1bypass1 and lfo2bypass1. The second click, now labelled Resume all, clears only those
// two, and the mix route keeps its bypass.
TEST_F (PopoverFixture, ResumeAllClearsOnlyThisDestinationsBypasses)
{
    processor.addLfoRoute (0, "decay");
    processor.addLfoRoute (0, "mix");
    processor.addLfoRoute (1, "decay");
    ASSERT_TRUE (processor.setLfoRouteBypass (0, 1, "mix", true));
    // The routes were added straight on the processor, so refresh makes the popover list them
    // before the click rather than waiting for it to notice them itself.
    popover->refresh();
    popover->getBypassAllButton().triggerClick();
    deliverPendingMessages();
    EXPECT_TRUE (popover->areAllBypassed());
    EXPECT_EQ (popover->getBypassAllButton().getButtonText(), "Resume all");
    EXPECT_EQ (raw ("lfo1bypass1"), 1.0f);
    EXPECT_EQ (raw ("lfo2bypass1"), 1.0f);

    popover->getBypassAllButton().triggerClick();
    deliverPendingMessages();
    EXPECT_EQ (raw ("lfo1bypass1"), 0.0f);
    EXPECT_EQ (raw ("lfo2bypass1"), 0.0f);
    EXPECT_EQ (raw ("lfo1bypass2"), 1.0f); // the route to "mix" keeps its bypass
    EXPECT_EQ (popover->getBypassAllButton().getButtonText(), "Bypass all");

    // A row's bypass toggle writes its own route's bypass parameter and shows the new state.
    popover->getRow (1, 0).bypass.triggerClick();
    deliverPendingMessages();
    EXPECT_EQ (raw ("lfo2bypass1"), 1.0f);
    EXPECT_TRUE (popover->getRow (1, 0).bypass.getToggleState());
}

// Remove all clears the targets and resets the amounts, lfo1amount1 returning to 1.0, and keeps
// three records for Undo. Undo writes back each target as the destination's index together with
// the signed amount and bypass. Once LFO 1 has reused its freed slot, Undo is disabled and
// restores nothing at all, not even LFO 2 and LFO 4.
TEST_F (PopoverFixture, RemoveAllThenUndoRestoresAmountsAndBypassesUnlessASlotWasReused)
{
    // A route's target parameter stores this index into the modulation destination list, which the
    // restored targets are compared against.
    const auto decay = getModulationDestinations().indexOf ("decay");
    processor.addLfoRoute (0, "decay");
    processor.addLfoRoute (1, "decay");
    processor.addLfoRoute (3, "decay");
    setPlain (processor, "lfo1amount1", -0.6f);
    setPlain (processor, "lfo4amount1", 0.3f);
    ASSERT_TRUE (processor.setLfoRouteBypass (1, 0, "decay", true));
    popover->refresh();

    popover->getRemoveAllButton().triggerClick();
    deliverPendingMessages();
    EXPECT_EQ (popover->getAssignedCount(), 0);
    EXPECT_EQ (popover->getRemovedRoutes().size(), 3u);
    EXPECT_EQ (raw ("lfo1target"), 0.0f);
    EXPECT_EQ (raw ("lfo1amount1"), 1.0f);
    EXPECT_TRUE (popover->getUndoButton().isEnabled());
    EXPECT_EQ (popover->getUndoButton().getTooltip(), "Restore removed routes and their signed amounts.");

    // The log starts just before Undo and watches only LFO 1's route parameters, so its three
    // begins are one gesture each for target, amount and bypass.
    ParameterEventLog log (processor, { "lfo1target", "lfo1amount1", "lfo1bypass1" });
    popover->getUndoButton().triggerClick();
    deliverPendingMessages();
    EXPECT_EQ ((int) raw ("lfo1target"), decay);
    EXPECT_EQ ((int) raw ("lfo2target"), decay);
    EXPECT_EQ ((int) raw ("lfo4target"), decay);
    EXPECT_FLOAT_EQ (raw ("lfo1amount1"), -0.6f);
    EXPECT_FLOAT_EQ (raw ("lfo4amount1"), 0.3f);
    EXPECT_EQ (raw ("lfo2bypass1"), 1.0f);
    EXPECT_EQ (popover->getAssignedCount(), 3);
    EXPECT_TRUE (popover->getRemovedRoutes().empty());
    EXPECT_EQ (log.count (ParameterEventLog::Kind::begin), 3); // amount, bypass, destination: a gesture each
    EXPECT_TRUE (log.valuesInsideGestures());

    // Remove all again, then LFO 1 takes its freed slot for this destination: Undo is refused whole.
    popover->getRemoveAllButton().triggerClick();
    deliverPendingMessages();
    popover->getAddButton (0).triggerClick();
    deliverPendingMessages();
    EXPECT_FALSE (popover->getUndoButton().isEnabled());
    EXPECT_EQ (popover->getUndoButton().getTooltip(), "A removed route slot has been reused; Undo will not overwrite it.");
    // Calling undoRemove directly, not through the disabled button, shows the refusal is in the
    // method itself.
    popover->undoRemove();
    EXPECT_EQ (raw ("lfo2target"), 0.0f);
    EXPECT_EQ (raw ("lfo4target"), 0.0f);
}

// Each single removal replaces the Undo record. After removing LFO 1's route and then LFO 3's,
// Undo restores only LFO 3, leaving lfo1target at 0 and lfo3target nonzero.
TEST_F (PopoverFixture, RemovingOneRouteThenAnotherKeepsOnlyTheSecondForUndo)
{
    processor.addLfoRoute (0, "decay");
    processor.addLfoRoute (2, "decay");
    popover->refresh();
    popover->getRow (0, 0).remove.triggerClick();
    deliverPendingMessages();
    popover->getRow (2, 0).remove.triggerClick();
    deliverPendingMessages();
    ASSERT_EQ (popover->getRemovedRoutes().size(), 1u);
    EXPECT_EQ (popover->getRemovedRoutes()[0].lfo, 2);
    popover->getUndoButton().triggerClick();
    deliverPendingMessages();
    EXPECT_EQ (raw ("lfo1target"), 0.0f);
    EXPECT_GT (raw ("lfo3target"), 0.5f);
}

TEST_F (PopoverFixture, AddButtonsNeedAFreeRoute)
{
    // Eight routes to other destinations fill every route of LFO index 1, so it has none free to
    // add "decay".
    const char* others[] { "x", "y", "z", "mix", "rate", "depth", "stretch", "release" };
    for (auto* id : others)
        processor.addLfoRoute (1, id); // all eight routes of LFO 2 taken
    popover->refresh();
    EXPECT_FALSE (popover->getAddButton (1).isEnabled());
    EXPECT_TRUE (popover->getAddButton (2).isEnabled());
}

// The all-routes view grows the popover to 620 × 474. The sheet sits at (16, 90), 588 × 374, which
// leaves 16 units at each side and 10 below. It starts on LFO index 0 and hides the list and the
// Add and Remove all controls.
TEST_F (PopoverFixture, TheAllRoutesViewShowsTheChosenLfosSheetAndBackReturns)
{
    popover->getAllRoutesButton().triggerClick();
    deliverPendingMessages();
    EXPECT_TRUE (popover->isShowingAllRoutes());
    EXPECT_EQ (popover->getWidth(), 620);
    EXPECT_EQ (popover->getHeight(), 474);
    ASSERT_NE (popover->getRoutesSheet(), nullptr);
    EXPECT_EQ (popover->getRoutesSheet()->getLfoIndex(), 0);
    EXPECT_EQ (popover->getRoutesSheet()->getBounds(), juce::Rectangle<int> (16, 90, 588, 374));
    EXPECT_FALSE (popover->getViewport().isVisible());
    EXPECT_TRUE (popover->getLfoBox().isVisible());
    EXPECT_FALSE (popover->getAddButton (0).isVisible());
    EXPECT_FALSE (popover->getRemoveAllButton().isVisible());

    // Combo IDs count from 1, so ID 3 selects LFO index 2. The synchronous notification updates
    // the sheet without delivering messages.
    popover->getLfoBox().setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (popover->getRoutesSheet()->getLfoIndex(), 2);

    // Back destroys the sheet and brings back the list view at its no-route height of 194.
    popover->getBackButton().triggerClick();
    deliverPendingMessages();
    EXPECT_FALSE (popover->isShowingAllRoutes());
    EXPECT_EQ (popover->getRoutesSheet(), nullptr);
    EXPECT_TRUE (popover->getViewport().isVisible());
    EXPECT_EQ (popover->getHeight(), 194);
}

// The route is added without a refresh() call, so the popover must pick it up on its own.
// waitUntil keeps delivering messages for up to 10 seconds until the row count reaches 1.
TEST_F (PopoverFixture, ItFollowsChangesMadeElsewhereWithinARefresh)
{
    processor.addLfoRoute (1, "decay"); // an LFO card or a drop, not the popover
    EXPECT_TRUE (waitUntil ([&] { deliverPendingMessages(); return popover->getAssignedCount() == 1; }, 10.0));
    EXPECT_TRUE (popover->getRow (1, 0).isVisible());
}
} // namespace modulation_popover_test
