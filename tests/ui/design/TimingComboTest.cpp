/*
 * Tests TimingCombo bound to the "division" and "divisionfeel" parameters: its item list, its
 * following host changes without writing back, and its picker writing both parameters as two
 * separate gestures. They also check which entry makeWetOffsetSyncMenu ticks. ParameterLog records
 * each gesture edge and value change as a string in arrival order, so the tests compare exact
 * event sequences.
 */
#include "EditorTestSupport.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/TimingCombo.h"

#include <gtest/gtest.h>

namespace timing_combo_test
{

using namespace kestrimon::test;

/** Gestures and values of one parameter, in order. */
struct ParameterLog : juce::AudioProcessorParameter::Listener
{
    // The logged number is the parameter's index, so events from the two parameters can be told
    // apart.
    void parameterValueChanged (int index, float) override { events.add ("value " + juce::String (index)); }
    void parameterGestureChanged (int index, bool starting) override
    {
        events.add ((starting ? "begin " : "end ") + juce::String (index));
    }
    juce::StringArray events;
};

struct ComboFixture : ::testing::Test
{
    // Runs after both members are built, so the combo binds to the processor's parameter state.
    ComboFixture() { combo.setup (processor.getParameterState(), "division", "divisionfeel"); }
    KestrimonProcessor processor { false };
    TimingCombo combo;
};

TEST_F (ComboFixture, ListsTwentyFourLengthsUnderThreeFeels)
{
    // Item IDs run feel × 8 + division + 1. So ID 11 is feel 1 ("D") with division 2 ("1/4"), and
    // the default ID 5 is division 4 ("1 bar") with feel 0.
    EXPECT_EQ (combo.getNumItems(), 24);
    EXPECT_EQ (combo.getItemText (combo.indexOfItemId (1)), "1/16");
    EXPECT_EQ (combo.getItemText (combo.indexOfItemId (11)), "1/4 D");
    EXPECT_EQ (combo.getItemText (combo.indexOfItemId (24)), "8 bars T");
    EXPECT_EQ (combo.getSelectedId(), 5); // the defaults: 1 bar, straight
}

TEST_F (ComboFixture, FollowsTheHostWithoutWritingBack)
{
    ParameterLog log;
    auto* divisionParameter = processor.getParameterState().getParameter ("division");
    auto* feelParameter = processor.getParameterState().getParameter ("divisionfeel");
    divisionParameter->addListener (&log);
    feelParameter->addListener (&log);

    // Division 2 with feel 1 must show "1/4 D". The log then holds exactly the two host value
    // changes, with no gesture or echoed write from the combo.
    setPlain (processor, "division", 2.0f);
    setPlain (processor, "divisionfeel", 1.0f);
    deliverPendingMessages();
    EXPECT_EQ (combo.getText(), "1/4 D");
    EXPECT_EQ (log.events.size(), 2); // the two host changes, nothing sent back
    divisionParameter->removeListener (&log);
    feelParameter->removeListener (&log);
}

TEST_F (ComboFixture, PickerSetsDivisionThenFeelAsTwoGestures)
{
    DesktopHost host (500, 400);
    host.addAndMakeVisible (combo);
    combo.setBounds (10, 10, 150, 30);

    ParameterLog log;
    auto* divisionParameter = processor.getParameterState().getParameter ("division");
    auto* feelParameter = processor.getParameterState().getParameter ("divisionfeel");
    divisionParameter->addListener (&log);
    feelParameter->addListener (&log);

    // The picker is not there until the pending messages are delivered.
    combo.showPopup();
    deliverPendingMessages();
    auto* picker = dynamic_cast<TimingCombo::Picker*> (combo.getPicker());
    ASSERT_NE (picker, nullptr);
    // A second request while the picker is open reuses it.
    combo.showPopup(); // still showing: no second picker
    EXPECT_EQ (combo.getPicker(), picker);
    EXPECT_EQ (picker->getButton (21).getButtonText(), "2 bars T");

    // Button index is feel × 8 + division, so button 21 is feel 2 with division 5, shown as "2
    // bars T".
    picker->getButton (21).triggerClick(); // feel 2, division 5
    deliverPendingMessages();
    EXPECT_EQ (processor.getRawParameter ("division"), 5.0f);
    EXPECT_EQ (processor.getRawParameter ("divisionfeel"), 2.0f);
    const auto d = juce::String (divisionParameter->getParameterIndex()), f = juce::String (feelParameter->getParameterIndex());
    // Each parameter gets its own complete begin/value/end, and division's comes before feel's.
    const auto expected = "begin " + d + ",value " + d + ",end " + d + ",begin " + f + ",value " + f + ",end " + f;
    EXPECT_EQ (log.events.joinIntoString (","), expected);

    // Clicking an entry also closes the picker, so the combo's pointer goes back to null.
    ASSERT_TRUE (waitUntil ([&] { return combo.getPicker() == nullptr; })); // dismissed with its callout
    divisionParameter->removeListener (&log);
    feelParameter->removeListener (&log);
}

struct WetOffsetMenuCase
{
    float sync, division;
    int ticked;
};

class WetOffsetMenu : public ::testing::TestWithParam<WetOffsetMenuCase> {};

TEST_P (WetOffsetMenu, TicksOnlyTheCurrentTiming)
{
    // Cases from the table: sync 0 ticks only "Free" (ID 1), division 2 with sync ticks ID 12, and
    // 7.9 ticks ID 17.
    const auto menu = makeWetOffsetSyncMenu (GetParam().sync, GetParam().division);
    std::vector<int> ticked;
    juce::StringArray names;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        // Entries with ID 0 are left out of the name list.
        if (item.itemID != 0)
            names.add (item.text);
        if (item.isTicked)
            ticked.push_back (item.itemID);
    }
    EXPECT_EQ (ticked, std::vector<int> { GetParam().ticked });
    EXPECT_EQ (names.joinIntoString (","), "Free / 0-5000 ms,1/64,1/32,1/16,1/8,1/4,1/2,1 bar,2 bars");
}

INSTANTIATE_TEST_SUITE_P (States, WetOffsetMenu,
                          ::testing::Values (WetOffsetMenuCase { 1.0f, 2.0f, 12 }, WetOffsetMenuCase { 0.0f, 2.0f, 1 },
                                             WetOffsetMenuCase { 1.0f, 7.9f, 17 }));

} // namespace timing_combo_test
