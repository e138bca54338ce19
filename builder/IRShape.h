#pragma once

#include "builder/CornerSource.h"

#include <vector>

/*  The gain curve of a corner's IR-shape points: a sum of Gaussian bumps around 1.

    The impulse preparation multiplies every sample of the trimmed impulse by this curve, read
    at the sample's position in the untrimmed source; the editor draws the same curve. Being
    one function keeps what is heard and what is drawn identical.
*/

/** Any thread; pure, no allocation, no locks.

    In single precision: g = 1 + sum_k exp (-0.5 * ((x - x_k) / width_k)^2) * (gain_k - 1),
    clamped to 0..2. An empty list gives exactly 1. A point whose x, gain or width is not
    finite, or whose width is not positive, adds nothing (stored points are already clamped to
    width 0.02..0.5; this keeps a damaged list from turning the whole curve into NaN).

    x: position 0..1 (values outside are evaluated as given). Returns the gain 0..2.
*/
float evaluateIRShape (const IRShapePoint* points, int numPoints, float x) noexcept;

/** The same for a corner's point list. */
float evaluateIRShape (const std::vector<IRShapePoint>& points, float x) noexcept;
