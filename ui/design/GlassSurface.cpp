/*
 * Paints frosted glass panels and their soft shadows. Shadow and glass share one outline, the
 * bounds inset by 0.7 px with 5 px continuous corners, so they line up. paintGlassSurface chooses
 * what shows behind the glass and derives the tint alpha from that choice. SurfaceShadow caches
 * the shadow in an image and repaints only the glass over it.
 */
#include "ui/design/GlassSurface.h"

#include "ui/design/EffectPasses.h"
#include "ui/design/Palette.h"
#include "ui/design/ShapeHelpers.h"

namespace design
{
namespace
{
juce::Path surfaceShape (juce::Rectangle<float> bounds)
{
    // Width and height are floored at 0, so bounds narrower than 1.4 px give an empty outline
    // rather than an inverted one.
    const auto inner = juce::Rectangle<float> (bounds.getX() + 0.7f, bounds.getY() + 0.7f,
                                               juce::jmax (0.0f, bounds.getWidth() - 1.4f), juce::jmax (0.0f, bounds.getHeight() - 1.4f));
    return continuousRoundedRect (inner, 5.0f);
}
} // namespace

void paintSurfaceShadow (juce::Graphics& g, juce::Rectangle<float> bounds, int radius)
{
    const auto shape = surfaceShape (bounds);
    const auto dark = isDarkTheme();
    juce::DropShadow (juce::Colours::black.withAlpha (dark ? 0.25f : 0.12f), radius, { 0, radius / 3 }).drawForPath (g, shape);
    juce::DropShadow (juce::Colours::black.withAlpha (0.06f), juce::jmax (3, radius * 5 / 12), { 0, juce::jmax (1, radius / 8) })
        .drawForPath (g, shape);
}

float glassTintAlpha (bool backdrop, bool fallbackImage, bool dark) noexcept
{
    if (backdrop)
        return dark ? 0.68f : 0.62f;
    return fallbackImage ? 0.76f : 0.96f;
}

void paintGlassSurface (juce::Graphics& g, juce::Rectangle<float> bounds, const juce::Image& fallback, int shadowRadius, bool withShadow)
{
    if (withShadow)
        paintSurfaceShadow (g, bounds, shadowRadius);

    const auto shape = surfaceShape (bounds);
    const auto dark = isDarkTheme();
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (shape);

    auto* backdrop = GlassBackdrop::current();
    // The backdrop is used only when it exists and fillBackdrop reports success. Otherwise a valid
    // fallback image is drawn, and the tint becomes more opaque the less lies behind it.
    const auto usedBackdrop = backdrop != nullptr && backdrop->fillBackdrop (g.getInternalContext(), bounds.getSmallestIntegerContainer());
    const auto usedImage = ! usedBackdrop && fallback.isValid();
    if (usedImage)
        g.drawImage (fallback, bounds);

    g.setColour (panelColour().withAlpha (glassTintAlpha (usedBackdrop, usedImage, dark)));
    g.fillPath (shape);

    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (dark ? 0.035f : 0.07f), 0.0f, bounds.getY(),
                                             juce::Colours::white.withAlpha (0.0f), 0.0f, bounds.getBottom(), false));
    g.fillPath (shape);
}

void SurfaceShadow::paint (juce::Graphics& g, juce::Rectangle<float> r, int shadowRadius)
{
    const auto theme = isDarkTheme();
    if (! image.isValid() || bounds != r || radius != shadowRadius || dark != theme)
    {
        bounds = r;
        radius = shadowRadius;
        dark = theme;
        // The image starts at the origin and reaches past r by the blur, the radius / 3 offset and
        // one pixel. A right edge of 100 with radius 12 gives 100 + 12 + 4 + 1 = 117 px.
        const auto w = (int) std::ceil (r.getRight() + (float) shadowRadius + (float) (shadowRadius / 3) + 1.0f);
        const auto h = (int) std::ceil (r.getBottom() + (float) shadowRadius + (float) (shadowRadius / 3) + 1.0f);
        image = juce::Image (juce::Image::ARGB, juce::jmax (1, w), juce::jmax (1, h), true, juce::SoftwareImageType());
        juce::Graphics ig (image);
        paintSurfaceShadow (ig, r, shadowRadius);
    }
    g.drawImageAt (image, 0, 0);
    paintGlassSurface (g, r, {}, shadowRadius, false);
}
} // namespace design
