/*
 * Tests that an LFOCard places its children by the LFOCard::layoutFor table, binds them to one
 * LFO's parameters and processor state, and updates views that depend on state only when refresh()
 * is called. The fixture shows the card for LFO index 1 at 430 × 260. Each test writes values
 * through setPlain or processor calls, refreshes the card where needed and reads the widgets back.
 * One plain test instead puts the card in a window that owns callouts, to check which sheet the
 * routes button opens and where.
 */
#include "EditorTestSupport.h"
#include "motion/ParameterEventLog.h"

#include "core/KestrimonProcessor.h"
#include "ui/design/Callouts.h"
#include "ui/design/KestrimonLook.h"
#include "ui/motion/LFOCard.h"
#include "ui/motion/LFORoutes.h"

#include <gtest/gtest.h>

namespace lfo_card_test
{

using namespace kestrimon::test;

// Members are built in declaration order, so the processor and look exist before the card binds to
// them, and the card exists before it is shown.
struct LfoCardFixture : ::testing::Test
{
    KestrimonProcessor processor { false };
    KestrimonLook look;
    DesktopHost host { 900, 600 };
    LFOCard card { processor, 1 }; // LFO 2
    ShownWithLook shown { host, card, look, juce::Rectangle<int> (0, 0, 430, 260) };
};

/** Counts the processor's notices to the host that state other than parameters changed. */
struct HostNotices : juce::AudioProcessorListener
{
    // An instance registers on construction and unregisters in its destructor, so it counts only
    // the notices sent while it lives.
    explicit HostNotices (KestrimonProcessor& p) : processor (p) { audioProcessor().addListener (this); }
    ~HostNotices() override { audioProcessor().removeListener (this); }
    juce::AudioProcessor& audioProcessor() { return processor; } // the builder thread has listeners too
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++parameterChanges; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Only notices flagged nonParameterStateChanged are counted here, while parameter edits go
        // to the other counter, so the snap test can tell the two apart.
        if (details.nonParameterStateChanged)
            ++nonParameterChanges;
    }
    KestrimonProcessor& processor;
    int nonParameterChanges = 0, parameterChanges = 0;
};

TEST_F (LfoCardFixture, ChildrenFollowTheLayoutTable)
{
    // 430 minus 14 on each side leaves 402, the wave editor's width. Taking away an 8 gap leaves
    // 394, split into two columns of 197, so the right column starts at 14 + 197 + 8 = 219.
    const auto l = LFOCard::layoutFor (430, 260); // w2 = 197
    EXPECT_EQ (l.hostSync, juce::Rectangle<int> (304, 8, 114, 32));
    EXPECT_EQ (l.snap, juce::Rectangle<int> (216, 8, 80, 32));
    EXPECT_EQ (l.waveEditor, juce::Rectangle<int> (14, 48, 402, 68));
    EXPECT_EQ (l.shapeBox, juce::Rectangle<int> (14, 138, 197, 32));
    EXPECT_EQ (l.rateSlider, juce::Rectangle<int> (219, 138, 197, 32));
    EXPECT_EQ (l.divisionCombo, l.rateSlider);
    EXPECT_EQ (l.routeSelector, juce::Rectangle<int> (14, 210, 121, 32));
    EXPECT_EQ (l.routesButton, juce::Rectangle<int> (143, 210, 68, 32));
    EXPECT_EQ (l.depthSlider, juce::Rectangle<int> (219, 210, 197, 32));
    EXPECT_EQ (l.shapeCaption, juce::Rectangle<int> (14, 118, 197, 18));
    EXPECT_EQ (l.amountCaption, juce::Rectangle<int> (219, 190, 197, 18));
    EXPECT_EQ (LFOCard::layoutFor (430, 200).waveEditor.getHeight(), 60); // never below 60

    // The live children must sit exactly where the table puts them for the card's own size.
    EXPECT_EQ (card.getHostSyncToggle().getBounds(), l.hostSync);
    EXPECT_EQ (card.getSnapToggle().getBounds(), l.snap);
    EXPECT_EQ (card.getWaveEditor().getBounds(), l.waveEditor);
    EXPECT_EQ (card.getShapeBox().getBounds(), l.shapeBox);
    EXPECT_EQ (card.getRateSlider().getBounds(), l.rateSlider);
    EXPECT_EQ (card.getDivisionCombo().getBounds(), l.divisionCombo);
    EXPECT_EQ (card.getRouteSelector().getBounds(), l.routeSelector);
    EXPECT_EQ (card.getRoutesButton().getBounds(), l.routesButton);
    EXPECT_EQ (card.getDepthSlider().getBounds(), l.depthSlider);
    // Index 1 gives the prefix lfo2, while dragDescription keeps the zero-based index.
    EXPECT_EQ (card.getPrefix(), "lfo2");
    EXPECT_EQ (LFOCard::dragDescription (1), "kestrimon-lfo:1");
}

TEST_F (LfoCardFixture, HostSyncSwapsRateAndDivisionFromTheNextFrame)
{
    EXPECT_TRUE (card.getRateSlider().isVisible());
    EXPECT_FALSE (card.getDivisionCombo().isVisible());
    setPlain (processor, "lfo2sync", 1.0f);
    // The toggle follows the write at once, but rate and division swap visibility only on the next
    // refresh.
    EXPECT_TRUE (card.getHostSyncToggle().getToggleState()); // the attachment follows at once
    card.refresh();
    EXPECT_FALSE (card.getRateSlider().isVisible());
    EXPECT_TRUE (card.getDivisionCombo().isVisible());
    setPlain (processor, "lfo2sync", 0.0f);
    card.refresh();
    EXPECT_TRUE (card.getRateSlider().isVisible());
    EXPECT_FALSE (card.getDivisionCombo().isVisible());
}

TEST_F (LfoCardFixture, TheRoutesButtonCountsRoutesWithADestination)
{
    EXPECT_EQ (card.getRoutesButton().getButtonText(), "0 / 8");
    processor.addLfoRoute (1, "mix");
    processor.addLfoRoute (1, "decay");
    processor.addLfoRoute (1, "x");
    card.refresh();
    EXPECT_EQ (card.getRoutesButton().getButtonText(), "3 / 8");
    // Three routes were added; clearing route 2's target drops the count to 2, and route 5's
    // amount adds nothing.
    setPlain (processor, "lfo2target2", 0.0f); // "None" is no route
    setPlain (processor, "lfo2amount5", -0.4f);  // an amount alone is none either
    card.refresh();
    EXPECT_EQ (card.getRoutesButton().getButtonText(), "2 / 8");
}

TEST_F (LfoCardFixture, DoubleClicksReturnRateToAQuarterHertzAndDepthToHalf)
{
    auto& rate = card.getRateSlider();
    auto& depth = card.getDepthSlider();
    setPlain (processor, "lfo2rate", 7.0f);
    setPlain (processor, "lfo2depth", 0.9f);
    // The log covers only these two parameters, and valuesInsideGestures checks that each reset
    // write falls between a gesture begin and end.
    ParameterEventLog log (processor, { "lfo2rate", "lfo2depth" });
    for (auto* s : { &rate, &depth })
    {
        const auto centre = s->getLocalBounds().getCentre().toFloat().withY (8.0f);
        s->mouseDoubleClick (mouseEventOn (*s, centre, leftButton, centre));
    }
    EXPECT_NEAR (processor.getRawParameter ("lfo2rate"), 0.25f, 1.0e-3f);
    EXPECT_NEAR (processor.getRawParameter ("lfo2depth"), 0.5f, 1.0e-6f);
    EXPECT_TRUE (log.valuesInsideGestures());
    // Text conversion is checked both ways: depth is shown as a percent of a 0 to 1 value, so a
    // bare "75" parses as 0.75, and the rate's Hz suffix is accepted on input.
    EXPECT_EQ (rate.getTextFromValue (0.25), "0.25 Hz");
    EXPECT_EQ (depth.getTextFromValue (0.5), "50 %");
    EXPECT_NEAR (depth.getValueFromText ("75"), 0.75, 1.0e-9);
    EXPECT_NEAR (rate.getValueFromText ("3.5 Hz"), 3.5, 1.0e-9);
}

TEST_F (LfoCardFixture, SnapMirrorsTheProcessorAndMarksTheProjectWithoutAParameter)
{
    HostNotices notices (processor);
    EXPECT_FALSE (card.getWaveEditor().snapEnabled);
    card.getSnapToggle().triggerClick();
    // The click's effects are read only after the pending messages are delivered.
    deliverPendingMessages();
    EXPECT_TRUE (processor.isLfoSnapOn (1));
    EXPECT_FALSE (processor.isLfoSnapOn (0));
    EXPECT_TRUE (card.getWaveEditor().snapEnabled);
    // Snap lives in processor state, not in a parameter, so one click gives one non-parameter
    // notice and no parameter change.
    EXPECT_EQ (notices.nonParameterChanges, 1);
    EXPECT_EQ (notices.parameterChanges, 0);

    // The host (a state load, another view) changes it: the next frame follows.
    processor.setLfoSnap (1, false);
    // At refresh, both the toggle and the wave editor's snapEnabled take the processor's value.
    card.refresh();
    EXPECT_FALSE (card.getSnapToggle().getToggleState());
    EXPECT_FALSE (card.getWaveEditor().snapEnabled);
}

TEST (LfoCardRoutes, TheRoutesButtonShowsTheEightRouteSheetOfItsLfoPointingAtTheCard)
{
    // The window the card lives in owns its callouts, as the editor does.
    struct OwnerWindow : DesktopHost, design::CalloutOwner
    {
        OwnerWindow() : DesktopHost (900, 600) {}
        juce::CallOutBox& showCallout (std::unique_ptr<juce::Component> content, juce::Rectangle<int> area, juce::Component* from,
                                       juce::LookAndFeel* l, design::CalloutPlacement placement) override
        {
            // Each call records its arguments and moves the content into an OwnedCallout kept in
            // callouts, so the returned box and its sheet outlive the call.
            shown.push_back ({ area, from, l, placement });
            callouts.push_back (std::make_unique<design::OwnedCallout> (std::move (content), area, this, l, placement, std::nullopt));
            return callouts.back()->getBox();
        }
        struct Shown
        {
            juce::Rectangle<int> area;
            juce::Component* from;
            juce::LookAndFeel* look;
            design::CalloutPlacement placement;
        };
        std::vector<Shown> shown;
        std::vector<std::unique_ptr<design::OwnedCallout>> callouts;
    };

    KestrimonProcessor processor { false };
    KestrimonLook look;
    OwnerWindow window;
    LFOCard card { processor, 3 };
    card.setLookAndFeel (&look);
    window.addAndMakeVisible (card);
    // The card sits inside the window, so the callout area can be checked in the window's
    // coordinates.
    card.setBounds (454, 274, 430, 260);

    card.getRoutesButton().triggerClick();
    deliverPendingMessages();
    ASSERT_EQ (window.shown.size(), 1u);
    // The owner gets the card's bounds in the window as the area and the window itself as the from
    // component.
    EXPECT_EQ (window.shown[0].area, juce::Rectangle<int> (454, 274, 430, 260));
    EXPECT_EQ (window.shown[0].from, &window);
    EXPECT_EQ (window.shown[0].look, &look);
    EXPECT_EQ (window.shown[0].placement, design::CalloutPlacement::pointing);
    auto* sheet = dynamic_cast<LFORoutes*> (&window.callouts[0]->getContent());
    ASSERT_NE (sheet, nullptr);
    EXPECT_EQ (sheet->getLfoIndex(), 3);
    EXPECT_EQ (sheet->getWidth(), 568);
    EXPECT_EQ (sheet->getHeight(), 374);
    // The callouts are destroyed before the card's look is cleared.
    window.callouts.clear();
    card.setLookAndFeel (nullptr);
}

TEST_F (LfoCardFixture, TheShapeBoxAndRouteSelectorAreBound)
{
    card.getShapeBox().setSelectedId (3, juce::sendNotificationSync);
    // Item id 3 stores raw 2, so shape ids are the raw value plus one.
    EXPECT_EQ (processor.getRawParameter ("lfo2shape"), 2.0f);
    setPlain (processor, "lfo2shape", 4.0f);
    // A host write of 4 selects Custom with no refresh.
    EXPECT_EQ (card.getShapeBox().getText(), "Custom");

    processor.addLfoRoute (1, "mix");
    // Adding a route shows at once in the selector, using the destination parameter's name cut to
    // 40 characters.
    EXPECT_EQ (card.getRouteSelector().getText(), processor.getParameterState().getParameter ("mix")->getName (40));
}
} // namespace lfo_card_test
