#include "EditorTestSupport.h"
#include "GalleryShot.h"
#include "ui/design/Palette.h"
#include "ui/motion/ModulationOverlay.h"

#include <gtest/gtest.h>

namespace modulation_gallery_test
{

using namespace kestrimon::test;

// Runs kestrimon-gallery on the modulation panels (an LFO card with a custom curve, the Dry/Wet
// orb routed from LFOs 1 and 3 under the overlay, the sequence grid) through OpenGL, in both
// themes and with ECO on (2-D orbs) and off (shader orbs), and probes the picture.
struct ModulationGalleryCase
{
    const char* theme;
    const char* eco;
};

class ModulationGallery : public ::testing::TestWithParam<ModulationGalleryCase> {};

TEST_P (ModulationGallery, MarksCurveAndCellsShowInTheirColours)
{
    const auto& c = GetParam();
    const auto shot = runGalleryTool (juce::String ("modulation-") + c.theme + "-eco-" + c.eco + ".png",
                                      { "--panel", "modulation", "--theme", c.theme, "--eco", c.eco, "--frames", "4" });
    ASSERT_TRUE (shot.image.isValid());
    EXPECT_EQ (shot.image.getWidth(), 900);
    EXPECT_EQ (shot.image.getHeight(), 420);

    EXPECT_LE (channelDistance (shot.at ("knob.ringTop"), ModulationOverlay::mixedColour (0b0101)), 30);
    EXPECT_LE (channelDistance (shot.at ("lfo.curve"), design::lfoColours[0]), 40);
    EXPECT_LE (channelDistance (shot.at ("grid.bar6"), design::accentColour), 30);
    EXPECT_GT (channelDistance (shot.at ("grid.bar5"), design::accentColour), 60);
    const auto panel = (juce::String (c.theme) == "dark" ? design::darkPalette() : design::lightPalette())[1];
    EXPECT_GT (channelDistance (shot.at ("grid.playing"), panel), channelDistance (shot.at ("grid.idle"), panel) + 20);
}

INSTANTIATE_TEST_SUITE_P (Themes, ModulationGallery,
                          ::testing::Values (ModulationGalleryCase { "light", "on" }, ModulationGalleryCase { "dark", "on" },
                                             ModulationGalleryCase { "light", "off" }),
                          [] (const auto& caseInfo) { return std::string (caseInfo.param.theme) + "Eco" + caseInfo.param.eco; });
} // namespace modulation_gallery_test
