#pragma once

#include <cstdint>

/** The deterministic integer hashes behind fish seeds, DNA, shuffles and partial ratios. They
    are part of what presets and states sound like: never change their constants. Pure; any
    thread. */

/** lowbias32 on unsigned 32-bit arithmetic. */
constexpr uint32_t lowbias32 (uint32_t x) noexcept
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

/** One xorshift32 step (shifts 13 left, 17 right, 5 left). */
constexpr uint32_t xorshift32 (uint32_t x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

/** The splitmix64 finaliser. */
constexpr uint64_t splitmix64Mix (uint64_t z) noexcept
{
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBull;
    z ^= z >> 31;
    return z;
}
