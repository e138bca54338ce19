#pragma once

#include <juce_graphics/juce_graphics.h>

/** Glass surfaces: the frosted panel that popups, menus, callouts and tooltips are drawn as, and
    its soft drop shadow. Any thread that paints (the theme is the calling thread's). */
namespace design
{
/** Two black drop shadows along the surface's rounded outline: alpha 0.25 (dark) or 0.12
    (light) with blur radius and offset (0, radius / 3), then 0.06 with blur
    max(3, radius * 5 / 12) and offset (0, max(1, radius / 8)) (integer divisions). */
void paintSurfaceShadow (juce::Graphics&, juce::Rectangle<float> bounds, int radius);

/** The frosted surface: optionally its shadow, then inside the rounded outline the thread's
    current glass backdrop (when it was captured in the current OpenGL context) under a panel
    tint of 0.68 (dark) / 0.62 (light); without it the fallback image under 0.76, or a nearly
    opaque tint of 0.96; last a faint white gradient from the top edge. */
void paintGlassSurface (juce::Graphics&, juce::Rectangle<float> bounds, const juce::Image& fallback, int shadowRadius, bool withShadow);

/** The tint alpha paintGlassSurface uses for each source of what lies behind the glass. */
float glassTintAlpha (bool backdrop, bool fallbackImage, bool dark) noexcept;

/** The soft shadow of one glass surface, rendered once per bounds, radius and theme into a
    software image and then only blitted. Not thread-safe: one painter thread per instance. */
class SurfaceShadow
{
public:
    /** Draws the cached shadow (making it first when needed) and the glass surface over r. */
    void paint (juce::Graphics&, juce::Rectangle<float> r, int radius);

    bool isCached() const noexcept { return image.isValid(); }
    const juce::Image& getImage() const noexcept { return image; }

private:
    juce::Image image;
    juce::Rectangle<float> bounds;
    int radius = 0;
    bool dark = false;
};
} // namespace design
