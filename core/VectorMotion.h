#pragma once

#include "core/VectorPathTables.h"

#include <algorithm>
#include <cmath>

/** The vector motion settings that the editor's vector pad reads; returned by value. */
struct VectorMotionSettings
{
    const VectorPathTables* pathTables = nullptr;
    int shape = 0;              // raw "shape" truncated; 0 when the parameter is missing
    double phaseStep = 0.0;     // cycles per 8x sample in "Free LFO", else 0
    float x = 0.5f, y = 0.5f, z = 0.5f;   // the centre: modulated "x", "y", "z" of this block
    float depth = 0.0f;         // modulated "depth"; 0 when the parameter is missing
};

/** Any thread; no allocation. The settings from plain values the caller has read:
    rawMode and rawRate are the raw "mode" and "rate" (Hz) values, hostSampleRate the
    processor's current rate. The phase step is rawRate / (8 x hostSampleRate) only when rawMode
    is exactly 1 ("Free LFO"), and 0 while the sample rate is not a positive finite number
    (before the first preparation), so a reader never advances by an infinite step. */
inline VectorMotionSettings makeVectorMotionSettings (const VectorPathTables* tables,
                                                      float rawShape, float rawMode, float rawRate,
                                                      double hostSampleRate,
                                                      float x, float y, float z, float depth) noexcept
{
    VectorMotionSettings s;
    s.pathTables = tables;
    s.shape = std::isfinite (rawShape) ? (int) std::clamp (rawShape, -1000.0f, 1000.0f) : 0;
    s.phaseStep = (rawMode == 1.0f && std::isfinite (hostSampleRate) && hostSampleRate > 0.0)
                      ? (double) rawRate / (8.0 * hostSampleRate)
                      : 0.0;
    s.x = x;
    s.y = y;
    s.z = z;
    s.depth = depth;
    return s;
}

/** Any thread. The position law on one axis: the path value p (-1..1) moves the centre by at
    most the distance to the nearer face of the cube, times depth:
    clamp (centre + min (centre, 1 - centre) x depth x p, 0, 1). A centre on a face stays. */
inline float applyVectorPathOffset (float centre, float depth, float p) noexcept
{
    return std::clamp (centre + std::min (1.0f - centre, centre) * depth * p, 0.0f, 1.0f);
}

/** The position law on all three axes. */
inline VectorPathPoint applyVectorPath (VectorPathPoint centre, float depth, VectorPathPoint p) noexcept
{
    return { applyVectorPathOffset (centre.x, depth, p.x),
             applyVectorPathOffset (centre.y, depth, p.y),
             applyVectorPathOffset (centre.z, depth, p.z) };
}
