#pragma once

#include "platform/RealtimeScheduling.h"
#include "platform/ThreadName.h"
#include "platform/WaitOnAddress.h"

#include <juce_core/juce_core.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
#endif

/*  RealtimeTaskPool<NumRows>: spreads one sub-block's work over NumRows rows that run at the
    same time. Row 0 is the calling (audio) thread's own; rows 1..NumRows-1 run on worker
    threads named "Kestrimon DSP 2" .. "Kestrimon DSP <NumRows>". The plug-in uses
    RealtimeTaskPool<32>, a member of the processor.

    A batch: the audio thread calls kickWorkers (n), may run row 0 or other work of its own,
    then waitForWorkers (n) with the same n; when that returns every row 1..n has run exactly
    once and everything the rows wrote is visible to the caller. The job body of a row is the
    owner's runRealtimeRow (row); rows of one batch must not write the same data.

    Threads and blocking:
    - start, stop, the destructor and setWorkerStartFailureHook: the thread that prepares or
      destroys the processor, never while a kick or wait is in progress. They allocate, start
      and join threads; stop blocks until every worker has ended.
    - kickWorkers, waitForWorkers, beginClaimedBatch, finishClaimedBatch: the audio thread only.
      No lock, no allocation; the only system calls are the address wakes and waits (and, on
      helpers, the thread CPU clock around claimed rows). The waits
      spin with the pause hint and sleep at most 1 ms at a time, re-checking at least every 64
      spins; they return when the slowest row has finished.
    - Worker threads sleep in the kernel until kicked; a lost wake costs at most their
      1,000 ms time-out. They run their rows with denormals flushed to zero.
    - Priority: the workers follow the thread that processes the blocks (followCallingThread).
      They run in SCHED_FIFO at a modest priority, never above that thread's, only while that
      thread is real-time itself, and at normal priority otherwise: a real-time worker woken
      for a host's normal-priority audio thread (or an offline render thread) would take that
      thread's core and make it wait. They start at normal priority; where the system refuses
      the real-time class they stay there (RealtimeSchedulingScope); either way they start.

    Latency: none added to the audio; the cost of a batch is its slowest row plus one wake
    and one wake-up per kicked worker.

    A worker whose thread fails to start is not an error: its row runs inline on the waiting
    thread, at its place in the slot order.

    Claimed batches (beginClaimedBatch, finishClaimedBatch): the rows of a batch are not tied to
    workers. The audio thread wakes a few helpers; each helper, and then the audio thread once
    its own work is done, takes a row nobody has taken, until none is left; the audio thread
    then waits only for the rows helpers are still running. A helper that wakes late finds
    nothing left and goes back to sleep, so a slow wake-up costs the block nothing, and waking
    fewer helpers than rows keeps the pool's overhead (wakes, sleeps, spins) small where the
    rows are short. Each row runs exactly once.

    Wake tree: the audio thread wakes only the first helper of a claimed batch; each helper,
    as it wakes, wakes its two children in a binary tree of the helpers' slots before it takes
    a row. A wake is a system call that costs the caller tens of microseconds under a
    hypervisor: the audio thread pays one, and the others overlap its own work. A helper woken
    late by the tree finds fewer rows left, which costs the block nothing (see above); the
    tree, not a chain, keeps the last of many helpers (the fish at 256 wake up to seven) at a
    few wake-ups' distance.

    Home rows: the batch's rows are cut into one run of neighbouring rows per participant (the
    audio thread first, then the helpers in slot order), and each takes its own run first, in
    increasing order, before it takes anybody else's, from the highest row down (what its
    owner would reach last). With the same rows and helpers, a row therefore runs on the same
    thread batch after batch unless a thread falls behind: a corner's or a fish row's state
    stays in the caches of the core that used it last instead of moving to another core
    every batch.

    Cost measured for the caller's policy: the CPU time helpers spent in the rows of each
    claimed batch (the thread CPU clock, read by each helper before its first row and after its
    last), and on the audio thread, by the steady clock, the time its own rows took and the
    time the batch's calls took altogether.

    Only the row that ends the batch's last helper row wakes the audio thread, and only while
    it sleeps: while it spins or works, or while rows are still running elsewhere, a row's end
    costs no system call (a waiter woken for every row slept and woke again per row).

    Chained batches: when the audio thread knows that another claimed batch follows soon in
    the same block (the fish after the corner rows), it gives the first batch a follow-on
    spin. Each helper that finds nothing left to take then stays awake for at most that long,
    spinning with the pause hint on its kick word, before it sleeps; the next kick finds it
    awake, costs the audio thread no wake (the helper says it spins) and the helper no
    wake-up, which is longer than a row at small blocks. The spin is bounded by the steady
    clock (read every few pauses, no system call where the clock is in the vDSO) and ends at
    once on a kick or an exit request; batches without a follow-on never spin.
*/
/** Test seam: when set, every worker thread of every pool calls it on itself with true just
    before it starts waiting for kicks and with false once it has left that loop, so that a
    test can put the workers under its real-time checks. Null in the product (one load per
    worker start). Set it before the pool starts and clear it after the pool stops. */
struct RealtimeWorkerThreadHook
{
    using Function = void (*) (bool entering) noexcept;
    static inline std::atomic<Function> function { nullptr };
};

/** The processor's spin-wait hint (pause on x86, yield on Arm); nothing elsewhere. Any thread. */
inline void cpuPauseHint() noexcept
{
   #if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
   #elif defined(__aarch64__) || defined(__arm__)
    asm volatile ("yield");
   #endif
}

/** The pool row that the calling thread serves: r on the worker of row r, 0 on every other
    thread (the audio thread included). Set once by each worker as it starts; diagnostics read
    it to tell the threads apart. */
struct RealtimeWorkerRow
{
    static inline thread_local int current = 0;
};

template <int NumRows, int WorkerWaitTimeoutMs = 1000>
class RealtimeTaskPool
{
public:
    static_assert (NumRows >= 2, "a pool needs at least one worker row");

    /** Worker threads: rows 1..NumRows-1, one each. */
    static constexpr int numWorkers = NumRows - 1;

    /** How long an idle worker sleeps before it re-checks its generation by itself (negative:
        until woken; tests use that to see that every wake arrives). */
    static constexpr int workerWaitTimeoutMs = WorkerWaitTimeoutMs;

    /** Spins between two checks of a row's completion that may sleep. */
    static constexpr unsigned spinsPerSleep = 64;

    /** The longest single sleep of a waiting audio thread, in milliseconds. */
    static constexpr int waiterSleepTimeoutMs = 1;

    /** Test hook: returns true to make the start of worker slot `slot` fail. */
    using StartFailureHook = std::function<bool (int slot)>;

    class Worker;

    RealtimeTaskPool() = default;
    ~RealtimeTaskPool() { stop(); }

    RealtimeTaskPool (const RealtimeTaskPool&) = delete;
    RealtimeTaskPool& operator= (const RealtimeTaskPool&) = delete;

    //==============================================================================
    /** Preparing thread: stops and destroys any running workers, then creates and starts
        numWorkers new ones. Slot i runs owner.runRealtimeRow (i + 1). Allocates and starts
        threads; `owner` must outlive the workers (until stop or the destructor).
    */
    template <typename RowOwner>
    void start (RowOwner& owner)
    {
        stop();
        generation = 0;
        // The first block reads its thread's class afresh: the host may have moved its audio
        // thread, or changed it, since the last preparation.
        helperPriority.store (0, std::memory_order_relaxed);
        followedThread = nullptr;
        claim.store (0, std::memory_order_relaxed);
        rowJob = [&owner] (int row) { owner.runRealtimeRow (row); };

        for (int slot = 0; slot < numWorkers; ++slot)
        {
            const int row = slot + 1;
            WorkerPtr worker (createWorker (slot, this));
            worker->job = [&owner, row] { owner.runRealtimeRow (row); };

            const bool forcedFailure = startFailureHook != nullptr && startFailureHook (slot);
            worker->started = ! forcedFailure && worker->startThread (juce::Thread::Priority::highest);
            workers[(size_t) slot] = std::move (worker);
        }
    }

    /** Preparing thread: destroys the workers in slot order; returns when all have ended. */
    void stop()
    {
        // All are asked first, so they end together: each join polls every 2 ms, and seven
        // joins one after another made every preparation wait for them in turn.
        for (auto& slot : workers)
            if (slot != nullptr)
                slot->requestExit();

        for (auto& slot : workers)
            WorkerPtr worker (std::move (slot));   // slot empty now; the worker ends here
    }

    /** Preparing thread, before start: makes chosen slots fail to start (tests only). */
    void setWorkerStartFailureHook (StartFailureHook hook) { startFailureHook = std::move (hook); }

    //==============================================================================
    /** Audio thread, at the start of every block: keeps the workers' scheduling class in step
        with the calling thread's (see Priority above). Reads that class with one or two
        scheduler system calls only when the calling thread differs from the last block's, and
        otherwise once every recheckBlocks blocks (a host may raise its thread after it has
        started); in every other block it is a compare and a decrement. When the class the
        workers should have changes, it wakes every started worker once, and each moves itself
        to it before it sleeps again; a worker that is kicked meanwhile moves before its row.
        Never blocks, no allocation.
    */
    void followCallingThread() noexcept
    {
        const auto self = juce::Thread::getCurrentThreadId();
        if (self == followedThread && --blocksUntilRecheck > 0)
            return;

        followedThread = self;
        blocksUntilRecheck = recheckBlocks;
        const int priority = helperPriorityForCallingThread();
        if (priority == helperPriority.load (std::memory_order_relaxed))
            return;

        // Release, paired with the acquire load each worker makes after every wake; a worker
        // that misses this wake still moves at its next kick or time-out.
        helperPriority.store (priority, std::memory_order_release);
        for (auto& worker : workers)
            if (worker != nullptr && worker->started)
                wakeOneOnAddress (&worker->generation);   // an unchanged generation: no row runs
    }

    /** Blocks between two reads of an unchanged calling thread's class (about 1.4 s at 64). */
    static constexpr int recheckBlocks = 1024;

    /** The SCHED_FIFO priority the workers follow, 0 for normal priority (any thread). */
    int getHelperPriority() const noexcept { return helperPriority.load (std::memory_order_relaxed); }

    //==============================================================================
    /** Audio thread: hands a new generation to the started workers of slots 0..n-1
        (rows 1..n) and wakes each. n is at most numWorkers. One release store and one wake
        per worker; never blocks.
    */
    void kickWorkers (int n) noexcept
    {
        jassert (n >= 0 && n <= numWorkers);
        ++generation;   // one writer, the audio thread: a plain increment
        wakeWorkers (n, generation);
    }

    /** Audio thread: returns when rows 1..n of the current batch have finished, running
        inline, in slot order, the rows of workers that did not start.
    */
    void waitForWorkers (int n) noexcept
    {
        jassert (n >= 0 && n <= numWorkers);

        for (int slot = 0; slot < n; ++slot)
        {
            auto* worker = workers[(size_t) slot].get();

            if (worker == nullptr)
                continue;

            if (! worker->started)
            {
                worker->job();
                continue;
            }

            waitForRow (*worker);
        }
    }

    //==============================================================================
    /** Audio thread: starts a claimed batch of rows 1..rows (1..numWorkers) and wakes the
        started workers of the first `helpers` slots (0..rows) to take rows of it. The caller
        must call finishClaimedBatch before the next batch of either kind. One store per
        helper, and at most one wake (the first helper's, unless it spins; see Wake tree);
        never blocks.

        followOnSpinUs > 0: another batch waking the same slots follows soon; a helper that
        finds this one taken waits that many microseconds (at most maxFollowOnSpinUs) for it,
        spinning, before it sleeps (see Chained batches).
    */
    void beginClaimedBatch (int rows, int helpers, int followOnSpinUs = 0) noexcept
    {
        jassert (rows >= 1 && rows <= numWorkers && helpers >= 0 && helpers <= rows);
        const auto spin = static_cast<std::uint64_t> (std::clamp (followOnSpinUs, 0, maxFollowOnSpinUs));
        const auto kickStart = steadyNs();
        ++generation;
        claimedRows = rows;
        claimedParticipants = helpers + 1;
        rowsRunHere = 0;
        callerRowNs = 0;
        finishedRows.store (0, std::memory_order_relaxed);
        helperRowNs.store (0, std::memory_order_relaxed);
        // Release: the row inputs, the row count and the zeroed counters are visible to every
        // thread that takes a row of this batch.
        claim.store ((batchTag (generation) << batchShift) | rowsMask (rows), std::memory_order_release);

        kickHelperTree (helpers, claimedKick | (static_cast<std::uint64_t> (rows) << kickRowsShift)
                                      | (static_cast<std::uint64_t> (claimedParticipants) << kickParticipantsShift)
                                      | (spin << kickSpinShift) | (generation & kickGenerationMask));
        callerPoolNs = steadyNs() - kickStart;
    }

    /** The longest follow-on spin a batch may ask for, in microseconds. */
    static constexpr int maxFollowOnSpinUs = 255;

    /** Audio thread: runs the rows of the claimed batch that nobody has taken yet (its own home
        rows first), then waits for the rows helpers took. When it returns every row has run
        once and everything the rows wrote is visible to the caller. Spins with the pause hint
        and sleeps at most 1 ms at a time, re-checking at least every 64 spins.

        spinUs > 0 (at most maxFollowOnSpinUs): first spins for up to that many microseconds
        (the steady clock, no sleep) before it may sleep. Worth it where the rest is about a
        row long: a sleeping waiter costs the helper that ends the last row a wake, and the
        block the waiter's wake-up, which at small blocks outlasts a row; while a follow-on
        batch's helpers spin for its kick, that wake-up also lengthens all their spins.
    */
    void finishClaimedBatch (int spinUs = 0) noexcept
    {
        runUntakenRows();
        const auto waitStart = steadyNs();
        const auto byHelpers = static_cast<std::uint64_t> (claimedRows - rowsRunHere);
        // Before the wait may sleep: the helper whose row completes this count is the one
        // that wakes it (see waitUntil).
        finishedTarget.store (byHelpers, std::memory_order_seq_cst);
        if (spinUs > 0)
            spinUntil (finishedRows, byHelpers, std::min (spinUs, maxFollowOnSpinUs));
        waitUntil (finishedRows, byHelpers);
        lastHelperRowNs = helperRowNs.load (std::memory_order_relaxed);   // ordered by the wait's acquire
        callerPoolNs += steadyNs() - waitStart;
        lastCallerRowNs = callerRowNs;
        lastCallerPoolNs = callerPoolNs;
    }

    /** Audio thread, between beginClaimedBatch and finishClaimedBatch: runs the rows of the
        claimed batch that nobody has taken yet (its own home rows first) and returns without
        waiting for the rows helpers still run, so that the caller can do work of its own while
        they end; finishClaimedBatch then only waits. */
    void runUntakenRows() noexcept
    {
        const auto home = homeRows (0, claimedParticipants, claimedRows);
        int row = takeRow (batchTag (generation), home);
        if (row == 0)
            return;
        const auto start = steadyNs();
        for (; row > 0; row = takeRow (batchTag (generation), home))
        {
            rowJob (row);
            ++rowsRunHere;
        }
        const auto spent = steadyNs() - start;
        callerRowNs += spent;
        callerPoolNs += spent;
    }

    /** Rows of the last finished claimed batch that ran on the calling thread (tests). */
    int getRowsRunByCaller() const noexcept { return rowsRunHere; }

    /** The last finished claimed batch: the CPU time its rows took on helpers, summed, in
        nanoseconds (audio thread). */
    std::int64_t getLastHelperRowNs() const noexcept { return lastHelperRowNs; }

    /** The last finished claimed batch, on the calling thread by the steady clock: the time its
        rows took there, and the time it spent in the batch's calls altogether (the kick, those
        rows, the waits), in nanoseconds (audio thread). The rest of the caller's time is its
        own work: what no helper can take off it. */
    std::int64_t getLastCallerRowNs() const noexcept { return lastCallerRowNs; }
    std::int64_t getLastCallerPoolNs() const noexcept { return lastCallerPoolNs; }

    /** The steady clock in nanoseconds: a vDSO read where the system has one, no system call
        (any thread). */
    static std::int64_t steadyNs() noexcept
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    /** The rows that participant p (0 the audio thread, s + 1 the helper of slot s) takes first
        in a claimed batch of `rows` rows shared by `participants` threads: bit r - 1 for row r.
        Pure; any thread. */
    static std::uint32_t homeRows (int participant, int participants, int rows) noexcept
    {
        if (participants < 1 || participant < 0 || participant >= participants)
            return 0;
        const int first = participant * rows / participants;
        const int end = (participant + 1) * rows / participants;
        return rowsMask (end) & ~rowsMask (first);
    }

    /** The calling thread's CPU time in nanoseconds. Unlike the wall clock it does not grow
        while another process has the thread's core, so it measures the work, not the machine's
        load. One clock read (a system call, no lock). */
    static std::int64_t threadCpuNs() noexcept
    {
        timespec ts {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<std::int64_t> (ts.tv_sec) * 1000000000 + static_cast<std::int64_t> (ts.tv_nsec);
    }

    //==============================================================================
    /** Kicks since start (audio thread, or any thread while no batch runs). */
    std::uint64_t getGeneration() const noexcept { return generation; }

    /** The worker in `slot`, or nullptr when the pool is stopped (preparing thread). */
    const Worker* getWorker (int slot) const noexcept
    {
        return slot >= 0 && slot < numWorkers ? workers[(size_t) slot].get() : nullptr;
    }

    //==============================================================================
    /** One worker thread. 64-byte aligned, with its two counters on cache lines of their
        own, so that the audio thread polling one worker's completion disturbs neither the
        line that worker sleeps on nor any other worker's counters.
    */
    class alignas (64) Worker : public juce::Thread
    {
    public:
        Worker (const juce::String& name, int rowServed, RealtimeTaskPool& owner)
            : juce::Thread (name), row (rowServed), pool (owner) {}

        /** Wakes the thread at once, waits for it without a time limit, then destroys. */
        ~Worker() override
        {
            requestExit();
            stopThread (-1);
        }

        /** Asks the thread to end and wakes it; does not wait. Preparing thread. */
        void requestExit() noexcept
        {
            signalThreadShouldExit();
            // An atomic read-modify-write: the worker reads the new value with acquire and
            // then also sees the exit request that precedes it.
            generation.fetch_add (1, std::memory_order_acq_rel);
            wakeOneOnAddress (&generation);
        }

        bool hasStarted() const noexcept { return started; }

        /** The kernel's id of this worker's thread once it runs, else 0 (any thread; tests and
            diagnostics read the thread's scheduling class through it). */
        int getKernelThreadId() const noexcept { return kernelThreadId.load (std::memory_order_acquire); }

        void run() override
        {
            // Linux keeps only 15 bytes of a thread name and refuses longer ones; the full
            // name stays in getThreadName.
            setCurrentThreadKernelName (getThreadName().toRawUTF8());
            kernelThreadId.store (callingKernelThreadId(), std::memory_order_release);

            // Normal priority until the first block says the audio thread is real-time.
            RealtimeSchedulingScope scheduling (0);
            const juce::ScopedNoDenormals noDenormals;
            RealtimeWorkerRow::current = row;
            const auto hook = RealtimeWorkerThreadHook::function.load (std::memory_order_acquire);
            if (hook != nullptr)
                hook (true);
            std::uint64_t seen = 0;

            while (! threadShouldExit())
            {
                waitOnAddress (&generation, seen, workerWaitTimeoutMs);

                if (threadShouldExit())
                    break;

                // Cheap when unchanged; a system call only when the audio thread's class moved.
                scheduling.follow (pool.helperPriority.load (std::memory_order_acquire));

                const auto g = generation.load (std::memory_order_acquire);

                if (g == seen)
                    continue;   // time-out or spurious wake

                // The destructor's wake-up bump also changes the generation; its exit request
                // is visible once we have read that bump, so a stopping pool runs no stray row.
                if (threadShouldExit())
                    break;

                seen = g;
                if ((g & claimedKick) != 0)
                {
                    // A claimed batch: take rows of that batch while any is left, this
                    // worker's home rows first. A late wake-up finds the batch taken (or a
                    // newer one) and runs nothing.
                    const int rows = static_cast<int> ((g >> kickRowsShift) & kickFieldMask);
                    const int participants = static_cast<int> ((g >> kickParticipantsShift) & kickFieldMask);
                    // The wakes of this slot's two children in the helpers' tree are this
                    // thread's to give, before its own rows (slot row - 1: children 2 row - 1, 2 row).
                    pool.wakeHelperSubtree (2 * row - 1, participants - 1);
                    pool.wakeHelperSubtree (2 * row, participants - 1);
                    pool.helpWithBatch (batchTag (g), homeRows (row, participants, rows));
                    if (const auto spinUs = (g >> kickSpinShift) & kickSpinMask; spinUs != 0)
                        spinForNextKick (seen, static_cast<int> (spinUs));
                    continue;
                }

                job();
                // Release: everything the row wrote is visible to the audio thread once it
                // reads this value; a wake only when the audio thread sleeps on it.
                doneGeneration.store (g, std::memory_order_seq_cst);
                if (pool.waiterSleeping.load (std::memory_order_seq_cst))
                    wakeOneOnAddress (&doneGeneration);
            }

            if (hook != nullptr)
                hook (false);
        }

    private:
        friend class RealtimeTaskPool;

        /** Stays awake for at most spinUs microseconds while the kick word still holds `seen`,
            telling the audio thread so: a kick that lands meanwhile needs no wake. */
        void spinForNextKick (std::uint64_t seen, int spinUs) noexcept
        {
            // Sequentially consistent, paired with wakeWorkers: either the kick sees the flag
            // and this thread sees the kick, or the kick wakes it (and the futex compare of the
            // word catches a kick that lands before the sleep).
            spinning.store (true, std::memory_order_seq_cst);
            using Clock = std::chrono::steady_clock;
            const auto deadline = Clock::now() + std::chrono::microseconds (spinUs);
            while (generation.load (std::memory_order_relaxed) == seen)
            {
                for (int i = 0; i < pausesPerClockRead; ++i)
                    cpuPauseHint();
                if (Clock::now() >= deadline)
                    break;
            }
            spinning.store (false, std::memory_order_seq_cst);
        }

        /** Pauses between two reads of the clock in a follow-on spin (each pause 10 to 150
            cycles, by the processor). */
        static constexpr int pausesPerClockRead = 8;

        std::function<void()> job;                                  // the row's body
        const int row;                                              // the row it serves, 1..numWorkers
        RealtimeTaskPool& pool;                                     // claimed batches and the waiter's flag
        alignas (64) std::atomic<std::uint64_t> generation { 0 };      // audio thread -> worker
        std::atomic<bool> spinning { false };                          // worker -> audio thread: awake for a kick
        alignas (64) std::atomic<std::uint64_t> doneGeneration { 0 };  // worker -> audio thread
        bool started = false;                                       // written before the first kick
        std::atomic<int> kernelThreadId { 0 };                      // the worker -> any thread
    };

private:
    struct WorkerDeleter
    {
        void operator() (Worker* worker) const noexcept { destroyWorker (worker); }
    };

    using WorkerPtr = std::unique_ptr<Worker, WorkerDeleter>;

    static Worker* createWorker (int slot, RealtimeTaskPool* pool)
    {
        const auto name = juce::String ("Kestrimon DSP ") + juce::String (slot + 2);
        void* memory = ::operator new (sizeof (Worker), std::align_val_t { alignof (Worker) });

        try
        {
            return new (memory) Worker (name, slot + 1, *pool);
        }
        catch (...)
        {
            ::operator delete (memory, std::align_val_t { alignof (Worker) });
            throw;
        }
    }

    static void destroyWorker (Worker* worker) noexcept
    {
        if (worker == nullptr)
            return;

        worker->~Worker();
        ::operator delete (worker, std::align_val_t { alignof (Worker) });
    }

    /** Hands kick value `kick` to the started workers of slots 0..n-1 and wakes each. */
    void wakeWorkers (int n, std::uint64_t kick) noexcept
    {
        for (int slot = 0; slot < n; ++slot)
        {
            auto* worker = workers[(size_t) slot].get();

            if (worker == nullptr || ! worker->started)
                continue;

            // Release: whatever the audio thread prepared for this batch is visible to the row.
            // Sequentially consistent with the worker's spinning flag (spinForNextKick): a
            // worker that still spins sees the kick without a wake.
            worker->generation.store (kick, std::memory_order_seq_cst);
            if (! worker->spinning.load (std::memory_order_seq_cst))
                wakeOneOnAddress (&worker->generation);
        }
    }

    /** Hands claimed kick `kick` to the started workers of slots 0..n-1 and wakes only the
        first of them: the helpers pass the wake on as a binary tree (slot s wakes slots
        2s + 1 and 2s + 2, wakeHelperSubtree) before they take a row, so the audio thread pays
        one wake, not one per helper, the others are paid on helpers while the audio thread
        works, and the last of n helpers is up after about log2 (n) wake-ups, not n. */
    void kickHelperTree (int n, std::uint64_t kick) noexcept
    {
        // From the last slot down: a helper that has read its own kick (acquire) has then
        // read the kicks of the slots below it in the tree (all higher), so a wake it passes
        // on never finds an older word.
        for (int slot = n - 1; slot >= 0; --slot)
            if (auto* worker = workers[(size_t) slot].get(); worker != nullptr && worker->started)
                worker->generation.store (kick, std::memory_order_seq_cst);
        wakeHelperSubtree (0, n);
    }

    /** Wakes the worker of `slot` (below n) unless it spins: it sees its kick itself then, and
        passes the wake on in turn. A worker that never started passes nothing on, so its two
        subtrees are woken here instead. Sequentially consistent with the worker's spinning
        flag, as in wakeWorkers: the kick was stored before this thread read it (the audio
        thread's own store, or through the caller's acquire of its own kick), so either the
        spinner sees the kick or this wake reaches it. Audio thread and helpers; the recursion
        is as deep as the tree (at most five levels). */
    void wakeHelperSubtree (int slot, int n) noexcept
    {
        if (slot >= n)
            return;

        auto* worker = workers[(size_t) slot].get();

        if (worker != nullptr && worker->started)
        {
            if (! worker->spinning.load (std::memory_order_seq_cst))
                wakeOneOnAddress (&worker->generation);
            return;
        }

        wakeHelperSubtree (2 * slot + 1, n);
        wakeHelperSubtree (2 * slot + 2, n);
    }

    void waitForRow (const Worker& worker) noexcept
    {
        waitUntil (worker.doneGeneration, generation);
    }

    /** Spins until value reaches target (a counter that only the rows move towards it),
        sleeping on it for at most 1 ms after every 64 spins. The rows wake the address only
        while waiterSleeping is set: both sides use sequentially consistent order, so either
        the row sees the flag or this thread sees the row's store before it sleeps (and the
        kernel's compare of the value catches a store that lands in between). */
    void waitUntil (const std::atomic<std::uint64_t>& value, std::uint64_t target) noexcept
    {
        if (value.load (std::memory_order_acquire) == target)
            return;

        for (unsigned spins = 1;; ++spins)
        {
            cpuPauseHint();

            if (spins % spinsPerSleep == 0)
            {
                waiterSleeping.store (true, std::memory_order_seq_cst);
                const auto now = value.load (std::memory_order_seq_cst);

                if (now != target)
                    waitOnAddress (&value, now, waiterSleepTimeoutMs);
                waiterSleeping.store (false, std::memory_order_relaxed);
            }

            if (value.load (std::memory_order_acquire) == target)
                return;
        }
    }

    /** Spins with the pause hint while value differs from target, for at most spinUs
        microseconds by the steady clock (read every few pauses; no system call where the clock
        is in the vDSO). Never sleeps. */
    static void spinUntil (const std::atomic<std::uint64_t>& value, std::uint64_t target, int spinUs) noexcept
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::microseconds (spinUs);
        while (value.load (std::memory_order_acquire) != target)
        {
            for (int i = 0; i < Worker::pausesPerClockRead; ++i)
                cpuPauseHint();
            if (Clock::now() >= deadline)
                return;
        }
    }

    /** The rows 1..rows as a mask: bit r - 1 for row r. */
    static constexpr std::uint32_t rowsMask (int rows) noexcept
    {
        return rows >= 32 ? ~std::uint32_t (0) : (std::uint32_t (1) << rows) - 1;
    }

    /** The low bits of a generation that name its claimed batch in the claim word. */
    static constexpr std::uint64_t batchTag (std::uint64_t g) noexcept { return g & 0xffffffffu; }

    /** Takes a row of claimed batch `batch` that nobody has taken: the lowest of `home` left,
        else the highest left of any; 0 when none is left or the batch is over. Any thread. */
    int takeRow (std::uint64_t batch, std::uint32_t home) noexcept
    {
        auto current = claim.load (std::memory_order_acquire);
        for (;;)
        {
            if ((current >> batchShift) != batch)
                return 0;
            const auto left = static_cast<std::uint32_t> (current);
            if (left == 0)
                return 0;
            const auto mine = left & home;
            const int bit = mine != 0 ? __builtin_ctz (mine) : 31 - __builtin_clz (left);
            // Acquire on success: the batch's inputs, published by beginClaimedBatch.
            if (claim.compare_exchange_weak (current, current & ~(std::uint64_t (1) << bit), std::memory_order_acq_rel,
                                             std::memory_order_acquire))
                return bit + 1;
        }
    }

    /** A helper's part of claimed batch `batch`. The CPU clock is a system call (about 2 us
        under a hypervisor): it is read once before this helper's first row and once after its
        last, not around every row, and not at all by a helper that finds nothing left. */
    void helpWithBatch (std::uint64_t batch, std::uint32_t home) noexcept
    {
        int row = takeRow (batch, home);
        if (row == 0)
            return;
        const auto start = threadCpuNs();
        for (;;)
        {
            rowJob (row);
            // A row is counted once the next is taken: the time goes in before the count of
            // this helper's last row, so the audio thread sees it with that count.
            const int next = takeRow (batch, home);
            if (next == 0)
                helperRowNs.fetch_add (threadCpuNs() - start, std::memory_order_relaxed);
            finishRow();
            if (next == 0)
                return;
            row = next;
        }
    }

    /** Counts a helper's finished row. Release: the row's writes (and the helper's time) are
        visible to the audio thread once it counts this. Only the row that completes the count
        the audio thread waits for wakes it, and only while it sleeps: sequentially consistent
        with finishClaimedBatch's target and waitUntil's flag, so either this sees the flag and
        that target, or the waiter sees the count before it sleeps. A target left from an
        earlier batch can at most cost a spurious wake. */
    void finishRow() noexcept
    {
        const auto count = finishedRows.fetch_add (1, std::memory_order_seq_cst) + 1;
        if (waiterSleeping.load (std::memory_order_seq_cst) && count == finishedTarget.load (std::memory_order_seq_cst))
            wakeOneOnAddress (&finishedRows);
    }

    std::array<WorkerPtr, (size_t) numWorkers> workers;
    std::uint64_t generation = 0;   // kicks since start; written only by the audio thread

    // Claimed batches. The claim word holds the low 32 bits of the batch's generation above
    // batchShift and the rows nobody has taken yet in the low 32 (bit r - 1 for row r);
    // written by beginClaimedBatch (release) and by every taker (CAS), so a late helper never
    // takes a row of another batch. A helper's kick carries the generation (its low 40 bits),
    // the follow-on spin in microseconds, the batch's rows and its participants (for the home
    // rows) and the claimed mark.
    static constexpr int batchShift = 32;
    static constexpr int kickSpinShift = 40;
    static constexpr int kickRowsShift = 48;
    static constexpr int kickParticipantsShift = 56;
    static constexpr std::uint64_t kickFieldMask = 0x3f;
    static constexpr std::uint64_t kickSpinMask = 0xff;
    static constexpr std::uint64_t kickGenerationMask = (std::uint64_t (1) << kickSpinShift) - 1;
    static constexpr std::uint64_t claimedKick = std::uint64_t (1) << 63;   // marks a worker's kick as claimed
    alignas (64) std::atomic<std::uint64_t> claim { 0 };
    alignas (64) std::atomic<std::uint64_t> finishedRows { 0 };   // rows helpers finished (helpers -> audio thread)
    std::atomic<std::int64_t> helperRowNs { 0 };                    // their rows' time (helpers -> audio thread)
    std::atomic<std::uint64_t> finishedTarget { 0 };                // the count the audio thread waits for (audio thread -> helpers)
    alignas (64) std::atomic<bool> waiterSleeping { false };     // the audio thread sleeps on a completion word
    alignas (64) std::atomic<int> helperPriority { 0 };          // audio thread -> workers: their SCHED_FIFO priority, 0 normal
    juce::Thread::ThreadID followedThread = nullptr;   // the thread whose class helperPriority follows (audio thread)
    int blocksUntilRecheck = 0;                          // blocks until that class is read again (audio thread)
    int claimedRows = 0;      // rows of the current claimed batch (audio thread)
    int claimedParticipants = 1;   // the audio thread and the helpers woken for it (audio thread)
    int rowsRunHere = 0;      // rows of it the audio thread ran (audio thread)
    std::int64_t lastHelperRowNs = 0;   // the last finished claimed batch's helper CPU (audio thread)
    std::int64_t callerRowNs = 0, callerPoolNs = 0;           // the current claimed batch on the audio thread
    std::int64_t lastCallerRowNs = 0, lastCallerPoolNs = 0;   // the last finished one's (audio thread)
    std::function<void (int)> rowJob;   // owner.runRealtimeRow, for claimed rows
    StartFailureHook startFailureHook;
};
