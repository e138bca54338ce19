#pragma once

namespace kestrimon::test
{
/** False in sanitizer builds: their runtimes intercept the same C library functions, so the
    interposer is left out there and its scopes count nothing. */
#if KESTRIMON_SANITIZER_BUILD
constexpr bool realtimeInterposerAvailable = false;
#else
constexpr bool realtimeInterposerAvailable = true;
#endif

/** What a thread that has opted in called, by kind.
    allocations: malloc, calloc, realloc, posix_memalign, aligned_alloc, memalign (and with them
    every operator new, which allocates through malloc).
    frees: free of a non-null pointer (realloc to a new block counts as an allocation only).
    locks: pthread_mutex_lock / trylock / timedlock / clocklock, every pthread_rwlock lock,
    pthread_cond_wait / timedwait / clockwait. Futex waits and wakes are system calls, not
    locks: they pass unseen. */
struct RealtimeViolations
{
    int allocations = 0;
    int frees = 0;
    int locks = 0;

    bool any() const noexcept { return allocations != 0 || frees != 0 || locks != 0; }
};

/** Opts the constructing thread into the real-time checks while the scope lives: the test
    binary interposes the C library's allocation and lock functions, and counts the calls
    made on a thread that has opted in (the counts are per thread; other threads are
    unaffected). Scopes may nest. The calls are also added to process-wide totals.

    Keep assertions outside the scope: a failing assertion allocates its message.
    Thread: any; no allocation, no lock. */
class ScopedRealtimeChecks
{
public:
    ScopedRealtimeChecks() noexcept;
    ~ScopedRealtimeChecks();

    ScopedRealtimeChecks (const ScopedRealtimeChecks&) = delete;
    ScopedRealtimeChecks& operator= (const ScopedRealtimeChecks&) = delete;

    /** This thread's calls since construction. */
    RealtimeViolations violations() const noexcept;

private:
    RealtimeViolations atStart;
};

/** The real-time task pool's worker hook: opts the calling worker thread in (true) or out
    (false) and counts the workers opted in. Install with
    RealtimeWorkerThreadHook::function before the pool starts. */
void checkRealtimeWorkerThread (bool entering) noexcept;

/** Worker threads that have opted in through checkRealtimeWorkerThread so far. */
int realtimeWorkerThreadsChecked() noexcept;

/** Calls counted on every opted-in thread since the last reset. Any thread. */
RealtimeViolations realtimeViolationTotals() noexcept;

/** Zeroes the totals and forgets the recorded call sites. Call while no opted-in thread
    runs. */
void resetRealtimeViolationTotals() noexcept;

/** Writes each distinct call stack of the violations since the last reset (up to 16), with
    the function called and how often, to stderr as raw frames (resolve them with addr2line
    or gdb). Nothing when there was none. */
void printRealtimeViolationSites();
} // namespace kestrimon::test
