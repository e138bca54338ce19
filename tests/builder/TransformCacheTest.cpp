/*
 * Tests the per-thread cache of FFT objects and the deferral that makes large transform work wait
 * while audio runs. Each thread owns its own entries, one per order, and makes each one on first
 * use. Each test body runs on a new thread so it starts with an empty cache and the flag off. A
 * thread marked with ScopedFftDeferral waits, for a bounded time, before it creates or runs a
 * transform of at least 32,768 points while any thread holds an AudioCallbackScope.
 * RunningAudioCallback provides that scope, and a per-thread wait counter shows whether each check
 * waited.
 */
#include "builder/TransformCache.h"

#include "core/AudioCallbackCounter.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace
{
/** Holds an AudioCallbackScope on its own thread, as a running block routine of some instance
    would, until destroyed. */
class RunningAudioCallback
{
public:
    // The constructor returns only once the scope is active on the other thread, so the first
    // check a test makes already sees audio running.
    RunningAudioCallback()
        : thread ([this]
                  {
                      const AudioCallbackScope scope;
                      {
                          std::unique_lock<std::mutex> lock (mutex);
                          entered = true;
                          changed.notify_all();
                          // The scope stays alive while this thread waits and ends when the lambda
                          // returns, after the destructor sets released.
                          changed.wait (lock, [this] { return released; });
                      }
                  })
    {
        std::unique_lock<std::mutex> lock (mutex);
        // The predicate handles both orders: if the thread has already entered, the wait returns
        // at once.
        changed.wait (lock, [this] { return entered; });
    }

    // Setting released under the lock before notifying means the wakeup cannot be missed. The join
    // makes sure the scope has ended before the object goes away.
    ~RunningAudioCallback()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            released = true;
        }
        changed.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    // Both flags are read and written only under the mutex.
    bool entered = false, released = false;
    // The thread is declared last so that the mutex, the condition variable and the flags are
    // built before it starts using them.
    std::thread thread;
};

/** Runs `body` on a fresh thread, whose transform cache starts empty. */
template <typename Body>
void onFreshThread (Body body)
{
    // Joining right away keeps body's captures valid and runs its checks in order with the caller.
    std::thread thread (body);
    thread.join();
}
} // namespace

TEST (TransformCacheTest, OrderForSizeIsTheSmallestCoveringPowerOfTwo)
{
    struct Case { std::int64_t points; int order; };
    // The order is the smallest n with 2^n at least the point count: 3 needs 4 (order 2), and
    // 4,608,000 lies between 2^22 and 2^23 = 8,388,608, so it needs order 23. An input of 0 or 1
    // gives order 0.
    const Case cases[] = { { 0, 0 }, { 1, 0 }, { 2, 1 }, { 3, 2 }, { 32768, 15 }, { 32769, 16 },
                           { 4608000, 23 }, { 8388608, 23 }, { 8388609, 24 } };

    for (const auto& c : cases)
        EXPECT_EQ (transformOrderFor (c.points), c.order) << c.points;
}

TEST (TransformCacheTest, EntriesAreMadeOncePerThreadAndOrder)
{
    onFreshThread ([]
    {
        for (int order = 0; order <= 16; ++order)
        {
            auto& entry = getTransformForOrder (order);
            EXPECT_EQ (entry.size, 1 << order);
            ASSERT_NE (entry.fft, nullptr);
            EXPECT_EQ (entry.fft->getSize(), 1 << order);
            // A second call returns the same entry, not a new one.
            EXPECT_EQ (&getTransformForOrder (order), &entry) << "a second call must reuse the entry";
            // getThreadFft hands out the object that is stored in the cache entry.
            EXPECT_EQ (&getThreadFft (order), entry.fft.get());
        }

        const SimdFFT* mine = &getThreadFft (10);
        const SimdFFT* theirs = nullptr;
        // The other thread's object is made in its own cache, so its address differs from this
        // thread's.
        onFreshThread ([&theirs] { theirs = &getThreadFft (10); });
        EXPECT_NE (mine, theirs) << "each thread owns its own transforms";

        EXPECT_THROW (getTransformForOrder (-1), std::out_of_range);
        // Orders below zero or at transformCacheSlots and above are outside the cache and throw.
        EXPECT_THROW (getTransformForOrder (transformCacheSlots), std::out_of_range);
    });
}

TEST (TransformCacheTest, DeferralFlagIsPerThreadAndScoped)
{
    onFreshThread ([]
    {
        EXPECT_FALSE (isThreadFftDeferralEnabled());
        {
            const ScopedFftDeferral outer;
            EXPECT_TRUE (isThreadFftDeferralEnabled());

            // It starts as true, so passing the check below shows the other thread actually read
            // false.
            bool otherThreadSees = true;
            onFreshThread ([&otherThreadSees] { otherThreadSees = isThreadFftDeferralEnabled(); });
            EXPECT_FALSE (otherThreadSees);

            {
                // Passing false turns deferral off inside a marked scope. On exit the earlier
                // value comes back, so scopes nest.
                const ScopedFftDeferral inner (false);
                EXPECT_FALSE (isThreadFftDeferralEnabled());
            }
            EXPECT_TRUE (isThreadFftDeferralEnabled()) << "the inner scope restores the outer value";
        }
        EXPECT_FALSE (isThreadFftDeferralEnabled());
    });
}

TEST (TransformCacheTest, DeferralWaitsOnlyForLargeTransformsOfFlaggedThreadsWhileAudioRuns)
{
    // A check waits only when all three hold: the thread is marked, the size is at least 32,768
    // points, and an audio callback is running.
    struct Case { bool flag; int size; bool audioRunning; bool waits; };
    const Case cases[] = {
        { true, 32768, true, true },
        { true, 1 << 23, true, true },
        { true, 32767, true, false },   // below the size limit
        { false, 1 << 20, true, false }, // thread not marked as a builder
        { true, 1 << 20, false, false }, // no audio callback in progress
    };

    for (const auto& c : cases)
    {
        onFreshThread ([&c]
        {
            std::unique_ptr<RunningAudioCallback> audio;
            if (c.audioRunning)
                audio = std::make_unique<RunningAudioCallback>();

            const ScopedFftDeferral deferral (c.flag);
            // The counter is per thread, so its difference counts only this check's waits.
            const auto before = getThreadFftDeferralWaitCount();
            EXPECT_EQ (runFftDeferralCheck (c.size), c.waits) << c.size;
            EXPECT_EQ (getThreadFftDeferralWaitCount() - before, c.waits ? 1u : 0u);
        });
    }
}

// Only creating an uncached object of at least 32,768 points waits, and running such a transform
// waits again. Fetching a cached object does not.
TEST (TransformCacheTest, OnlyCreatingAnUncachedLargeTransformWaits)
{
    onFreshThread ([]
    {
        const RunningAudioCallback audio;
        const ScopedFftDeferral deferral;
        const auto waits = [] { return getThreadFftDeferralWaitCount(); };

        auto before = waits();
        // Order 14 is 16,384 points, below the limit, so even creating it does not wait.
        getThreadFft (14);
        EXPECT_EQ (waits() - before, 0u) << "16,384 points never wait";

        before = waits();
        getThreadFft (15);
        EXPECT_EQ (waits() - before, 1u) << "the first 32,768-point object waits once";

        before = waits();
        getThreadFft (15);
        EXPECT_EQ (waits() - before, 0u) << "a cached object does not wait";

        // Running a large transform checks again: the transform itself competes for memory.
        TransformBuffer buffer (32768 + 2);
        before = waits();
        forwardTransform (getTransformForOrder (15), buffer.data());
        EXPECT_EQ (waits() - before, 1u);
    });
}

// With the audio callback held open for the whole check, the wait must still return after its
// time-out.
TEST (TransformCacheTest, DeferralWaitIsBoundedByAboutOneMillisecond)
{
    onFreshThread ([]
    {
        const RunningAudioCallback audio;
        const ScopedFftDeferral deferral;

        const auto start = std::chrono::steady_clock::now();
        const bool waited = runFftDeferralCheck (1 << 16);
        const auto elapsed = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();

        EXPECT_TRUE (waited);
        // The futex time-out is 1 ms; the lower bound allows for timer slack. While the callback
        // runs, a wait without its time-out would never end: the upper bound only tells that
        // apart, however loaded the machine (precise numbers are in the benchmark).
        EXPECT_GE (elapsed, 0.5);
        // The upper bound only separates a wait that ends from one that never would.
        EXPECT_LT (elapsed, 60000.0);
    });
}

// The same input is run through forwardTransform and straight through the cached object, and every
// value must match exactly, not just within a tolerance.
TEST (TransformCacheTest, ForwardTransformMatchesTheCachedObject)
{
    onFreshThread ([]
    {
        constexpr int order = 6, n = 1 << order;
        TransformBuffer viaHelper (n + 2), direct (n + 2);
        for (int i = 0; i < n; ++i)
            viaHelper[(size_t) i] = direct[(size_t) i] = std::sin (0.3f * (float) i) + 0.1f * (float) (i % 7);

        forwardTransform (getTransformForOrder (order), viaHelper.data());
        getThreadFft (order).forwardInPlace (direct.data());

        for (int i = 0; i < n + 2; ++i)
            EXPECT_EQ (viaHelper[(size_t) i], direct[(size_t) i]) << i;
    });
}

// The first use creates the order-16 object outside the count, so everything inside the counter
// scope finds it cached.
TEST (TransformCacheTest, CachedTransformsRunWithoutAllocating)
{
    onFreshThread ([]
    {
        TransformBuffer buffer ((1 << 16) + 2);
        getThreadFft (16); // first use plans and allocates

        int allocations = 0;
        {
            const kestrimon::test::ScopedAllocationCounter counter;
            auto& entry = getTransformForOrder (16);
            forwardTransform (entry, buffer.data());
            getThreadFft (16).inverseInPlace (buffer.data());
            allocations = counter.allocations();
        }
        EXPECT_EQ (allocations, 0) << "steady state plans and allocates nothing";
    });
}
