/*
 * Draws the brand button as a wordmark that morphs into a glyph row, with "by" and a logo beside
 * it. stepMorph advances a critically damped spring towards morphTarget, and each paint clamps the
 * value, builds the outline from the shared BrandMorphLayout, and fades "by" and the logo out as
 * the morph grows. resized rebuilds the morph table only for new bounds and then places "by" after
 * the wordmark and the logo after "by".
 */
#include "ui/design/BrandButton.h"

#include "ui/design/BrandLogo.h"
#include "ui/design/DesignFonts.h"
#include "ui/design/InteractionMotion.h"
#include "ui/design/Palette.h"

#include <cmath>

namespace design
{
BrandButton::BrandButton() : juce::Button ("Kestrimon menu"), logoOutline (readLogoOutline())
{
    setDescription ("Kestrimon, designed and built by Kestrimon Audio");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTooltip ("Menu: presets, impulse folder, randomization and interface settings");
}

void BrandButton::stepMorph (float dt)
{
    // This is the exact closed-form step of a critically damped spring, so large dt never
    // overshoots from rest. From rest at 0 towards 1 with dt=1/60: p≈-0.444, e≈0.641, value≈0.074.
    constexpr float omega = 26.666666f;
    const auto target = morphTarget ? 1.0f : 0.0f;
    const auto before = morphValue;
    const auto d = morphValue - target;
    const auto p = (d * omega + morphVelocity) * dt;
    const auto e = std::exp (-omega * dt);
    morphValue = (p + d) * e + target;
    morphVelocity = (morphVelocity - p * omega) * e;
    if (std::abs (morphValue - before) > 0.0001f)
        repaint();
}

juce::Path BrandButton::outlineAt (float m) const
{
    m = juce::jlimit (0.0f, 1.0f, m);
    // At the ends the stored paths are returned whole, with no interpolation.
    if (m <= 0.0001f)
        return morph.wordmarkPath;
    if (m >= 0.9999f)
        return morph.glyphRowPath;

    juce::Path blended;
    // Even-odd filling, so the inner contours of letters and glyphs stay holes.
    blended.setUsingNonZeroWinding (false);
    for (const auto& pair : morph.pairs)
    {
        // Each pair becomes one closed 128-point polygon, and index k of both contours lines up
        // because of alignContour.
        for (int k = 0; k < contourPoints; ++k)
        {
            const auto a = pair.wordmark[(size_t) k], b = pair.glyph[(size_t) k];
            const auto q = a + (b - a) * m;
            if (k == 0)
                blended.startNewSubPath (q);
            else
                blended.lineTo (q);
        }
        blended.closeSubPath();
    }
    return blended;
}

void BrandButton::resized()
{
    const auto b = getLocalBounds().toFloat();
    const auto cy = b.getY() + b.getHeight() * 0.5f;
    // Only new bounds rebuild the table and count a build; same-size resizes keep it.
    if (b != morph.bounds)
    {
        morph.update (b);
        ++morphBuilds;
    }

    // "by" starts 7 px right of the wordmark's right edge, whatever the bounds.
    const auto wordmarkRight = morph.wordmarkPath.getBounds().getRight();
    juce::GlyphArrangement by;
    by.addLineOfText (getFont (18.4f, false).withExtraKerningFactor (0.043f), "by", wordmarkRight + 7.0f, cy + 3.5f);
    byOutline.clear();
    by.createPath (byOutline);

    if (! logoOutline.isEmpty())
    {
        const juce::Rectangle<float> box (byOutline.getBounds().getRight() + 10.0f, cy - 13.0f, 38.0f, 24.0f);
        // Scales the logo to fit a 38 × 24 box 10 px right of "by", keeping its aspect and
        // aligning it left.
        logoTransform = logoOutline.getTransformToScaleToFit (box, true, juce::Justification::centredLeft);
    }
}

void BrandButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto m = juce::jlimit (0.0f, 1.0f, morphValue);
    const auto& palette = currentPalette();
    const auto outline = outlineAt (m);

    g.setColour (palette[3]);
    g.fillPath (outline);

    const auto motion = getInteractionData (*this).values();
    // The stroke grows with hover and press and is skipped while it is negligible.
    const auto w = strokeFor (motion.hover, motion.press);
    if (w > 0.001f)
        g.strokePath (outline, juce::PathStrokeType (w, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // At m=0.2 the alpha is 0.5; from m=0.4 on, nothing is drawn.
    const auto f = fadeFor (m);
    if (f > 0.0f)
    {
        g.setColour (palette[4].withMultipliedAlpha (f));
        g.fillPath (byOutline);
        g.setColour (palette[3].withMultipliedAlpha (f));
        g.fillPath (logoOutline, logoTransform);
    }
}
} // namespace design
