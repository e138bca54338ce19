#pragma once

#include <cmath>

/** The decayed impulse's sums over all n: L1 = Σ |h| w, the first moment in samples Σ n |h| w
    and the second Σ n² |h| w. */
struct DecaySums
{
    double l1 = 0.0;
    double firstMoment = 0.0;   // in samples
    double secondMoment = 0.0;  // in samples squared
};

/** buffer[n mod size] += w^n h[n] with single-precision products (size a power of two), adding
    where samples fold onto one another, and returns the decayed sums. The analysis and the
    calibration share it, so an unfolded measurement reproduces the analysis peaks exactly.
    Any thread; no allocation. */
inline DecaySums foldDecayed (const float* h, int N, double a, float* buffer, int size) noexcept
{
    DecaySums sums;
    const int mask = size - 1;
    double w = 1.0;

    for (int n = 0; n < N; ++n)
    {
        const float x = h[n];
        buffer[n & mask] += static_cast<float> (w) * x;

        const double weighted = std::abs (static_cast<double> (x)) * w;
        const double dn = static_cast<double> (n);
        sums.l1 += weighted;
        sums.firstMoment += dn * weighted;
        sums.secondMoment += dn * dn * weighted;
        w *= a;
    }

    return sums;
}
