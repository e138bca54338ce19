/*
 * Tests the per-component interaction state: how getInteractionData seeds it, how regionMotion
 * keys sub-regions by id, and how InteractionListener::flash marks a pressed component, its
 * ancestors and matching regions. It also checks how updateInteractionMotion eases hover, press
 * and toggle over the component tree each frame. Data exists only where it has been requested, so
 * the fixture asks for it on the host, card and button before any walk.
 */
#include "EditorTestSupport.h"
#include "ui/design/InteractionMotion.h"

#include <gtest/gtest.h>
#include <cmath>

namespace interaction_motion_test
{

using namespace design;
using namespace kestrimon::test;

constexpr float frame = 1.0f / 144.0f;

struct MotionFixture : ::testing::Test
{
    MotionFixture()
    {
        host.addAndMakeVisible (card);
        card.setBounds (10, 10, 200, 100);
        card.addAndMakeVisible (button);
        button.setBounds (20, 20, 40, 30);
        getInteractionData (host);
        getInteractionData (card);
        getInteractionData (button);
    }

    DesktopHost host;
    juce::Component card;
    juce::TextButton button { "Go" };
    InteractionListener listener { host };
};

TEST_F (MotionFixture, DataStartsWithTheButtonsToggleAndNewRegionsShowTheirToggleAtOnce)
{
    juce::ToggleButton on;
    on.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (getInteractionData (on).toggle, 1.0f);
    EXPECT_EQ (getInteractionData (button).toggle, 0.0f);

    EXPECT_EQ (regionMotion (card, 7, { 0, 0, 10, 10 }, true).toggle, 1.0f);
    EXPECT_EQ (regionMotion (card, 8, { 0, 0, 10, 10 }, false).toggle, 0.0f);
    // Region 7 already exists, so its toggle stays and only its bounds are replaced.
    EXPECT_EQ (regionMotion (card, 7, { 5, 5, 10, 10 }, false).toggle, 1.0f); // keeps easing from there
    EXPECT_EQ (getInteractionData (card).regions.at (7).bounds, (juce::Rectangle<float> { 5, 5, 10, 10 }));
}

TEST_F (MotionFixture, ProgrammaticToggleReachesExactlyOneAfterAboutHalfASecond)
{
    button.setToggleState (true, juce::dontSendNotification);
    int steps = 0;
    while (getInteractionData (button).toggle < 1.0f && steps < 1000)
    {
        updateInteractionMotion (host, frame, 0.0);
        ++steps;
    }
    EXPECT_EQ (getInteractionData (button).toggle, 1.0f);
    // This fits easing at a 0.075 s time constant until the value is within a thousandth of the
    // target: 0.075 × ln 1000 ≈ 0.518 s, about 75 frames.
    EXPECT_NEAR (steps * frame, 0.075 * std::log (1000.0), frame); // 0.52 s
}

TEST_F (MotionFixture, LeftPressFlashesTheComponentItsAncestorsAndRegionsUnderThePoint)
{
    regionMotion (card, 1, { 20, 20, 40, 30 }, false); // under the button
    regionMotion (card, 2, { 100, 0, 50, 50 }, false); // elsewhere
    const auto now = 50.0;
    listener.flash (mouseEventOn (button, { 5, 5 }, leftButton, { 5, 5 }), now);

    // The flash holds each pressed flag until 75 ms after the given time.
    EXPECT_DOUBLE_EQ (getInteractionData (button).pressedUntil, now + 0.075);
    EXPECT_DOUBLE_EQ (getInteractionData (card).pressedUntil, now + 0.075);
    EXPECT_DOUBLE_EQ (getInteractionData (host).pressedUntil, now + 0.075);
    EXPECT_DOUBLE_EQ (getInteractionData (card).regions.at (1).pressedUntil, now + 0.075);
    EXPECT_EQ (getInteractionData (card).regions.at (2).pressedUntil, 0.0);

    // Released at once, the press still rises for 75 ms and then falls.
    updateInteractionMotion (host, frame, now + 0.01);
    const auto rising = getInteractionData (button).press;
    // Inside the hold the press rises with a 25 ms time constant; once the time passes now + 0.075
    // it decays with a 95 ms one.
    EXPECT_NEAR (rising, 1.0f - std::exp (-frame / 0.025f), 1e-6f);
    EXPECT_GT (getInteractionData (card).regions.at (1).press, 0.0f);
    updateInteractionMotion (host, frame, now + 0.08);
    EXPECT_NEAR (getInteractionData (button).press, rising * std::exp (-frame / 0.095f), 1e-6f);
}

TEST_F (MotionFixture, RightPressMakesNoFlash)
{
    listener.flash (mouseEventOn (button, { 5, 5 }, rightButton, { 5, 5 }), 50.0);
    EXPECT_EQ (getInteractionData (button).pressedUntil, 0.0);
    EXPECT_EQ (getInteractionData (host).pressedUntil, 0.0);
}

TEST_F (MotionFixture, DisabledComponentFallsWithTheFallingConstantsButKeepsItsToggle)
{
    auto& data = getInteractionData (button);
    data.hover = 1.0f;
    data.press = 1.0f;
    button.setToggleState (true, juce::dontSendNotification);
    // Disabling the card disables the button through it. Hover then falls with a 105 ms time
    // constant and press with a 95 ms one, while the toggle still rises toward its state with a 75
    // ms one.
    card.setEnabled (false); // disabled through its parent

    updateInteractionMotion (host, frame, 0.0);
    EXPECT_NEAR (data.hover, std::exp (-frame / 0.105f), 1e-6f);
    EXPECT_NEAR (data.press, std::exp (-frame / 0.095f), 1e-6f);
    EXPECT_NEAR (data.toggle, 1.0f - std::exp (-frame / 0.075f), 1e-6f);
}

TEST_F (MotionFixture, TheWalkNeverCreatesData)
{
    juce::Component bare;
    card.addAndMakeVisible (bare);
    updateInteractionMotion (host, frame, 0.0);
    // No data was ever requested for bare, so after a walk it must still have none.
    EXPECT_EQ (findInteractionData (bare), nullptr);
}

} // namespace interaction_motion_test
