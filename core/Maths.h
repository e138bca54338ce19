#pragma once

#include <cmath>

/** Constants and small numeric helpers that the DSP, Evolve and builder sources share. Each
    constant is the double nearest its true value, so results stay bit-identical whichever file
    spells it. Any thread; pure. */
namespace kestrimon::maths
{
inline constexpr double pi = 3.14159265358979323846;
inline constexpr double twoPi = 2.0 * pi;
inline constexpr double ln2 = 0.69314718055994530942;

/** x, or 0 where x is infinite or NaN: nothing non-finite may enter a filter's state. */
inline float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

/** x − floor (x): in [0, 1) for every finite x. A phase that stays inside (0, 1) skips the
    floor (which baseline x86-64 has no instruction for, and which sat on the loop-carried
    path of every phase accumulator): x − 0 is x, bit for bit. */
inline double fractionalPart (double x) noexcept
{
    if (x > 0.0 && x < 1.0)
        return x;
    return x - std::floor (x);
}
} // namespace kestrimon::maths
