/*
 * Sums each point's Gaussian bump around 1 and clamps the total; the vector overload forwards to
 * the pointer version.
 */
#include "builder/IRShape.h"

#include <algorithm>
#include <cmath>

float evaluateIRShape (const IRShapePoint* points, int numPoints, float x) noexcept
{
    if (points == nullptr || numPoints <= 0)
        return 1.0f;

    float g = 1.0f;

    for (int k = 0; k < numPoints; ++k)
    {
        const auto& p = points[k];

        if (! (std::isfinite (p.x) && std::isfinite (p.gain) && std::isfinite (p.width)) || ! (p.width > 0.0f))
            continue;

        const float d = (x - p.x) / p.width;
        // Example: gain 1.5 adds 0.5 at p.x and about 0.30 one width away, exp(−0.5) × 0.5.
        g += std::exp (-0.5f * (d * d)) * (p.gain - 1.0f);
    }

    // NaN only when x itself is NaN; the neutral gain is the safe answer then.
    if (std::isnan (g))
        return 1.0f;

    return std::clamp (g, 0.0f, 2.0f);
}

float evaluateIRShape (const std::vector<IRShapePoint>& points, float x) noexcept
{
    return evaluateIRShape (points.data(), (int) points.size(), x);
}
