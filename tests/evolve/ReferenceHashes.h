#pragma once

#include <cstdint>

// The integer hashes written out again for the tests, independently of evolve/Hashes.h: 64-bit
// arithmetic with explicit masking.

inline std::uint64_t referenceLowbias32 (std::uint64_t x)
{
    const std::uint64_t mask = 0xFFFFFFFFull;
    x &= mask;
    x ^= x >> 16;
    x = (x * 0x7FEB352Dull) & mask;
    x ^= x >> 15;
    x = (x * 0x846CA68Bull) & mask;
    x ^= x >> 16;
    return x;
}

inline std::uint32_t referenceXorshift32 (std::uint32_t x)
{
    x ^= (std::uint32_t) (x << 13);
    x ^= x >> 17;
    x ^= (std::uint32_t) (x << 5);
    return x;
}
