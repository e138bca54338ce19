/*
 * Tests the process-wide audio callback counter. Each AudioCallbackScope counts in when
 * constructed and out when destroyed, including during exception unwinding. Nested and concurrent
 * scopes must bring the count back to zero. Waiters can sleep on the counter's address through
 * waitOnAddress or call waitOnceForAudioCallbacks. Every test leaves the count at zero so the next
 * one starts from zero.
 */
#include "core/AudioCallbackCounter.h"

#include "platform/WaitOnAddress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    // A waiter that is never woken sits out this time-out, which the waits report.
    constexpr int longTimeoutMs = 60000;
}

TEST (AudioCallbackCounter, NestedScopesCountInAndOut)
{
    ASSERT_EQ (getAudioCallbackCount(), 0u);
    {
        const AudioCallbackScope outer;
        EXPECT_EQ (getAudioCallbackCount(), 1u);
        {
            const AudioCallbackScope inner;
            EXPECT_EQ (getAudioCallbackCount(), 2u);
        }
        EXPECT_EQ (getAudioCallbackCount(), 1u);
    }
    EXPECT_EQ (getAudioCallbackCount(), 0u);
    // The counter is one object for the whole process; the waiter below relies on its address
    // staying the same.
    EXPECT_EQ (&getAudioCallbackCounter(), &getAudioCallbackCounter());
}

TEST (AudioCallbackCounter, AnExceptionLeavingTheRoutineCountsItOut)
{
    try
    {
        const AudioCallbackScope scope;
        EXPECT_EQ (getAudioCallbackCount(), 1u);
        throw std::runtime_error ("block failed");
    }
    catch (const std::runtime_error&) {}

    EXPECT_EQ (getAudioCallbackCount(), 0u);
}

TEST (AudioCallbackCounter, ManyThreadsReturnItToZero)
{
    constexpr int numThreads = 8;
    constexpr int blocksPerThread = 20000;
    std::vector<std::thread> threads;

    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back ([]
        {
            for (int i = 0; i < blocksPerThread; ++i)
            {
                const AudioCallbackScope block;
                // Every eighth block nests a second scope, so this thread alone holds the count at
                // two or more at that point.
                if ((i & 7) == 0)
                {
                    const AudioCallbackScope nested;
                    EXPECT_GE (getAudioCallbackCount(), 2u);
                }
            }
        });

    for (auto& t : threads)
        t.join();

    EXPECT_EQ (getAudioCallbackCount(), 0u);
}

TEST (AudioCallbackCounter, AWaiterIsWokenWhenTheCountDropsToZero)
{
    auto block = std::make_unique<AudioCallbackScope>();
    std::atomic<bool> waiting { false };
    bool timedOut = false;

    std::thread waiter ([&]
    {
        waiting = true;

        // Re-reads the count after each return and waits again with the newly read value until it
        // reaches zero. A false return counts as a time-out.
        for (auto count = getAudioCallbackCount(); count != 0; count = getAudioCallbackCount())
            if (! waitOnAddress (&getAudioCallbackCounter(), count, longTimeoutMs))
                timedOut = true;
    });

    while (! waiting)
        std::this_thread::yield();

    std::this_thread::sleep_for (std::chrono::milliseconds (20));   // let it reach the kernel
    block.reset();
    waiter.join();

    EXPECT_FALSE (timedOut) << "the wake was lost";
    EXPECT_EQ (getAudioCallbackCount(), 0u);
}

TEST (AudioCallbackCounter, WaitOnceReturnsAtOnceWhenIdleAndWithinItsTimeOutWhenBusy)
{
    EXPECT_FALSE (waitOnceForAudioCallbacks (longTimeoutMs));   // idle: no wait at all

    const AudioCallbackScope block;
    const auto start = Clock::now();
    EXPECT_TRUE (waitOnceForAudioCallbacks (1));
    // One 1 ms wait: without its time-out it would never end while this scope is open. The
    // bound only tells that apart, whatever the machine's load.
    const std::chrono::duration<double, std::milli> waited = Clock::now() - start;
    EXPECT_LT (waited.count(), 60000.0);
}
