#pragma once

#include <array>
#include <cstddef>

/** The eleven genes of one fish, each a plain value −1..1 (0 is neutral). The order is fixed:
    it is the gene number g − 1 of the "dna<n>gene<g>" parameters, the column of the engine's
    gene table and the order in which Evolve buffers and the state tree store genes.

    Thread: any; a plain value type. */
struct FishDna
{
    enum class Gene : int
    {
        positionX = 0,
        positionY,
        positionZ,
        tuning,
        pan,
        formant,
        chorus,
        decay,
        wash,
        behavior,
        size
    };

    static constexpr int numGenes = 11;

    /** The display names that the gene parameters append to "Fish <n> DNA ". */
    static constexpr std::array<const char*, numGenes> geneNames {
        "Position X", "Position Y", "Position Z", "Tuning", "Pan", "Formant",
        "Chorus", "Decay", "Wash", "Behavior", "Size"
    };

    std::array<float, numGenes> genes {};

    float& operator[] (Gene g) noexcept             { return genes[(std::size_t) g]; }
    float operator[] (Gene g) const noexcept        { return genes[(std::size_t) g]; }
};
