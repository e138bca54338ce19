#pragma once

#include <algorithm>
#include <cmath>

/*  The level choice shared by every band-limited table of ten levels (the LFO waves and the
    vector paths). Level k keeps the harmonics up to about 2^k; a reader that advances `rate`
    cycles per sample picks the two neighbouring levels around a sixth of the period in samples
    and blends them, so no harmonic above roughly a third of the sample rate is heard.

    Any thread; constant time; no allocation, lock or system call.
*/

struct BandLimitedLevelChoice
{
    int lower = 0;              // level m, read alone when upperWeight is 0
    int upper = 0;              // level o
    double upperWeight = 1.0;   // r: the result is m + (o - m) * r
};

/** rate: the phase advance per sample in cycles (its sign is ignored; a zero, tiny or
    non-finite rate counts as 1e-10, the slowest choice).
    f = min (1 / (6 |rate|), 512); o = min (floor (log2 (max (f, 1))), 9); m = max (o - 1, 0);
    r = 1 when o = 0, else clamp ((f - 2^o) / 2^o, 0, 1).
    f = 512 (any |rate| <= 1/3072) therefore reads level 8 alone, f <= 2 level 0 alone. */
inline BandLimitedLevelChoice chooseBandLimitedLevels (double rate) noexcept
{
    double magnitude = std::abs (rate);

    if (! (magnitude >= 1.0e-10))   // also catches NaN
        magnitude = 1.0e-10;

    const double f = std::min (1.0 / (6.0 * magnitude), 512.0);

    // ilogb is the exact floor of log2 for f >= 1; a rounded log2 could step up a level just
    // below a power of two.
    const int l = std::ilogb (std::max (f, 1.0));

    BandLimitedLevelChoice choice;
    choice.upper = std::min (l, 9);
    choice.lower = std::max (choice.upper - 1, 0);

    if (choice.upper == 0)
    {
        choice.upperWeight = 1.0;
    }
    else
    {
        const double power = std::ldexp (1.0, choice.upper);
        choice.upperWeight = std::clamp ((f - power) / power, 0.0, 1.0);
    }

    return choice;
}
