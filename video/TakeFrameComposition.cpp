/*
 * Composes each take frame: a background fill, then the prebuilt brand paths, the captured picture
 * clipped to its band, the title line, the "by" and logo line, and the accent bar, all placed by a
 * TakeFrameGeometry chosen from the frame's shape. forFrame picks one of four fixed position sets;
 * renderTakeFrame gets it through forSettings and hands it to the drawing helpers. TakeBrandPaths
 * turns text and the logo into paths once, so drawing a frame only fills paths. Every colour is
 * looked up inside a ThemeScope, so the take's dark or light palette applies whatever the calling
 * thread's theme.
 */
#include "video/TakeFrameComposition.h"

#include "ui/design/BrandLogo.h"
#include "ui/design/DesignFonts.h"
#include "ui/design/Palette.h"

namespace kestrimon
{
// The tall-portrait test must come before the plain portrait one. For example, 1080 × 1920 takes
// the first row, with its band running from 410 to 1490. 1080 × 1350 takes the second row, equal
// sides take the third, and anything wider than tall takes the landscape row. Values follow the
// field order: width, height, wordmarkWidth, wordmarkTop, accentTop, bandTop, bandHeight,
// titleCentreY, logoCentreY.
TakeFrameGeometry TakeFrameGeometry::forFrame (int w, int h) noexcept
{
    if (h > w && h > 1500)
        return { w, h, 590, 245, 375, 410, 1080, 1542.5f, 1670.0f };
    if (h > w)
        return { w, h, 590, 120, 250, 265, 840, 1157.5f, 1250.0f };
    if (h == w)
        return { w, h, 590, 75, 205, 205, 700, 947.5f, 1030.0f };
    return { w, h, 460, 70, 200, 185, 760, 962.5f, 1025.0f };
}

namespace
{
// Lays the text on baseline 0 at x 0 and merges the glyph outlines into one path. Callers place it
// from the path's own bounds, so this origin never shows.
juce::Path textPath (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    juce::Path path;
    glyphs.createPath (path);
    return path;
}

void drawTitleLine (juce::Graphics& g, const VideoTakeSettings& settings, const TakeFrameGeometry& geometry)
{
    const auto title = settings.title.trim();
    const auto subtitle = settings.subtitle.trim();

    juce::GlyphArrangement line;
    if (title.isNotEmpty())
        line.addLineOfText (design::getFont (32.0f, true), title, 0.0f, 0.0f);
    if (subtitle.isNotEmpty())
    {
        // The subtitle starts 12 px right of the title's bounding box. With no title it starts at
        // 0 and has no "/ " prefix.
        const float x = line.getNumGlyphs() > 0 ? line.getBoundingBox (0, -1, true).getRight() + 12.0f : 0.0f;
        line.addLineOfText (design::getFont (30.0f, false), title.isNotEmpty() ? "/ " + subtitle : subtitle, x, 0.0f);
    }
    if (line.getNumGlyphs() == 0)
        return;

    // Centred as a whole; a line too long for the frame shrinks to leave 100 px each side.
    const auto bounds = line.getBoundingBox (0, -1, true);
    // Example with width 1080: a 1200 px line gets scale 880 / 1200 ≈ 0.73, while a 500 px line
    // keeps scale 1. The jmax keeps a zero-width box from dividing by zero.
    const float scale = juce::jmin ((float) (geometry.width - 200) / juce::jmax (bounds.getWidth(), 1.0f), 1.0f);
    // Moves the line's centre to the origin before scaling, so shrinking keeps it centred; the
    // centre then lands at mid-width and titleCentreY.
    const auto placement = juce::AffineTransform::translation (-bounds.getCentreX(), -bounds.getCentreY())
                               .scaled (scale)
                               .translated ((float) geometry.width * 0.5f, geometry.titleCentreY);
    g.setColour (design::textColour());
    line.draw (g, placement);
}

void drawCapture (juce::Graphics& g, const VideoTakeSettings& settings, const TakeFrameGeometry& geometry,
                  const juce::Image& capture, TakeCursor cursor)
{
    // Restores the clip and resampling quality on return, so the title and logo drawn afterwards
    // are not clipped to the band.
    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (0, geometry.bandTop, geometry.width, geometry.bandHeight);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    const bool wholeEditor = settings.view == 1;
    // Example: a band 1080 high and a capture 800 high give an offset of 140. The vector pad view
    // sits at the band's top. A capture taller than the band gets a negative offset and is clipped
    // at both ends.
    const int offset = wholeEditor ? (geometry.bandHeight - capture.getHeight()) / 2 : 0;
    const int left = (geometry.width - capture.getWidth()) / 2;
    const int top = geometry.bandTop + offset;
    g.drawImageAt (capture, left, top);

    if (! (settings.focusZoom && wholeEditor))
        return;

    const auto background = design::backgroundColour();
    if (cursor.alpha > 0.0f)
    {
        // A 22 px ring centred on the cursor, moved from capture pixels to frame pixels by the
        // capture's origin. A thick background stroke under a thin text-coloured one keeps the
        // ring visible on any content; both fade with the cursor's alpha.
        const juce::Rectangle<float> ring ((float) left + cursor.x - 11.0f, (float) top + cursor.y - 11.0f, 22.0f, 22.0f);
        g.setColour (background.withMultipliedAlpha (0.85f * cursor.alpha));
        g.drawEllipse (ring, 4.5f);
        g.setColour (design::textColour().withMultipliedAlpha (0.95f * cursor.alpha));
        g.drawEllipse (ring, 1.8f);
    }

    // The band's edges fade into the background so the zoomed view does not end in a hard cut.
    const float fade = juce::jmin (0.14f * (float) geometry.bandHeight, 112.0f);
    const float bandTop = (float) geometry.bandTop, bandBottom = (float) (geometry.bandTop + geometry.bandHeight);
    const auto clear = background.withAlpha (0.0f);
    // The first 4 px inside the band stay solid background; the gradient then clears by fade. The
    // bottom edge mirrors this.
    g.setGradientFill ({ background, 0.0f, bandTop + 4.0f, clear, 0.0f, bandTop + fade, false });
    g.fillRect (0.0f, bandTop, (float) geometry.width, fade);
    g.setGradientFill ({ clear, 0.0f, bandBottom - fade, background, 0.0f, bandBottom - 4.0f, false });
    g.fillRect (0.0f, bandBottom - fade, (float) geometry.width, fade);
}

void drawLogoLine (juce::Graphics& g, const TakeBrandPaths& brand, const TakeFrameGeometry& geometry)
{
    const auto logoBounds = brand.logo.getBounds();
    // The logo's width once scaled to 50 px high with its proportions kept. The jmax guards an
    // empty outline.
    const float logoWidth = logoBounds.getWidth() * 50.0f / juce::jmax (logoBounds.getHeight(), 1.0f);
    const auto byBounds = brand.by.getBounds();
    // Chosen so that "by", the 10 px gap and the logo are centred together across the frame.
    const float left = ((float) geometry.width - byBounds.getWidth() - 10.0f - logoWidth) * 0.5f;

    g.setColour (design::secondaryTextColour());
    // Aligns the left edge of "by" with left and its vertical centre with logoCentreY, whatever
    // the path's own origin.
    g.fillPath (brand.by, juce::AffineTransform::translation (left - byBounds.getX(), geometry.logoCentreY - byBounds.getCentreY()));

    const juce::Rectangle<float> logoBox (left + byBounds.getWidth() + 10.0f, geometry.logoCentreY - 25.0f, logoWidth, 50.0f);
    g.setColour (design::textColour());
    g.fillPath (brand.logo, brand.logo.getTransformToScaleToFit (logoBox, true, juce::Justification::centred));
}
} // namespace

TakeBrandPaths::TakeBrandPaths()
    : wordmark (textPath (design::getFont (100.0f, true).withExtraKerningFactor (-0.036f), "kestrimon")),
      logo (design::readLogoOutline()),
      by (textPath (design::getFont (34.0f, false), "by"))
{
}

juce::Image renderTakeFrame (const TakeBrandPaths& brand, const VideoTakeSettings& settings,
                             const juce::Image& capture, TakeCursor cursor)
{
    // Must be created before any colour lookup, including those made inside the helpers below.
    const design::ThemeScope theme (settings.darkMode ? 1 : 0);
    const auto geometry = TakeFrameGeometry::forSettings (settings);
    const float cx = (float) geometry.width * 0.5f;

    // The image is not cleared on creation, but fillAll covers every pixel before anything else is
    // drawn.
    juce::Image frame (juce::Image::ARGB, geometry.width, geometry.height, false, juce::SoftwareImageType());
    juce::Graphics g (frame);
    g.fillAll (design::backgroundColour());

    const juce::Rectangle<float> wordmarkBox (cx - (float) geometry.wordmarkWidth * 0.5f, (float) geometry.wordmarkTop,
                                              (float) geometry.wordmarkWidth, 100.0f);
    g.setColour (design::textColour());
    g.fillPath (brand.wordmark, brand.wordmark.getTransformToScaleToFit (wordmarkBox, true, juce::Justification::centred));

    // With no valid capture the band stays plain background, as in the placeholder preview.
    if (capture.isValid())
        drawCapture (g, settings, geometry, capture, cursor);

    drawTitleLine (g, settings, geometry);
    drawLogoLine (g, brand, geometry);

    g.setColour (design::accentColour);
    g.fillRoundedRectangle (cx - 24.0f, (float) geometry.accentTop, 48.0f, 4.0f, 2.0f);
    return frame;
}
} // namespace kestrimon
