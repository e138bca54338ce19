/*
 * Checks DiceButton's die placement and its dimmed drawing when disabled, plus the theme's button
 * text colour.
 */
#include "EditorTestSupport.h"
#include "ui/design/Palette.h"
#include "ui/panels/DiceButtons.h"

#include <gtest/gtest.h>

using namespace kestrimon::test;

TEST (DiceButton, DieIs24In32AndSinksWhilePressed)
{
    const juce::Rectangle<float> button { 0, 0, 32, 32 };
    // The die is 24 px, centred in the button; pressing shrinks it by 1 px on each side.
    EXPECT_EQ (DiceButton::dieBounds (button, 0.0f), (juce::Rectangle<float> { 4, 4, 24, 24 }));
    EXPECT_EQ (DiceButton::dieBounds (button, 1.0f), (juce::Rectangle<float> { 5, 5, 22, 22 }));
    // A larger button still gets a 24 px die.
    EXPECT_EQ (DiceButton::dieBounds ({ 0, 0, 60, 40 }, 0.0f).getWidth(), 24.0f);
    // A smaller button keeps 3 px of margin on each side: 20 - 6 = 14.
    EXPECT_EQ (DiceButton::dieBounds ({ 0, 0, 20, 20 }, 0.0f).getWidth(), 14.0f);
    // A 4 px button while pressed gives width 0, not a negative width.
    EXPECT_EQ (DiceButton::dieBounds ({ 0, 0, 4, 4 }, 1.0f).getWidth(), 0.0f);
}

TEST (DiceButton, DisabledDieIsDrawnAtFortyPercent)
{
    design::ThemeScope light (0);
    // Pip centre against the button's own fill, painted by the real paint routine.
    auto contrast = [] (bool enabled)
    {
        DiceButton dice ("Randomize this impulse");
        dice.setBounds (0, 0, 64, 64); // die of 24 at (20, 20): the centre pip covers (31..33)
        dice.setEnabled (enabled);
        juce::Image image (juce::Image::ARGB, 64, 64, true, juce::SoftwareImageType());
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (1.0f));
            dice.paintEntireComponent (g, false);
        }
        // The centre pip is compared against the plain fill at (8, 32).
        return channelDistance (image.getPixelAt (32, 32), image.getPixelAt (8, 32));
    };
    const auto enabledContrast = contrast (true), disabledContrast = contrast (false);
    EXPECT_GT (enabledContrast, 60);
    // The disabled die keeps about 40% of the enabled contrast.
    EXPECT_NEAR ((double) disabledContrast / enabledContrast, 0.4, 0.08);
}

TEST (DiceButton, FullToggleDrawsInTheInkInBothThemes)
{
    for (int mode : { 0, 1 })
    {
        design::ThemeScope theme (mode);
        // At full toggle, the enabled text is the ink colour itself, and disabled text is the same
        // at 0.4 alpha.
        EXPECT_EQ (design::buttonTextColour (1.0f, true), design::inkColour);
        EXPECT_NEAR (design::buttonTextColour (1.0f, false).getFloatAlpha(), 0.4f, 0.005f);
    }
}
