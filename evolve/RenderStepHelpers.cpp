/*
 * Implements the glide table, the loop edge gain and the seeded step-boundary table; only
 * getLogTable keeps state, in a static table built on its first call.
 */
#include "evolve/RenderStepHelpers.h"
#include "evolve/Hashes.h"

#include <algorithm>
#include <cmath>

namespace
{
    std::array<float, 2049> buildLogTable() noexcept
    {
        std::array<float, 2049> table {};

        for (int i = 0; i <= 2048; ++i)
        {
            const double t = i / 2048.0;
            const double s = (3.0 - 2.0 * t) * t * t;
            // Entry 1024 gives s = 0.5, so 0.5 + 0.5·log10(1) = 0.5; entry 2048 gives s = 1, so
            // 0.5 + 0.5·log10(10) = 1.
            const double value = s < 0.5 ? 0.5 * (1.0 - std::log10 (1.0 + 9.0 * (1.0 - 2.0 * s)))
                                         : 0.5 + 0.5 * std::log10 (1.0 + 9.0 * (2.0 * s - 1.0));
            table[(size_t) i] = (float) value;
        }

        return table;
    }
}

const std::array<float, 2049>& getLogTable() noexcept
{
    static const std::array<float, 2049> table = buildLogTable();
    return table;
}

float loopCrossfadeGain (double phase, double length, float amount, bool fadeIn, bool fadeOut) noexcept
{
    const double clampedAmount = std::clamp ((double) amount, 0.0, 1.0);
    // At least 1.5 ms, so even a hard edge is never a click.
    const double fade = std::max (std::min (clampedAmount * length, 0.5 * length), 0.0015);

    // Example: length 0.1 and amount 0.2 give F = 0.02; at phase 0.1 the argument is 0.01 ÷ 0.02 =
    // 0.5, whose smoothstep is 0.5, so the fade-in gain is 0.5.
    const double gainIn = fadeIn ? 1.0 - smoothstep (phase * length / fade) : 0.0;
    const double gainOut = fadeOut ? 1.0 - smoothstep ((1.0 - phase) * length / fade) : 0.0;
    return (float) std::max (gainIn, gainOut);
}

void makePartialRatioTable (double out[17], std::uint64_t seed, float stretch, float spread) noexcept
{
    constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ull;
    constexpr std::uint64_t increment = 0xBF58476D1CE4E5B9ull;

    out[0] = 0.0;
    out[16] = 1.0;

    std::uint64_t state = seed * golden + increment;

    for (int i = 1; i <= 15; ++i)
    {
        // splitmix64 finaliser on a copy of the state; the state itself only advances.
        const std::uint64_t z = splitmix64Mix (state);

        // The low 24 bits divided by 2^24 − 1 map to 0..1, then to −1..1. With stretch 1 and
        // spread 0, out[1] = (1 + 0.5) × 0.0625 = 0.09375.
        const double jitter = (double) (z & 0xFFFFFFull) / 16777215.0 * 2.0 - 1.0;
        const double swing = (i & 1) != 0 ? 0.5 * (double) stretch : 0.0;
        out[i] = ((double) i + swing + jitter * 0.15 * (double) spread) * 0.0625;

        state += increment;
    }
}
