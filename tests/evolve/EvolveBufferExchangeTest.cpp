#include "evolve/EvolveBlockFixture.h"
#include "evolve/EvolveBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace evolve_buffer_exchange_test
{

using evolve_test::Fixture;
using evolve_test::block;
using evolve_test::rate;

namespace
{
constexpr int guard = FishVoice::guard;

/** A fixture whose first `fish` fish have captured loops of noise. */
std::unique_ptr<Fixture> capturedSchool (int fish)
{
    auto fx = std::make_unique<Fixture>();
    fx->settings.fishCount = fish;
    fx->runWithNoise (40); // every loop (≤ 0.18 s) fills within 10,240 samples
    for (int f = 0; f < fish; ++f)
        EXPECT_TRUE (fx->engine->getVoice (f).hasLoop) << f;
    return fx;
}

/** Channel `ch` of the fish's playing loop read from its origin, as a slot stores it. */
float loopSample (const FishVoice& voice, int ch, int n)
{
    const auto& pair = voice.sources[voice.playingLoop][ch / 2];
    const float* data = (ch % 2 == 0 ? pair.left : pair.right) + guard;
    return data[(voice.playingStart + n) % voice.getLoopLength()];
}

/** Serves the pending buffer until it leaves pending (at most `limit` blocks); returns the
    blocks it took. */
int serve (Fixture& fx, EvolveBuffer& b, int limit)
{
    fx.engine->pendingBuffer.store (&b, std::memory_order_release);
    int blocks = 0;
    while (b.status.load (std::memory_order_acquire) == EvolveBuffer::pending && blocks < limit)
    {
        fx.fillTaps (0);
        fx.run();
        ++blocks;
    }
    return blocks;
}
} // namespace

// A buffer made at another rate is refused in either direction: status −1, the slot emptied,
// and nothing in the engine (genes, loops, generation) changes.
TEST (EvolveBufferExchange, RateMismatchIsRefusedWithNothingChanged)
{
    for (const bool load : { true, false })
    {
        auto fx = capturedSchool (8);
        auto& e = *fx->engine;
        EvolveBuffer b (44100.0, true, 8);
        b.loadIntoEngine = load;
        const auto genes = e.geneTable;
        const int generation = e.evolveGeneration.load();
        const int playing = e.getVoice (3).playingLoop;
        const float sample = loopSample (e.getVoice (3), 5, 100);

        e.pendingBuffer.store (&b);
        EXPECT_FALSE (e.exchangeEvolveBuffer()) << load;
        EXPECT_EQ (b.status.load(), EvolveBuffer::failed) << load;
        EXPECT_EQ (e.pendingBuffer.load(), nullptr);
        EXPECT_EQ (b.progress, 0);
        EXPECT_EQ (e.geneTable, genes);
        EXPECT_EQ (e.evolveGeneration.load(), generation);
        EXPECT_EQ (e.getVoice (3).playingLoop, playing);
        EXPECT_EQ (loopSample (e.getVoice (3), 5, 100), sample);
    }
}

// A capture takes one fish per block: 64 fish need 64 blocks. Each slot holds its fish's loop
// from its origin between the two guards, its genes, seed, lock and phase; fish that hold no
// capture leave cleared slots.
TEST (EvolveBufferExchange, SixtyFourFishNeedSixtyFourBlocks)
{
    auto fx = capturedSchool (48);
    auto& e = *fx->engine;
    e.locks[7].store (1);
    EvolveBuffer b (rate, true, 64);
    for (int i = 48; i < 64; ++i)
        for (int ch = 0; ch < 16; ++ch)
            b.slots[(size_t) i].audio.setSample (ch, 70, 1.0f); // must be cleared

    fx->engine->pendingBuffer.store (&b);
    for (int blocks = 1; blocks <= 63; ++blocks)
    {
        fx->fillTaps (0);
        fx->run();
        ASSERT_EQ (b.status.load(), EvolveBuffer::pending) << blocks;
        ASSERT_EQ (b.progress, blocks);
    }
    EXPECT_TRUE (e.needsUpdate());
    fx->fillTaps (0);
    fx->run();
    EXPECT_EQ (b.status.load(), EvolveBuffer::complete);
    EXPECT_EQ (b.progress, 64);
    EXPECT_EQ (e.pendingBuffer.load(), nullptr);
    EXPECT_EQ (b.generation, e.evolveGeneration.load());

    for (int i = 0; i < 64; ++i)
    {
        const auto& slot = b.slots[(size_t) i];
        const auto& voice = e.getVoice (i);
        const int L = voice.getLoopLength();
        EXPECT_EQ (slot.captured, i < 48 ? 1 : 0) << i;
        EXPECT_EQ (slot.seed, e.mutationSeeds[(size_t) i].load()) << i;
        EXPECT_EQ (slot.locked, i == 7 ? 1 : 0) << i;
        EXPECT_EQ (slot.dna[4], e.getGene (i, 4)) << i;
        EXPECT_GE (slot.phase, 0.0);
        EXPECT_LT (slot.phase, 1.0);
        for (int ch : { 0, 9, 15 })
        {
            const float* data = slot.audio.getReadPointer (ch);
            if (i >= 48)
            {
                ASSERT_EQ (slot.audio.findMinMax (ch, 0, slot.audio.getNumSamples()).getLength(), 0.0f) << i;
                continue;
            }
            for (int n : { 0, 1, L / 2, L - 1 })
                ASSERT_EQ (data[guard + n], loopSample (voice, ch, n)) << "fish " << i << " ch " << ch << " n " << n;
            ASSERT_EQ (0, std::memcmp (data, data + L, guard * sizeof (float))) << "head guard, fish " << i;
            ASSERT_EQ (0, std::memcmp (data + guard + L, data + guard, guard * sizeof (float))) << "tail guard, fish " << i;
        }
    }
}

// Captured from one engine and installed into another, a school plays on as it was: in the
// block of the install every stored fish plays the stored loop (swapped in, not copied) from
// the stored phase with the stored genes, seed and lock, the generation follows the buffer
// and its held spectrum becomes the engaged hold; the buffer leaves with the fish's old loops.
TEST (EvolveBufferExchange, CaptureThenInstallRoundTrip)
{
    auto from = capturedSchool (16);
    // A held spectrum on top: the Spectral engine with the hold until it engages.
    from->settings.spectralEngine = 1;
    from->settings.holdOn = 1;
    for (int b = 0; b < 60 && ! from->engine->holdEngaged.load(); ++b)
    {
        from->fillTaps (0);
        from->run();
    }
    ASSERT_TRUE (from->engine->holdEngaged.load());
    from->engine->requestMutate();

    EvolveBuffer b (rate, true, 16);
    b.settings[EvolveBuffer::spectralHoldSetting] = 1.0f;
    ASSERT_EQ (serve (*from, b, 100), 16);
    ASSERT_EQ (b.status.load(), EvolveBuffer::complete);
    ASSERT_EQ (b.hasHeldSpectrum, 1);
    EXPECT_EQ (0, std::memcmp (b.heldSpectrum.data(), from->engine->captureAnalyser.getHeldSet().bins.data(),
                               b.heldSpectrum.size() * sizeof (SpectralBin)));
    EXPECT_EQ (b.generation, 1);

    // Into a fresh engine, Evolve off: it installs at once (no fish fades) and runs on.
    Fixture to;
    to.settings.evolveOn = 0;
    b.loadIntoEngine = true;
    b.status = EvolveBuffer::pending;
    b.slots[2].locked = 1;
    std::vector<const float*> stored;
    for (int i = 0; i < 16; ++i)
        stored.push_back (b.slots[(size_t) i].audio.getReadPointer (3));
    const float* oldStorage = to.engine->getVoice (2).captureBuffers[to.engine->getVoice (2).captureTarget].getReadPointer (0);

    to.engine->pendingBuffer.store (&b);
    ASSERT_TRUE (to.engine->exchangeEvolveBuffer());
    auto& e = *to.engine;
    EXPECT_EQ (b.status.load(), EvolveBuffer::complete);
    EXPECT_EQ (e.pendingBuffer.load(), nullptr);
    EXPECT_EQ (e.evolveGeneration.load(), 1);
    EXPECT_TRUE (e.needsUpdate());
    EXPECT_TRUE (e.captureAnalyser.isHoldEngaged());
    EXPECT_EQ (e.captureAnalyser.getHeldSet().generation, b.heldFrameStamp);
    EXPECT_EQ (b.slots[2].audio.getReadPointer (0), oldStorage) << "the buffer takes the fish's storage home";
    for (int i = 0; i < 16; ++i)
    {
        const auto& voice = e.getVoice (i);
        const auto& slot = b.slots[(size_t) i];
        const int L = voice.getLoopLength();
        EXPECT_TRUE (voice.hasLoop) << i;
        EXPECT_FALSE (voice.captureArmed) << i;
        EXPECT_EQ (voice.captureBuffers[voice.playingLoop].getReadPointer (3), stored[(size_t) i]) << i;
        EXPECT_EQ (voice.playingStart, 0);
        EXPECT_DOUBLE_EQ (voice.readPosition, (L - voice.getCrossfadeLength()) * slot.phase) << i;
        EXPECT_EQ (e.mutationSeeds[(size_t) i].load(), slot.seed) << i;
        EXPECT_EQ (e.locks[(size_t) i].load(), slot.locked) << i;
        for (int k = 0; k < EvolveEngine::numGenes; ++k)
            ASSERT_EQ (e.getGene (i, k), slot.dna[k]) << i;
    }

    // The installed school sounds from its loops with Evolve on, and captures back unchanged.
    to.settings.evolveOn = 1;
    to.settings.fishCount = 16;
    to.runWithNoise (20);
    EXPECT_GT (e.outputRms.load(), 0.0f);
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE (e.getVoice (i).hasLoop) << "a capture asked for before the install is dropped";
    EvolveBuffer back (rate, true, 16);
    ASSERT_EQ (serve (to, back, 100), 16);
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ (0, std::memcmp (back.slots[(size_t) i].audio.getReadPointer (3), stored[(size_t) i],
                                   (size_t) back.slots[(size_t) i].audio.getNumSamples() * sizeof (float)))
            << i;
}

// An install waits while a fish still fades out an old loop above 1e-8, and completes in the
// first block in which every fading fish is below it. A buffer of three fish installs fish
// 0..2 only, and the whole school cycles through their three places.
TEST (EvolveBufferExchange, InstallWaitsForFadingFish)
{
    Fixture fx;
    auto& e = *fx.engine;
    auto& fading = e.getVoice (5);
    fading.fadingLoop = 2;
    fading.level.setCurrentAndTargetValue (1e-3f);
    EvolveBuffer b (rate, true, 3);
    b.loadIntoEngine = true;
    const float places[3][3] = { { 0.1f, 0.2f, 0.3f }, { 0.9f, 0.5f, 0.4f }, { 0.3f, 0.7f, 0.8f } };
    for (int i = 0; i < 3; ++i)
    {
        b.slots[(size_t) i].captured = 1;
        std::copy (places[i], places[i] + 3, b.slots[(size_t) i].position);
    }

    e.pendingBuffer.store (&b);
    for (int tries = 0; tries < 3; ++tries)
    {
        EXPECT_FALSE (e.exchangeEvolveBuffer());
        EXPECT_EQ (b.status.load(), EvolveBuffer::pending);
        EXPECT_EQ (e.pendingBuffer.load(), &b);
    }
    fading.level.setCurrentAndTargetValue (0.9e-8f);
    EXPECT_TRUE (e.exchangeEvolveBuffer());
    EXPECT_EQ (b.status.load(), EvolveBuffer::complete);
    EXPECT_EQ (fading.fadingLoop, -1);
    // Fish beyond the buffer's three keep their own state; the three fade in from silence.
    EXPECT_FALSE (e.getVoice (3).hasLoop);
    EXPECT_TRUE (e.getVoice (2).hasLoop);
    EXPECT_EQ (e.getVoice (2).level.getCurrentValue(), 0.0f);
    // Every fish of the school takes the place of stored fish j mod 3.
    for (int j : { 0, 1, 2, 3, 100, 255 })
        for (int a = 0; a < 3; ++a)
            EXPECT_FLOAT_EQ (e.getSchoolPositions()[j][a], places[j % 3][a]) << "fish " << j << " axis " << a;
}

} // namespace evolve_buffer_exchange_test
