#include "EditorTestSupport.h"
#include "GalleryShot.h"
#include "support/StrandPixels.h"

#include <gtest/gtest.h>

namespace evolve_gallery_test
{
using namespace kestrimon::test;

// The whole editor on its Evolve page as kestrimon-gallery writes it (its own window and OpenGL
// context, read back from the X server), in both themes with ECO on (the strand in 2-D) and off
// (the field shader and the focus lens on the software renderer).
GalleryShot evolvePage (const juce::String& theme, const juce::String& eco)
{
    return runGalleryTool ("evolve-" + theme + "-eco-" + eco + ".png",
                           { "--panel", "evolve", "--theme", theme, "--eco", eco, "--frames", "12" });
}

class EvolveGallery : public ::testing::TestWithParam<const char*> {};

TEST_P (EvolveGallery, TheStrandIsDrawnByTheShadersAndDifferentlyIn2D)
{
    const juce::String theme = GetParam();
    const auto shaders = evolvePage (theme, "off");
    const auto flat = evolvePage (theme, "on");
    ASSERT_TRUE (shaders.image.isValid());
    ASSERT_TRUE (flat.image.isValid());
    ASSERT_EQ (shaders.image.getBounds(), flat.image.getBounds());

    const auto band = strandBand (shaders.image);
    EXPECT_GT (distinctColours (shaders.image, band), 200) << "the field shader's strand is one flat colour";
    EXPECT_GT (distinctColours (flat.image, band), 40);

    const auto [differing, total] = strandPixelsDiffering (shaders.image, flat.image);
    EXPECT_GT (differing, total / 20) << "the ECO picture is the shader picture";
}

INSTANTIATE_TEST_SUITE_P (Themes, EvolveGallery, ::testing::Values ("light", "dark"));
} // namespace evolve_gallery_test
