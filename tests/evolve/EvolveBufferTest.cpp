/*
 * Checks how an EvolveBuffer is built: the fish count limits, default fields, per-slot audio sizes
 * from the fish loop lengths, and the swap of its preset-state blocks.
 */
#include "evolve/EvolveBuffer.h"

#include <gtest/gtest.h>

namespace
{
TEST (EvolveBuffer, ConstructsEmptyWithItsDefaults)
{
    struct Case { int requested; int expected; };
    // The requested fish count is held to 1..256, so 0 becomes 1 and 300 becomes 256; the
    // fish-count setting mirrors the held value.
    for (const auto c : { Case { 0, 1 }, Case { 3, 3 }, Case { 256, 256 }, Case { 300, 256 } })
    {
        const EvolveBufferPtr b (new EvolveBuffer (44100.0, false, c.requested));
        EXPECT_EQ (b->fishCount, c.expected);
        for (int s = 0; s < EvolveBuffer::numSettings; ++s)
            EXPECT_EQ (b->settings[s], s == EvolveBuffer::fishCountSetting ? (float) c.expected : 0.0f);
        // With the second constructor argument false, even slot 0 gets no audio channels.
        EXPECT_EQ (b->slots[0].audio.getNumChannels(), 0);
    }

    // A default-constructed buffer holds 8200 zeroed spectrum bins and starts pending with no
    // progress.
    const EvolveBuffer b;
    EXPECT_EQ (b.heldSpectrum.size(), 8200u);
    for (const auto& bin : b.heldSpectrum)
        for (float v : bin)
            ASSERT_EQ (v, 0.0f);
    EXPECT_EQ (b.hasHeldSpectrum, 0);
    EXPECT_EQ (b.heldRowCount, 8);
    EXPECT_EQ (b.heldValid, 1);
    EXPECT_EQ (b.heldFrozen, 1);
    EXPECT_EQ (b.hasAudio, 1);
    EXPECT_EQ (b.tempo, 120.0);
    EXPECT_EQ (b.generation, 0);
    EXPECT_FALSE (b.loadIntoEngine);
    EXPECT_EQ (b.progress, 0);
    EXPECT_EQ (b.status.load(), EvolveBuffer::pending);
    EXPECT_EQ (b.presetState.getSize(), 0u);
}

// Loop lengths repeat every eight fish; a slot holds the loop and its two 64-sample guards.
TEST (EvolveBuffer, SlotsHaveTheFishLoopCapacities)
{
    const int loops48k[8] = { 4800, 5348, 5897, 6445, 6994, 7542, 8091, 8640 };
    const EvolveBufferPtr b (new EvolveBuffer (48000.0, true, 17));

    for (int i = 0; i < 17; ++i)
    {
        EXPECT_EQ (EvolveBuffer::loopLength (i, 48000.0), loops48k[i % 8]) << i;
        EXPECT_EQ (b->slots[(size_t) i].audio.getNumChannels(), 16);
        // Each slot adds two 64-sample guards to its loop, e.g. fish 9 at 48 kHz: 5348 + 128 =
        // 5476 samples.
        EXPECT_EQ (b->slots[(size_t) i].audio.getNumSamples(), loops48k[i % 8] + 128) << i;
        EXPECT_EQ (b->slots[(size_t) i].audio.getMagnitude (0, b->slots[(size_t) i].audio.getNumSamples()), 0.0f);
    }
    // Slots past the requested fish count (here from 17 on) keep no channels.
    EXPECT_EQ (b->slots[17].audio.getNumChannels(), 0);

    // At 4 kHz fish 0 computes 400 samples: the fish raises its loop to 512, the slot holds 640.
    EXPECT_EQ (EvolveBuffer::loopLength (0, 4000.0), 512);
    // The raised 512-sample loop plus two guards of 64 gives 640.
    EXPECT_EQ (EvolveBuffer::slotCapacity (0, 4000.0), 640);
}

TEST (EvolveBuffer, SwapPresetStateExchangesTheBlocks)
{
    EvolveBuffer a, b;
    a.presetState.append ("abc", 3);
    const auto* data = a.presetState.getData();
    // The swap trades the data blocks, so a takes b's empty state.
    a.swapPresetState (b);
    EXPECT_EQ (a.presetState.getSize(), 0u);
    ASSERT_EQ (b.presetState.getSize(), 3u);
    EXPECT_EQ (b.presetState.getData(), data); // moved, not copied
}
} // namespace
