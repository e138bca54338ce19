#include "support/AllocationCounter.h"
#include "support/ProcessorAccess.h"
#include "support/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <algorithm>
#include <thread>
#include <vector>

namespace
{
using Access = KestrimonProcessorTestAccess;

/** Stand-in engines: promotion only moves engine pointers, so a test can hand it addresses
    that are never dereferenced and record on which thread each is destroyed. */
alignas (64) char fakeEngineStorage[16][64];

StretchEngine* fakeAddress (int i) { return reinterpret_cast<StretchEngine*> (fakeEngineStorage[i]); }

std::mutex destroyedLock;
std::vector<std::pair<StretchEngine*, std::thread::id>> destroyed;

void recordDestroy (StretchEngine* engine) noexcept
{
    const std::lock_guard<std::mutex> lock (destroyedLock);
    destroyed.emplace_back (engine, std::this_thread::get_id());
}

StretchEnginePtr fakeEngine (int i) { return StretchEnginePtr (fakeAddress (i), StretchEngineDeleter (&recordDestroy)); }

std::unique_ptr<PreparedIR> makeRecord (int rawFake, int processedFake, float referenceGain, uint64_t generation)
{
    auto ir = std::make_unique<PreparedIR>();
    if (rawFake >= 0)
        ir->rawEngine = fakeEngine (rawFake);
    if (processedFake >= 0)
        ir->processedEngine = fakeEngine (processedFake);
    ir->referenceGain = referenceGain;
    ir->generation = generation;
    ir->wetCalibrationGain = 123.0f;
    ir->processedDuration = 99.0;
    for (int k = 0; k < 8; ++k)
        ir->similarity[(size_t) k] = 0.1f * (float) k;
    return ir;
}

/** The thread on which a fake engine was destroyed, waiting for the builder (the minute is only
    a hang guard). */
std::optional<std::thread::id> destroyThreadOf (StretchEngine* engine)
{
    for (int attempt = 0; attempt < 6000; ++attempt)
    {
        {
            const std::lock_guard<std::mutex> lock (destroyedLock);
            for (const auto& [e, id] : destroyed)
                if (e == engine)
                    return id;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return std::nullopt;
}

/** Smoothstep blend weight of the new engines at crossfade counter value k (10 ms = L). */
double expectedBlend (int counter, int length)
{
    const double w = std::clamp ((double) counter / length, 0.0, 1.0);
    return (3.0 - 2.0 * w) * w * w;
}

/** One sub-block of the audio side as the render step will drive it: promotion at the start,
    then the corner's crossfade of outgoing (all 1) against new (all 0) and its end. */
void runSubBlock (KestrimonProcessor& p, int corner, int n, float* weights)
{
    Access::promote (p);
    Access::setRowInputs (p, n, false);
    auto& fresh = Access::rawOutputs (p, corner);
    auto& outgoing = Access::rawOutgoing (p, corner);
    for (int ch = 0; ch < 2; ++ch)
    {
        juce::FloatVectorOperations::fill (fresh.getWritePointer (ch), 1.0f, n);
        juce::FloatVectorOperations::fill (outgoing.getWritePointer (ch), 0.0f, n);
    }
    Access::crossfade (p, corner);
    Access::finishCrossfade (p, corner);
    if (weights != nullptr)
        for (int i = 0; i < n; ++i)
            weights[i] = fresh.getSample (0, i);
}
} // namespace

TEST (ImpulsePromotion, TimelineOldEnginesThenSmoothstepThenNewWithoutAllocating)
{
    KestrimonProcessor p (false);
    p.prepareToPlay (48000.0, 256);
    constexpr int corner = 3, n = 100, subBlocks = 20, length = 480; // 10 ms at 48 kHz
    auto* const oldRaw = Access::rawEngine (p, corner).get();

    Access::incoming (p, corner).store (makeRecord (0, 1, 2.0f, 77).release());

    std::vector<float> weights ((size_t) (n * subBlocks));
    std::vector<bool> crossfadingAfter ((size_t) subBlocks);
    int allocations = 0, deallocations = 0;
    {
        kestrimon::test::ScopedAllocationCounter counter;
        for (int s = 0; s < subBlocks; ++s)
        {
            runSubBlock (p, corner, n, weights.data() + s * n);
            crossfadingAfter[(size_t) s] = Access::crossfading (p, corner);
        }
        allocations = counter.allocations();
        deallocations = counter.deallocations();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (deallocations, 0);

    // Promotion swapped the engines and published the record's values.
    EXPECT_EQ (Access::rawEngine (p, corner).get(), fakeAddress (0));
    EXPECT_EQ (Access::processedEngine (p, corner).get(), fakeAddress (1));
    EXPECT_EQ (Access::referenceGain (p, corner), 2.0f);
    for (int k = 0; k < 8; ++k)
        if (k != corner)
        {
            EXPECT_EQ (Access::similarity (p, corner, k), 0.1f * (float) k);
            EXPECT_EQ (Access::similarity (p, k, corner), 0.1f * (float) k);
        }
    EXPECT_EQ (Access::promotedRequest (p, corner), 77u);

    // Sample t of the crossfade sees counter t - 864: the old engines alone for 865 samples,
    // the smoothstep over counters 1..479, then the new engines alone.
    for (int t = 0; t < n * subBlocks; ++t)
    {
        const int k = t - 864;
        EXPECT_NEAR (weights[(size_t) t], expectedBlend (k, length), 1e-6) << "sample " << t; // float blend of 0 and 1
        if (k <= 0)
        {
            ASSERT_EQ (weights[(size_t) t], 0.0f) << t;
        }
        if (k >= length)
        {
            ASSERT_EQ (weights[(size_t) t], 1.0f) << t;
        }
    }

    // The counter reaches 480 after sample 1,343: that sub-block [1,300, 1,400) ends it.
    for (int s = 0; s < subBlocks; ++s)
        EXPECT_EQ (crossfadingAfter[(size_t) s], s < 13) << "sub-block " << s;
    EXPECT_EQ (Access::wetCalibrationGain (p, corner), 123.0f);

    // The outgoing (real) engines left with the record; a second promotion retires the fakes,
    // which the builder's side frees, never the audio thread.
    ASSERT_TRUE (kestrimon::test::waitFor ([&] { return Access::retired (p, corner).load() == nullptr; }))
        << "the builder never took the retired record";
    Access::incoming (p, corner).store (makeRecord (2, 3, 1.0f, 78).release());
    for (int s = 0; s < 20; ++s)
        runSubBlock (p, corner, n, nullptr);
    EXPECT_NE (Access::rawEngine (p, corner).get(), oldRaw);
    EXPECT_EQ (Access::rawEngine (p, corner).get(), fakeAddress (2));
    for (int i : { 0, 1 })
    {
        const auto id = destroyThreadOf (fakeAddress (i));
        ASSERT_TRUE (id.has_value()) << i;
        EXPECT_NE (*id, std::this_thread::get_id()) << i;
    }

    // Fakes must not reach a real engine's deleter at the end: hand back real-looking nulls.
    Access::rawEngine (p, corner).reset();
    Access::processedEngine (p, corner).reset();
}

TEST (ImpulsePromotion, WaitsForCrossfadesRetiredSlotsAndAFreePublishFlag)
{
    KestrimonProcessor p (false);
    p.prepareToPlay (48000.0, 256);

    // A publish in progress postpones promotion and changes nothing.
    Access::publishFlag (p).store (1);
    Access::incoming (p, 1).store (makeRecord (4, 5, 1.0f, 5).release());
    Access::promote (p);
    EXPECT_NE (Access::incoming (p, 1).load(), nullptr);
    EXPECT_FALSE (Access::crossfading (p, 1));
    Access::publishFlag (p).store (0);

    // Now it promotes; a record published for another corner meanwhile waits.
    runSubBlock (p, 1, 64, nullptr);
    EXPECT_TRUE (Access::crossfading (p, 1));
    Access::incoming (p, 2).store (makeRecord (6, 7, 1.0f, 6).release());
    runSubBlock (p, 1, 64, nullptr);
    EXPECT_NE (Access::incoming (p, 2).load(), nullptr);
    EXPECT_FALSE (Access::crossfading (p, 2));

    // An occupied retire slot also holds promotion back. A mask bit held up for another
    // corner keeps the builder from taking the record that the crossfade's end parks there.
    Access::crossfadeMask (p).fetch_or (1 << 7);
    while (Access::crossfading (p, 1))
        runSubBlock (p, 1, 64, nullptr);
    EXPECT_NE (Access::retired (p, 1).load(), nullptr);
    Access::promote (p);
    EXPECT_NE (Access::incoming (p, 2).load(), nullptr);
    Access::crossfadeMask (p).fetch_and (~(1 << 7));

    // Released, the builder frees the retired records and the waiting one is promoted.
    Access::wakeBuilder (p);
    for (int attempt = 0; attempt < 6000 && Access::incoming (p, 2).load() != nullptr; ++attempt) // a hang guard
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        Access::promote (p);
    }
    EXPECT_EQ (Access::incoming (p, 2).load(), nullptr);
    EXPECT_TRUE (Access::crossfading (p, 2));

    for (int c : { 1, 2 })
        while (Access::crossfading (p, c))
            runSubBlock (p, c, 64, nullptr);
    for (int c : { 1, 2 })
    {
        Access::rawEngine (p, c).reset();
        Access::processedEngine (p, c).reset();
    }
}

TEST (ImpulsePromotion, RecordWithoutBothEnginesIsRetiredUnheard)
{
    KestrimonProcessor p (false);
    p.prepareToPlay (48000.0, 256);
    auto* const raw = Access::rawEngine (p, 5).get();

    Access::incoming (p, 5).store (makeRecord (8, -1, 4.0f, 9).release());
    const float gainBefore = Access::referenceGain (p, 5);
    Access::promote (p);
    EXPECT_FALSE (Access::crossfading (p, 5));
    EXPECT_EQ (Access::rawEngine (p, 5).get(), raw);
    EXPECT_EQ (Access::referenceGain (p, 5), gainBefore);

    // The builder frees it (it holds the fake raw engine) off this thread.
    Access::wakeBuilder (p);
    const auto id = destroyThreadOf (fakeAddress (8));
    ASSERT_TRUE (id.has_value());
    EXPECT_NE (*id, std::this_thread::get_id());
}

TEST (ImpulsePromotion, CornerWithoutAnEngineIsSilentAndCannotProduce)
{
    KestrimonProcessor p (false);
    p.prepareToPlay (48000.0, 256);
    constexpr int corner = 6, n = 64;

    Access::setRowInputs (p, n, true);
    Access::processedEngine (p, corner).reset();
    EXPECT_FALSE (Access::canProduce (p, corner, 1));
    Access::rawEngine (p, corner).reset();

    for (auto* buffer : { &Access::rawOutputs (p, corner), &Access::processedOutputs (p, corner) })
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer->getWritePointer (ch), 1.0f, n);
    Access::processCornerRow (p, corner);
    EXPECT_EQ (Access::rawOutputs (p, corner).getMagnitude (0, n), 0.0f);
    EXPECT_EQ (Access::processedOutputs (p, corner).getMagnitude (0, n), 0.0f);
}
