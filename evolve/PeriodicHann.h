#pragma once

#include <array>
#include <cmath>

/** Fills window[0..length) with the periodic Hann window 0.5 − 0.5·cos (2πn ÷ length), the
    analysis and synthesis window of the Evolve layer's short-time transforms (at a quarter-frame
    hop its squares sum to 1.5). Computed in double, stored as float. Any thread; no allocation. */
inline void fillPeriodicHann (float* window, int length) noexcept
{
    for (int n = 0; n < length; ++n)
        window[n] = (float) (0.5 - 0.5 * std::cos (6.283185307179586 * n / length));
}

/** The periodic Hann window of `length` points, one for the whole process: built on the first
    call (allocation-free, but call it where no audio runs), read-only afterwards, so any
    thread may read it. */
template <int length>
const float* sharedPeriodicHann()
{
    static const auto window = []
    {
        std::array<float, (size_t) length> w {};
        fillPeriodicHann (w.data(), length);
        return w;
    }();
    return window.data();
}
