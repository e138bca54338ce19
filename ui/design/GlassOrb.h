#pragma once

#include <juce_graphics/juce_graphics.h>

/** The glass orb that rotary sliders with the property "glassOrb" are drawn as: a small glass
    sphere above the panel with a citron emitter marking the value. Two layers: the floor
    (contact shadow and caustic ring, painted under the panels) and the glass. The shader does
    both per pixel; the 2-D painters here approximate them when OpenGL is not available. Any
    thread that paints. */
namespace design
{
struct OrbConstants
{
    static constexpr double start = -2.356194490192345; // -3π/4: value 0 points down-left
    static constexpr double sweep = 4.71238898038469;   // 3π/2
    static constexpr double camera = 8.0;
    static constexpr double rest = 1.04;
    static constexpr double lift = 2.76;
    static constexpr double travelX = -1.2, travelY = -0.35;
};

/** Radius of the orb at rest: min(0.35 × width, 0.28 × height) of the rotary area. */
float orbRadius (juce::Rectangle<float> bounds) noexcept;
/** How much a lifted orb grows on screen: 1 at hover 0, about 1.69 at hover 1. */
double orbProjectedRadiusFactor (double hover) noexcept;
/** The orb's screen radius for the rotary area and hover (clamped to 0..1). */
float orbProjectedRadius (juce::Rectangle<float> bounds, float hover) noexcept;
/** Indicator angle in radians from straight up, clockwise: -135° at value 0, +135° at 1. */
double orbIndicatorAngle (double value) noexcept;
/** 0.18 + 0.82 × value. */
float orbLevel (float value) noexcept;

/** 2-D floor layer: the contact shadow and the caustic ring. */
void paintOrbFloorLight (juce::Graphics&, juce::Rectangle<float> bounds, float value, float hover);
/** 2-D glass layer (with the floor first when withFloor is set). */
void paintGlassOrb (juce::Graphics&, juce::Rectangle<float> bounds, float value, float hover, bool withFloor);

/** The orb's fragment source (the studio snippet and the orb template with the seven ORB_
    constants written in with nine decimals). Uniforms: orbField (x, y in GL pixels, width,
    height in units), orbScale, orbValue, orbHover, orbSurface, orbLayer (1 floor, 2 glass, 0
    both over an opaque background), orbCompact. */
juce::String makeOrbShaderSource();
} // namespace design
