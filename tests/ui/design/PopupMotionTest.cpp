#include "EditorTestSupport.h"
#include "ui/design/KestrimonLook.h"
#include "ui/design/PopupMotion.h"

#include <gtest/gtest.h>

namespace popup_motion_test
{

using namespace kestrimon::test;

// The motion is stepped by hand on a clock the test owns; the popup is a plain child of a window
// on the display (so it is scaled and shaken like a callout in the popover layer).
struct PopupFixture : ::testing::Test
{
    PopupFixture()
    {
        host.addAndMakeVisible (popup);
        popup.setBounds (100, 50, 200, 120);
    }

    std::unique_ptr<design::PopupMotion> open()
    {
        return std::make_unique<design::PopupMotion> (popup, &host, look, [this] { return now; });
    }

    /** Moves the clock to t seconds after opening and steps the motion once. */
    void stepTo (design::PopupMotion& m, double t)
    {
        now = start + t;
        m.tick();
    }

    double start = 1000.0, now = 1000.0;
    KestrimonLook look;
    DesktopHost host { 500, 300 };
    juce::Component popup;
};

struct AlphaCase
{
    double t;
    float alpha, tolerance;
};

class PopupOpening : public PopupFixture, public ::testing::WithParamInterface<AlphaCase> {};

TEST_P (PopupOpening, AlphaAndScaleFollowTheHalfCosine)
{
    const auto c = GetParam();
    auto motion = open();
    stepTo (*motion, c.t);
    EXPECT_NEAR (popup.getAlpha(), c.alpha, c.tolerance);
    // The scale rises from 0.98 to 1 with the same curve, about the popup's centre.
    const auto s = 0.98f + 0.02f * popup.getAlpha();
    EXPECT_NEAR (popup.getTransform().mat00, s, 2e-3f);
    EXPECT_NEAR (popup.getTransform().mat11, s, 2e-3f);
}

INSTANTIATE_TEST_SUITE_P (Times, PopupOpening,
                          ::testing::Values (AlphaCase { 0.0, 0.0f, 1e-6f }, AlphaCase { 0.22, 0.5f, 0.02f }, AlphaCase { 0.44, 1.0f, 1e-6f },
                                             AlphaCase { 2.0, 1.0f, 1e-6f }));

TEST_F (PopupFixture, StepsAtMost144TimesASecondHoweverOftenItIsDriven)
{
    auto motion = open();
    const auto before = motion->getStepCount();
    for (int i = 1; i <= 1000; ++i) // a driver at 1 kHz for one second
        stepTo (*motion, i * 0.001);
    EXPECT_LE (motion->getStepCount() - before, 144);
    EXPECT_GE (motion->getStepCount() - before, 143);
}

TEST_F (PopupFixture, ClosingMidOpenFadesThePictureFromTheAlphaReached)
{
    auto motion = open();
    stepTo (*motion, 0.1);
    const auto reached = popup.getAlpha();
    ASSERT_GT (reached, 0.05f);
    ASSERT_LT (reached, 0.5f);

    popup.setVisible (false); // the dismissal hides the popup: a fresh snapshot, then the surface
    auto* surface = motion->getClosingSurface();
    ASSERT_NE (surface, nullptr);
    EXPECT_EQ (surface->getParentComponent(), &host);
    EXPECT_EQ (surface->getName(), "Closing popover");
    EXPECT_FLOAT_EQ (surface->getAlpha(), reached);

    stepTo (*motion, 0.1 + 0.16);
    EXPECT_NEAR (motion->getClosingSurface()->getAlpha(), 0.5f * reached, 0.02f);
    EXPECT_FALSE (motion->isFinished());
    stepTo (*motion, 0.1 + 0.33);
    EXPECT_EQ (motion->getClosingSurface(), nullptr);
    EXPECT_TRUE (motion->isFinished());
    EXPECT_EQ (host.getNumChildComponents(), 1); // only the popup itself
}

TEST_F (PopupFixture, ShakeSwingsRightFirstStaysBelow12PixelsAndRests)
{
    auto motion = open();
    stepTo (*motion, 0.5);
    popup.getProperties().set (design::PopupMotion::shakeProperty, now * 1000.0);
    float largest = 0.0f;
    for (int i = 1; i <= 60; ++i)
    {
        stepTo (*motion, 0.5 + i / 144.0);
        const auto dx = popup.getTransform().getTranslationX();
        if (i == 1)
        {
            EXPECT_GT (dx, 0.0f);
        }
        largest = juce::jmax (largest, std::abs (dx));
    }
    EXPECT_LT (largest, 12.0f);
    EXPECT_GT (largest, 4.0f);
    stepTo (*motion, 0.5 + 0.4);
    EXPECT_NEAR (popup.getTransform().getTranslationX(), 0.0f, 1e-4f);
}

TEST_F (PopupFixture, TeardownShowsNoPictureAndLeavesThePopupWithoutALook)
{
    look.popupHost = &host;
    look.preparePopupMenuWindow (popup);
    ASSERT_EQ (look.popupMotions.size(), 1u);
    EXPECT_NE (&popup.getLookAndFeel(), &look); // the surface look is installed while the motion lives

    look.tearDownPopupMotions();
    EXPECT_TRUE (look.popupMotions.empty());
    EXPECT_EQ (host.getNumChildComponents(), 1);
    EXPECT_FLOAT_EQ (popup.getAlpha(), 1.0f);
    EXPECT_TRUE (popup.getTransform().isIdentity());
    // No look of its own: it follows the default again.
    EXPECT_EQ (&popup.getLookAndFeel(), &juce::LookAndFeel::getDefaultLookAndFeel());
}

TEST_F (PopupFixture, DeletedPopupClosesWithTheOpeningSnapshotAndFinishedMotionsAreDeleted)
{
    look.popupHost = &host;
    look.animationClock = [this] { return now; };
    auto owned = std::make_unique<juce::Component>();
    host.addAndMakeVisible (*owned);
    owned->setBounds (10, 10, 80, 60);
    look.preparePopupMenuWindow (*owned);
    auto& motion = *look.popupMotions.front();
    EXPECT_TRUE (motion.getSnapshot().isValid()); // taken by the constructor's first step
    stepTo (motion, 0.2);

    owned.reset(); // deleted without being hidden first
    EXPECT_TRUE (motion.isClosing());
    ASSERT_NE (motion.getClosingSurface(), nullptr);
    look.deleteFinishedPopupMotions();
    EXPECT_EQ (look.popupMotions.size(), 1u);

    stepTo (motion, 0.6);
    look.deleteFinishedPopupMotions();
    EXPECT_TRUE (look.popupMotions.empty());
}

TEST_F (PopupFixture, MenuAnchorIsRecordedOnceForTheMenuThatAskedForIt)
{
    juce::Component layer;
    host.addAndMakeVisible (layer);
    layer.setBounds (20, 30, 400, 200);
    look.menuParent = &layer;
    look.captureMenuAnchor = true;

    juce::Component first, second;
    first.setName ("menu");
    second.setName ("menu");
    host.addChildComponent (first);
    host.addChildComponent (second);
    first.setBounds (120, 80, 100, 100);
    second.setBounds (300, 200, 100, 100);

    look.preparePopupMenuWindow (first);
    ASSERT_TRUE (look.menuAnchor.has_value());
    EXPECT_EQ (*look.menuAnchor, juce::Point<int> (120 + 8 - 20, 80 + 8 - 30));
    EXPECT_FALSE (look.captureMenuAnchor);

    look.preparePopupMenuWindow (second);
    EXPECT_EQ (*look.menuAnchor, juce::Point<int> (108, 58));
}

} // namespace popup_motion_test
