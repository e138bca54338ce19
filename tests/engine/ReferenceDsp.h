#pragma once

// Plain references for the engine tests: a double-precision DFT of any length and a direct
// convolution with the convolver's decay model, both written for clarity, not speed.

#include <cmath>
#include <complex>
#include <vector>

namespace kestrimon::test
{
/** Complex DFT of any length in double: recursive Cooley-Tukey on the smallest prime factor,
    a direct sum for prime lengths. Twiddle angles are reduced exactly (index mod n). */
inline void referenceDft (std::vector<std::complex<double>>& x)
{
    const size_t n = x.size();
    if (n <= 1)
        return;
    const double twoPi = 6.283185307179586476925286766559;
    size_t p = 2;
    while (p * p <= n && n % p != 0)
        ++p;
    if (n % p != 0)
        p = n;

    if (p == n)
    {
        std::vector<std::complex<double>> y (n);
        for (size_t k = 0; k < n; ++k)
        {
            std::complex<double> sum = 0.0;
            for (size_t t = 0; t < n; ++t)
                sum += x[t] * std::polar (1.0, -twoPi * static_cast<double> ((k * t) % n) / static_cast<double> (n));
            y[k] = sum;
        }
        x = y;
        return;
    }

    const size_t m = n / p;
    std::vector<std::vector<std::complex<double>>> sub (p, std::vector<std::complex<double>> (m));
    for (size_t r = 0; r < p; ++r)
    {
        for (size_t t = 0; t < m; ++t)
            sub[r][t] = x[t * p + r];
        referenceDft (sub[r]);
    }
    for (size_t k = 0; k < n; ++k)
    {
        std::complex<double> sum = 0.0;
        for (size_t r = 0; r < p; ++r)
            sum += sub[r][k % m] * std::polar (1.0, -twoPi * static_cast<double> ((r * k) % n) / static_cast<double> (n));
        x[k] = sum;
    }
}

/** y[n] = sum_k h[k] x[n-k] exp(-(T[n] - T[n-k])), T the running sum of rates (double). */
inline std::vector<double> referenceDecayConvolution (const std::vector<float>& x, const std::vector<float>& h,
                                                      const std::vector<double>& rates)
{
    const size_t n = x.size();
    std::vector<double> T (n, 0.0);
    double t = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        t += rates.empty() ? 0.0 : rates[i];
        T[i] = t;
    }
    std::vector<double> y (n, 0.0);
    for (size_t i = 0; i < n; ++i)
    {
        if (x[i] == 0.0f)
            continue;
        for (size_t k = 0; k < h.size() && i + k < n; ++k)
            y[i + k] += static_cast<double> (h[k]) * static_cast<double> (x[i]) * std::exp (-(T[i + k] - T[i]));
    }
    return y;
}
} // namespace kestrimon::test
