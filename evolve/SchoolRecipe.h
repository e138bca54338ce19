#pragma once

#include <array>
#include <cstdint>

/** The default values of the per-fish School parameters: excitation gain ("schoolgain<n>"),
    IR blend ("schoolbias<n>"), variation seed ("schoolseed<n>") and lock ("schoollock<n>"),
    plus the default school grid and fish count. The parameter layout takes its defaults from
    a default-constructed recipe, so layout and engine always agree.

    Fish 1..8 have hand-picked values; fish 9..256 (0-based index i = 8..255) are generated
    with the 32-bit lowbias32 hash H: gain 0.01, bias (H(i + 17) & 0xFFFF) ÷ 65535 in single
    precision, seed H(63369 + 7919 × (i − 8)) & 0xFFFF.

    Arrays are indexed by the 0-based fish index (fish n at n − 1).
    Thread: any; construction is pure computation (no allocation beyond the object itself). */
struct SchoolRecipe
{
    static constexpr int numFish = 256;

    std::uint16_t gridMask = 0x1111; // sequencer steps 1, 5, 9 and 13
    std::int32_t fishCount = numFish;
    std::array<float, numFish> gain {};
    std::array<float, numFish> bias {};
    std::array<std::int32_t, numFish> seed {}; // 0..65535
    std::array<std::uint8_t, numFish> lock {}; // all unlocked

    SchoolRecipe() noexcept;
};
