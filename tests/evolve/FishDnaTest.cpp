/*
 * Checks that each FishDna gene enum value sits at its expected index with its display name, that
 * a default FishDna starts every gene at zero, and that writing through the enum subscript lands
 * in the same slot of the genes array.
 */
#include "evolve/FishDna.h"

#include <gtest/gtest.h>

#include <string>

TEST (FishDna, GeneOrderAndNames)
{
    struct Case { FishDna::Gene gene; int index; const char* name; };
    const Case cases[] = {
        { FishDna::Gene::positionX, 0, "Position X" }, { FishDna::Gene::positionY, 1, "Position Y" },
        { FishDna::Gene::positionZ, 2, "Position Z" }, { FishDna::Gene::tuning, 3, "Tuning" },
        { FishDna::Gene::pan, 4, "Pan" },              { FishDna::Gene::formant, 5, "Formant" },
        { FishDna::Gene::chorus, 6, "Chorus" },        { FishDna::Gene::decay, 7, "Decay" },
        { FishDna::Gene::wash, 8, "Wash" },            { FishDna::Gene::behavior, 9, "Behavior" },
        { FishDna::Gene::size, 10, "Size" },
    };

    FishDna dna;
    for (const auto& c : cases)
    {
        EXPECT_EQ ((int) c.gene, c.index);
        EXPECT_EQ (std::string (FishDna::geneNames[(size_t) c.index]), c.name);
        // Checked before this gene's own write, so an earlier write that landed in this slot fails
        // here.
        EXPECT_EQ (dna[c.gene], 0.0f);
        // Gives index 0 the value -1.0 and index 10 the value 1.0.
        dna[c.gene] = -1.0f + 0.2f * (float) c.index;
        EXPECT_EQ (dna.genes[(size_t) c.index], dna[c.gene]);
    }
}
