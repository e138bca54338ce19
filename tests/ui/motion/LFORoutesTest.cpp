/*
 * Tests LFORoutes, the eight-row routing sheet for one LFO. Each row has a destination selector, a
 * signed amount slider and a bypass toggle, bound to the lfo target, amount and bypass parameters
 * with one-based route numbers. A selector's item ids are a destination's index in
 * getModulationDestinations plus one. Cloud destinations are left out, and gene items are built
 * only on demand. The fixture shows the sheet for LFO index 2, whose parameters carry the prefix
 * lfo3.
 */
#include "EditorTestSupport.h"
#include "motion/ParameterEventLog.h"

#include "core/KestrimonProcessor.h"
#include "state/ModulationDestinations.h"
#include "ui/design/KestrimonLook.h"
#include "ui/design/ValidatedValueLabel.h"
#include "ui/motion/LFORoutes.h"

#include <gtest/gtest.h>

namespace lfo_routes_test
{

using namespace kestrimon::test;

int destinationIndex (const char* id) { return getModulationDestinations().indexOf (id); }

struct RoutesFixture : ::testing::Test
{
    /** Types into a slider's value box and presses Return, as a user would. */
    void type (juce::Slider& slider, const juce::String& text)
    {
        // The helper finds the slider's ValidatedValueLabel and delivers messages after setting
        // the text and after Return, so the typed value has reached the parameter when it returns.
        for (auto* c : slider.getChildren())
            if (auto* label = dynamic_cast<design::ValidatedValueLabel*> (c))
            {
                label->showEditor();
                auto* editor = label->getCurrentTextEditor();
                editor->setText (text, true);
                deliverPendingMessages();
                editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
                deliverPendingMessages();
                return;
            }
        // A slider without a value box fails the test.
        FAIL() << "no value box";
    }

    KestrimonProcessor processor { false };
    KestrimonLook look;
    DesktopHost host { 600, 400 };
    LFORoutes sheet { processor, 2 }; // LFO 3
    ShownWithLook shown { host, sheet, look };
};

TEST_F (RoutesFixture, RowsFollowTheLayoutTable)
{
    EXPECT_EQ (sheet.getBounds(), juce::Rectangle<int> (0, 0, 568, 374));
    // Rows start at 49 and step by 37: 29 pixels high with an 8-pixel gap.
    const int ys[] { 49, 86, 123, 160, 197, 234, 271, 308 };
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (sheet.getSelector (i).getBounds(), juce::Rectangle<int> (37, ys[i], 245, 29));
        EXPECT_EQ (sheet.getAmountSlider (i).getBounds(), juce::Rectangle<int> (294, ys[i], 180, 29));
        EXPECT_EQ (sheet.getBypassToggle (i).getBounds(), juce::Rectangle<int> (484, ys[i], 76, 29));
        // rowLayout is static, so the number column is checked from the table alone.
        EXPECT_EQ (LFORoutes::rowLayout (i).number, juce::Rectangle<int> (12, ys[i], 19, 29));
        EXPECT_EQ (sheet.getBypassToggle (i).getButtonText(), "Bypass");
    }
}

TEST_F (RoutesFixture, ItemIdsAreTheDestinationIndexPlusOneAndCloudsHaveNone)
{
    auto& selector = sheet.getSelector (0);
    // Id 1 is destination index 0, shown as Unassigned.
    EXPECT_EQ (selector.getItemText (selector.indexOfItemId (1)), "Unassigned");
    const auto& list = getModulationDestinations();
    int general = 0;
    // The walk stops at the first id that starts with dna, so it covers only the destinations
    // listed before the genes.
    for (int i = 1; i < list.size() && ! list[i].startsWith ("dna"); ++i)
    {
        const auto has = selector.indexOfItemId (i + 1) >= 0;
        // Clouds must be missing, and every other destination here must be present under its
        // parameter name cut to 40 characters.
        EXPECT_EQ (has, ! list[i].startsWith ("cloud")) << list[i];
        if (has)
        {
            EXPECT_EQ (selector.getItemText (selector.indexOfItemId (i + 1)),
                       processor.getParameterState().getParameter (list[i])->getName (40)) << list[i];
            ++general;
        }
    }
    EXPECT_GT (general, 100);
    EXPECT_FALSE (selector.hasGeneItems()); // the fish tree waits until the list opens
    // Until the gene items are built, no gene id is in the list.
    EXPECT_LT (selector.indexOfItemId (destinationIndex ("dna1gene1") + 1), 0);
}

TEST_F (RoutesFixture, PickingGeneThreeOfFishEighteenStoresItsIndex)
{
    auto& selector = sheet.getSelector (3);
    selector.ensureGeneItems();
    const auto index = destinationIndex ("dna18gene3");
    ASSERT_GT (index, 0);
    ASSERT_GE (selector.indexOfItemId (index + 1), 0);
    int expected = 0; // every destination but the clouds, "None" as "Unassigned"
    for (const auto& id : getModulationDestinations())
        expected += id.startsWith ("cloud") ? 0 : 1;
    // Once the gene items are built, the list holds every destination except the clouds, index 0
    // included.
    EXPECT_EQ (selector.getNumItems(), expected);

    ParameterEventLog log (processor, { "lfo3target4" });
    // One pick gives exactly one begin and one end, with the value write between them.
    selector.setSelectedId (index + 1, juce::sendNotificationSync); // what a pick in the menu does
    EXPECT_EQ ((int) processor.getRawParameter ("lfo3target4"), index);
    EXPECT_EQ (selector.getText(), "Position Z");
    EXPECT_EQ (log.count (ParameterEventLog::Kind::begin), 1);
    EXPECT_EQ (log.count (ParameterEventLog::Kind::end), 1);
    EXPECT_TRUE (log.valuesInsideGestures());

    // Choosing "Unassigned" frees the route.
    selector.setSelectedId (1, juce::sendNotificationSync);
    // Id 1 writes raw 0.
    EXPECT_EQ (processor.getRawParameter ("lfo3target4"), 0.0f);
}

TEST_F (RoutesFixture, AGeneSetByTheHostShowsAtOnceAndACloudShowsUnassignedWithoutAWrite)
{
    auto& selector = sheet.getSelector (1);
    setPlain (processor, "lfo3target2", (float) destinationIndex ("dna200gene6"));
    // A host write of a gene index builds the gene items at once, so the selector shows the gene's
    // name before the list is ever opened.
    EXPECT_TRUE (selector.hasGeneItems());
    EXPECT_EQ (selector.getText(), "Formant");

    ParameterEventLog log (processor, { "lfo3target2" });
    const auto cloud = (float) destinationIndex ("cloudspread");
    setPlain (processor, "lfo3target2", cloud);
    // A cloud has no item, so the selector falls back to Unassigned (id 1), yet nothing is written
    // back. The raw value stays the cloud index, and the log holds only the host's own write, with
    // no gesture.
    EXPECT_EQ (selector.getText(), "Unassigned");
    EXPECT_EQ (selector.getSelectedId(), 1);
    // Pending messages run before the check, so a deferred write back would also show up.
    deliverPendingMessages();
    EXPECT_EQ (processor.getRawParameter ("lfo3target2"), cloud);
    EXPECT_EQ (log.count (ParameterEventLog::Kind::value), 1); // the host's own write only
    EXPECT_EQ (log.count (ParameterEventLog::Kind::begin), 0);
}

TEST_F (RoutesFixture, AmountsReadSignedPercentsAndDoubleClickToOne)
{
    auto& amount = sheet.getAmountSlider (5);
    type (amount, "-50");
    // Typing -50 stores -0.5, since amounts are percents of a −1 to 1 value.
    EXPECT_FLOAT_EQ (processor.getRawParameter ("lfo3amount6"), -0.5f);
    EXPECT_EQ (amount.getTextFromValue (-0.5), "-50%");
    const auto centre = amount.getLocalBounds().getCentre().toFloat().withX (40.0f);
    amount.mouseDoubleClick (mouseEventOn (amount, centre, leftButton, centre));
    EXPECT_FLOAT_EQ (processor.getRawParameter ("lfo3amount6"), 1.0f);

    sheet.getBypassToggle (5).triggerClick();
    deliverPendingMessages();
    EXPECT_EQ (processor.getRawParameter ("lfo3bypass6"), 1.0f);
}

TEST_F (RoutesFixture, TwoSheetsOfOneLfoFollowEachOther)
{
    // A second sheet on the same LFO index is bound to the same parameters, so a change in one
    // sheet shows in the other with no refresh.
    LFORoutes second (processor, 2);
    sheet.getSelector (0).setSelectedId (destinationIndex ("mix") + 1, juce::sendNotificationSync);
    EXPECT_EQ (second.getSelector (0).getSelectedId(), destinationIndex ("mix") + 1);
    sheet.getAmountSlider (0).setValue (-0.25, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ ((float) second.getAmountSlider (0).getValue(), -0.25f);
}
} // namespace lfo_routes_test
