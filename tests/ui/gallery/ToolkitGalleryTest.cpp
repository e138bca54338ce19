#include "EditorTestSupport.h"
#include "GalleryShot.h"
#include "ui/design/Palette.h"
#include "ui/shell/InterfaceSettings.h"

#include <gtest/gtest.h>

namespace toolkit_gallery_test
{

using namespace kestrimon::test;

// Runs kestrimon-gallery on the toolkit panel in each theme and probes its PNG at the panel's
// named points: exact colours where a flat fill is, and orderings (paler, closer) where
// antialiasing and the rasteriser decide the last few levels. No golden images.
namespace
{
GalleryShot runGallery (const juce::String& theme)
{
    return runGalleryTool ("toolkit-" + theme + ".png", { "--panel", "toolkit", "--theme", theme, "--eco", "on", "--frames", "40" });
}
} // namespace

class ToolkitGallery : public ::testing::TestWithParam<const char*> {};

TEST_P (ToolkitGallery, ProbesMatchThePaletteOfTheTheme)
{
    const juce::String theme = GetParam();
    const auto shot = runGallery (theme);
    ASSERT_TRUE (shot.image.isValid());
    EXPECT_EQ (shot.image.getWidth(), 720);
    EXPECT_EQ (shot.image.getHeight(), 400);

    design::ThemeScope scope (theme == "dark" ? 1 : 0);
    const auto& palette = design::currentPalette();
    EXPECT_LE (channelDistance (shot.at ("background"), palette[0]), 2);

    // A glyph's centre has its corner colour; F is a ring whose hole shows the background.
    const char* glyphs[] { "glyph.A", "glyph.B", "glyph.C", "glyph.D", "glyph.E", "glyph.F", "glyph.G", "glyph.H" };
    for (size_t k = 0; k < 8; ++k)
        EXPECT_LE (channelDistance (shot.at (glyphs[k]), design::cornerColours[k]), 2) << glyphs[k];
    EXPECT_LE (channelDistance (shot.at ("glyph.F.hole"), palette[0]), 2);

    // Fills of the lock buttons: open = panel, locked = accent, locked but disabled = 35 % accent.
    EXPECT_LE (channelDistance (shot.at ("lockOpen.fill"), design::controlFillColour (0, 0, 0, true)), 2);
    EXPECT_LE (channelDistance (shot.at ("lockLocked.fill"), design::accentColour), 2);
    EXPECT_LE (channelDistance (shot.at ("lockDisabled.fill"), design::controlFillColour (0, 0, 1, false)), 2);
    EXPECT_GT (channelDistance (shot.at ("lockDisabled.fill"), design::accentColour),
               channelDistance (shot.at ("lockDisabled.fill"), palette[1])); // paler: nearer the panel than the accent

    // A disabled die's pip stands out less from its fill than an enabled one's.
    const auto pipContrast = channelDistance (shot.at ("dice.pip"), shot.at ("dice.fill"));
    const auto disabledPipContrast = channelDistance (shot.at ("diceDisabled.pip"), shot.at ("diceDisabled.fill"));
    EXPECT_GT (pipContrast, 40);
    EXPECT_LT (disabledPipContrast, pipContrast * 0.6);
}

INSTANTIATE_TEST_SUITE_P (Themes, ToolkitGallery, ::testing::Values ("light", "dark"));

} // namespace toolkit_gallery_test
