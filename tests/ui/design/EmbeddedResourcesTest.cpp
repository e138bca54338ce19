/*
 * Checks that the design typefaces and the logo load from resource data linked into the test. The
 * display and text faces must be distinct, non-null Inter faces whose outlines produce a glyph
 * path. The embedded SVG must parse into a drawable with non-empty bounds.
 */
#include "KestrimonResources.h"
#include "ui/design/DesignFonts.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

TEST (EmbeddedResources, BothFacesComeFromTheModuleNotTheSystem)
{
    const auto display = design::getTypeface (true), text = design::getTypeface (false);
    ASSERT_NE (display, nullptr);
    ASSERT_NE (text, nullptr);
    EXPECT_NE (display.get(), text.get());
    EXPECT_EQ (design::getTypeface (true).get(), display.get()); // made once per process
    EXPECT_TRUE (display->getName().startsWith ("Inter")) << display->getName();
    EXPECT_TRUE (text->getName().startsWith ("Inter")) << text->getName();

    juce::GlyphArrangement letters;
    // Lays out a single K at baseline 20 in the 20-point text font; an empty path here would mean
    // the face gave no usable outlines.
    letters.addLineOfText (design::getFont (20.0f, false), "K", 0.0f, 20.0f);
    juce::Path glyph;
    letters.getGlyph (0).createPath (glyph);
    EXPECT_FALSE (glyph.isEmpty()); // the CFF outlines load
    EXPECT_FLOAT_EQ (design::getFont (13.0f, false).getHeight(), 13.0f);
    EXPECT_GT (design::getFont (24.0f, true).getStringWidthFloat ("kestrimon"), design::getFont (12.0f, true).getStringWidthFloat ("kestrimon"));
}

TEST (EmbeddedResources, LogoIsAnSvgDrawable)
{
    auto logo = juce::Drawable::createFromImageData (KestrimonResources::KestrimonLogo_svg, (size_t) KestrimonResources::KestrimonLogo_svgSize);
    ASSERT_NE (logo, nullptr);
    EXPECT_FALSE (logo->getDrawableBounds().isEmpty());
}
