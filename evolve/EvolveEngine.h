#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

/** The Evolve layer: the school of up to 256 fish, each a grain voice under eleven DNA genes.

    This object is the home of the DNA gene table that the 2,816 "dna" host parameters live in,
    the per-fish locks and mutation seeds, and the values the processor's render step exchanges
    with the layer. Allocated with 64-byte alignment by the processor and owned by it.

    Threads: the gene cells are written by the host, the editor and the engine by atomic 32-bit
    stores and read without locks from any thread; everything else is touched by the audio
    thread unless noted. */
class alignas (64) EvolveEngine
{
public:
    static constexpr int numFish = 256;
    static constexpr int numGenes = 11; // FishDna order: Position X, Y, Z, Tuning, Pan, Formant,
                                        // Chorus, Decay, Wash, Behavior, Size

    EvolveEngine();

    /** Message thread, from prepareToPlay after the corners are rebuilt. */
    void prepare (double sampleRate, int subBlockLimit);

    /** False only when the applied school and DNA requests equal the requested ones. */
    bool needsUpdate() const noexcept;

    /** Gene cell of fish 0..255, gene 0..10: index 11 × fish + gene. */
    float* geneCell (int fish, int gene) noexcept { return &geneTable[(size_t) (numGenes * fish + gene)]; }
    float getGene (int fish, int gene) const noexcept;
    /** Any thread: an atomic 32-bit store, so concurrent readers never see a torn value. */
    void setGene (int fish, int gene, float value) noexcept;

    /** The mutation seed a fish has when nothing else set it: lowbias32 (fish + 6,634,009). */
    static uint32_t defaultMutationSeed (int fish) noexcept;

    // Gene table: 256 × 11 plain values −1..1, fish-major. The only store of gene values.
    alignas (64) std::array<float, numFish * numGenes> geneTable {};

    std::array<std::atomic<uint8_t>, numFish> locks {};        // "Keep Fish"
    std::array<std::atomic<uint32_t>, numFish> mutationSeeds {};
    std::atomic<int32_t> evolveGeneration { 0 };

    std::atomic<bool> spectralHoldReady { false };   // a held spectrum exists and is engaged
    std::atomic<int32_t> nonFiniteCount { 0 };       // non-finite samples replaced by 0

    int appliedFishCount = 64;
    bool rawAnalysis = false;
    float routingMatrix[8][8] {};                    // corner feedback into the excitations
    float similarity[64] {};                          // copy of the corner similarity matrix
    float lastWetUnity = 0.0f;

    double getSampleRate() const noexcept { return sampleRate; }

private:
    double sampleRate = 48000.0;
    int maxBlock = 0;
};
