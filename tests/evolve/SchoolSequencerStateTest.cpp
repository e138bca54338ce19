/*
 * Checks SchoolSequencerState's built-in default pattern both directly and through
 * readStepSnapshot. Also checks that writePattern stores a pattern, its epoch and a bar count that
 * reads back clamped to 0..16.
 */
#include "evolve/SchoolSequencerState.h"

#include <gtest/gtest.h>

#include <memory>

// The first sixteen entries as listed for the default school pattern; blocks 2 and 3 (fish
// 128..255) repeat blocks 0 and 1.
TEST (SchoolSequencerState, DefaultPatternEntries)
{
    const uint16_t expected[16] = { 0x0101, 0x4444, 0x0820, 0x9088, 0x1040, 0x2202, 0x4004, 0x4210,
                                    0x0202, 0x8888, 0x1040, 0x2111, 0x2080, 0x4404, 0x8008, 0x8420 };
    auto state = std::make_unique<SchoolSequencerState>();
    const auto snapshot = state->readStepSnapshot();
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ (state->getDefaultPattern (i), expected[i]) << "entry " << i;
        EXPECT_EQ (snapshot.pattern[(size_t) i], expected[i]) << "entry " << i;
    }
    // Compares each entry for fish 128..255 with the entry 128 places earlier.
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ (state->getDefaultPattern (128 + i), state->getDefaultPattern (i)) << "entry " << 128 + i;
    // Block 1 (fish 64..127) starts from its own base rhythm.
    EXPECT_EQ (state->getDefaultPattern (64 + 2), 0x2008);
    // A fresh state reports epoch 0 and 0 bars.
    EXPECT_EQ (snapshot.epoch, 0u);
    EXPECT_EQ (snapshot.bars, 0);
}

struct BarsCase { int32_t written; int32_t read; };

class SchoolBars : public ::testing::TestWithParam<BarsCase> {};

TEST_P (SchoolBars, WrittenPatternReadsBackWithBarsClamped)
{
    auto state = std::make_unique<SchoolSequencerState>();
    std::array<uint16_t, SchoolSequencerState::numFish> pattern {};
    // i * 257 puts i in both bytes of the 16-bit entry (3 gives 0x0303), so each fish below 256
    // gets a different value.
    for (int i = 0; i < SchoolSequencerState::numFish; ++i)
        pattern[(size_t) i] = (uint16_t) (i * 257);
    // Epoch 9 is written together with the pattern and must come back unchanged.
    state->writePattern (pattern, 9, GetParam().written);
    const auto snapshot = state->readStepSnapshot();
    EXPECT_EQ (snapshot.pattern, pattern);
    EXPECT_EQ (snapshot.epoch, 9u);
    EXPECT_EQ (snapshot.bars, GetParam().read);
}

// Bar counts read back clamped: 40 reads 16, 16 and 4 stay as they are, -3 reads 0.
INSTANTIATE_TEST_SUITE_P (SchoolSequencerState, SchoolBars, ::testing::Values (
    BarsCase { 40, 16 }, BarsCase { 16, 16 }, BarsCase { 4, 4 }, BarsCase { -3, 0 }));
