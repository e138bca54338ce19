/*
 * Keeps one real transform per power-of-two order in thread-local slots, made on first use,
 * together with a thread-local deferral flag and wait counter. Both creating and running a large
 * transform pass through runFftDeferralCheck first. TransformBuffer owns the aligned, zero-filled
 * work memory that these transforms run in.
 */
#include "builder/TransformCache.h"

#include "core/AudioCallbackCounter.h"

#include <array>
#include <cstring>
#include <new>
#include <stdexcept>

namespace
{
    // Destroyed with the thread, which frees every transform it made.
    thread_local std::array<std::unique_ptr<TransformCacheEntry>, transformCacheSlots> threadTransforms;
    thread_local bool threadDeferral = false;
    thread_local std::uint64_t threadDeferralWaits = 0;
}

int transformOrderFor (std::int64_t points) noexcept
{
    // For example, 1000 or 1024 points give 10, and 0 or 1 give 0; the 62 cap keeps the shift
    // inside int64.
    int order = 0;
    while (order < 62 && (std::int64_t { 1 } << order) < points)
        ++order;
    return order;
}

TransformCacheEntry& getTransformForOrder (int order)
{
    if (order < 0 || order >= transformCacheSlots)
        throw std::out_of_range ("transform order outside the cache");

    auto& slot = threadTransforms[static_cast<size_t> (order)];

    // For example, order 15 gives 32,768 points, the first size that reaches the deferral check.
    if (slot == nullptr)
    {
        const auto size = std::int32_t { 1 } << order;

        // Planning a large transform touches as much memory as running one.
        runFftDeferralCheck (size);

        auto entry = std::make_unique<TransformCacheEntry>();
        entry->size = size;
        entry->fft.reset (SimdFFT::createReal (size));
        // The slot is filled only after creation succeeds, so a throw leaves it empty and the next
        // call tries again.
        slot = std::move (entry);
    }

    return *slot;
}

SimdFFT& getThreadFft (int order)
{
    return *getTransformForOrder (order).fft;
}

bool setThreadFftDeferral (bool enabled) noexcept
{
    const bool previous = threadDeferral;
    threadDeferral = enabled;
    return previous;
}

bool isThreadFftDeferralEnabled() noexcept
{
    return threadDeferral;
}

bool runFftDeferralCheck (int transformSize) noexcept
{
    // The cheap tests come first, so small transforms and threads without the flag never touch the
    // audio-callback counter.
    if (transformSize < fftDeferralMinimumSize || ! threadDeferral)
        return false;

    if (! waitOnceForAudioCallbacks (1))
        return false;

    // Only waits that actually happened are counted.
    ++threadDeferralWaits;
    return true;
}

std::uint64_t getThreadFftDeferralWaitCount() noexcept
{
    return threadDeferralWaits;
}

void forwardTransform (TransformCacheEntry& entry, float* buffer) noexcept
{
    runFftDeferralCheck (entry.size);
    entry.fft->forwardInPlace (buffer);
}

TransformBuffer::TransformBuffer (std::size_t floatCount)
    : block (SimdFFT::allocateAligned (floatCount)), count (floatCount)
{
    // A zero-length buffer may come back null without raising an error.
    if (block == nullptr && floatCount > 0)
        throw std::bad_alloc();

    clear (floatCount);
}

void TransformBuffer::clear (std::size_t floatCount) noexcept
{
    // The count is clamped, so a larger request zeroes the whole buffer and no more.
    if (floatCount > count)
        floatCount = count;

    if (floatCount > 0)
        std::memset (block, 0, sizeof (float) * floatCount);
}
