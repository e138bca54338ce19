#include "EditorTestSupport.h"
#include "GalleryShot.h"

#include <gtest/gtest.h>
#include <set>

namespace evolve_gallery_test
{
using namespace kestrimon::test;

// The whole editor on its Evolve page as kestrimon-gallery writes it (its own window and OpenGL
// context, read back from the X server), in both themes with ECO on (the strand in 2-D) and off
// (the field shader and the focus lens on the software renderer).
namespace
{
GalleryShot evolvePage (const juce::String& theme, const juce::String& eco)
{
    return runGalleryTool ("evolve-" + theme + "-eco-" + eco + ".png",
                           { "--panel", "evolve", "--theme", theme, "--eco", eco, "--frames", "12" });
}

/** The strand's band on the canvas: the freeze panel's strand rectangle with room for its swell. */
juce::Rectangle<int> strandBand (const juce::Image& image)
{
    const auto scale = (float) image.getWidth() / 1400.0f;
    return (juce::Rectangle<float> (284.0f, 470.0f, 832.0f, 120.0f) * scale).toNearestInt();
}

int distinctColours (const juce::Image& image, juce::Rectangle<int> area)
{
    std::set<juce::uint32> seen;
    for (int y = area.getY(); y < area.getBottom(); y += 2)
        for (int x = area.getX(); x < area.getRight(); x += 2)
            seen.insert (image.getPixelAt (x, y).getARGB());
    return (int) seen.size();
}

class EvolveGallery : public ::testing::TestWithParam<const char*> {};
} // namespace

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

    int differing = 0, total = 0;
    for (int y = band.getY(); y < band.getBottom(); ++y)
        for (int x = band.getX(); x < band.getRight(); ++x, ++total)
            differing += channelDistance (shaders.image.getPixelAt (x, y), flat.image.getPixelAt (x, y)) > 24 ? 1 : 0;
    EXPECT_GT (differing, total / 20) << "the ECO picture is the shader picture";
}

INSTANTIATE_TEST_SUITE_P (Themes, EvolveGallery, ::testing::Values ("light", "dark"));
} // namespace evolve_gallery_test
