// Kick-and-wait latency of the real-time task pool: the audio thread hands n rows of trivial
// work to the workers, runs row 0 itself and waits for all of them. What is measured is the
// pool's own cost per batch (wakes, wake-ups, completion polling), since the rows do nothing.
// A plain fork-join on a mutex and condition variables runs beside it as the reference, and a
// bare wait-on-address ping-pong between two threads gives the machine's floor: one wake and
// one wake-up each way, which a one-row batch cannot beat.
//
// The second argument puts the calling thread in SCHED_FIFO above the workers' priority, as a
// host's audio thread normally is (it falls back to normal priority without the privilege;
// the "callerRealtime" counter says which ran). With a normal-priority caller, each worker
// that the kick wakes on the caller's own core preempts it, and on a busy machine the caller
// then queues behind other normal threads before it can kick the next worker. The workers
// follow the caller's class (followCallingThread), as they do under the plug-in's block routine:
// real-time below a real-time caller, normal beside a normal one.

#include "core/RealtimeTaskPool.h"

#include <benchmark/benchmark.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

namespace
{
    struct TrivialRows
    {
        std::array<std::uint64_t, 32> runs {};
        void runRealtimeRow (int row) { ++runs[(size_t) row]; }
    };

    /** Puts the calling thread in SCHED_FIFO above the pool's workers, when asked and permitted;
        restores it at the end. */
    class CallerPriority
    {
    public:
        explicit CallerPriority (bool realtime)
        {
            sched_getparam (0, &previous);
            previousPolicy = sched_getscheduler (0);

            if (realtime)
            {
                sched_param wanted {};
                wanted.sched_priority = RealtimeSchedulingScope::workerPriority + 10;
                changed = sched_setscheduler (0, SCHED_FIFO, &wanted) == 0;
            }
        }

        ~CallerPriority()
        {
            if (changed)
                sched_setscheduler (0, previousPolicy, &previous);
        }

        bool isRealtime() const { return changed; }

    private:
        sched_param previous {};
        int previousPolicy = SCHED_OTHER;
        bool changed = false;
    };

    void taskPoolKickAndWait (benchmark::State& state)
    {
        const int n = (int) state.range (0);
        const CallerPriority caller (state.range (1) != 0);
        TrivialRows rows;
        RealtimeTaskPool<32> pool;
        pool.start (rows);
        pool.followCallingThread();

        for (auto _ : state)
        {
            pool.kickWorkers (n);
            rows.runRealtimeRow (0);
            pool.waitForWorkers (n);
        }

        benchmark::DoNotOptimize (rows.runs);
        pool.stop();
        state.counters["rows"] = n;
        state.counters["callerRealtime"] = caller.isRealtime() ? 1 : 0;
    }

    /** The textbook fork-join: a generation under a mutex, one condition variable to start
        the workers and one to report completion. */
    class ConditionVariablePool
    {
    public:
        explicit ConditionVariablePool (int numWorkers, TrivialRows& rowsToRun) : rows (rowsToRun)
        {
            for (int i = 0; i < numWorkers; ++i)
                threads.emplace_back ([this, i] { workerLoop (i + 1); });
        }

        ~ConditionVariablePool()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                exiting = true;
            }
            kick.notify_all();
            for (auto& t : threads)
                t.join();
        }

        void runBatch()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                ++generation;
                pending = (int) threads.size();
            }
            kick.notify_all();
            rows.runRealtimeRow (0);

            std::unique_lock<std::mutex> lock (mutex);
            done.wait (lock, [this] { return pending == 0; });
        }

    private:
        void workerLoop (int row)
        {
            std::uint64_t seen = 0;
            std::unique_lock<std::mutex> lock (mutex);

            for (;;)
            {
                kick.wait (lock, [&] { return exiting || generation != seen; });
                if (exiting)
                    return;

                seen = generation;
                lock.unlock();
                rows.runRealtimeRow (row);
                lock.lock();

                if (--pending == 0)
                    done.notify_one();
            }
        }

        TrivialRows& rows;
        std::mutex mutex;
        std::condition_variable kick, done;
        std::uint64_t generation = 0;
        int pending = 0;
        bool exiting = false;
        std::vector<std::thread> threads;
    };

    void conditionVariableKickAndWait (benchmark::State& state)
    {
        const CallerPriority caller (state.range (1) != 0);
        TrivialRows rows;
        ConditionVariablePool pool ((int) state.range (0), rows);   // its workers inherit the caller's class

        for (auto _ : state)
            pool.runBatch();

        benchmark::DoNotOptimize (rows.runs);
        state.counters["rows"] = (double) state.range (0);
        state.counters["callerRealtime"] = caller.isRealtime() ? 1 : 0;
    }

    void waitOnAddressPingPong (benchmark::State& state)
    {
        const CallerPriority caller (state.range (0) != 0);
        std::atomic<std::uint64_t> ping { 0 }, pong { 0 };
        std::atomic<bool> exiting { false };

        std::thread partner ([&]
        {
            for (std::uint64_t seen = 0; ! exiting.load();)
            {
                waitOnAddress (&ping, seen, 100);
                const auto value = ping.load();
                if (value != seen)
                {
                    seen = value;
                    pong.store (value);
                    wakeOneOnAddress (&pong);
                }
            }
        });

        std::uint64_t round = 0;
        for (auto _ : state)
        {
            ping.store (++round);
            wakeOneOnAddress (&ping);
            while (pong.load() != round)
                waitOnAddress (&pong, round - 1, 100);
        }

        exiting = true;
        partner.join();
        state.counters["callerRealtime"] = caller.isRealtime() ? 1 : 0;
    }
}

BENCHMARK (taskPoolKickAndWait)
    ->ArgNames ({ "rows", "rtCaller" })
    ->Args ({ 8, 1 })->Args ({ 8, 0 })->Args ({ 1, 1 })->Args ({ 31, 1 })
    ->UseRealTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (conditionVariableKickAndWait)
    ->ArgNames ({ "rows", "rtCaller" })
    ->Args ({ 8, 1 })->Args ({ 8, 0 })
    ->UseRealTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (waitOnAddressPingPong)
    ->ArgNames ({ "rtCaller" })->Arg (1)->Arg (0)
    ->UseRealTime()->Unit (benchmark::kMicrosecond);
