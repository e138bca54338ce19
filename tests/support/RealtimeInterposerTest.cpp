/*
 * Checks the interposer's counts against calls whose number is known. The first test runs a table
 * of small actions. Each action runs inside its own ScopedRealtimeChecks, and its per-thread
 * counts are compared with the expected allocations, frees and locks. The second test checks that
 * calls reach the process-wide totals only from a thread that has opted in, either through a scope
 * or through checkRealtimeWorkerThread. Both tests skip in sanitizer builds.
 */
#include "platform/WaitOnAddress.h"
#include "support/RealtimeInterposer.h"

#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace realtime_interposer_test
{

namespace
{
using namespace kestrimon::test;

// Keeps the compiler from eliding an allocation whose pointer is never used.
void escape (void* p)
{
    // The empty asm takes p as an input and clobbers memory, so the optimiser must assume the
    // pointer is read and must keep the malloc and free pair.
    asm volatile ("" : : "g"(p) : "memory");
}

// One table row: a label added to failure messages, an action run on the test thread, and the
// counts the scope must see for it.
struct Case
{
    const char* name;
    std::function<void()> action;
    RealtimeViolations expected;
};
} // namespace

// The soak tests rely on these checks: every allocation and lock function must count on a
// thread that has opted in, futex waits and wakes must not.
TEST (RealtimeInterposer, CountsAllocationsFreesAndLocksOnAnOptedInThread)
{
    if (! realtimeInterposerAvailable)
        GTEST_SKIP() << "sanitizer build: the interposer is left out";

    std::mutex mutex;
    std::shared_mutex shared;
    std::condition_variable condition;
    juce::CriticalSection section;
    std::atomic<std::uint64_t> word { 0 };

    // Expected counts are written in {allocations, frees, locks} order. For example, in "realloc
    // twice" the realloc from nullptr and the grow to 4096 each count one allocation, and the
    // final free counts one free, giving {2, 1, 0}.
    const Case cases[] = {
        { "malloc and free", [] { void* p = std::malloc (64); escape (p); std::free (p); }, { 1, 1, 0 } },
        { "calloc and free", [] { void* p = std::calloc (4, 16); escape (p); std::free (p); }, { 1, 1, 0 } },
        { "realloc twice", [] { void* p = std::realloc (nullptr, 16); escape (p); p = std::realloc (p, 4096); escape (p); std::free (p); }, { 2, 1, 0 } },
        { "posix_memalign", [] { void* p = nullptr; if (::posix_memalign (&p, 64, 100) == 0) escape (p); std::free (p); }, { 1, 1, 0 } },
        { "aligned_alloc", [] { void* p = std::aligned_alloc (64, 128); escape (p); std::free (p); }, { 1, 1, 0 } },
        { "operator new and delete", [] { auto p = std::make_unique<int> (1); escape (p.get()); }, { 1, 1, 0 } },
        { "free of null", [] { std::free (nullptr); }, { 0, 0, 0 } },
        { "std::mutex", [&mutex] { const std::lock_guard<std::mutex> lock (mutex); }, { 0, 0, 1 } },
        { "std::mutex try_lock", [&mutex] { if (mutex.try_lock()) mutex.unlock(); }, { 0, 0, 1 } },
        { "juce::CriticalSection", [&section] { const juce::ScopedLock lock (section); }, { 0, 0, 1 } },
        { "std::shared_mutex both ways", [&shared] { shared.lock_shared(); shared.unlock_shared(); shared.lock(); shared.unlock(); }, { 0, 0, 2 } },
        // The mutex lock and the timed condition wait; the wait's own re-lock happens inside
        // the C library.
        { "condition wait_for", [&mutex, &condition]
          {
              std::unique_lock<std::mutex> lock (mutex);
              condition.wait_for (lock, std::chrono::microseconds (100));
          }, { 0, 0, 2 } },
        { "futex wait and wake", [&word]
          {
              // The futex wait and both wakes are system calls that the interposer does not see,
              // so this row expects all zeros.
              waitOnAddress (&word, 0, 1);
              wakeOneOnAddress (&word);
              wakeAllOnAddress (&word);
          }, { 0, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        RealtimeViolations seen;
        {
            const ScopedRealtimeChecks checks;
            c.action();
            // The counts are read while the scope still lives, and the EXPECT_EQs run after it
            // ends, so a failing assertion's message is not counted.
            seen = checks.violations();
        }
        EXPECT_EQ (seen.allocations, c.expected.allocations) << c.name;
        EXPECT_EQ (seen.frees, c.expected.frees) << c.name;
        EXPECT_EQ (seen.locks, c.expected.locks) << c.name;
    }
}

TEST (RealtimeInterposer, OtherThreadsCountOnlyWhenOptedInAsWorkers)
{
    if (! realtimeInterposerAvailable)
        GTEST_SKIP() << "sanitizer build: the interposer is left out";

    // Zeroing first makes beforeWorker hold only what this scope counted.
    resetRealtimeViolationTotals();
    RealtimeViolations seenHere;
    std::thread other;
    {
        const ScopedRealtimeChecks checks;
        // The new thread never opts in, so its malloc and free count nowhere. Only the thread's
        // creation, done on this thread, is counted.
        other = std::thread ([] { void* p = std::malloc (32); escape (p); std::free (p); });
        seenHere = checks.violations();
    }
    other.join();
    // std::thread allocates its state here, on this thread; the other thread's calls are not
    // counted at all.
    const auto beforeWorker = realtimeViolationTotals();
    EXPECT_EQ (beforeWorker.allocations, seenHere.allocations);
    EXPECT_EQ (beforeWorker.frees, seenHere.frees);

    const int workersBefore = realtimeWorkerThreadsChecked();
    std::thread worker ([]
    {
        checkRealtimeWorkerThread (true);
        void* p = std::malloc (32);
        escape (p);
        std::free (p);
        checkRealtimeWorkerThread (false);
        // After opting out, this malloc and free leave the totals unchanged, so the deltas checked
        // below are exactly one allocation and one free.
        p = std::malloc (32); // after leaving: not counted
        escape (p);
        std::free (p);
    });
    worker.join();
    const auto afterWorker = realtimeViolationTotals();
    EXPECT_EQ (realtimeWorkerThreadsChecked(), workersBefore + 1);
    EXPECT_EQ (afterWorker.allocations - beforeWorker.allocations, 1);
    EXPECT_EQ (afterWorker.frees - beforeWorker.frees, 1);
    // Resetting again hands zeroed totals to later tests. This must happen after join so that no
    // opted-in thread is still running.
    resetRealtimeViolationTotals();
}

} // namespace realtime_interposer_test
