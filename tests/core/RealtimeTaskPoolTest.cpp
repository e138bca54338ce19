#include "core/RealtimeTaskPool.h"
#include "tests/support/ThreadSchedulingProbe.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace realtime_task_pool_test
{
using Pool = RealtimeTaskPool<32>;

/** Stands in for the processor. Every field a row writes is a plain value written by
    that row alone: the pool's release and acquire ordering is what makes the audio
    thread's reads after waitForWorkers race-free (ThreadSanitizer checks it).
*/
struct RowRecorder
{
    std::array<std::uint64_t, 32> runs {};
    std::array<std::thread::id, 32> lastThread {};
    std::array<bool, 32> denormalsOff {};

    // Rows that ran on the waiting thread, in the order they ran.
    std::thread::id waitingThread = std::this_thread::get_id();
    std::array<int, 32 * 4> inlineRows {};
    size_t numInline = 0;

    void runRealtimeRow (int row)
    {
        ++runs[(size_t) row];
        lastThread[(size_t) row] = std::this_thread::get_id();
        denormalsOff[(size_t) row] = juce::FloatVectorOperations::areDenormalsDisabled();

        if (std::this_thread::get_id() == waitingThread && numInline < inlineRows.size())
            inlineRows[numInline++] = row;
    }
};

std::string kernelNameOf (const juce::Thread& thread)
{
    char name[64] {};
    pthread_getname_np ((pthread_t) thread.getThreadId(), name, sizeof (name));
    return name;
}

template <typename AnyPool>
void runBatch (AnyPool& pool, int n)
{
    pool.kickWorkers (n);
    pool.waitForWorkers (n);
}

TEST (RealtimeTaskPool, WorkersAreNamedFromTwoToThirtyTwo)
{
    RowRecorder rows;
    Pool pool;
    pool.start (rows);
    runBatch (pool, Pool::numWorkers);   // every worker has set its kernel name by now

    for (int slot = 0; slot < Pool::numWorkers; ++slot)
    {
        const auto* worker = pool.getWorker (slot);
        ASSERT_NE (worker, nullptr);
        ASSERT_TRUE (worker->hasStarted());

        const auto fullName = "Kestrimon DSP " + std::to_string (slot + 2);
        EXPECT_EQ (worker->getThreadName().toStdString(), fullName);
        // The kernel keeps 15 bytes: "Kestrimon DSP 32" shows as "Kestrimon DSP 3".
        EXPECT_EQ (kernelNameOf (*worker), fullName.substr (0, kernelThreadNameLimit));
    }

    EXPECT_EQ (pool.getWorker (Pool::numWorkers), nullptr);
}

TEST (RealtimeTaskPool, EachKickRunsEachKickedRowExactlyOnce)
{
    RowRecorder rows;
    Pool pool;
    pool.start (rows);

    std::array<std::uint64_t, 32> expected {};
    std::uint64_t kicks = 0;

    // Counts cycle through 0..31 in a scrambled order, so rows are often skipped for several
    // batches and must still run exactly once when next kicked.
    for (int i = 0; i < 3000; ++i)
    {
        const int n = (i * 7 + i / 32) % 32;
        pool.kickWorkers (n);
        rows.runRealtimeRow (0);   // the audio thread's own row, between kick and wait
        pool.waitForWorkers (n);
        ++kicks;

        ++expected[0];
        for (int row = 1; row <= n; ++row)
            ++expected[(size_t) row];

        ASSERT_EQ (rows.runs, expected) << "batch " << i << " with " << n << " rows";
    }

    EXPECT_EQ (pool.getGeneration(), kicks);

    for (int row = 1; row < 32; ++row)
    {
        EXPECT_NE (rows.lastThread[(size_t) row], rows.waitingThread) << row;
        EXPECT_TRUE (rows.denormalsOff[(size_t) row]) << row;
    }

    for (size_t i = 0; i < rows.numInline; ++i)
        EXPECT_EQ (rows.inlineRows[i], 0) << "only row 0 runs on the waiting thread";
}

TEST (RealtimeTaskPool, ZeroRowsOnlyAdvanceTheGeneration)
{
    RowRecorder rows;
    Pool pool;
    pool.start (rows);
    runBatch (pool, 0);
    runBatch (pool, 0);

    EXPECT_EQ (pool.getGeneration(), 2u);
    EXPECT_EQ (rows.runs, (std::array<std::uint64_t, 32> {}));

    runBatch (pool, 3);   // a worker skipped by two batches runs once on the third
    for (int row = 1; row < 32; ++row)
        EXPECT_EQ (rows.runs[(size_t) row], row <= 3 ? 1u : 0u) << row;
}

TEST (RealtimeTaskPool, RowsOfWorkersThatFailedToStartRunInlineInSlotOrder)
{
    struct Case
    {
        const char* name;
        std::set<int> failingSlots;
        int n;
    };

    std::set<int> allSlots;
    for (int slot = 0; slot < Pool::numWorkers; ++slot)
        allSlots.insert (slot);

    const Case cases[] = {
        { "every start fails", allSlots, 8 },
        { "every start fails, all rows", allSlots, Pool::numWorkers },
        { "some fail", { 0, 3, 7, 20 }, 8 },
        { "failures past the count stay idle", { 9, 30 }, 8 },
        { "the last slot fails", { 30 }, Pool::numWorkers },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RowRecorder rows;
        Pool pool;
        pool.setWorkerStartFailureHook ([&c] (int slot) { return c.failingSlots.count (slot) > 0; });
        pool.start (rows);

        for (int slot = 0; slot < Pool::numWorkers; ++slot)
            EXPECT_EQ (pool.getWorker (slot)->hasStarted(), c.failingSlots.count (slot) == 0) << slot;

        for (int batch = 0; batch < 2; ++batch)
        {
            rows.numInline = 0;
            runBatch (pool, c.n);

            std::vector<int> expectedInline;
            for (int slot : c.failingSlots)
                if (slot < c.n)
                    expectedInline.push_back (slot + 1);

            const std::vector<int> inlineRows (rows.inlineRows.begin(), rows.inlineRows.begin() + (long) rows.numInline);
            EXPECT_EQ (inlineRows, expectedInline);

            for (int row = 1; row < 32; ++row)
                EXPECT_EQ (rows.runs[(size_t) row], row <= c.n ? (std::uint64_t) batch + 1 : 0u) << row;
        }
    }
}

TEST (RealtimeTaskPool, StopWakesSleepingWorkersAndRunsNoStrayRows)
{
    // Idle workers of this pool sleep until woken, with no time-out to fall back on: stop
    // returns only if it wakes every one of them.
    using UntimedPool = RealtimeTaskPool<32, -1>;
    RowRecorder rows;
    UntimedPool pool;

    for (int cycle = 0; cycle < 3; ++cycle)
    {
        pool.start (rows);   // from the second cycle on, this also stops the running workers

        for (int i = 0; i < 10; ++i)
            runBatch (pool, UntimedPool::numWorkers);

        // Give the workers a moment to fall asleep; the check does not depend on it.
        std::this_thread::sleep_for (std::chrono::milliseconds (30));

        auto stopped = std::async (std::launch::async, [&pool] { pool.stop(); });
        if (stopped.wait_for (std::chrono::seconds (120)) != std::future_status::ready)
        {
            // A worker was never woken and will never return: nothing left to clean up safely.
            ADD_FAILURE() << "stop did not return: a sleeping worker was not woken";
            std::fflush (nullptr);
            std::_Exit (1);
        }

        for (int slot = 0; slot < UntimedPool::numWorkers; ++slot)
            EXPECT_EQ (pool.getWorker (slot), nullptr);

        // The wake-up bump of the generation must not run a row.
        for (int row = 1; row < 32; ++row)
            EXPECT_EQ (rows.runs[(size_t) row], 10u * (std::uint64_t) (cycle + 1)) << row;
    }

    runBatch (pool, UntimedPool::numWorkers);   // a stopped pool has no rows to run
    EXPECT_EQ (rows.runs[1], 30u);
}

TEST (RealtimeTaskPool, AnIdleWorkerRunsNothingWhenItsWaitTimesOut)
{
    RowRecorder rows;
    Pool pool;
    pool.start (rows);
    runBatch (pool, Pool::numWorkers);

    std::this_thread::sleep_for (std::chrono::milliseconds (Pool::workerWaitTimeoutMs + 150));

    for (int row = 1; row < 32; ++row)
        EXPECT_EQ (rows.runs[(size_t) row], 1u) << row;

    runBatch (pool, Pool::numWorkers);

    for (int row = 1; row < 32; ++row)
        EXPECT_EQ (rows.runs[(size_t) row], 2u) << row;
}

TEST (RealtimeTaskPool, StartingARunningPoolReplacesItsWorkers)
{
    RowRecorder first, second;
    Pool pool;
    pool.start (first);
    runBatch (pool, 5);
    runBatch (pool, 5);

    pool.start (second);
    EXPECT_EQ (pool.getGeneration(), 0u);
    runBatch (pool, 5);

    for (int slot = 0; slot < Pool::numWorkers; ++slot)
        EXPECT_EQ (pool.getWorker (slot)->getThreadName().toStdString(), "Kestrimon DSP " + std::to_string (slot + 2));

    for (int row = 1; row < 32; ++row)
    {
        EXPECT_EQ (first.runs[(size_t) row], row <= 5 ? 2u : 0u) << row;
        EXPECT_EQ (second.runs[(size_t) row], row <= 5 ? 1u : 0u) << row;
    }
}

TEST (RealtimeTaskPool, WorkersAndTheirCountersKeepToTheirCacheLines)
{
    RowRecorder rows;
    Pool pool;
    pool.start (rows);

    for (int slot = 0; slot < Pool::numWorkers; ++slot)
        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (pool.getWorker (slot)) % 64, 0u) << slot;

    EXPECT_EQ (alignof (Pool::Worker), 64u);
    EXPECT_EQ (sizeof (Pool::Worker) % 64, 0u);
}

struct ClaimedCase
{
    const char* name;
    int rows;
    int helpers;
    bool workersStart;
    int followOnSpinUs = 0;
};

class RealtimeTaskPoolClaimed : public ::testing::TestWithParam<ClaimedCase> {};

// Rows of a claimed batch are taken by whoever is free: each runs exactly once per batch,
// whatever mix of helpers and caller took them, also when batches of fixed rows come in
// between (a helper that wakes for a batch already over must run nothing of a later one).
TEST_P (RealtimeTaskPoolClaimed, EveryRowRunsOncePerBatch)
{
    const auto c = GetParam();
    const juce::ScopedNoDenormals noDenormals;   // as the audio thread, which may take rows too
    RowRecorder rows;
    Pool pool;
    if (! c.workersStart)
        pool.setWorkerStartFailureHook ([] (int) { return true; });
    pool.start (rows);

    std::array<std::uint64_t, 32> expected {};
    int byCaller = 0;
    for (int i = 0; i < 2000; ++i)
    {
        if (i % 5 == 4)
        {
            // A fixed batch of a varying count in between.
            const int n = (i * 3) % 9;
            runBatch (pool, n);
            for (int row = 1; row <= n; ++row)
                ++expected[(size_t) row];
        }
        else
        {
            // The caller spins as long as the helpers do, as the render step does for the
            // batch the fish batch follows.
            pool.beginClaimedBatch (c.rows, c.helpers, c.followOnSpinUs);
            pool.finishClaimedBatch (c.followOnSpinUs);
            for (int row = 1; row <= c.rows; ++row)
                ++expected[(size_t) row];
            byCaller += pool.getRowsRunByCaller();
        }
        ASSERT_EQ (rows.runs, expected) << "batch " << i;
    }

    if (c.helpers == 0 || ! c.workersStart)
    {
        EXPECT_EQ (byCaller, 1600 * c.rows) << "without helpers the caller takes every row";
    }
    for (int row = 1; row <= c.rows; ++row)
        EXPECT_TRUE (rows.denormalsOff[(size_t) row]) << row;
}

INSTANTIATE_TEST_SUITE_P (Batches, RealtimeTaskPoolClaimed,
                          ::testing::Values (ClaimedCase { "OneRowNoHelper", 1, 0, true },
                                             ClaimedCase { "EightRowsTwoHelpers", 8, 2, true },
                                             ClaimedCase { "EightRowsEightHelpers", 8, 8, true },
                                             ClaimedCase { "AllRowsAllHelpers", 31, 31, true },
                                             ClaimedCase { "HelpersThatNeverStarted", 8, 4, false },
                                             ClaimedCase { "EightRowsThreeHelpersAwakeBetween", 8, 3, true, 40 },
                                             ClaimedCase { "AllRowsAllHelpersAwakeBetween", 31, 31, true, Pool::maxFollowOnSpinUs }),
                          [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

// Home rows cut a batch's rows into one run of neighbouring rows per participant: together
// they are every row once, each run follows the previous one, and no two differ in length by
// more than one row. Participants beyond the rows get none.
TEST (RealtimeTaskPool, HomeRowsShareEveryRowOnceInNeighbouringRuns)
{
    for (int rows = 1; rows <= Pool::numWorkers; ++rows)
        for (int participants = 1; participants <= rows + 1; ++participants)
        {
            std::uint32_t all = 0;
            int next = 0, shortest = rows, longest = 0;
            for (int p = 0; p < participants; ++p)
            {
                const auto home = Pool::homeRows (p, participants, rows);
                ASSERT_EQ (all & home, 0u) << rows << " rows, participant " << p << " of " << participants;
                all |= home;
                const int length = __builtin_popcount (home);
                if (length > 0)
                {
                    EXPECT_EQ (__builtin_ctz (home), next) << rows << " rows, participant " << p << " of " << participants;
                    EXPECT_EQ (home >> next, (std::uint32_t (1) << length) - 1) << "one run of neighbouring rows";
                }
                next += length;
                shortest = std::min (shortest, length);
                longest = std::max (longest, length);
            }
            EXPECT_EQ (all, rows == 32 ? ~0u : (std::uint32_t (1) << rows) - 1) << rows << " rows over " << participants;
            EXPECT_LE (longest - shortest, 1) << rows << " rows over " << participants;
            EXPECT_EQ (Pool::homeRows (participants, participants, rows), 0u) << "no such participant";
        }
}

/** Rows that hold their thread until every participant of the batch has begun a row (with
    a generous hang guard), so that nobody can finish its own rows and take another's
    first: each participant's first row is then the first of its own home rows. */
struct HomeRowRecorder
{
    int participants = 1;
    std::array<std::atomic<int>, 32> ranOn {};         // the pool row of the thread that ran each row
    std::array<std::atomic<bool>, 32> begun {};         // per participant: has begun a row this batch
    std::atomic<int> beginners { 0 };
    std::atomic<bool> hung { false };

    void runRealtimeRow (int row)
    {
        const int self = RealtimeWorkerRow::current;
        ranOn[(size_t) row].store (self);
        if (begun[(size_t) self].exchange (true))
            return;
        beginners.fetch_add (1);
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (beginners.load() < participants)
        {
            if (std::chrono::steady_clock::now() > guard)
            {
                hung = true;
                return;
            }
            std::this_thread::yield();
        }
    }

    void reset()
    {
        for (auto& b : begun)
            b = false;
        for (auto& r : ranOn)
            r = -1;
        beginners = 0;
    }
};

// Each participant of a claimed batch takes its own home rows first: with every participant
// at work, row 1 (the audio thread's home) runs on the calling thread and the first row of
// each helper's home on that helper, batch after batch, so a row's state stays with one core.
TEST (RealtimeTaskPool, ClaimedRowsStartOnTheirHomeThreads)
{
    HomeRowRecorder rows;
    Pool pool;
    pool.start (rows);
    constexpr int numRows = 8, helpers = 3;
    rows.participants = helpers + 1;
    for (int batch = 0; batch < 20; ++batch)
    {
        rows.reset();
        pool.beginClaimedBatch (numRows, helpers);
        pool.finishClaimedBatch();
        ASSERT_FALSE (rows.hung.load()) << "a helper never began a row";
        for (int p = 0; p <= helpers; ++p)
        {
            const int first = __builtin_ctz (Pool::homeRows (p, helpers + 1, numRows)) + 1;
            EXPECT_EQ (rows.ranOn[(size_t) first].load(), p) << "batch " << batch << ", row " << first;
        }
    }
    EXPECT_GE (pool.getLastHelperRowNs(), 0);
    pool.stop();
}

// A helper that stays awake after a batch for the next one tells the caller, which then kicks
// it without a wake. Every kick must still reach it, also one that lands just as its spin
// ends and it goes to sleep: the workers here wait without a time-out, so a kick that neither
// a spinning helper saw nor a wake reached leaves that helper asleep, and its batch never sees
// every participant begin (the rows' hang guard). Spins of every length, and gaps between
// batches of every length, move the kick across the end of the spin.
TEST (RealtimeTaskPool, AKickNeverGetsLostAtTheEndOfAFollowOnSpin)
{
    HomeRowRecorder rows;
    RealtimeTaskPool<32, -1> pool;
    pool.start (rows);
    constexpr int numRows = 8, helpers = 3;
    rows.participants = helpers + 1;
    constexpr std::array<int, 6> spinsUs { 0, 1, 2, 5, 20, RealtimeTaskPool<32, -1>::maxFollowOnSpinUs };
    for (int batch = 0; batch < 600; ++batch)
    {
        rows.reset();
        pool.beginClaimedBatch (numRows, helpers, spinsUs[(size_t) (batch % (int) spinsUs.size())]);
        pool.finishClaimedBatch();
        ASSERT_FALSE (rows.hung.load()) << "a helper missed the kick of batch " << batch;

        // A gap of 0 to 30 us before the next kick, unrelated to the spin's length.
        const auto gapEnd = std::chrono::steady_clock::now() + std::chrono::microseconds ((batch * 7) % 31);
        while (std::chrono::steady_clock::now() < gapEnd)
            cpuPauseHint();
    }
    pool.stop();
}

// The caller wakes only the first helper of a claimed batch and the helpers wake the rest as
// a tree (slot s wakes 2s + 1 and 2s + 2), passing over helpers whose threads never started.
// A link that does not pass the wake on leaves helpers asleep (the workers here wait without
// a time-out), and its batch never sees every started helper begin a row (the rows' hang
// guard). The gaps sit at the root, inside the tree (a missing parent's children must still
// wake) and at a leaf, with and without a follow-on spin.
TEST (RealtimeTaskPool, TheWakeTreeReachesEveryStartedHelper)
{
    struct TreeCase
    {
        const char* what;
        std::set<int> failedSlots;
    };
    const std::array<TreeCase, 5> cases { { { "all started", {} },
                                            { "root never started", { 0 } },
                                            { "an inner helper never started", { 1 } },
                                            { "both inner helpers never started", { 1, 2 } },
                                            { "a leaf never started", { 6 } } } };
    constexpr int numRows = 8, helpers = 7;
    for (const auto& c : cases)
    {
        HomeRowRecorder rows;
        RealtimeTaskPool<32, -1> pool;
        pool.setWorkerStartFailureHook ([&c] (int slot) { return c.failedSlots.count (slot) != 0; });
        pool.start (rows);
        rows.participants = helpers - (int) c.failedSlots.size() + 1;
        for (int batch = 0; batch < 200; ++batch)
        {
            rows.reset();
            pool.beginClaimedBatch (numRows, helpers, batch % 2 == 0 ? 0 : 20);
            pool.finishClaimedBatch();
            ASSERT_FALSE (rows.hung.load()) << c.what << ": a helper never woke for batch " << batch;
        }
        pool.stop();
    }
}

/** One thread that uses the pool: the class it runs in and the class its workers must take. */
struct PoolCallerStep
{
    const char* what;
    int policy, priority;                 // the calling thread's class
    int workerPolicy, workerPriority;     // the workers' class that follows it
};

// The workers take the class of the thread that uses the pool, each time it changes: normal
// beside a normal caller (a real-time worker would take its core), real-time below a
// real-time one and never above it, and back to normal once a normal thread takes over. Every
// step runs on a new thread, as a host that moves its processing to another thread; a batch
// runs between, so kicked workers move as well as idle ones. A step whose real-time class the
// system refuses (no privilege) is left out.
TEST (RealtimeTaskPool, WorkersFollowTheCallingThreadsClass)
{
    using kestrimon::test::ThreadClass;
    RowRecorder rows;
    Pool pool;
    pool.start (rows);
    ASSERT_TRUE (kestrimon::test::waitForWorkersIn (pool, ThreadClass { SCHED_OTHER, 0 })) << "workers start at normal priority";

    constexpr int top = RealtimeSchedulingScope::workerPriority;
    const PoolCallerStep steps[] = {
        { "normal caller", SCHED_OTHER, 0, SCHED_OTHER, 0 },
        { "FIFO caller above the workers' priority", SCHED_FIFO, top + 10, SCHED_FIFO, top },
        { "FIFO caller below it", SCHED_FIFO, top - 5, SCHED_FIFO, top - 5 },
        { "round-robin caller", SCHED_RR, top + 1, SCHED_FIFO, top },
        { "normal caller again", SCHED_OTHER, 0, SCHED_OTHER, 0 },
    };
    // Every step's thread stays until the end, so that no two steps share a thread identity
    // (the system reuses an ended thread's).
    std::atomic<bool> finished { false };
    std::vector<std::thread> callers;
    for (const auto& step : steps)
    {
        std::promise<bool> stepDone;
        auto granted = stepDone.get_future();
        callers.emplace_back ([&, stepDone = std::move (stepDone)]() mutable {
            const kestrimon::test::ScopedThreadClass caller (step.policy, step.priority);
            if (caller.granted())
                for (int block = 0; block < 3; ++block)
                {
                    pool.followCallingThread();
                    pool.beginClaimedBatch (8, 4);
                    pool.finishClaimedBatch();
                }
            stepDone.set_value (caller.granted());
            while (! finished.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        });
        if (! granted.get())
            continue;
        EXPECT_EQ (pool.getHelperPriority(), step.workerPolicy == SCHED_FIFO ? step.workerPriority : 0) << step.what;
        EXPECT_TRUE (kestrimon::test::waitForWorkersIn (pool, ThreadClass { step.workerPolicy, step.workerPriority })) << step.what;
    }
    finished = true;
    for (auto& caller : callers)
        caller.join();
    pool.stop();
}

} // namespace realtime_task_pool_test
