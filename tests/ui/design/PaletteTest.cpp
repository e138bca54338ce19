/*
 * Tests the palette: the fixed colour tables, how the active theme is chosen per thread, and the
 * fill, outline and text colours derived for controls. A thread follows the global darkModeSetting
 * while getThreadThemeMode is -1. A ThemeScope forces a mode for its lifetime, on its own thread
 * only, and the thread is back to -1 once its scopes close.
 */
#include "EditorTestSupport.h"
#include "ui/design/Palette.h"

#include <gtest/gtest.h>
#include <thread>

using namespace design;

namespace
{
// Expected ARGB words for the eight light, eight dark and eight corner colours, compared entry by
// entry below.
const juce::uint32 light[8] { 0xFFB9B5AA, 0xFFC5C2BA, 0xFFA6A297, 0xFF30352B, 0xFF585C4D, 0xFF8D8673, 0xFF746B56, 0xFFE9E1CE };
const juce::uint32 dark[8] { 0xFF302D35, 0xFF3E3A44, 0xFF625C68, 0xFFDDD9DF, 0xFFABA5AF, 0xFF89828E, 0xFFAAA2B1, 0xFF66616B };
const juce::uint32 corners[8] { 0xFFCAF100, 0xFF3333FF, 0xFF3AC255, 0xFF009BFF, 0xFF6929FF, 0xFFFF962D, 0xFFFF5B68, 0xFF00C9AC };
} // namespace

TEST (Palette, TablesHoldTheirValues)
{
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ (lightPalette()[i].getARGB(), light[i]) << i;
        EXPECT_EQ (darkPalette()[i].getARGB(), dark[i]) << i;
        EXPECT_EQ (cornerColours[i].getARGB(), corners[i]) << i;
    }
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (lfoColours[i], cornerColours[i + 1]);
    EXPECT_EQ (accentColour.getARGB(), 0xFFCAF100u);
    EXPECT_EQ (inkColour.getARGB(), 0xFF30352Bu);
    EXPECT_EQ (lightPalette()[3], inkColour);
    EXPECT_EQ (cornerColours[0], accentColour);
}

TEST (Palette, ThreadFollowsSettingUntilAScopeForcesATheme)
{
    ASSERT_EQ (getThreadThemeMode(), -1);
    ASSERT_FALSE (darkModeSetting()); // no "darkMode" in the test's settings file
    EXPECT_EQ (textColour(), lightPalette()[3]);
    {
        ThemeScope forced (1);
        EXPECT_TRUE (isDarkTheme());
        EXPECT_EQ (textColour(), darkPalette()[3]);
        {
            ThemeScope other (2); // any non-negative mode but 1 is light
            EXPECT_EQ (textColour(), lightPalette()[3]);
        }
        darkModeSetting() = true;
        EXPECT_EQ (&currentPalette(), &darkPalette());
        darkModeSetting() = false;
        EXPECT_EQ (&currentPalette(), &darkPalette()); // forcing scope ignores the setting
    }
    EXPECT_EQ (getThreadThemeMode(), -1);
    darkModeSetting() = true;
    EXPECT_EQ (&currentPalette(), &darkPalette()); // following thread changes at once
    darkModeSetting() = false;
    EXPECT_EQ (&currentPalette(), &lightPalette());
}

TEST (Palette, TwoThreadsPaintInDifferentThemesAtOnce)
{
    std::atomic<int> inScope { 0 };
    juce::Colour painted[2];

    auto painter = [&] (int mode, juce::Colour& out)
    {
        ThemeScope scope (mode);
        ++inScope;
        // The shared counter makes both threads hold their scopes at the same time: 2 means both
        // have opened, and 4 means both have painted.
        while (inScope.load() < 2) // both scopes open before either paints
            std::this_thread::yield();
        juce::Image image (juce::Image::RGB, 8, 8, true, juce::SoftwareImageType());
        {
            juce::Graphics g (image);
            g.fillAll (backgroundColour());
            g.setColour (textColour());
            g.fillRect (0, 0, 4, 8);
        }
        // (1, 1) lies in the rectangle filled with the text colour, so it shows the thread's
        // palette entry 3.
        out = image.getPixelAt (1, 1);
        ++inScope;
        while (inScope.load() < 4) // neither scope closes before both painted
            std::this_thread::yield();
    };

    std::thread darkThread (painter, 1, std::ref (painted[0]));
    std::thread lightThread (painter, 0, std::ref (painted[1]));
    darkThread.join();
    lightThread.join();

    EXPECT_EQ (painted[0].getARGB(), darkPalette()[3].getARGB());
    EXPECT_EQ (painted[1].getARGB(), lightPalette()[3].getARGB());
    EXPECT_EQ (getThreadThemeMode(), -1);
}

TEST (Palette, DisabledFillMixesOnlyAThirdOfTheToggleAndIgnoresHoverAndPress)
{
    ThemeScope light (0);
    const auto& p = currentPalette();
    const auto expected = p[1].interpolatedWith (accentColour, 0.35f);
    // With the third argument at 1 and the control disabled, the result is palette entry 1 mixed
    // with 35 % of the accent whatever the first two arguments are; enabled, it is the accent
    // itself.
    EXPECT_EQ (controlFillColour (0.0f, 0.0f, 1.0f, false), expected);
    EXPECT_EQ (controlFillColour (1.0f, 1.0f, 1.0f, false), expected);
    EXPECT_EQ (controlFillColour (0.0f, 0.0f, 1.0f, true), accentColour);
    // Enabled with only the first argument set, the result is entry 0; with only the second set,
    // it is entry 1 moved 8 % toward entry 3.
    EXPECT_EQ (controlFillColour (1.0f, 0.0f, 0.0f, true), p[0]);
    EXPECT_EQ (controlFillColour (0.0f, 1.0f, 0.0f, true), p[1].interpolatedWith (p[3], 0.08f));
}

TEST (Palette, OutlineAndButtonTextFadeWhenDisabled)
{
    ThemeScope dark (1);
    const auto& p = currentPalette();
    EXPECT_EQ (controlOutlineColour (1.0f, true), p[2].interpolatedWith (p[4], 0.35f));
    // Disabled outlines drop the blend toward entry 4 and take entry 2 at 45 % alpha.
    EXPECT_EQ (controlOutlineColour (1.0f, false), p[2].withMultipliedAlpha (0.45f));
    EXPECT_EQ (buttonTextColour (0.0f, true), p[3]);
    // Disabled button text comes out at about 40 % alpha.
    EXPECT_NEAR (buttonTextColour (0.0f, false).getFloatAlpha(), 0.4f, 0.005f);
    EXPECT_EQ (buttonTextColour (1.0f, true), inkColour); // the ink whatever the theme
}
