/*
 * Paints the glass orb with the 2-D Graphics API, using the same OrbConstants as the shader.
 * orbRadius sizes the resting sphere from the rotary area, orbProjectedRadiusFactor enlarges it by
 * perspective as hover lifts it towards the camera, and orbIndicatorAngle turns the value into the
 * emitter direction. paintOrbFloorLight draws the contact shadow and the caustic ring;
 * paintGlassOrb can call it first, then clips to the projected disc and layers the body, the
 * window reflection and the emitter. Hover is clamped to 0..1 wherever it is used; value is not
 * clamped.
 */
#include "ui/design/GlassOrb.h"

#include "ui/design/Palette.h"

namespace design
{
// Both sides limit the resting radius: bounds of 100 × 80 give min(35, 22.4) = 22.4. Empty bounds
// give 0, and both painters then draw nothing.
float orbRadius (juce::Rectangle<float> b) noexcept { return juce::jmin (0.35f * b.getWidth(), 0.28f * b.getHeight()); }

// A unit sphere at distance d from the camera has a silhouette half-angle with tangent 1 / sqrt(d²
// − 1), so the resting term over the lifted one gives the growth. At hover 0 both distances are
// 6.96 and the factor is 1. At hover 1 the centre rises to 3.8 and the distance drops to 4.2,
// giving sqrt(47.44) / sqrt(16.64) ≈ 6.89 / 4.08 ≈ 1.69. The clamp keeps the distance at 4.2 or
// more, so neither root goes negative.
double orbProjectedRadiusFactor (double hover) noexcept
{
    const auto h = OrbConstants::rest + OrbConstants::lift * juce::jlimit (0.0, 1.0, hover);
    const auto rest = OrbConstants::camera - OrbConstants::rest, lifted = OrbConstants::camera - h;
    return std::sqrt (rest * rest - 1.0) / std::sqrt (lifted * lifted - 1.0);
}

float orbProjectedRadius (juce::Rectangle<float> bounds, float hover) noexcept
{
    return orbRadius (bounds) * (float) orbProjectedRadiusFactor (hover);
}

// Value 0 gives −3π/4, value 0.5 gives 0 (straight up) and value 1 gives +3π/4. Values outside
// 0..1 extend the sweep.
double orbIndicatorAngle (double value) noexcept { return OrbConstants::start + value * OrbConstants::sweep; }

float orbLevel (float value) noexcept { return 0.18f + 0.82f * value; }

namespace
{
// In screen coordinates y grows downwards, so angle 0 gives (0, −1), which points up, and −3π/4
// gives about (−0.71, 0.71), which points down-left.
juce::Point<float> markerDirection (float value)
{
    const auto a = (float) orbIndicatorAngle (value);
    return { std::sin (a), -std::cos (a) };
}
} // namespace

void paintOrbFloorLight (juce::Graphics& g, juce::Rectangle<float> bounds, float value, float hover)
{
    const auto r = orbRadius (bounds);
    if (r <= 0.0f)
        return;
    const auto h = juce::jlimit (0.0f, 1.0f, hover);
    const auto centre = bounds.getCentre();
    const auto level = orbLevel (value);

    // Contact shadow: a Gaussian falloff through nine stops.
    const auto shadowCentre = centre + juce::Point<float> ((h + 0.08f) * r, (1.4f * h + 0.12f) * r);
    const auto shadowRadius = 5.1f * r;
    const auto peak = 0.4f - 0.14f * h;
    juce::ColourGradient shadow (juce::Colours::black.withAlpha (peak), shadowCentre,
                                 juce::Colours::transparentBlack, shadowCentre + juce::Point<float> (shadowRadius, 0.0f), true);
    // Each stop at fraction s lies 5.1·s sphere radii from the centre, so its alpha is the
    // shader's Gaussian exp(−d² / (0.68 + 1.65 h)) at d = 5.1 s. At rest, s = 0.1 gives about 0.68
    // of the 0.4 peak, and by s = 0.5 the alpha is already near zero.
    for (int i = 1; i <= 9; ++i)
    {
        const auto s = (float) i * 0.1f;
        shadow.addColour (s, juce::Colours::black.withAlpha (std::exp (-s * s * 5.1f * 5.1f / (0.68f + 1.65f * h)) * peak));
    }
    g.setGradientFill (shadow);
    g.fillEllipse (juce::Rectangle<float> (2.0f * shadowRadius, 2.0f * shadowRadius).withCentre (shadowCentre));

    // Caustic ring: 80 segments, four strokes from wide and faint to narrow.
    const auto marker = markerDirection (value);
    const auto markerAngle = std::atan2 (marker.y, marker.x);
    const auto ringCentre = centre + marker * ((0.1f + 0.16f * h) * r);
    constexpr int segments = 80;
    // Passes n = 3..1 draw wide halos first, at 0.13 of the alpha and up to 6.4 px thick at rest.
    // Pass n = 0 then draws the 1 px core on top.
    for (int n = 3; n >= 0; --n)
    {
        const auto thickness = (1.8f * (float) n + 1.0f) * (1.0f + 0.55f * h);
        for (int i = 0; i < segments; ++i)
        {
            auto ringPoint = [&] (float phi)
            {
                const auto rr = (1.08f + 0.88f * h + 0.04f * std::cos (3.0f * phi) + 0.016f * std::cos (5.0f * phi)) * r;
                return ringCentre + juce::Point<float> (std::cos (markerAngle + phi), std::sin (markerAngle + phi)) * rr;
            };
            const auto phi0 = juce::MathConstants<float>::twoPi * (float) i / segments;
            const auto phi1 = juce::MathConstants<float>::twoPi * (float) (i + 1) / segments;
            const auto mid = 0.5f * (phi0 + phi1);
            // phi is measured from the marker, so lobe is 1 on the emitter side and 0 opposite.
            // The 5th and 9th powers pull the light towards the emitter, and the far side falls
            // below the 0.001 cut and is skipped.
            const auto lobe = 0.5f + 0.5f * std::cos (mid);
            const auto lamp = std::pow (lobe, 5.0f) * level;
            const auto studio = std::pow (lobe, 9.0f) * (0.72f * level + 0.28f);
            const auto alpha = juce::jmin (0.8f, (0.31f * lamp + 0.14f * studio) * (1.0f - 0.12f * h)) * (n > 0 ? 0.13f : 1.0f);
            if (alpha <= 0.001f)
                continue;
            g.setColour (juce::Colour (0xffe3e8d1).interpolatedWith (accentColour, lamp / (studio + lamp + 0.001f)).withAlpha (alpha));
            g.drawLine ({ ringPoint (phi0), ringPoint (phi1) }, thickness);
        }
    }
}

void paintGlassOrb (juce::Graphics& g, juce::Rectangle<float> bounds, float value, float hover, bool withFloor)
{
    if (withFloor)
        paintOrbFloorLight (g, bounds, value, hover);
    const auto f = orbProjectedRadius (bounds, hover);
    if (f <= 0.0f)
        return;
    const auto h = juce::jlimit (0.0f, 1.0f, hover);
    const auto centre = bounds.getCentre();
    const auto disc = juce::Rectangle<float> (2.0f * f, 2.0f * f).withCentre (centre);
    const auto level = orbLevel (value);

    // The base disc is filled before the clip is set. From the ScopedSaveState onwards, every
    // later layer is clipped to the disc until the function returns.
    g.setColour (backgroundColour());
    g.fillEllipse (disc);
    juce::Graphics::ScopedSaveState state (g);
    juce::Path discPath;
    discPath.addEllipse (disc);
    g.reduceClipRegion (discPath);

    juce::ColourGradient body (juce::Colour (0xffd0d8ca), centre - juce::Point<float> (0.25f * f, 0.22f * f),
                               juce::Colour (0xffa5b3a6), centre + juce::Point<float> (f, 0.0f), true);
    body.addColour (0.75, juce::Colour (0xffbfcdbb));
    g.setGradientFill (body);
    g.fillEllipse (disc);

    // The studio window reflected in the upper half; it shrinks and slides as the orb lifts.
    const auto scale = (1.0f - 0.46f * h) * f;
    // At hover 1 the window shrinks to 54% of its rest size and moves up-left by (0.32, 0.23) f.
    // Its edges then bulge by w = 0.38 instead of 0.1.
    const auto shift = centre - juce::Point<float> (0.32f, 0.23f) * (h * f);
    const auto w = 0.1f + 0.28f * h;
    auto toScreen = [&] (float x, float y) { return shift + juce::Point<float> (x, y) * scale; };
    juce::Path window;
    window.startNewSubPath (toScreen (-0.74f, -0.46f));
    window.quadraticTo (toScreen (0.0f, -0.46f - w), toScreen (0.74f, -0.46f));
    window.quadraticTo (toScreen (0.74f + w, 0.1f), toScreen (0.74f, 0.65f));
    window.quadraticTo (toScreen (0.0f, 0.65f + w), toScreen (-0.74f, 0.65f));
    window.quadraticTo (toScreen (-0.74f - w, 0.1f), toScreen (-0.74f, -0.46f));
    window.closeSubPath();
    g.setColour (juce::Colour (0xffeaf1e4).withAlpha (0.73f));
    g.fillPath (window);

    juce::Path mullions;
    mullions.startNewSubPath (toScreen (0.0f, -0.46f - 0.5f * w));
    mullions.quadraticTo (toScreen (0.02f, -0.2f), toScreen (0.0f, 0.12f + 0.5f * w));
    mullions.startNewSubPath (toScreen (-0.74f, -0.18f));
    mullions.quadraticTo (toScreen (0.0f, -0.18f - 0.5f * w), toScreen (0.74f, -0.18f));
    g.setColour (juce::Colour (0xff576661).withAlpha (0.47f));
    g.strokePath (mullions, juce::PathStrokeType (juce::jmax (0.029f * f, 0.8f)));

    juce::Path lower;
    lower.startNewSubPath (toScreen (-0.5f, 0.45f));
    lower.quadraticTo (toScreen (0.0f, 0.65f + w), toScreen (0.5f, 0.45f));
    lower.quadraticTo (toScreen (0.0f, 0.55f), toScreen (-0.5f, 0.45f));
    lower.closeSubPath();
    g.setColour (juce::Colour (0xffe2e8df).withAlpha (0.31f));
    g.fillPath (lower);

    // The emitter: a glow towards the value, four dots and the bar.
    const auto marker = markerDirection (value);
    // The glow's alpha follows value^1.7, so it is 0 at value 0 and 0.26 at value 1, matching the
    // shader's non-compact glow.
    const auto glowCentre = centre + marker * (0.32f * f);
    juce::ColourGradient glow (accentColour.withAlpha (0.26f * std::pow (value, 1.7f)), glowCentre,
                               accentColour.withAlpha (0.0f), glowCentre + juce::Point<float> (0.9f * f, 0.0f), true);
    g.setGradientFill (glow);
    g.fillEllipse (juce::Rectangle<float> (1.8f * f, 1.8f * f).withCentre (glowCentre));

    const auto dotCentre = centre + marker * (0.8f * f);
    const float diameters[4] { 0.52f, 0.39f, 0.26f, 0.13f };
    // Four concentric dots are drawn largest and faintest first. At value 1 their alphas are
    // 0.045, 0.09, 0.135 and 0.18, so the overlaps build up towards the centre.
    for (int i = 0; i < 4; ++i)
    {
        g.setColour (accentColour.withAlpha (level * 0.045f * (float) (i + 1)));
        g.fillEllipse (juce::Rectangle<float> (diameters[i] * f, diameters[i] * f).withCentre (dotCentre));
    }
    g.setColour (accentColour.withAlpha (0.65f + 0.3f * value));
    g.drawLine ({ centre + marker * (0.64f * f), centre + marker * (0.87f * f) }, juce::jmax (0.045f * f, 1.7f));
}
} // namespace design
