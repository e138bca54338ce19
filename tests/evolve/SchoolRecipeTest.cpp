/*
 * Checks the default SchoolRecipe. The first eight fish take fixed gain, bias and seed values.
 * Every later fish has gain 0.01, with its bias and seed taken from referenceLowbias32. The grid
 * mask, fish count and lock flags keep their defaults.
 */
#include "evolve/ReferenceHashes.h"
#include "evolve/SchoolRecipe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>


TEST (SchoolRecipe, FirstEightFishAreFixed)
{
    const SchoolRecipe recipe;
    // One row per fixed fish, numbered from 1 while the arrays index from 0.
    struct Case { int fish; float gain, bias; std::int32_t seed; };
    const Case cases[] = {
        { 1, 0.5f, 0.2f, 17 },      { 2, 0.5f, 0.7f, 263 },     { 3, 0.5f, 0.35f, 1019 },
        { 4, 0.5f, 0.8f, 4051 },    { 5, 0.35f, 0.6f, 7919 },   { 6, 0.35f, 0.3f, 12289 },
        { 7, 0.35f, 0.75f, 24593 }, { 8, 0.35f, 0.4f, 49157 },
    };

    for (const auto& c : cases)
    {
        // Fish 1 reads index 0, so fish 8 reads index 7.
        const auto i = (size_t) (c.fish - 1);
        EXPECT_EQ (recipe.gain[i], c.gain) << "fish " << c.fish;
        EXPECT_EQ (recipe.bias[i], c.bias) << "fish " << c.fish;
        EXPECT_EQ (recipe.seed[i], c.seed) << "fish " << c.fish;
    }
}

TEST (SchoolRecipe, GeneratedFish)
{
    const SchoolRecipe recipe;

    // Known values, exact in single precision: 39081 / 65535 and 29544 / 65535.
    EXPECT_EQ (recipe.gain[8], 0.01f);
    EXPECT_EQ (recipe.bias[8], 0.59633785f);
    EXPECT_EQ (recipe.seed[8], 50566);
    EXPECT_EQ (recipe.bias[255], 29544.0f / 65535.0f);
    EXPECT_EQ (recipe.bias[255], 0.450812548f);
    EXPECT_EQ (recipe.seed[255], 39055);

    // Bias is the low 16 bits of referenceLowbias32 (i + 17) divided by 65535, which keeps it
    // within 0..1. Seed is the low 16 bits of the hash at 63369 plus 7919 for each fish past the
    // eighth, so index 8 hashes 63369 and index 9 hashes 71288.
    for (int i = 8; i < SchoolRecipe::numFish; ++i)
    {
        const auto index = (size_t) i;
        EXPECT_EQ (recipe.gain[index], 0.01f) << i;
        EXPECT_EQ (recipe.bias[index], (float) (referenceLowbias32 ((std::uint64_t) i + 17) & 0xFFFF) / 65535.0f) << i;
        EXPECT_EQ (recipe.seed[index], (std::int32_t) (referenceLowbias32 (63369 + 7919 * (std::uint64_t) (i - 8)) & 0xFFFF)) << i;
        EXPECT_GE (recipe.bias[index], 0.0f);
        EXPECT_LE (recipe.bias[index], 1.0f);
    }
}

TEST (SchoolRecipe, GridCountAndLocks)
{
    const SchoolRecipe recipe;
    EXPECT_EQ (recipe.gridMask, 0x1111); // steps 1, 5, 9, 13
    EXPECT_EQ (recipe.fishCount, 256);
    // No fish starts locked.
    for (auto locked : recipe.lock)
        EXPECT_EQ (locked, 0);
}
