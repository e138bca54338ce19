#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

/** The freeze panel's glass double helix as numbers: the camera that zooms the strand towards
    the pointer, the helix of two strands of 101 samples each shaped by the 13 rung values, the
    spline through those samples, the pointer lens that bulges the strand around the cursor, and
    the rung bounds that follow from all of it. The panel (message thread), its painting (OpenGL
    thread, under the message-thread lock) and the tests use them. Nothing here allocates; the
    weight table is built once per process on first use (thread-safe static). */
namespace freeze
{
constexpr int strandSamples = 101;              // per strand, t = k / 100
constexpr int strandPointCount = 2 * strandSamples;
constexpr int strandValueCount = 13;            // COLLAPSE, then the 12 rungs, each 0..1

using StrandValues = std::array<float, strandValueCount>;
/** x, y, z of each point in strand coordinates (x 0..W across, y 0..60 down, z towards the
    viewer): strand 0 is points 0..100, strand 1 points 101..201. */
using StrandPoints = std::array<float, strandPointCount * 3>;

/** The zoom the pointer drives over the strand: a spring-eased zoom factor and centre, the
    smoothed pointer x and how engaged the zoom is (0..1). Times in seconds, lengths in strand
    units (W the strand width). */
struct StrandCamera
{
    float centreX = 0.0f, centreVelocity = 0.0f;
    float strength = 1.0f, strengthVelocity = 0.0f;
    float cursorX = 0.0f;
    float active = 0.0f;
    float targetCentreX = 0.0f, targetCursorX = 0.0f;
    float width = -1.0f; // the W it was reset for
    double time = 0.0, lastHoverTime = -10.0;
    bool lastHover = false;
    juce::Point<float> lastPointer;

    /** Unzoomed, centred on W / 2, idle. */
    void reset (float W) noexcept;
    /** One frame of dt seconds, pointer in strand x and panel y, hover as the panel decides it;
        while a rung is dragged the centre holds still under it. A new W resets first. */
    void update (float dt, float W, juce::Point<float> pointer, bool hover, bool dragging) noexcept;
};

/** weight[k × 13 + j] = exp (−1.7 ((k / 100 − (j + 0.5) / 13) × 13)²): how much rung j's
    value bends sample k. Built once for the process. */
const std::array<float, strandSamples * strandValueCount>& strandWeightTable();

/** The two strands for width W, height H (60), the rung values, the twist (radians) and the
    phase (the panel clock × 0.5). With every value 0 a plain double helix of radius 25 turning
    8.294 radians across W, the strands half a turn apart. */
void buildStrandPoints (float W, float H, const StrandValues& values, float twist, float phase, StrandPoints& out) noexcept;

/** Coordinate 0..2 of strand offset 0 or 101 between samples n and n + 1 at fraction f: a
    uniform Catmull-Rom spline through samples n − 1 .. n + 2, indices clamped to 0..100. */
float strandPointAt (const StrandPoints&, int offset, int n, float f, int coordinate) noexcept;

/** The strand picture's mapping to panel coordinates: the camera's zoom about the line y = 126,
    then the pointer lens around lensCentre. W = panel width − 32. */
struct StrandView
{
    float W = 0.0f;
    float centreX = 0.0f, strength = 1.0f, active = 0.0f;
    juce::Point<float> lensCentre;

    static StrandView of (const StrandCamera&, juce::Point<float> lensCentre, float W) noexcept;

    /** Strand coordinates → panel coordinates before the lens. */
    juce::Point<float> zoom (juce::Point<float> strandPoint) const noexcept;
    /** The lens's magnification 1 + 0.24 × active × exp (−(dx² + dy²) / 22500) for the squared
        distance from the lens centre. */
    float lensScale (float squaredDistance) const noexcept;
    /** Zoomed panel point → lensed panel point. */
    juce::Point<float> lens (juce::Point<float> zoomed) const noexcept;
    /** A zoomed x lensed with the vertical distance of the strand's centre line (y 126). */
    float lensX (float zoomedX) const noexcept;
    /** The pointer's zoomed x in panel coordinates (the lens pass's focus column). */
    float focusX (float cursorX) const noexcept;
};

/** Where rung r (0 COLLAPSE, 1..12) sits: whole-unit bounds, the sub-pixel shift that places
    them exactly, and, when the two strands are more than half a unit apart there, strand 1's y
    minus strand 0's y (lensed). */
struct RungPlacement
{
    juce::Rectangle<int> bounds;
    float subPixel = 0.0f;
    float span = 0.0f;
    bool hasSpan = false;
};
std::array<RungPlacement, strandValueCount> placeRungs (const StrandView&, const StrandPoints&) noexcept;

//==============================================================================
/** The colour flowing along the strand at u (0..1): a uniform cubic B-spline through the hues
    of the eight corner colours (the shorter way round between neighbours), saturation 0.96,
    full brightness and alpha. */
juce::Colour strandFlowColour (float u);

/** How far the strand at u turns pearl (SINGULARITY) and black (COLLAPSE): each alone covers
    the whole strand; together they split it at a border wobbling about the middle with
    clockTime (the panel clock × 0.5). */
struct StrandMasks
{
    float white = 0.0f, black = 0.0f;
};
StrandMasks strandMasks (float u, float collapse, float singularity, float clockTime) noexcept;
} // namespace freeze
