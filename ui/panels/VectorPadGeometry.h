#pragma once

#include "core/VectorMotion.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

/** The vector pad's pure geometry: the view projection of the cube, the inverse that turns a
    pointer into a point of a z plane, the recent-path resampling and fade, the wall steering of
    fish headings and the depth order of the drawn items. Any thread; nothing here allocates
    except where a growable output is passed in. */
namespace vectorpad
{
struct Vec3
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

constexpr float initialYaw = 2.041203f, initialPitch = 0.335426f;
constexpr float pitchLimit = 1.1f;
constexpr float fishShrink = 0.82f;
constexpr float fishPickRadius = 25.0f, cornerSnapRadius = 12.0f;
constexpr float viewSpringTime = 0.16f, shapeSpringTime = 0.045f;

/** Item ids of the draw list: 0..255 fish, 256..263 cube corners, 264..271 Freeze badges. */
constexpr int firstCornerId = 256, firstBadgeId = 264, numItemIds = 272;

/** Corner c's cube position: (bit 0, bit 1, bit 2) of c. */
inline Vec3 cornerPosition (int c) noexcept
{
    return { (float) (c & 1), (float) ((c >> 1) & 1), (float) ((c >> 2) & 1) };
}

/** The motion path's position at a phase (cycles): the centre moved by the path shape's point,
    at most the distance to the nearer face times depth, per axis. */
Vec3 motionPathPoint (const VectorMotionSettings&, float phase) noexcept;

/** The pad area (14, 8, max (W − 28, 0), max (max (H − 16, 0) − 18, 0)). */
juce::Rectangle<float> padArea (float width, float height) noexcept;

struct CubeGeometry
{
    juce::Point<float> centre;
    float scale = 1.0f; // pixels per cube unit
};
CubeGeometry cubeGeometry (float width, float height) noexcept;

/** The view-space point (x′, y′, depth) of p shrunk by s about the cube centre; a larger depth
    is farther away. */
Vec3 projectPoint (Vec3 p, float shrink, float yaw, float pitch) noexcept;

/** The screen point of p (shrink 1) with perspective 2.7 / (depth + 2.97). */
juce::Point<float> projectToScreen (Vec3 p, float yaw, float pitch, const CubeGeometry&) noexcept;

/** The point of the plane z = z0 under a screen position: writes x, y (clamped to 0..1) and
    returns true, or returns false when the plane is seen edge-on (|determinant| < 1e-6). */
bool solveShapePlane (juce::Point<float> screen, float z0, float yaw, float pitch, const CubeGeometry&, float& x, float& y) noexcept;

/** The trilinear weights of the eight corners at p (each coordinate clamped to 0..1). */
std::array<float, 8> cornerWeightsAt (Vec3 p) noexcept;

float smoothstep01 (float x) noexcept;

/** Opacity of the recent path at age a seconds: fades in over the newest 55 ms and out over
    the part older than 0.87 s. */
float trailPathAlpha (float age) noexcept;

constexpr int trailPathPoints = 193;

struct TrailPath
{
    std::array<Vec3, trailPathPoints> points {};
    std::array<float, trailPathPoints> alphas {};
    int count = 0;
};

/** The recent path resampled on a grid fixed in time (1.25 s over 191 steps) so that samples do
    not crawl along the curve, with the newest point appended when room is left. */
void buildTrailPath (const std::vector<Vec3>& points, const std::vector<double>& times, double clock, TrailPath& out) noexcept;

struct HeadingState
{
    Vec3 velocity;
    bool active = false;
};

/** Near a wall (within 0.07) a fish's heading turns towards its smoothed direction of motion;
    elsewhere the school's new heading h1 stands. */
Vec3 steerHeadingNearWalls (HeadingState&, Vec3 position, Vec3 previousPosition, Vec3 previousHeading, Vec3 newHeading, float dt) noexcept;

/** Fish 0 .. fishCount − 1, then 256..271, stable-sorted by depth, farthest first. Fish depths
    come from their positions shrunk to 0.82, corners and badges from the corners. */
void buildDrawList (const Vec3* fishPositions, int fishCount, float yaw, float pitch, std::vector<int>& out);
} // namespace vectorpad
