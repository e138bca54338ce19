#include "platform/WaitOnAddress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace wait_on_address_test
{

namespace
{
    using Clock = std::chrono::steady_clock;

    double millisecondsSince (Clock::time_point start)
    {
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    }

    // A wait that must end by a wake is given this time-out; reaching it (the wait returns
    // false) means the wake was lost. Only a hang guard: no check depends on the time taken.
    constexpr int longTimeoutMs = 60000;
}

TEST (WaitOnAddress, ReturnsAtOnceWhenTheValueAlreadyDiffers)
{
    struct Case { std::uint64_t stored, expected; };
    // The last two differ only in the high half, which the futex word does not hold.
    const Case cases[] = { { 1, 0 }, { 0, 1 }, { 0x1'0000'0000ull, 0 }, { 0, 0xffff'ffff'0000'0000ull } };

    for (const auto& c : cases)
    {
        std::atomic<std::uint64_t> word { c.stored };
        EXPECT_TRUE (waitOnAddress (&word, c.expected, longTimeoutMs));
    }

    std::atomic<std::uint32_t> word32 { 7 };
    EXPECT_TRUE (waitOnAddress32 (&word32, 6, longTimeoutMs));
}

TEST (WaitOnAddress, TimesOutWhenNothingChanges)
{
    std::atomic<std::uint64_t> word { 42 };
    std::atomic<std::uint32_t> word32 { 42 };

    EXPECT_FALSE (waitOnAddress (&word, 42, 0));
    EXPECT_FALSE (waitOnAddress32 (&word32, 42, 0));

    // A spurious return is allowed (and reported as true), so retry until a time-out is
    // reported; it must not come before the time-out has passed. The kernel's timer slack may
    // only make it later.
    const auto timesOutNoEarlierThan = [] (int timeoutMs, auto&& wait)
    {
        for (int attempt = 0; attempt < 10; ++attempt)
        {
            const auto start = Clock::now();

            if (! wait (timeoutMs))
            {
                EXPECT_GE (millisecondsSince (start), timeoutMs * 0.99);
                return true;
            }
        }

        return false;
    };

    for (int timeoutMs : { 1, 20 })
    {
        EXPECT_TRUE (timesOutNoEarlierThan (timeoutMs, [&] (int t) { return waitOnAddress (&word, 42, t); }));
        EXPECT_TRUE (timesOutNoEarlierThan (timeoutMs, [&] (int t) { return waitOnAddress32 (&word32, 42, t); }));
    }
}

TEST (WaitOnAddress, WakeOneEndsAWaitOnEitherHalfOfA64BitValue)
{
    // The second case changes only the high half: the sleeping waiter must still be woken.
    for (std::uint64_t newValue : { std::uint64_t { 1 }, std::uint64_t { 0x5'0000'0000ull } })
    {
        std::atomic<std::uint64_t> word { 0 };
        std::atomic<bool> waiting { false };
        bool timedOut = false;

        std::thread waiter ([&]
        {
            waiting = true;

            while (word.load() == 0)
                if (! waitOnAddress (&word, 0, longTimeoutMs))
                    timedOut = true;
        });

        while (! waiting)
            std::this_thread::yield();

        std::this_thread::sleep_for (std::chrono::milliseconds (20));   // let it reach the kernel
        word.store (newValue);
        wakeOneOnAddress (&word);
        waiter.join();

        EXPECT_FALSE (timedOut) << "the wake was lost";
    }
}

TEST (WaitOnAddress, WakeAllEndsEveryWait)
{
    std::atomic<std::uint32_t> word { 0 };
    std::atomic<int> waiting { 0 };
    std::atomic<int> finished { 0 }, timedOut { 0 };
    constexpr int numWaiters = 6;
    std::vector<std::thread> waiters;

    for (int i = 0; i < numWaiters; ++i)
        waiters.emplace_back ([&]
        {
            ++waiting;

            while (word.load() == 0)
                if (! waitOnAddress32 (&word, 0, longTimeoutMs))
                    ++timedOut;

            ++finished;
        });

    while (waiting < numWaiters)
        std::this_thread::yield();

    std::this_thread::sleep_for (std::chrono::milliseconds (20));   // let them reach the kernel
    word.store (1);
    wakeAllOnAddress (&word);

    for (auto& t : waiters)
        t.join();

    EXPECT_EQ (finished.load(), numWaiters);
    EXPECT_EQ (timedOut.load(), 0) << "a wake was lost";
}

TEST (WaitOnAddress, WakesWithoutWaitersAreHarmless)
{
    std::atomic<std::uint64_t> word { 3 };
    wakeOneOnAddress (&word);
    wakeAllOnAddress (&word);
    EXPECT_EQ (word.load(), 3u);
}

} // namespace wait_on_address_test
