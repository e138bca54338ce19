#include "EditorTestSupport.h"
#include "GalleryShot.h"
#include "ui/design/Palette.h"

#include <gtest/gtest.h>

using namespace kestrimon::test;

// The whole editor as kestrimon-gallery writes it (its own window and OpenGL context, read back
// from the X server), probed where one flat fill shows.
class EditorGallery : public ::testing::TestWithParam<const char*> {};

TEST_P (EditorGallery, ShowsTheCanvasInThePaletteOfTheTheme)
{
    const juce::String theme = GetParam();
    const auto shot = runGalleryTool ("editor-" + theme + ".png", { "--panel", "editor", "--theme", theme, "--eco", "on", "--frames", "30" });
    ASSERT_TRUE (shot.image.isValid());
    EXPECT_EQ (shot.image.getWidth(), 1260); // the stored width of a fresh processor
    EXPECT_EQ (shot.image.getHeight(), 900);

    const design::ThemeScope scope (theme == "dark" ? 1 : 0);
    const auto& palette = design::currentPalette();
    EXPECT_LE (channelDistance (shot.at ("background"), palette[0]), 2);
    EXPECT_LE (channelDistance (shot.at ("stripPlate"), palette[1]), 2);
    EXPECT_LE (channelDistance (shot.at ("meterTrack"), palette[2]), 2); // silence: no level over the track
}

INSTANTIATE_TEST_SUITE_P (Themes, EditorGallery, ::testing::Values ("light", "dark"));
