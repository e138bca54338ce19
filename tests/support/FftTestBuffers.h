#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace kestrimon::test
{
/** 64-byte aligned storage for a transform's N + 2 floats plus slack: aligned (k) starts k floats
    past the boundary, so a test can also hand the transform a 16- or 8-byte boundary. */
struct AlignedFloatBuffer
{
    explicit AlignedFloatBuffer (int floats) : storage (static_cast<size_t> (floats) + 64, 0.0f) {}

    float* aligned (int offsetFloats = 0)
    {
        const auto address = reinterpret_cast<std::uintptr_t> (storage.data());
        return reinterpret_cast<float*> ((address + 63) & ~std::uintptr_t (63)) + offsetFloats;
    }

    std::vector<float> storage;
};

/** n uniform values in [-1, 1), the same for the same seed. */
inline std::vector<float> randomSignal (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> x (static_cast<size_t> (n));
    for (auto& v : x)
        v = dist (rng);
    return x;
}
} // namespace kestrimon::test
