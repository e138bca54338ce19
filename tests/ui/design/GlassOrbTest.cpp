/*
 * Tests the glass orb's geometry helpers, its generated shader source and its two software
 * painters. The radius helpers size the orb from its bounds and a hover amount, and the angle
 * helper maps a 0..1 value onto the indicator sweep. The painted images are probed pixel by pixel
 * for transparency, shading spread, shadow direction and ring brightness.
 */
#include "ui/design/GlassOrb.h"

#include <gtest/gtest.h>
#include <cmath>

TEST (GlassOrb, LiftedOrbGrowsAboutOnePointSixNineTimes)
{
    EXPECT_DOUBLE_EQ (design::orbProjectedRadiusFactor (0.0), 1.0);
    // At full hover the factor equals sqrt(6.96² − 1) / sqrt(4.2² − 1), about 1.69; at zero hover
    // it is exactly 1.
    EXPECT_NEAR (design::orbProjectedRadiusFactor (1.0), std::sqrt (6.96 * 6.96 - 1.0) / std::sqrt (4.2 * 4.2 - 1.0), 1e-12);
    EXPECT_NEAR (design::orbProjectedRadiusFactor (1.0), 1.69, 0.01);
    EXPECT_DOUBLE_EQ (design::orbProjectedRadiusFactor (3.0), design::orbProjectedRadiusFactor (1.0)); // hover clamps
    // Radius min(0.35 w, 0.28 h): 0.35 × 100 against 0.28 × 200.
    EXPECT_FLOAT_EQ (design::orbProjectedRadius ({ 0.0f, 0.0f, 100.0f, 200.0f }, 0.0f), 35.0f);
    // Here 0.28 × 100 = 28 is smaller than 0.35 × 200 = 70, so the height limits the radius.
    EXPECT_FLOAT_EQ (design::orbProjectedRadius ({ 0.0f, 0.0f, 200.0f, 100.0f }, 0.0f), 28.0f);
}

struct AngleCase
{
    double value, degrees;
};

class OrbIndicator : public ::testing::TestWithParam<AngleCase> {};

TEST_P (OrbIndicator, PointsFromDownLeftThroughTheTopToDownRight)
{
    const auto c = GetParam();
    EXPECT_NEAR (design::orbIndicatorAngle (c.value) * 180.0 / juce::MathConstants<double>::pi, c.degrees, 1e-9);
}

// The three values give a 270-degree sweep with its midpoint straight up.
INSTANTIATE_TEST_SUITE_P (Values, OrbIndicator, ::testing::Values (AngleCase { 0.0, -135.0 }, AngleCase { 0.5, 0.0 }, AngleCase { 1.0, 135.0 }));

TEST (GlassOrb, ShaderSourceCarriesTheConstantsWithNineDecimals)
{
    const auto source = design::makeOrbShaderSource();
    // Every ORB_ token must have been replaced by its numeric literal, written with nine decimals.
    EXPECT_FALSE (source.contains ("ORB_"));
    for (const auto* literal : { "-2.356194490", "4.712388980", "8.000000000", "1.040000000", "2.760000000", "-1.200000000", "-0.350000000" })
        EXPECT_TRUE (source.contains (literal)) << literal;
    for (const auto* uniform : { "orbField", "orbScale", "orbValue", "orbHover", "orbSurface", "orbLayer", "orbCompact" })
        EXPECT_TRUE (source.contains (juce::String ("uniform ") + (juce::String (uniform) == "orbField" ? "vec4 " : juce::String (uniform) == "orbSurface" ? "vec3 " : "float ") + uniform)) << uniform;
    EXPECT_TRUE (source.contains ("glassStudioRoom"));
}

TEST (GlassOrb, SoftwareGlassIsTransparentOutsideTheDiscAndShadedInside)
{
    juce::Image image (juce::Image::ARGB, 120, 120, true);
    {
        juce::Graphics g (image);
        design::paintGlassOrb (g, { 0.0f, 0.0f, 120.0f, 120.0f }, 0.7f, 0.0f, false);
    }
    const auto r = design::orbProjectedRadius ({ 0.0f, 0.0f, 120.0f, 120.0f }, 0.0f);
    // For a 120 × 120 box the radius is min(42, 33.6) = 33.6, so the pixel at (96, 60), 3 past the
    // rim, must be clear, and the sampled square below spans 37..83 on each axis.
    EXPECT_EQ (image.getPixelAt (60 + (int) r + 3, 60).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 0);
    juce::Colour lo = image.getPixelAt (60, 60), hi = lo;
    for (int y = 60 - (int) (0.7f * r); y <= 60 + (int) (0.7f * r); y += 3)
        for (int x = 60 - (int) (0.7f * r); x <= 60 + (int) (0.7f * r); x += 3)
        {
            const auto c = image.getPixelAt (x, y);
            EXPECT_EQ (c.getAlpha(), 255);
            if (c.getBrightness() < lo.getBrightness()) lo = c;
            if (c.getBrightness() > hi.getBrightness()) hi = c;
        }
    EXPECT_GT (hi.getBrightness() - lo.getBrightness(), 0.15f);
}

TEST (GlassOrb, SoftwareFloorThrowsAShadowBelowRightAndLightNearTheMarker)
{
    juce::Image image (juce::Image::ARGB, 200, 200, true);
    {
        juce::Graphics g (image);
        design::paintOrbFloorLight (g, { 50.0f, 50.0f, 100.0f, 100.0f }, 1.0f, 0.0f);
    }
    // The shadow's centre lies below right of the orb's centre; the ring is brightest along the
    // marker (down-right at value 1).
    EXPECT_GT (image.getPixelAt (103, 104).getAlpha(), image.getPixelAt (97, 90).getAlpha());
    // At value 1 and zero hover the radius is min(35, 28) = 28, and the ring's radius is 28 × 1.08
    // = 30.24. Its centre sits 2.8 pixels from the orb's centre along the 135° direction, at about
    // (102, 102), so ringAt(135) probes down-right and ringAt(-45) probes up-left.
    const auto r = 28.0f * 1.08f;
    const auto ringAt = [&] (float degrees)
    {
        const auto a = juce::degreesToRadians (degrees);
        return image.getPixelAt ((int) std::lround (100.0f + 0.1f * 28.0f * std::sin (juce::degreesToRadians (135.0f)) + r * std::sin (a)),
                                 (int) std::lround (100.0f - 0.1f * 28.0f * std::cos (juce::degreesToRadians (135.0f)) - r * std::cos (a)));
    };
    EXPECT_GT (ringAt (135.0f).getGreen(), ringAt (-45.0f).getGreen());
}
