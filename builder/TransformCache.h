#pragma once

#include "engine/SimdFFT.h"

#include <cstddef>
#include <cstdint>
#include <memory>

/*  The per-thread cache of real transforms used by the builder's impulse analysis, correction
    and calibration, and the deferral that keeps the builder's large transforms out of the way
    of the audio callback.

    Cache: every thread owns 24 slots, one per order 0..23 (2^0 .. 2^23 points; 2^23 covers twice
    a 12 s impulse at 192 kHz). A slot's transform is made on first use and destroyed when the
    thread ends, so builder and pool threads keep their transforms from one preparation to the
    next and no lock guards the cache.

    Deferral: a builder thread that analyses or corrects an impulse sets its own deferral flag
    (ScopedFftDeferral). While it is set, each transform of 32,768 points or more, and the
    creation of such a transform, first waits once, at most 1 ms, on the address of the
    process-wide audio-callback counter while that counter is non-zero, then goes on regardless.
    A waiting transform never blocks longer than that, and only on a thread that asked for it.

    Threads: builder and pool threads; never the audio thread or the real-time workers
    (creation allocates and the deferral blocks).
*/

/** One slot of a thread's cache: a real SimdFFT of `size` = 2^order points. */
struct TransformCacheEntry
{
    std::int32_t size = 0;
    std::unique_ptr<SimdFFT, SimdFFTHolder::Deleter> fft;
};

/** Orders 0..transformCacheSlots - 1 can be cached. */
constexpr int transformCacheSlots = 24;

/** Transforms at least this long (points) go through the deferral check. */
constexpr int fftDeferralMinimumSize = 32768;

/** Smallest k >= 0 with 2^k >= points (0 for points <= 1). Any thread; pure. */
int transformOrderFor (std::int64_t points) noexcept;

/** The calling thread's cache entry for `order`, created on first use (with the deferral
    check before creating one of 32,768 points or more). Builder or pool thread; allocates on
    first use; throws std::out_of_range for an order outside 0..23 and std::bad_alloc when
    memory runs out. The reference stays valid until the thread ends. */
TransformCacheEntry& getTransformForOrder (int order);

/** The calling thread's cached real SimdFFT of 2^order points (the same object as
    getTransformForOrder (order).fft). Same threads, allocation and errors. */
SimdFFT& getThreadFft (int order);

/** Sets the calling thread's deferral flag and returns its previous value. Any thread;
    never blocks or allocates. */
bool setThreadFftDeferral (bool enabled) noexcept;

/** The calling thread's deferral flag (false until set). */
bool isThreadFftDeferralEnabled() noexcept;

/** Sets the calling thread's deferral flag for its lifetime and restores the previous value
    on destruction, also when an exception passes. */
class ScopedFftDeferral
{
public:
    explicit ScopedFftDeferral (bool enabled = true) noexcept : previous (setThreadFftDeferral (enabled)) {}
    ~ScopedFftDeferral() { setThreadFftDeferral (previous); }

    ScopedFftDeferral (const ScopedFftDeferral&) = delete;
    ScopedFftDeferral& operator= (const ScopedFftDeferral&) = delete;

private:
    bool previous;
};

/** The deferral check for a transform of `transformSize` points: when the size is at least
    32,768, the calling thread's flag is set and an audio callback is running, waits once until
    the audio-callback counter changes or 1 ms has passed. Returns true when it waited.
    Blocks at most 1 ms; never allocates. */
bool runFftDeferralCheck (int transformSize) noexcept;

/** How many times the calling thread has waited in the deferral check (diagnostics for tests
    and benchmarks). */
std::uint64_t getThreadFftDeferralWaitCount() noexcept;

/** In-place forward real transform (size + 2 floats, SimdFFT's packed layout) after the
    deferral check. Blocks at most 1 ms (deferral only); never allocates. */
void forwardTransform (TransformCacheEntry& entry, float* buffer) noexcept;

/** An owned, zero-filled, 64-byte aligned float buffer for in-place transforms. Allocates at
    construction (throws std::bad_alloc); the builder's work buffers. */
class TransformBuffer
{
public:
    explicit TransformBuffer (std::size_t floatCount);
    ~TransformBuffer() { SimdFFT::freeAligned (block); }

    TransformBuffer (const TransformBuffer&) = delete;
    TransformBuffer& operator= (const TransformBuffer&) = delete;

    float* data() noexcept                   { return block; }
    const float* data() const noexcept       { return block; }
    std::size_t size() const noexcept        { return count; }
    float& operator[] (std::size_t i) noexcept             { return block[i]; }
    const float& operator[] (std::size_t i) const noexcept { return block[i]; }

    /** Zeroes the first `floatCount` floats (all when larger than the buffer). */
    void clear (std::size_t floatCount) noexcept;

private:
    float* block = nullptr;
    std::size_t count = 0;
};
