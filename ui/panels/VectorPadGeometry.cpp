/*
 * Maps the pad between the unit vector cube and the screen, and builds the data its drawing needs.
 * padArea and cubeGeometry fix the drawing area and scale for a size, projectPoint and
 * projectToScreen give the perspective view for a yaw and pitch, and solveShapePlane inverts that
 * view for a pointer in one z plane. The rest builds per-frame data: corner blend weights, the
 * resampled trail of the centre's history, fish headings eased near the walls, and a back-to-front
 * draw order.
 */
#include "VectorPadGeometry.h"

#include <algorithm>
#include <cmath>

namespace vectorpad
{
// The path tables, when given, replace the analytic path; the result is then offset about the x,
// y, z centre by depth.
Vec3 motionPathPoint (const VectorMotionSettings& settings, float phase) noexcept
{
    const auto p = settings.pathTables != nullptr ? settings.pathTables->evaluate (phase, settings.shape, 0.0)
                                                  : evaluateMotionPath (phase, settings.shape);
    const auto q = applyVectorPath ({ settings.x, settings.y, settings.z }, settings.depth, p);
    return { q.x, q.y, q.z };
}

juce::Rectangle<float> padArea (float width, float height) noexcept
{
    // Insets 14 px on each side, 8 px at the top and 26 px at the bottom, never negative: 300 ×
    // 200 gives {14, 8, 272, 166}.
    return { 14.0f, 8.0f, std::max (width - 28.0f, 0.0f), std::max (std::max (height - 16.0f, 0.0f) - 18.0f, 0.0f) };
}

CubeGeometry cubeGeometry (float width, float height) noexcept
{
    const auto area = padArea (width, height);
    CubeGeometry g;
    g.centre = { 14.0f + area.getWidth() * 0.5f, 8.0f + area.getHeight() * 0.5f };
    // The scale is limited by whichever axis is tighter: with a 272 × 166 area, (166 − 24) / 1.646
    // ≈ 86.3 beats (272 − 36) / 1.438 ≈ 164.1.
    g.scale = std::min ((area.getHeight() - 24.0f) / 1.646f, (area.getWidth() - 36.0f) / 1.4382232f);
    return g;
}

// Centres the point on the cube's middle and scales it by shrink, turns it by yaw about the
// vertical axis, then by pitch. The returned z is depth, with larger values farther away.
Vec3 projectPoint (Vec3 p, float shrink, float yaw, float pitch) noexcept
{
    const auto cx = (p.x - 0.5f) * shrink, cy = (p.y - 0.5f) * shrink, cz = (p.z - 0.5f) * shrink;
    const auto sY = std::sin (yaw), cY = std::cos (yaw), sP = std::sin (pitch), cP = std::cos (pitch);
    const auto x = sY * cz + cY * cx;
    const auto h = cY * cz - sY * cx;
    return { x, cP * cy - sP * h, cP * h + sP * cy };
}

juce::Point<float> projectToScreen (Vec3 p, float yaw, float pitch, const CubeGeometry& g) noexcept
{
    const auto v = projectPoint (p, 1.0f, yaw, pitch);
    // Perspective divide: at depth 0, k = scale × 2.7 / 2.97 ≈ 0.91 × scale.
    const auto k = g.scale * 2.7f / (v.z + 2.97f);
    return { v.x * k + g.centre.x, v.y * k + g.centre.y };
}

bool solveShapePlane (juce::Point<float> screen, float z0, float yaw, float pitch, const CubeGeometry& g, float& x, float& y) noexcept
{
    // Double precision: the grazing views make the system badly conditioned.
    const double u = (screen.x - g.centre.x) / g.scale, v = (screen.y - g.centre.y) / g.scale, a = z0 - 0.5;
    const double sY = std::sin ((double) yaw), cY = std::cos ((double) yaw), sP = std::sin ((double) pitch), cP = std::cos ((double) pitch);
    const auto a11 = cY + u * cP * sY / 2.7, a12 = -u * sP / 2.7;
    const auto b1 = u * (cP * cY * a / 2.7 + 1.1) - sY * a;
    const auto a21 = cP * v * sY / 2.7 + sP * sY, a22 = cP - sP * v / 2.7;
    const auto b2 = sP * cY * a + v * (cP * cY * a / 2.7 + 1.1);
    const auto det = a11 * a22 - a12 * a21;
    if (std::abs (det) < 1e-6)
        return false;
    const auto X = (b1 * a22 - a12 * b2) / det, Y = (a11 * b2 - a21 * b1) / det;
    x = (float) std::clamp (X + 0.5, 0.0, 1.0);
    y = (float) std::clamp (Y + 0.5, 0.0, 1.0);
    return true;
}

std::array<float, 8> cornerWeightsAt (Vec3 p) noexcept
{
    const auto x = std::clamp (p.x, 0.0f, 1.0f), y = std::clamp (p.y, 0.0f, 1.0f), z = std::clamp (p.z, 0.0f, 1.0f);
    std::array<float, 8> w;
    for (int c = 0; c < 8; ++c)
        w[(size_t) c] = ((c & 1) ? x : 1.0f - x) * ((c & 2) ? y : 1.0f - y) * ((c & 4) ? z : 1.0f - z);
    return w;
}

float smoothstep01 (float x) noexcept
{
    return x * x * (3.0f - 2.0f * x);
}

float trailPathAlpha (float age) noexcept
{
    // The alpha is 0 at age 0, fades in over the first 0.055 s, holds at 1, then fades out from
    // about 0.87 s to zero at 1.25 s.
    return smoothstep01 (std::clamp (age / 0.055f, 0.0f, 1.0f)) * smoothstep01 (std::clamp ((1.25f - age) / 0.38f, 0.0f, 1.0f));
}

// Points and times must be the same length, with ascending times; otherwise, or when empty, the
// output is empty.
void buildTrailPath (const std::vector<Vec3>& points, const std::vector<double>& times, double clock, TrailPath& out) noexcept
{
    out.count = 0;
    if (points.empty() || points.size() != times.size())
        return;

    constexpr double delta = 1.25 / 191.0;
    // The 192 samples lie on a grid of absolute multiples of delta and span the last 1.25 s, so a
    // sample keeps its time from frame to frame. Samples outside the history's time range are
    // skipped.
    const auto q = std::floor (clock / delta);
    size_t i = 0;
    for (int j = 0; j < 192; ++j)
    {
        const auto b = (q - 191.0 + j) * delta;
        if (b < times.front() || b > times.back())
            continue;
        // Because the sample times rise, the history index only moves forward, so the whole pass
        // is linear.
        while (i + 1 < times.size() && times[i + 1] <= b)
            ++i;
        Vec3 p = points[i];
        if (i + 1 < times.size())
        {
            const auto span = times[i + 1] - times[i];
            const auto f = (float) (span > 0.0 ? (b - times[i]) / span : 0.0);
            const auto& n = points[i + 1];
            p = { p.x + (n.x - p.x) * f, p.y + (n.y - p.y) * f, p.z + (n.z - p.z) * f };
        }
        out.points[(size_t) out.count] = p;
        out.alphas[(size_t) out.count] = trailPathAlpha ((float) (clock - b));
        ++out.count;
    }
    // Ends the trail exactly at the newest history point when there is room.
    if (out.count < trailPathPoints)
    {
        out.points[(size_t) out.count] = points.back();
        out.alphas[(size_t) out.count] = trailPathAlpha ((float) (clock - times.back()));
        ++out.count;
    }
}

namespace
{
float dot (Vec3 a, Vec3 b) noexcept { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length (Vec3 a) noexcept { return std::sqrt (dot (a, a)); }
Vec3 scaled (Vec3 a, float k) noexcept { return { a.x * k, a.y * k, a.z * k }; }
Vec3 minus (Vec3 a, Vec3 b) noexcept { return { a.x - b.x, a.y - b.y, a.z - b.z }; }
Vec3 plus (Vec3 a, Vec3 b) noexcept { return { a.x + b.x, a.y + b.y, a.z + b.z }; }
} // namespace

Vec3 steerHeadingNearWalls (HeadingState& state, Vec3 p, Vec3 q, Vec3 h0, Vec3 h1, float dt) noexcept
{
    // b is the distance to the nearest wall. Beyond 0.07, or with no time step, the incoming
    // heading h1 is used and the smoothing resets.
    const auto b = std::min ({ p.x, p.y, p.z, 1.0f - p.x, 1.0f - p.y, 1.0f - p.z });
    if (b >= 0.07f || dt <= 0.0f)
    {
        state.active = false;
        return h1;
    }
    const auto m = std::clamp ((b - 0.015f) / 0.055f, 0.0f, 1.0f);
    const auto v = scaled (minus (p, q), 1.0f / dt);
    if (! state.active)
    {
        state.active = true;
        state.velocity = v;
    }
    // The smoothing time constant runs from 0.1 s far from the wall down to 0.025 s closest to it.
    // The same k sets the share of the angle the heading turns towards the velocity.
    const auto k = 1.0f - std::exp (-dt / ((1.0f - smoothstep01 (m)) * 0.075f + 0.025f));
    state.velocity = plus (state.velocity, scaled (minus (v, state.velocity), k));

    const auto h0Length = length (h0);
    if (h0Length < 1e-6f)
        return h1;
    h0 = scaled (h0, 1.0f / h0Length);
    const auto speed = length (state.velocity);
    if (speed < 0.004f)
        return h0;
    const auto u = scaled (state.velocity, 1.0f / speed);
    const auto c = std::clamp (dot (h0, u), -1.0f, 1.0f);
    const auto theta = std::acos (c);
    if (theta < 1e-5f)
        return u;
    auto w = minus (u, scaled (h0, c));
    if (length (w) < 1e-5f)
    {
        // When h0 and the velocity are opposite, any axis perpendicular to h0 serves as the
        // turning axis.
        const Vec3 e = std::abs (h0.x) < 0.8f ? Vec3 { 1.0f, 0.0f, 0.0f } : Vec3 { 0.0f, 1.0f, 0.0f };
        w = minus (e, scaled (h0, dot (h0, e)));
    }
    w = scaled (w, 1.0f / length (w));
    return plus (scaled (w, std::sin (k * theta)), scaled (h0, std::cos (k * theta)));
}

void buildDrawList (const Vec3* fishPositions, int fishCount, float yaw, float pitch, std::vector<int>& out)
{
    // Fish are capped at 256. Corner ids beyond the eighth wrap onto the corners with & 7.
    fishCount = std::clamp (fishCount, 0, 256);
    out.clear();
    std::array<float, numItemIds> depth {};
    for (int i = 0; i < fishCount; ++i)
    {
        depth[(size_t) i] = projectPoint (fishPositions[i], fishShrink, yaw, pitch).z;
        out.push_back (i);
    }
    for (int id = firstCornerId; id < numItemIds; ++id)
    {
        depth[(size_t) id] = projectPoint (cornerPosition ((id - firstCornerId) & 7), 1.0f, yaw, pitch).z;
        out.push_back (id);
    }
    // Sorted from the largest depth (farthest) to the nearest, so the items paint back to front.
    // The stable sort keeps items of equal depth in list order, fish before corners.
    std::stable_sort (out.begin(), out.end(), [&] (int a, int b) { return depth[(size_t) a] > depth[(size_t) b]; });
}
} // namespace vectorpad
