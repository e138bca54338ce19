/*
 * Fills the per-fish defaults in one constructor pass. The first eight fish copy the three tables
 * below, the rest take gain 0.01 and a lowbias32-derived bias and seed, and every fish starts
 * unlocked.
 */
#include "evolve/SchoolRecipe.h"
#include "evolve/Hashes.h"

namespace
{
    constexpr float firstGains[8] = { 0.5f, 0.5f, 0.5f, 0.5f, 0.35f, 0.35f, 0.35f, 0.35f };
    constexpr float firstBiases[8] = { 0.2f, 0.7f, 0.35f, 0.8f, 0.6f, 0.3f, 0.75f, 0.4f };
    constexpr std::int32_t firstSeeds[8] = { 17, 263, 1019, 4051, 7919, 12289, 24593, 49157 };
}

SchoolRecipe::SchoolRecipe() noexcept
{
    for (int i = 0; i < numFish; ++i)
    {
        const auto index = (std::size_t) i;

        if (i < 8)
        {
            gain[index] = firstGains[i];
            bias[index] = firstBiases[i];
            seed[index] = firstSeeds[i];
        }
        else
        {
            gain[index] = 0.01f;
            // Masking to 16 bits and dividing by 65535 keeps bias in 0..1; fish index 8 hashes 25
            // here and 63369 for its seed.
            bias[index] = (float) (lowbias32 ((std::uint32_t) i + 17u) & 0xFFFFu) / 65535.0f;
            seed[index] = (std::int32_t) (lowbias32 (63369u + 7919u * (std::uint32_t) (i - 8)) & 0xFFFFu);
        }

        lock[index] = 0;
    }
}
