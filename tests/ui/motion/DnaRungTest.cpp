#include "EditorTestSupport.h"

#include "ui/design/Palette.h"
#include "ui/motion/DnaRung.h"

#include <gtest/gtest.h>

namespace dna_rung_test
{
using namespace kestrimon::test;

struct RungFixture : ::testing::Test
{
    RungFixture()
    {
        rung.setRange (0.0, 1.0);
        rung.setValue (0.5, juce::dontSendNotification);
        rung.knotY = 102;
        rung.setBounds (0, 0, 60, 176);
        host.addAndMakeVisible (rung);
    }

    void press (juce::Point<float> at, juce::ModifierKeys mods = leftButton) { rung.mouseDown (mouseEventOn (rung, at, mods, at)); down = at; }
    void drag (juce::Point<float> to, juce::ModifierKeys mods = leftButton) { rung.mouseDrag (mouseEventOn (rung, to, mods, down, true)); }
    void release (juce::Point<float> at) { rung.mouseUp (mouseEventOn (rung, at, {}, down, true)); }

    DesktopHost host { 200, 200 };
    DnaRung rung;
    juce::Point<float> down;
};

TEST_F (RungFixture, DraggingUpRaisesTheValueOver240Units)
{
    press ({ 30.0f, 100.0f });
    EXPECT_TRUE (rung.dragging);
    drag ({ 30.0f, 76.0f }); // 24 units up: a tenth of the range
    EXPECT_NEAR (rung.getValue(), 0.6, 1e-6);
    EXPECT_NEAR (rung.dragOffset(), 0.1f, 1e-6f);
    release ({ 30.0f, 76.0f });
    EXPECT_FALSE (rung.dragging);
    EXPECT_EQ (rung.dragOffset(), 0.0f); // after the release even though the value changed
    EXPECT_NEAR (rung.getValue(), 0.6, 1e-6);
}

TEST_F (RungFixture, ARightButtonPressAndDragLeavesTheValueAlone)
{
    press ({ 30.0f, 100.0f }, rightButton);
    EXPECT_FALSE (rung.dragging);
    drag ({ 30.0f, 20.0f }, rightButton);
    release ({ 30.0f, 20.0f });
    EXPECT_DOUBLE_EQ (rung.getValue(), 0.5);
}

TEST_F (RungFixture, OnARungWhereStrandOneLiesBelowTheDragIsMirroredFromThePressToTheRelease)
{
    // Strand 1 below strand 0: 10 units up lowers the value as 10 units down does elsewhere.
    rung.strandSpan = 3.5f;
    press ({ 30.0f, 100.0f });
    EXPECT_EQ (rung.dragDirection, -1.0f);
    drag ({ 30.0f, 90.0f });
    const auto mirrored = rung.getValue();
    release ({ 30.0f, 90.0f });

    rung.setValue (0.5, juce::dontSendNotification);
    rung.strandSpan = 0.0f;
    press ({ 30.0f, 100.0f });
    EXPECT_EQ (rung.dragDirection, 1.0f);
    drag ({ 30.0f, 110.0f });
    EXPECT_DOUBLE_EQ (rung.getValue(), mirrored);
    EXPECT_NEAR (mirrored, 0.5 - 10.0 / 240.0, 1e-9);
    release ({ 30.0f, 110.0f });

    // The direction is decided at the press: a span turning positive mid-drag changes nothing.
    rung.setValue (0.5, juce::dontSendNotification);
    rung.strandSpan = -2.0f;
    press ({ 30.0f, 100.0f });
    rung.strandSpan = 4.0f;
    drag ({ 30.0f, 76.0f });
    EXPECT_NEAR (rung.getValue(), 0.6, 1e-6);
    release ({ 30.0f, 76.0f });
}

TEST (DnaRungCaption, DigitCellsAndFontFollowTheCaptionsLength)
{
    // Twelve characters on a rung 60 units wide: cells of 4.33 units, centred, font height 10.
    const auto [cell, left] = DnaRung::digitCells (60.0f, 12);
    EXPECT_NEAR (cell, 52.0f / 12.0f, 1e-5f);
    EXPECT_NEAR (left + 12.0f * cell * 0.5f, 30.0f, 1e-4f);
    EXPECT_EQ (DnaRung::captionFontHeight (12), 10.0f);
    EXPECT_EQ (DnaRung::captionFontHeight (9), 11.0f);
    EXPECT_EQ (DnaRung::digitCells (200.0f, 4).first, 8.0f); // at most 8 units a cell

    // The digit of column u, row r cycles through the sixteen with the scroll step.
    EXPECT_EQ (DnaRung::digitAt (0, 0, 0, 0), 'B'); // (0 + 0 + 0 - 0 - 5) & 15 = 11
    EXPECT_EQ (DnaRung::digitAt (1, 1, 12, 2), "0123456789ABCDEF"[(7 + 5 + 36 - 10 - 5) & 15]);
}

/** Pixels of a rung painted alone on a transparent image whose alpha is above a little. */
int inkIn (DnaRung& rung, juce::Rectangle<int> area)
{
    juce::Image image (juce::Image::ARGB, rung.getWidth(), rung.getHeight(), true);
    {
        juce::Graphics g (image);
        rung.paintEntireComponent (g, false);
    }
    int ink = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ink += image.getPixelAt (x, y).getAlpha() > 8 ? 1 : 0;
    return ink;
}

TEST_F (RungFixture, AnEmptyCaptionDrawsNoDigitsAndTheLightRaisesTheCaption)
{
    const juce::Rectangle<int> band { 0, 142, 60, 17 };
    rung.shortLabel = {};
    EXPECT_EQ (inkIn (rung, band), 0);
    rung.shortLabel = "WASH";
    rung.lightAge = 0.3;
    EXPECT_GT (inkIn (rung, band), 0); // the digits, faint
    const auto dark = inkIn (rung, band);
    rung.lensLight = 1.0f;
    rung.lightPoint = { 30.0f, 150.0f };
    EXPECT_GE (inkIn (rung, band), dark);
    // The value always shows.
    EXPECT_GT (inkIn (rung, { 0, 121, 60, 18 }), 0);
}

TEST_F (RungFixture, FocusFromTheTabKeyShowsTheFocusMarkUntilAPress)
{
    juce::TextButton before ("before");
    before.setWantsKeyboardFocus (true);
    before.setBounds (100, 0, 40, 20);
    host.addAndMakeVisible (before);
    before.setExplicitFocusOrder (1);
    rung.setExplicitFocusOrder (2);
    before.grabKeyboardFocus();
    ASSERT_TRUE (waitUntil ([&] { return before.hasKeyboardFocus (false); }, 20.0));
    before.moveKeyboardFocusToSibling (true);
    ASSERT_TRUE (waitUntil ([&] { return rung.hasKeyboardFocus (false); }, 20.0));
    EXPECT_TRUE (rung.keyboardFocused);

    const juce::Rectangle<int> mark { 21, 161, 18, 2 };
    juce::Image image (juce::Image::ARGB, 60, 176, true);
    {
        juce::Graphics g (image);
        rung.paintEntireComponent (g, false);
    }
    EXPECT_LE (channelDistance (image.getPixelAt (30, 161), design::accentColour), 2);

    press ({ 30.0f, 100.0f });
    EXPECT_FALSE (rung.keyboardFocused);
    release ({ 30.0f, 100.0f });
}
} // namespace dna_rung_test
