/*
 * Splits each channel into low, mid and high bands with two one-pole low-passes. It then pans the
 * bands by a rotating three-phase pattern and blends the result with the input by amount.
 */
#include "engine/StepPrism.h"
#include "core/Maths.h"

#include <cmath>

namespace
{
using kestrimon::maths::twoPi;
}

void StepPrism::setSampleRate (double sampleRate) noexcept
{
    // One-pole coefficient. For example, 350 Hz at 48 kHz gives about 0.0448.
    a = 1.0 - std::exp (-twoPi * 350.0 / sampleRate);
    b = 1.0 - std::exp (-twoPi * 2500.0 / sampleRate);
}

void StepPrism::reset() noexcept
{
    lowLeft = lowRight = low2Left = low2Right = 0.0f;
}

StereoSample StepPrism::process (StereoSample x, double position, float amount) noexcept
{
    lowLeft = static_cast<float> (lowLeft + (x.left - lowLeft) * a);
    lowRight = static_cast<float> (lowRight + (x.right - lowRight) * a);
    low2Left = static_cast<float> (low2Left + (x.left - low2Left) * b);
    low2Right = static_cast<float> (low2Right + (x.right - low2Right) * b);

    // Written as a negation, this also returns the input for a NaN amount. The filters have
    // already been updated above.
    if (! (amount > 0.0f))
        return x;

    const double theta = twoPi * position;
    const double s = std::sin (theta);
    const double c = std::cos (theta);
    constexpr double halfRoot3 = 0.86602540378443864676;
    // The three pans are sin(θ), sin(θ + 120°) and sin(θ + 240°) scaled by 0.8. Every |p| ≤ 0.8,
    // so each square root takes at least 0.2.
    const double pLow = 0.8 * s;
    const double pMid = 0.8 * (halfRoot3 * c - 0.5 * s);
    const double pHigh = 0.8 * (-0.5 * s - halfRoot3 * c);

    // The low, mid and high bands add back up to the input exactly.
    const double midL = (double) low2Left - lowLeft, midR = (double) low2Right - lowRight;
    const double highL = (double) x.left - low2Left, highR = (double) x.right - low2Right;

    // The squared left and right gains sum to 2. For example, at position 0.25 pLow is 0.8, giving
    // low-band gains of about 0.447 on the left and 1.342 on the right.
    const double left = std::sqrt (1.0 - pLow) * lowLeft + std::sqrt (1.0 - pMid) * midL + std::sqrt (1.0 - pHigh) * highL;
    const double right = std::sqrt (1.0 + pLow) * lowRight + std::sqrt (1.0 + pMid) * midR + std::sqrt (1.0 + pHigh) * highR;

    return { static_cast<float> (x.left + amount * (left - x.left)),
             static_cast<float> (x.right + amount * (right - x.right)) };
}
