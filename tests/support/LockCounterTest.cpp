#include "support/LockCounter.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <thread>

// The real-time tests rely on this scope: it must see this thread's locks of every kind the
// code base uses, and nothing from other threads.
TEST (ScopedLockCounter, CountsThisThreadsLocksOnly)
{
    if (! kestrimon::test::ScopedLockCounter::isCounting())
        GTEST_SKIP() << "locks are not interposed in sanitizer builds";

    juce::CriticalSection section;
    std::mutex mutex;
    std::shared_mutex shared;
    int counted = 0, afterThread = 0;
    {
        kestrimon::test::ScopedLockCounter counter;
        { const juce::ScopedLock sl (section); }
        { const juce::ScopedTryLock stl (section); }
        { const std::lock_guard<std::mutex> lg (mutex); }
        { const std::shared_lock<std::shared_mutex> sl (shared); }
        { const std::unique_lock<std::shared_mutex> ul (shared); }
        counted = counter.locks();

        std::thread other ([&mutex] { const std::lock_guard<std::mutex> lg (mutex); });
        other.join();
        afterThread = counter.locks();
    }
    EXPECT_EQ (counted, 5);
    EXPECT_EQ (afterThread, counted); // the other thread's lock is not counted here
}
