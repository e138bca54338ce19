#include "EditorTestSupport.h"
#include "ui/design/Palette.h"

#include <gtest/gtest.h>

using namespace kestrimon::test;

// Runs kestrimon-gallery on the popups and orbs panels with ECO off and on and probes the
// pictures: a frosted callout against the flat panel colour, and orbs that are shaded, not flat.
namespace
{
struct Shot
{
    juce::Image image;
    juce::var points;

    juce::Point<int> point (const juce::String& name) const
    {
        const auto p = points[juce::Identifier (name)];
        if (! p.isArray())
            throw std::runtime_error ("no probe point " + name.toStdString());
        return { (int) p[0], (int) p[1] };
    }
    juce::Colour at (const juce::String& name) const { return image.getPixelAt (point (name).x, point (name).y); }

    /** Largest brightness spread over a grid inside radius × 0.7 around a point. */
    float spread (const juce::String& name) const
    {
        const auto c = point (name);
        const auto r = (int) (0.7f * (float) point (name + ".radius").x);
        float lo = 1.0f, hi = 0.0f;
        for (int y = -r; y <= r; y += 2)
            for (int x = -r; x <= r; x += 2)
            {
                const auto b = image.getPixelAt (c.x + x, c.y + y).getBrightness();
                lo = juce::jmin (lo, b);
                hi = juce::jmax (hi, b);
            }
        return hi - lo;
    }
};

Shot runGallery (const juce::String& panel, const juce::String& theme, const juce::String& eco, int frames)
{
    const auto png = juce::File (KESTRIMON_GALLERY_OUTPUT_DIR).getChildFile (panel + "-" + theme + "-eco-" + eco + ".png");
    png.deleteFile();
    juce::ChildProcess gallery;
    const juce::StringArray args { KESTRIMON_GALLERY_TOOL, "--panel", panel, "--theme", theme, "--eco", eco,
                                   "--frames", juce::String (frames), "--png", png.getFullPathName() };
    if (! gallery.start (args))
        throw std::runtime_error ("kestrimon-gallery did not start");
    const auto output = gallery.readAllProcessOutput();
    if (gallery.getExitCode() != 0)
        throw std::runtime_error ("kestrimon-gallery failed: " + output.toStdString());
    return { juce::ImageFileFormat::loadFrom (png), juce::JSON::parse (png.withFileExtension (".points.json")) };
}

/** Largest relative channel difference, 0..1. */
float relativeDistance (juce::Colour a, juce::Colour b) { return (float) channelDistance (a, b) / 255.0f; }
} // namespace

struct PopupShotCase
{
    const char* theme;
    const char* eco;
};

class PopupsGallery : public ::testing::TestWithParam<PopupShotCase> {};

TEST_P (PopupsGallery, CalloutIsFrostedGlassOnlyWithTheBackdrop)
{
    const auto c = GetParam();
    const bool eco = juce::String (c.eco) == "on";
    // Enough frames for the 0.44 s opening at either pace (60 or 144 steps per second).
    const auto shot = runGallery ("popups", c.theme, c.eco, eco ? 60 : 120);
    ASSERT_TRUE (shot.image.isValid());
    design::ThemeScope scope (juce::String (c.theme) == "dark" ? 1 : 0);
    const auto flat = design::panelColour();
    const auto surface = shot.at ("callout.surface");
    if (eco)
        EXPECT_LE (relativeDistance (surface, flat), 0.04f) << surface.toDisplayString (false);
    else
        EXPECT_GT (relativeDistance (surface, flat), 0.04f) << surface.toDisplayString (false);
    // The scene around the callout is untouched.
    EXPECT_LE (channelDistance (shot.at ("scene.stripe"), design::cornerColours[2]), 2);
}

INSTANTIATE_TEST_SUITE_P (Modes, PopupsGallery,
                          ::testing::Values (PopupShotCase { "dark", "off" }, PopupShotCase { "dark", "on" }, PopupShotCase { "light", "off" },
                                             PopupShotCase { "light", "on" }),
                          [] (const auto& caseInfo) { return std::string (caseInfo.param.theme) + "Eco" + caseInfo.param.eco; });

TEST (OrbsGallery, ShaderAndSoftwareOrbsAreShadedAndDiffer)
{
    const auto shader = runGallery ("orbs", "dark", "off", 20);
    const auto software = runGallery ("orbs", "dark", "on", 20);
    ASSERT_TRUE (shader.image.isValid());
    ASSERT_TRUE (software.image.isValid());
    for (const auto* orb : { "orb0", "orb1", "orb2", "orb3" })
    {
        EXPECT_GT (shader.spread (orb), 0.1f) << orb;
        EXPECT_GT (software.spread (orb), 0.1f) << orb;
    }
    // In ECO the slider's orb is the 2-D painter, the same as the one painted directly beside it;
    // with the shader the two differ.
    auto centreDistance = [] (const Shot& s) { return channelDistance (s.at ("orb3"), s.at ("soft")); };
    EXPECT_LE (centreDistance (software), 2);
    EXPECT_GT (centreDistance (shader), 8);
}
