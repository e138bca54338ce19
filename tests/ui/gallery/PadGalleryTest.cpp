#include "EditorTestSupport.h"
#include "GalleryShot.h"
#include "ui/design/Palette.h"

#include <gtest/gtest.h>

using namespace kestrimon::test;

// Runs kestrimon-gallery on the vector pad with ECO on (2-D drawing) and off (the glass scene
// on the software renderer, a few frames that may take a while each) and probes its PNG.
namespace
{
GalleryShot runGallery (const juce::String& eco)
{
    return runGalleryTool ("pad-eco-" + eco + ".png", { "--panel", "pad", "--theme", "light", "--eco", eco, "--frames", "8" });
}

int distinctColours (const juce::Image& image)
{
    std::set<juce::uint32> seen;
    for (int y = 0; y < image.getHeight(); y += 4)
        for (int x = 0; x < image.getWidth(); x += 4)
            seen.insert (image.getPixelAt (x, y).getARGB());
    return (int) seen.size();
}
} // namespace

class PadGallery : public ::testing::TestWithParam<const char*> {};

TEST_P (PadGallery, PictureIsNotUniform)
{
    const auto shot = runGallery (GetParam());
    ASSERT_TRUE (shot.image.isValid());
    EXPECT_EQ (shot.image.getWidth(), 884);
    EXPECT_EQ (shot.image.getHeight(), 552);
    EXPECT_GT (distinctColours (shot.image), 20);

    design::ThemeScope light (0);
    // Glass or not, the corner glyphs carry their colours somewhere in the picture.
    int cornerColoured = 0;
    for (int y = 0; y < shot.image.getHeight(); y += 2)
        for (int x = 0; x < shot.image.getWidth(); x += 2)
            if (channelDistance (shot.image.getPixelAt (x, y), design::cornerColours[6]) < 24)
                ++cornerColoured;
    EXPECT_GT (cornerColoured, 5);

    if (juce::String (GetParam()) == "on")
    {
        // The 2-D cube: points along the projected edges differ from the background.
        const auto background = shot.at ("background");
        EXPECT_LE (channelDistance (background, design::currentPalette()[0]), 2);
        int differing = 0, probed = 0;
        for (int edge = 0; edge < 12; ++edge)
            for (int k = 0; k < 3; ++k, ++probed)
                if (channelDistance (shot.at ("edge." + juce::String (edge) + "." + juce::String (k)), background) >= 6)
                    ++differing;
        EXPECT_GE (differing, probed * 3 / 4) << differing << " of " << probed;
    }
}

INSTANTIATE_TEST_SUITE_P (Eco, PadGallery, ::testing::Values ("on", "off"));
