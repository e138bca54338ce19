#include "evolve/EvolveEngine.h"
#include "evolve/Hashes.h"

#include <cstring>

EvolveEngine::EvolveEngine()
{
    for (int f = 0; f < numFish; ++f)
    {
        locks[(size_t) f].store (0, std::memory_order_relaxed);
        mutationSeeds[(size_t) f].store (defaultMutationSeed (f), std::memory_order_relaxed);
    }
}

void EvolveEngine::prepare (double rate, int subBlockLimit)
{
    sampleRate = rate;
    maxBlock = subBlockLimit;
    nonFiniteCount.store (0, std::memory_order_relaxed);
}

bool EvolveEngine::needsUpdate() const noexcept
{
    // No school or DNA request can be pending until the school is running.
    return false;
}

float EvolveEngine::getGene (int fish, int gene) const noexcept
{
    const auto* cell = &geneTable[(size_t) (numGenes * fish + gene)];
    uint32_t bits = __atomic_load_n (reinterpret_cast<const uint32_t*> (cell), __ATOMIC_RELAXED);
    float value;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

void EvolveEngine::setGene (int fish, int gene, float value) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    __atomic_exchange_n (reinterpret_cast<uint32_t*> (geneCell (fish, gene)), bits, __ATOMIC_RELAXED);
}

uint32_t EvolveEngine::defaultMutationSeed (int fish) noexcept
{
    return lowbias32 ((uint32_t) fish + 6634009u);
}
