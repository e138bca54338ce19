#include "EditorTestSupport.h"
#include "GalleryShot.h"
#include "ui/design/Palette.h"

#include <gtest/gtest.h>

using namespace kestrimon::test;

// Runs kestrimon-gallery on corner cards A and E, with a real WAV file loaded into E, in both
// themes and probes its PNG: each glyph in its corner's colour (A's is the accent) and E's
// waveform box showing the loaded impulse's peak bars.
class CardGallery : public ::testing::TestWithParam<const char*> {};

TEST_P (CardGallery, GlyphsCarryTheirCornerColoursAndTheLoadedImpulseShows)
{
    const juce::String theme (GetParam());
    const auto shot = runGalleryTool ("card-" + theme + ".png", { "--panel", "card", "--theme", theme, "--eco", "on", "--frames", "4" });
    ASSERT_TRUE (shot.image.isValid());
    EXPECT_EQ (shot.image.getWidth(), 476);
    EXPECT_EQ (shot.image.getHeight(), 186);

    EXPECT_LE (channelDistance (shot.at ("A.glyph"), design::accentColour), 8);
    EXPECT_LE (channelDistance (shot.at ("E.glyph"), design::cornerColours[4]), 8);

    // Peak bars in E's colour (one column in three) fill much of the box's left half, where the
    // impulse is loud.
    const auto origin = shot.points["E.wave"], size = shot.points["E.waveSize"];
    ASSERT_TRUE (origin.isArray() && size.isArray());
    int barPixels = 0, probed = 0;
    for (int y = (int) origin[1]; y < (int) origin[1] + (int) size[1]; ++y)
        for (int x = (int) origin[0]; x < (int) origin[0] + (int) size[0] / 2; ++x, ++probed)
            if (channelDistance (shot.image.getPixelAt (x, y), design::cornerColours[4]) < 40)
                ++barPixels;
    EXPECT_GT (barPixels, probed / 20) << barPixels << " of " << probed;
}

INSTANTIATE_TEST_SUITE_P (Themes, CardGallery, ::testing::Values ("light", "dark"));
