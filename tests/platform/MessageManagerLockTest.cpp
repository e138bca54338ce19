// JUCE's MessageManager::Lock as this build patches it: a lock may be destroyed (and a new one
// built at the same address) the moment it has been gained or aborted, while the message thread
// that gained it for us may still be signalling it. Run under ThreadSanitizer as well, which
// reports the unpatched lock's use after free; a hang in the signaller trips the watchdog.

#include "support/MessageLoopStep.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace message_manager_lock_test
{
// Only a hang guard: a lock round trip takes microseconds, even under the sanitizer.
constexpr auto hangGuard = std::chrono::minutes (5);

/** Ends the process if the test has not finished by the hang guard: a thread stuck inside
    the message lock cannot be unwound, and the message thread itself may be the one hung. */
class Watchdog
{
public:
    Watchdog()
        : thread ([this]
          {
              std::unique_lock<std::mutex> lock (mutex);

              if (! finished.wait_for (lock, hangGuard, [this] { return done; }))
              {
                  std::fprintf (stderr, "MessageManagerLock: hung (message lock never released)\n");
                  std::abort();
              }
          })
    {
    }

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }
        finished.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread thread;
};

enum class Taking { enter, messageManagerLock, tryEnterAbortedByAnotherThread };

struct Case
{
    const char* name;
    Taking taking;
};

/** Calls abort() on each lock a worker hands it, the way a thread's exit signal aborts a
    waiting MessageManagerLock. */
class Aborter
{
public:
    Aborter() : thread ([this] { run(); }) {}

    ~Aborter()
    {
        stop.store (true);
        thread.join();
    }

    /** Hands over a lock to abort; returns at once. */
    void abortSoon (const juce::MessageManager::Lock& lock) { handedOver.store (&lock); }

    /** Blocks until the lock last handed over has been aborted and abort() has returned. */
    void waitUntilAborted()
    {
        while (! aborted.exchange (false))
            std::this_thread::yield();
    }

private:
    void run()
    {
        while (! stop.load())
        {
            if (auto* lock = handedOver.exchange (nullptr))
            {
                lock->abort();
                aborted.store (true);
            }
            else
            {
                std::this_thread::yield();
            }
        }
    }

    std::atomic<const juce::MessageManager::Lock*> handedOver { nullptr };
    std::atomic<bool> aborted { false }, stop { false };
    std::thread thread;
};

void lockOnce (Taking taking, Aborter& aborter)
{
    switch (taking)
    {
        case Taking::enter:
        {
            auto lock = std::make_unique<juce::MessageManager::Lock>();
            lock->enter();
            lock->exit();
            break;
        }
        case Taking::messageManagerLock:
        {
            auto lock = std::make_unique<juce::MessageManagerLock>();
            EXPECT_TRUE (lock->lockWasGained());
            break;
        }
        case Taking::tryEnterAbortedByAnotherThread:
        {
            auto lock = std::make_unique<juce::MessageManager::Lock>();
            aborter.abortSoon (*lock);

            // Once tryEnter has failed, the abort has been seen and the lock may go at
            // once, whether or not the aborting thread has left abort() yet. Gained, it
            // must outlive the abort still to come.
            if (lock->tryEnter())
            {
                aborter.waitUntilAborted();
                lock.reset();
            }
            else
            {
                lock.reset();
                aborter.waitUntilAborted();
            }
            break;
        }
    }
}

class MessageManagerLockStress : public ::testing::TestWithParam<Case> {};

TEST_P (MessageManagerLockStress, LocksAreGainedAndDestroyedWhileTheMessageThreadSignals)
{
    constexpr int workers = 4;
    constexpr int roundsPerWorker = 2000;
    const Watchdog watchdog;

    ASSERT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());

    std::atomic<int> running { workers };
    std::vector<std::thread> threads;

    for (int w = 0; w < workers; ++w)
        threads.emplace_back ([&running, taking = GetParam().taking]
        {
            Aborter aborter;

            for (int round = 0; round < roundsPerWorker; ++round)
                lockOnce (taking, aborter);

            running.fetch_sub (1);
        });

    // This thread is the message thread: it gains each lock for its worker.
    while (running.load() > 0)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::yield();

    for (auto& t : threads)
        t.join();
}

INSTANTIATE_TEST_SUITE_P (Taking, MessageManagerLockStress,
                          ::testing::Values (Case { "Enter", Taking::enter },
                                             Case { "MessageManagerLock", Taking::messageManagerLock },
                                             Case { "TryEnterAbortedByAnotherThread", Taking::tryEnterAbortedByAnotherThread }),
                          [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

} // namespace message_manager_lock_test
