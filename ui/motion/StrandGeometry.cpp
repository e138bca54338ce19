/*
 * Computes the geometry of a twisted two-strand drawing and of the camera that zooms it.
 * StrandCamera eases a zoom centre, zoom strength and lens activity towards the pointer each
 * frame, and buildStrandPoints fills both strands' sample points from the value array. StrandView
 * copies the camera state and maps points through the zoom and then a Gaussian lens; placeRungs
 * uses that same mapping to size each value's column and measure the vertical gap between the
 * strands. strandFlowColour and strandMasks give colour and blend weights by position along the
 * strand. update must run before StrandView::of, which takes a snapshot of plain values.
 */
#include "ui/motion/StrandGeometry.h"

#include "ui/design/Palette.h"
#include "ui/motion/FreezePanelModel.h"
#include "ui/motion/SpringStep.h"

#include <cmath>

namespace freeze
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float lensReach = 22500.0f; // 150² square units: the lens's Gaussian width
}

void StrandCamera::reset (float W) noexcept
{
    width = W;
    strength = 1.0f;
    centreVelocity = strengthVelocity = 0.0f;
    active = 0.0f;
    centreX = cursorX = targetCentreX = targetCursorX = W * 0.5f;
    lastPointer = { W * 0.5f, lastPointer.y };
    time = 0.0;
    // Starting far in the past keeps the 0.5 s linger after hover from counting as engagement
    // right after a reset.
    lastHoverTime = -10.0;
    lastHover = false;
}

void StrandCamera::update (float dt, float W, juce::Point<float> pointer, bool hover, bool dragging) noexcept
{
    // Any width change snaps the camera back to rest, centred on the new width.
    if (W != width)
        reset (W);
    time += dt;

    bool engaged = false;
    if (hover)
        lastHoverTime = time;
    if (hover && ! dragging)
    {
        const auto l = juce::jlimit (0.0f, 1.0f, pointer.x / juce::jmax (W, 1.0f));
        lastPointer = pointer;
        targetCursorX = W * l;
        // The zoom centre runs over a shorter span than the pointer, so the strand's ends stay
        // on screen when it is zoomed at either end.
        targetCentreX = W / 3.4f + l * (W - 2.0f * W / 3.4f);
        engaged = true;
    }
    else
    {
        // Engagement lingers for 0.5 s after the pointer leaves, so the zoom does not drop the
        // moment hover ends.
        engaged = hover || (time - lastHoverTime < 0.5);
    }
    lastHover = hover;

    // While dragging, both targets freeze at their current positions and the springs are not
    // stepped, so the view holds still under the drag.
    if (dragging)
    {
        targetCentreX = centreX;
        targetCursorX = cursorX;
        centreVelocity = 0.0f;
    }
    else
    {
        springStep (strength, strengthVelocity, engaged ? 1.7f : 1.0f, dt, 0.28f);
        springStep (centreX, centreVelocity, engaged ? targetCentreX : W * 0.5f, dt, 0.25f);
    }
    // Exponential smoothing with a 0.16 s time constant; at dt = 0.016 the cursor moves about 9.5
    // % of the remaining distance each frame.
    cursorX += (targetCursorX - cursorX) * (1.0f - std::exp (-dt / 0.16f));
    active += ((engaged ? 1.0f : 0.0f) - active) * (1.0f - std::exp (-dt / 0.24f));
}

const std::array<float, strandSamples * strandValueCount>& strandWeightTable()
{
    // Built once on first use; the static local's initialisation is thread-safe in C++11 and
    // later.
    static const auto table = [] {
        std::array<float, strandSamples * strandValueCount> w {};
        for (int k = 0; k < strandSamples; ++k)
            for (int j = 0; j < strandValueCount; ++j)
            {
                // d is the distance in column widths between sample k and the centre of column j;
                // at k = 50, j = 6 gives d = 0 and weight 1, while j = 7 gives d = −1 and weight
                // e^−1.7 ≈ 0.18.
                const auto d = ((float) k / 100.0f - ((float) j + 0.5f) / 13.0f) * 13.0f;
                w[(size_t) (k * strandValueCount + j)] = std::exp (-1.7f * d * d);
            }
        return w;
    }();
    return table;
}

void buildStrandPoints (float W, float H, const StrandValues& values, float twist, float phase, StrandPoints& out) noexcept
{
    const auto& weights = strandWeightTable();
    const auto m = values[0], o = values[12];
    for (int k = 0; k < strandSamples; ++k)
    {
        auto energy = 0.0f;
        for (int j = 0; j < strandValueCount; ++j)
            energy += values[(size_t) j] * values[(size_t) j] * weights[(size_t) (k * strandValueCount + j)];

        const auto t = (float) k / 100.0f;
        // COLLAPSE with SINGULARITY agitates the middle; SINGULARITY sways the last 22 %.
        const auto agitation = std::exp (-45.0f * (t - 0.5f) * (t - 0.5f)) * o * m;
        // u ramps from 0 to 1 over t 0.78..1 and is eased with the smoothstep u²(3 − 2u) in the
        // angle term.
        const auto u = juce::jlimit (0.0f, 1.0f, (t - 0.78f) / 0.22f);
        for (int s = 0; s < 2; ++s)
        {
            // The second strand is offset by π, so the two strands stay on opposite sides of the
            // helix; the base twist turns 8.294 radians over the whole length.
            const auto angle = 0.11f * m * std::sin (47.0f * t + 27.0f * phase) + 8.294f * t + 0.3f + twist + (float) s * pi
                               + 0.075f * energy * std::sin (14.0f * t + 2.3f * phase)
                               + 0.18f * o * u * u * (3.0f - 2.0f * u) * std::sin (12.0f * t + 1.7f * phase)
                               + 0.4f * agitation * std::sin (61.0f * t + 5.7f * phase);
            const auto z = 4.0f * agitation * std::sin (39.0f * t + 4.1f * phase) + 25.0f * std::cos (angle);
            // With z = 25 the perspective factor is about 1.045, so nearer parts spread slightly
            // wider and lower parts slightly narrower.
            const auto perspective = z / 550.0f + 1.0f;
            // Storage is strand-major: all samples of strand 0, then all samples of strand 1, with
            // x, y and z for each sample.
            auto* p = out.data() + (s * strandSamples + k) * 3;
            p[0] = (t * W - W * 0.5f) * perspective + W * 0.5f + 0.13f * z;
            p[1] = 2.0f * agitation * std::sin (79.0f * t + 7.0f * phase) + 25.0f * std::sin (angle) * perspective + H * 0.5f;
            p[2] = z;
        }
    }
}

float strandPointAt (const StrandPoints& points, int offset, int n, float f, int coordinate) noexcept
{
    const auto sample = [&] (int i) { return points[(size_t) ((offset + juce::jlimit (0, strandSamples - 1, i)) * 3 + coordinate)]; };
    const auto p0 = sample (n - 1), p1 = sample (n), p2 = sample (n + 1), p3 = sample (n + 2);
    // Catmull-Rom interpolation between samples n and n + 1; f = 0 returns sample n exactly, and
    // clamped indices repeat the end samples at both ends.
    return 0.5f * (2.0f * p1 + (p2 - p0) * f + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * f * f + (3.0f * p1 - p0 - 3.0f * p2 + p3) * f * f * f);
}

StrandView StrandView::of (const StrandCamera& camera, juce::Point<float> lensCentre, float W) noexcept
{
    return { W, camera.centreX, camera.strength, camera.active, lensCentre };
}

juce::Point<float> StrandView::zoom (juce::Point<float> p) const noexcept
{
    return { (p.x - centreX) * strength + W * 0.5f + (float) strandInset,
             (p.y - (float) strandHeight * 0.5f) * strength + strandCentreY };
}

float StrandView::lensScale (float squaredDistance) const noexcept
{
    // With active at 1, the scale is 1.24 at the lens centre and about 1.088 at 150 units away,
    // where the squared distance equals lensReach.
    return 1.0f + 0.24f * active * std::exp (-squaredDistance / lensReach);
}

juce::Point<float> StrandView::lens (juce::Point<float> zoomed) const noexcept
{
    const auto d = zoomed - lensCentre;
    return lensCentre + d * lensScale (d.x * d.x + d.y * d.y);
}

float StrandView::lensX (float zoomedX) const noexcept
{
    // The lens is evaluated on the strand's centre row, so the column edges bend with x only.
    const auto dx = zoomedX - lensCentre.x, dy = strandCentreY - lensCentre.y;
    return lensCentre.x + dx * lensScale (dx * dx + dy * dy);
}

float StrandView::focusX (float cursorX) const noexcept
{
    return (cursorX - centreX) * strength + W * 0.5f + (float) strandInset;
}

std::array<RungPlacement, strandValueCount> placeRungs (const StrandView& view, const StrandPoints& points) noexcept
{
    std::array<RungPlacement, strandValueCount> out {};
    const auto c = view.W / 13.0f;
    for (int r = 0; r < strandValueCount; ++r)
    {
        auto& placement = out[(size_t) r];
        const auto xL = view.lensX (view.zoom ({ (float) r * c, 0.0f }).x);
        const auto xR = view.lensX (view.zoom ({ (float) (r + 1) * c, 0.0f }).x);
        const auto left = std::floor (xL);
        // The bounds are snapped to whole pixels, and subPixel keeps the fraction that floor
        // dropped from the left edge; the top and height are fixed.
        placement.bounds = { (int) left, 68, (int) std::ceil (xR - xL), 176 };
        placement.subPixel = xL - left;

        // Column centres are mapped to sample positions; for r = 0 the position is about 3.85,
        // giving n = 3 and f ≈ 0.85.
        const auto position = 100.0f * ((float) r + 0.5f) / 13.0f;
        const auto n = (int) std::floor (position);
        const auto f = position - (float) n;
        float y[2] {};
        for (int s = 0; s < 2; ++s)
        {
            const auto offset = s * strandSamples;
            const juce::Point<float> p { strandPointAt (points, offset, n, f, 0), strandPointAt (points, offset, n, f, 1) };
            y[s] = view.lens (view.zoom (p)).y;
        }
        placement.span = y[1] - y[0];
        // Spans of half a unit or less count as none, which happens where the two strands cross.
        placement.hasSpan = std::abs (placement.span) > 0.5f;
    }
    return out;
}

juce::Colour strandFlowColour (float u)
{
    // u spreads across 7 segments between the 8 corner hues; the index is clamped at both ends, so
    // the end hues repeat.
    const auto x = juce::jlimit (0.0f, 1.0f, u) * 7.0f;
    const auto j = (int) std::floor (x);
    const auto f = x - (float) j;
    const auto hue = [] (int c) { return design::cornerColours[(size_t) juce::jlimit (0, 7, c)].getHue(); };
    // Shifts h by whole turns so it lies within half a turn of its neighbour; for example, 0.95
    // beside 0.05 becomes −0.05, so the blend never goes the long way round the hue wheel.
    const auto towards = [] (float h, float neighbour) { return h + std::round (neighbour - h); };
    const auto h1 = hue (j);
    const auto h0 = towards (hue (j - 1), h1);
    const auto h2 = towards (hue (j + 1), h1);
    const auto h3 = towards (hue (j + 2), h2);
    const auto f2 = f * f, f3 = f2 * f;
    // Uniform cubic B-spline weights over four hues; they add up to 6, hence the division, and the
    // result is wrapped back into 0..1 below.
    const auto h = (h0 * (1.0f - f) * (1.0f - f) * (1.0f - f) + h1 * (3.0f * f3 - 6.0f * f2 + 4.0f)
                    + h2 * (-3.0f * f3 + 3.0f * f2 + 3.0f * f + 1.0f) + h3 * f3) / 6.0f;
    return juce::Colour::fromHSV (h - std::floor (h), 0.96f, 1.0f, 1.0f);
}

StrandMasks strandMasks (float u, float collapse, float singularity, float clockTime) noexcept
{
    // The dividing line wobbles around 0.5 by at most about ±0.064, varying with both time and
    // position.
    const auto middle = 0.5f + 0.042f * std::sin (1.7f * clockTime + 37.0f * u) + 0.022f * std::cos (2.3f * clockTime - 67.0f * u);
    const auto d = juce::jlimit (0.0f, 1.0f, (u - (middle - 0.12f)) / 0.24f);
    // Smoothstep from 0 at 0.12 below the line to 1 at 0.12 above it.
    const auto border = d * d * (3.0f - 2.0f * d);
    const auto c = collapse, s = singularity;
    // With one effect alone, its mask is its own level; with both at 1 the masks become (border, 1
    // − border), splitting the strand at the wobbling line.
    return { s * (1.0f - c) + s * c * border, c * (1.0f - s) + c * s * (1.0f - border) };
}
} // namespace freeze
