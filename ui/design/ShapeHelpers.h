#pragma once

#include <juce_graphics/juce_graphics.h>
#include <map>

/** Small shared pieces of the interface's look and motion: the superellipse-cornered outline,
    the chevron, the exponential easing of hover/press/toggle amounts, the per-item motion store
    of popup-menu rows and the fixed-step animation clock. Any thread unless noted; they allocate
    only the path they build or a new store entry. */
namespace design
{
/** Corner radius min(half the shorter side, 24); exponent below 2 acts as 2 (circular corners),
    above 3.5 as 3.5. Writes a closed 68-point outline, clockwise on screen, into path. */
void continuousRoundedRect (juce::Path& path, juce::Rectangle<float> r, float exponent);
juce::Path continuousRoundedRect (juce::Rectangle<float> r, float exponent);

void drawChevron (juce::Graphics&, juce::Point<float> centre, bool pointsRight, juce::Colour);

/** Eased hover, press and toggle amounts, each 0..1. */
struct MotionValues
{
    float hover = 0.0f, press = 0.0f, toggle = 0.0f;
};

/** Time constants in seconds, towards 1 and towards 0. */
struct MotionTimeConstants
{
    static constexpr float hoverRise = 0.065f, hoverFall = 0.105f;
    static constexpr float pressRise = 0.025f, pressFall = 0.095f;
    static constexpr float toggle = 0.075f;
};

/** One value towards target (0 or 1) by dt seconds with time constant tau; snaps within 0.001. */
float easeTowards (float value, float target, float dt, float tau) noexcept;
/** Eases the three amounts of m towards the flags' targets by dt seconds. */
void stepMotion (MotionValues& m, float dt, bool hovered, bool pressed, bool toggled) noexcept;

/** Motion of popup-menu rows, keyed by text + ":" + item ID; one store per look-and-feel.
    Message thread. */
struct ItemMotionStore
{
    struct Entry
    {
        MotionValues motion;
        double lastUpdate = 0.0; // seconds; 0 = never
    };
    std::map<juce::String, Entry> entries;
};

/** Advances the row's motion by the time since its last update (at most 0.05 s; 1/144 s the
    first time) and prunes rows idle for over 2 s once the store exceeds 512 rows. */
MotionValues itemMotion (ItemMotionStore&, const juce::String& key, bool highlighted);
MotionValues itemMotion (ItemMotionStore&, const juce::String& key, bool highlighted, double now, bool anyMouseButtonDown);

/** Fixed-step clock at rate steps per second. clock < 0 is "reset". Returns whether a step is
    due at now (seconds), and moves clock on by whole steps. */
bool advanceFixedStep (double now, double& clock, double rate) noexcept;

/** The animation time base: the high-resolution millisecond counter in seconds. */
double nowSeconds() noexcept;
} // namespace design
