#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

/** Small numeric helpers shared by the render step, the fish rows and the sequencer's step
    actions. Each is a pure function or a read-only table; none keeps state beyond its inputs.
    All arithmetic is double unless a result is stored as float. */

/** The smoothstep curve: x clamped to 0..1, then x² × (3 − 2x). Thread: any; pure. */
inline double smoothstep (double x) noexcept
{
    x = std::clamp (x, 0.0, 1.0);
    return x * x * (3.0 - 2.0 * x);
}

/** Trilinear weights of a cube point clamped to 0..1: corner k weighs x or 1 − x by bit 0,
    y by bit 1, z by bit 2 (the eight sum to 1). Thread: any; pure. */
inline void trilinearCornerWeights (const float p[3], float w[8]) noexcept
{
    const float x = std::clamp (p[0], 0.0f, 1.0f);
    const float y = std::clamp (p[1], 0.0f, 1.0f);
    const float z = std::clamp (p[2], 0.0f, 1.0f);
    for (int k = 0; k < 8; ++k)
        w[k] = ((k & 1) ? x : 1.0f - x) * ((k & 2) ? y : 1.0f - y) * ((k & 4) ? z : 1.0f - z);
}

/** The S-curve glide table: 2,049 floats over 0..1. Entry i, with t = i ÷ 2048 and the
    smoothstep s = (3 − 2t)t², is 0.5 × (1 − log10(1 + 9(1 − 2s))) below s = 0.5 and
    0.5 + 0.5 × log10(1 + 9(2s − 1)) from there on: 0 at entry 0, 0.5 at 1024, 1 at 2048.
    Readers index it with x × 2048 clamped to 0..2047 and interpolate between entries k and
    k + 1.

    Thread: any. Built once per process on first use under the language's thread-safe static
    initialisation (that first call allocates nothing but computes 2,049 logarithms, so the
    processor's constructor calls it before audio runs); read-only and wait-free after that. */
const std::array<float, 2049>& getLogTable() noexcept;

/** The edge gain of a looped read within one sequencer step. With the fade length
    F = max(min(clamp(amount, 0, 1) × length, 0.5 × length), 0.0015) in the units of
    `length` (seconds in practice), the fade-in gain is 1 − smoothstep(phase × length ÷ F)
    when fadeIn is set, the fade-out gain 1 − smoothstep((1 − phase) × length ÷ F) when
    fadeOut is set (each 0 otherwise), and the result is the larger of the two. Callers
    multiply the looped signal by 1 − gain: silent at an enabled edge, full level F after it
    (or F before the end).

    phase: 0..1 through the step. Thread: any; pure, noexcept, no allocation. */
float loopCrossfadeGain (double phase, double length, float amount, bool fadeIn, bool fadeOut) noexcept;

/** Fills out[0..16] with the step boundaries of one sequencer cycle: out[0] = 0, out[16] = 1,
    and for i = 1..15 (i + (i odd ? 0.5 × stretch : 0) + jitter × 0.15 × spread) ÷ 16, where
    the jitter in −1..1 comes from a splitmix64 stream seeded by `seed` (the cycle index), so
    one seed always gives the same table. stretch is the swing, spread the humanise amount.

    Thread: any; pure, noexcept, no allocation. */
void makePartialRatioTable (double out[17], std::uint64_t seed, float stretch, float spread) noexcept;
