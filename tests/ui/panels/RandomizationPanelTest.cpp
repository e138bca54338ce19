/*
 * Checks the randomization panel against the processor's random-modulation settings. A parameter
 * table builds a panel over given settings and reads back the sync toggle, the section toggles and
 * what is enabled. A fixture hosts one panel on the desktop, clicks its buttons and reads what the
 * processor stores. A last test pins the control bounds for the panel's fixed size.
 */
#include "EditorTestSupport.h"

#include "core/KestrimonProcessor.h"
#include "ui/panels/RandomizationPanel.h"

#include <gtest/gtest.h>

namespace randomization_panel_test
{

using namespace kestrimon::test;

// One row of the table: sections is a bit mask, bit i for section toggle i, and the two flags are
// the enable states the panel must show for those settings.
struct MatrixCase
{
    bool synced;
    int sections;
    bool sectionsEnabled, lfoButtonEnabled;
};

class RandomizationMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P (RandomizationMatrix, SectionsRoutesAndLfoButtonFollowSyncedModulationAndTheMask)
{
    const auto& c = GetParam();
    KestrimonProcessor processor;
    // Routes are 6 in every row, so the routes box must show 6 whether or not it is enabled.
    processor.setRandomModulationSettings (c.synced, 6, c.sections);
    RandomizationPanel panel (processor);

    EXPECT_EQ (panel.syncedModulation.getToggleState(), c.synced);
    for (size_t i = 0; i < panel.sectionToggles.size(); ++i)
    {
        EXPECT_EQ (panel.sectionToggles[i].isEnabled(), c.sectionsEnabled) << i;
        // For example sections 3 (binary 11) means toggles 0 and 1 are on and every other toggle
        // is off.
        EXPECT_EQ (panel.sectionToggles[i].getToggleState(), ((c.sections >> i) & 1) != 0) << i;
    }
    EXPECT_EQ (panel.routesBox.isEnabled(), c.sectionsEnabled);
    EXPECT_EQ (panel.routesBox.getSelectedId(), 6);
    EXPECT_EQ (panel.randomiseLfosButton.isEnabled(), c.lfoButtonEnabled);
}

// In these rows the sections and routes box are enabled exactly when modulation is synced, and the
// LFO button also needs at least one section bit: {true, 0} keeps it off while {true, 1} turns it
// on.
INSTANTIATE_TEST_SUITE_P (Table, RandomizationMatrix,
                          ::testing::Values (MatrixCase { false, 3, false, false }, MatrixCase { false, 0, false, false },
                                             MatrixCase { true, 0, true, false }, MatrixCase { true, 1, true, true },
                                             MatrixCase { true, 31, true, true }));

struct PanelFixture : ::testing::Test
{
    PanelFixture()
    {
        host.addAndMakeVisible (panel);
        panel.setTopLeftPosition (0, 0);
    }

    void click (juce::Button& b)
    {
        // triggerClick posts the click as a message, so pending messages are delivered before the
        // test reads any state.
        b.triggerClick();
        deliverPendingMessages();
    }

    KestrimonProcessor processor;
    DesktopHost host { 500, 720 };
    RandomizationPanel panel { processor };
};

TEST_F (PanelFixture, TogglingSectionsZeroAndThreeStoresMaskNineAndEnablesTheLfoButton)
{
    click (panel.syncedModulation);
    EXPECT_TRUE (processor.isRandomModulationEnabled());
    // Every section toggle that is on is clicked off, leaving mask 0 whatever the processor
    // started with.
    for (auto& t : panel.sectionToggles)
        if (t.getToggleState())
            click (t);
    EXPECT_EQ (processor.getRandomModulationSections(), 0);
    EXPECT_FALSE (panel.randomiseLfosButton.isEnabled());

    click (panel.sectionToggles[0]);
    EXPECT_TRUE (panel.randomiseLfosButton.isEnabled());
    click (panel.sectionToggles[3]);
    // Toggles 0 and 3 give bit 0 (1) plus bit 3 (8), which is mask 9.
    EXPECT_EQ (processor.getRandomModulationSections(), 9);

    click (panel.syncedModulation);
    EXPECT_FALSE (processor.isRandomModulationEnabled());
    EXPECT_FALSE (panel.routesBox.isEnabled());
    EXPECT_FALSE (panel.randomiseLfosButton.isEnabled());
    EXPECT_EQ (processor.getRandomModulationSections(), 9); // kept while off
}

TEST_F (PanelFixture, RoutesBoxStoresTheChosenCount)
{
    // The synchronous notification makes the box's change reach the processor without a message
    // pump.
    panel.routesBox.setSelectedId (5, juce::sendNotificationSync);
    EXPECT_EQ (processor.getRandomModulationRoutes(), 5);
}

TEST_F (PanelFixture, AmountTextAndTargetToggleBindings)
{
    // The amount slider shows a fraction as a percentage and parses plain text back: 0.35 shows as
    // "35%", and "35" reads as 0.35.
    EXPECT_EQ (panel.amount.getTextFromValue (0.35), "35%");
    EXPECT_NEAR (panel.amount.getValueFromText ("35"), 0.35, 1e-9);

    const auto before = processor.getRawParameter ("randomshaping");
    click (panel.targetToggles[4]);
    EXPECT_EQ (panel.targetToggles[4].getButtonText(), "IR envelope + filters");
    // The parameter is compared on either side of 0.5, so the check holds whichever state the
    // toggle started in.
    EXPECT_NE (processor.getRawParameter ("randomshaping") > 0.5f, before > 0.5f);

    click (panel.bpmSync);
    EXPECT_GT (processor.getRawParameter ("globalbpmsync"), 0.5f);
}

TEST_F (PanelFixture, LayoutTable)
{
    // Every right edge lands on 464: close 394 + 70, amount 105 + 359, target toggle 16 + 448,
    // leaving a 16-pixel margin in the 480-wide panel.
    EXPECT_EQ (panel.getBounds().getWidth(), 480);
    EXPECT_EQ (panel.getBounds().getHeight(), 700);
    EXPECT_EQ (panel.closeButton.getBounds(), juce::Rectangle<int> (394, 12, 70, 28));
    EXPECT_EQ (panel.amount.getBounds(), juce::Rectangle<int> (105, 90, 359, 28));
    EXPECT_EQ (panel.targetToggles[6].getBounds(), juce::Rectangle<int> (16, 320, 448, 28));
    EXPECT_EQ (panel.routesBox.getBounds(), juce::Rectangle<int> (356, 412, 108, 28));
    EXPECT_EQ (panel.sectionToggles[4].getBounds(), juce::Rectangle<int> (32, 578, 432, 28));
    EXPECT_EQ (panel.randomiseLfosButton.getBounds(), juce::Rectangle<int> (224, 620, 240, 32));
}

} // namespace randomization_panel_test
