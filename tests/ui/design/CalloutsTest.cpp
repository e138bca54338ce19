/*
 * Tests callout placement and the callout box's modal behaviour. A parameter table drives
 * placeCallout with fixed geometry against an 800 × 600 layer. A fixture shows an OwnedCallout
 * inside a layer of a desktop-hosted window, next to a card, an indicator and a resize corner, and
 * checks which components get events while the box is modal, how exempt-area clicks and Escape
 * dismiss it, and that finishing ends modality. A final case checks that launchCallout hands the
 * work to a CalloutOwner.
 */
#include "EditorTestSupport.h"
#include "ui/design/Callouts.h"
#include "ui/design/KestrimonLook.h"

#include <gtest/gtest.h>

namespace callouts_test
{

using namespace kestrimon::test;
using design::CalloutPlacement;

// One placement case: framework is the box as the framework would lay it out, and only its size
// must survive placement; area is the target rectangle; anchor is an optional point; expected is
// the top-left after placement.
struct PlacementCase
{
    const char* name;
    CalloutPlacement placement;
    juce::Rectangle<int> framework, area;
    std::optional<juce::Point<int>> anchor;
    juce::Point<int> expected; // the box's top-left
};

// Every table case places into this 800 × 600 layer.
const juce::Rectangle<int> layer { 0, 0, 800, 600 };

class CalloutPlacementTable : public ::testing::TestWithParam<PlacementCase> {};

TEST_P (CalloutPlacementTable, PlacesTheBox)
{
    const auto c = GetParam();
    const auto placed = design::placeCallout (c.placement, c.framework, layer, c.area, c.anchor);
    EXPECT_EQ (placed.getPosition(), c.expected);
    EXPECT_EQ (placed.getWidth(), c.framework.getWidth());
    EXPECT_EQ (placed.getHeight(), c.framework.getHeight());
}

// The anchored cases keep the box between −24 and (layer − size + 24) on each axis. For example, a
// 300 × 200 box anchored at (790, 590) clamps to 800 − 300 + 24 = 524 and 600 − 200 + 24 = 424.
// When the box is larger than the layer, or the anchor is off the top-left, the −24 bound wins.
// Centred ignores the framework's position: (800 − 300) / 2 = 250 and (600 − 200) / 2 = 200. The
// pointing cases shift the framework 20 px toward the area on the side where it lies, and leave it
// in place when it overlaps.
INSTANTIATE_TEST_SUITE_P (
    Placements, CalloutPlacementTable,
    ::testing::Values (
        // The visible surface (32 px inside the box) starts at the anchor.
        PlacementCase { "AnchoredAtPoint", CalloutPlacement::anchored, { 0, 0, 300, 200 }, { 50, 60, 100, 20 }, juce::Point<int> (100, 100), { 68, 68 } },
        PlacementCase { "AnchoredBelowArea", CalloutPlacement::anchored, { 0, 0, 300, 200 }, { 50, 60, 100, 20 }, std::nullopt, { 26, 56 } },
        PlacementCase { "AnchoredKeptInside", CalloutPlacement::anchored, { 0, 0, 300, 200 }, { 0, 0, 10, 10 }, juce::Point<int> (790, 590), { 524, 424 } },
        PlacementCase { "AnchoredOversize", CalloutPlacement::anchored, { 0, 0, 1000, 800 }, { 0, 0, 10, 10 }, juce::Point<int> (400, 300), { -24, -24 } },
        PlacementCase { "AnchoredNeverAboveTopLeft", CalloutPlacement::anchored, { 0, 0, 300, 200 }, { 0, 0, 10, 10 }, juce::Point<int> (-50, -50), { -24, -24 } },
        PlacementCase { "Centred", CalloutPlacement::centred, { 13, 17, 300, 200 }, { 0, 0, 10, 10 }, std::nullopt, { 250, 200 } },
        PlacementCase { "PointingBelowMovesUp", CalloutPlacement::pointing, { 100, 200, 300, 200 }, { 100, 100, 50, 50 }, std::nullopt, { 100, 180 } },
        PlacementCase { "PointingAboveMovesDown", CalloutPlacement::pointing, { 100, 0, 300, 100 }, { 100, 100, 50, 50 }, std::nullopt, { 100, 20 } },
        PlacementCase { "PointingLeftMovesRight", CalloutPlacement::pointing, { 0, 80, 100, 100 }, { 100, 100, 50, 50 }, std::nullopt, { 20, 80 } },
        PlacementCase { "PointingRightMovesLeft", CalloutPlacement::pointing, { 150, 80, 100, 100 }, { 100, 100, 50, 50 }, std::nullopt, { 130, 80 } },
        PlacementCase { "PointingOverlapStays", CalloutPlacement::pointing, { 120, 120, 100, 100 }, { 100, 100, 50, 50 }, std::nullopt, { 120, 120 } }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

// Sets up a host window holding the layer, a card, an indicator with a child dot, and the host's
// resize corner, then opens a pointing callout over (300, 300, 40, 20) in the layer.
struct CalloutFixture : ::testing::Test
{
    CalloutFixture()
    {
        host.addAndMakeVisible (layer);
        host.addAndMakeVisible (card);
        host.addAndMakeVisible (indicator);
        host.addAndMakeVisible (corner);
        layer.setBounds (0, 0, 800, 600);
        card.setBounds (20, 400, 300, 150);
        indicator.setBounds (700, 20, 60, 30);
        indicator.addAndMakeVisible (indicatorDot);
        corner.setBounds (780, 580, 20, 20);
        auto content = std::make_unique<juce::Component>();
        content->setSize (200, 100);
        callout = std::make_unique<design::OwnedCallout> (std::move (content), juce::Rectangle<int> (300, 300, 40, 20), &layer, &look,
                                                          CalloutPlacement::pointing, std::nullopt);
        // The creation time is recorded so that waitPastOpeningGrace can measure the framework's
        // click grace period from here.
        created = juce::Time::getCurrentTime();
    }

    /** The framework's box ignores dismissing clicks in its first 200 ms (touch screens). */
    void waitPastOpeningGrace()
    {
        // A 250 ms wait, which clears the 200 ms grace with margin. Clicks sent earlier would be
        // ignored and make the dismissal tests fail.
        while (juce::Time::getCurrentTime() - created < juce::RelativeTime::milliseconds (250))
            juce::Thread::sleep (5);
    }

    /** Delivers messages until the callout's modal state has ended (hang guard only). */
    bool finishes()
    {
        // At most 2000 rounds with a 2 ms sleep each: a guard of several seconds against a modal
        // loop that never ends.
        for (int i = 0; i < 2000 && ! callout->isFinished(); ++i)
        {
            deliverPendingMessages();
            if (! callout->isFinished())
                juce::Thread::sleep (2);
        }
        return callout->isFinished();
    }

    juce::Point<float> screenPointOf (juce::Component& c, juce::Point<float> local) { return c.localPointToGlobal (local); }

    KestrimonLook look;
    DesktopHost host { 800, 600 };
    juce::Component layer, card, indicator, indicatorDot;
    // A corner that resizes the host with no constrainer; the passthrough test expects it to get
    // events while the box is modal.
    juce::ResizableCornerComponent corner { &host, nullptr };
    std::unique_ptr<design::OwnedCallout> callout;
    juce::Time created;
};

TEST_F (CalloutFixture, LivesInTheLayerAsAModalBoxWithArrowlessBorder)
{
    auto& box = callout->getBox();
    EXPECT_EQ (box.getParentComponent(), &layer);
    EXPECT_TRUE (box.isVisible());
    EXPECT_TRUE (box.isCurrentlyModal (false));
    // The look's border size for the box, which the test pins at 36.
    EXPECT_EQ (look.getCallOutBoxBorderSize (box), 36);
    EXPECT_TRUE (layer.getLocalBounds().contains (box.getBounds()));
}

TEST_F (CalloutFixture, PassthroughAndResizeCornerReceiveEventsWhileModal)
{
    auto& box = callout->getBox();
    // Before a passthrough is set, a null target and the indicator's child are refused. After it
    // is set, the indicator and its descendants are let through.
    EXPECT_FALSE (box.canModalEventBeSentToComponent (nullptr));
    EXPECT_FALSE (box.canModalEventBeSentToComponent (&indicatorDot));
    box.passthroughComponent = &indicator;
    EXPECT_TRUE (box.canModalEventBeSentToComponent (&indicator));
    EXPECT_TRUE (box.canModalEventBeSentToComponent (&indicatorDot));
    // The resize corner gets events too, while the card, which is neither passthrough nor corner,
    // does not.
    EXPECT_TRUE (box.canModalEventBeSentToComponent (&corner));
    EXPECT_FALSE (box.canModalEventBeSentToComponent (&card));
}

TEST_F (CalloutFixture, ClickInTheExemptAreaKeepsItOpenAndAClickOutsideDismisses)
{
    auto& box = callout->getBox();
    box.exemptComponent = &card;
    // In the card's coordinates the strip spans x 12 to 196 and y 47 to 111.
    box.exemptArea = { 12.0f, 47.0f, 300.0f - 116.0f, 64.0f }; // a corner card's waveform strip
    waitPastOpeningGrace();

    // (50, 60) lies inside the strip, so a left press keeps the callout open.
    box.handleInputAttempt (leftButton, screenPointOf (card, { 50.0f, 60.0f }));
    EXPECT_FALSE (box.isDismissRequested());
    // Without any button modifier the attempt is ignored, even outside the strip.
    box.handleInputAttempt ({}, screenPointOf (card, { 5.0f, 5.0f })); // no button: nothing
    EXPECT_FALSE (box.isDismissRequested());
    // The right edge of the area is outside it (half-open), and a right press dismisses like a left one.
    box.handleInputAttempt (rightButton, screenPointOf (card, { 50.0f, 60.0f }));
    EXPECT_TRUE (box.isDismissRequested());
    // Dismissal is asynchronous: messages must be delivered before the modal state ends.
    EXPECT_TRUE (finishes());
}

TEST_F (CalloutFixture, LeftClickJustOutsideTheExemptAreaDismisses)
{
    auto& box = callout->getBox();
    box.exemptComponent = &card;
    box.exemptArea = { 12.0f, 47.0f, 184.0f, 64.0f };
    waitPastOpeningGrace();
    // 12 + 184 = 196, so this press sits exactly on the strip's right edge.
    box.handleInputAttempt (leftButton, screenPointOf (card, { 196.0f, 60.0f }));
    EXPECT_TRUE (box.isDismissRequested());
    EXPECT_TRUE (finishes());
}

TEST_F (CalloutFixture, EscapeDismisses)
{
    // Escape reports itself as handled. Unlike the clicks, it is sent without waiting out the
    // opening grace.
    EXPECT_TRUE (callout->getBox().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_TRUE (finishes());
    EXPECT_FALSE (callout->getBox().isCurrentlyModal (false));
}

TEST (LaunchCallout, GoesThroughTheOwnerWhenTheComponentIsOne)
{
    // Records what launchCallout passed on, and builds the callout inside itself as the layer.
    struct Owner : juce::Component, design::CalloutOwner
    {
        juce::CallOutBox& showCallout (std::unique_ptr<juce::Component> content, juce::Rectangle<int> area, juce::Component* from,
                                       juce::LookAndFeel* look, CalloutPlacement placement) override
        {
            lastArea = area;
            lastFrom = from;
            lastPlacement = placement;
            owned = std::make_unique<design::OwnedCallout> (std::move (content), area, this, look, placement, std::nullopt);
            return owned->getBox();
        }
        juce::Rectangle<int> lastArea;
        juce::Component* lastFrom = nullptr;
        CalloutPlacement lastPlacement = CalloutPlacement::pointing;
        std::unique_ptr<design::OwnedCallout> owned;
    };

    KestrimonLook look;
    DesktopHost host { 600, 400 };
    Owner owner;
    host.addAndMakeVisible (owner);
    owner.setBounds (host.getLocalBounds());
    auto content = std::make_unique<juce::Component>();
    content->setSize (100, 60);
    // The component passed is a CalloutOwner, so launchCallout must call the owner's showCallout
    // with the same area, component and placement.
    auto& box = design::launchCallout (std::move (content), { 10, 20, 30, 40 }, &owner, &look, CalloutPlacement::centred);
    EXPECT_EQ (&box, &owner.owned->getBox());
    EXPECT_EQ (owner.lastArea, juce::Rectangle<int> (10, 20, 30, 40));
    EXPECT_EQ (owner.lastFrom, &owner);
    EXPECT_EQ (owner.lastPlacement, CalloutPlacement::centred);
    // A centred placement puts the box's centre at the owner's centre.
    EXPECT_EQ (box.getBounds().getCentre(), owner.getLocalBounds().getCentre());
}

} // namespace callouts_test
