#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
struct SchoolRecipe
{
    SchoolRecipe();
    uint16_t gridMask = 0x1111;
    int32_t fishCount = 256;
    std::array<float, 256> gain {};
    std::array<float, 256> bias {};
    std::array<int32_t, 256> seed {};
    std::array<uint8_t, 256> lock {};
};
