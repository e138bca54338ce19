/*
 * Checks the icon-button background's press inset and how LockButton paints when locked and
 * disabled, by rendering into software images.
 */
#include "EditorTestSupport.h"
#include "ui/design/IconButtons.h"
#include "ui/design/Palette.h"

#include <gtest/gtest.h>

using namespace design;
using namespace kestrimon::test;

struct InsetCase
{
    float press;
    bool enabled;
    float inset;
};

class IconBackground : public ::testing::TestWithParam<InsetCase> {};

TEST_P (IconBackground, InsetFollowsThePressOnlyWhenEnabled)
{
    juce::Image image (juce::Image::ARGB, 40, 40, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    const auto inner = paintIconButtonBackground (g, { 0, 0, 32, 32 }, 0.0f, GetParam().press, 0.0f, GetParam().enabled);
    EXPECT_FLOAT_EQ (inner.getX(), GetParam().inset);
    EXPECT_FLOAT_EQ (inner.getWidth(), 32.0f - 2.0f * GetParam().inset);
}

// The cases fit an inset of 0.5 + 0.65 × press when enabled, e.g. 0.5 + 0.65 × 0.5 = 0.825, and a
// fixed 0.5 when disabled whatever the press.
INSTANTIATE_TEST_SUITE_P (Cases, IconBackground,
                          ::testing::Values (InsetCase { 0.0f, true, 0.5f }, InsetCase { 1.0f, true, 1.15f },
                                             InsetCase { 0.5f, true, 0.825f }, InsetCase { 1.0f, false, 0.5f }));

TEST (LockButton, DisabledLockedButtonIsPalerAndItsGlyphFaint)
{
    ThemeScope light (0);
    auto render = [] (bool enabled)
    {
        LockButton lock;
        lock.setBounds (0, 0, 32, 32);
        lock.setToggleState (true, juce::dontSendNotification);
        lock.setEnabled (enabled);
        juce::Image image (juce::Image::ARGB, 32, 32, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        lock.paintEntireComponent (g, false);
        return image;
    };
    const auto on = render (true), off = render (false);
    // Fill at the left edge: the accent when enabled, 35 % of it over the panel when disabled.
    EXPECT_LE (channelDistance (on.getPixelAt (3, 16), accentColour), 1);
    EXPECT_LE (channelDistance (off.getPixelAt (3, 16), panelColour().interpolatedWith (accentColour, 0.35f)), 1);
    // The padlock body (centre − (8, 10) + (0..16, 9..20)) against the fill: 40 % of the contrast.
    const auto bodyContrast = [] (const juce::Image& i) { return channelDistance (i.getPixelAt (12, 23), i.getPixelAt (3, 16)); };
    // The expected ratio scales 0.4 by how much less the ink contrasts with the disabled fill than
    // with the accent, with a tolerance of 0.08.
    EXPECT_NEAR ((double) bodyContrast (off) / bodyContrast (on), 0.4 * channelDistance (inkColour, panelColour().interpolatedWith (accentColour, 0.35f)) / channelDistance (inkColour, accentColour), 0.08);
}
