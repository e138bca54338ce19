/*
 * Replaces the C library's allocation functions and its pthread lock and condition-wait functions
 * across the whole test binary, and counts every call made on a thread that has opted in, through
 * a ScopedRealtimeChecks scope or checkRealtimeWorkerThread. Each counted call adds to per-thread
 * counters, which a scope compares with the values it saw at its start, and to process-wide
 * totals. It also records the call stack in one of a fixed number of slots, so that
 * printRealtimeViolationSites can show where real-time code allocated or locked. In sanitizer
 * builds the same entry points exist, but the only thing they count is worker threads that opted
 * in.
 */
#include "support/RealtimeInterposer.h"

#include <atomic>

namespace
{
// Counts worker-thread entries in both builds, so a test can confirm the pool's threads really
// opted in.
std::atomic<int> workerThreadsChecked { 0 };
} // namespace

#if KESTRIMON_SANITIZER_BUILD

// The sanitizer runtimes own these symbols; the scopes exist but count nothing.
namespace kestrimon::test
{
ScopedRealtimeChecks::ScopedRealtimeChecks() noexcept = default;
ScopedRealtimeChecks::~ScopedRealtimeChecks() = default;
RealtimeViolations ScopedRealtimeChecks::violations() const noexcept { return {}; }
void checkRealtimeWorkerThread (bool entering) noexcept
{
    // Only entries are counted; leaving changes nothing in this build.
    if (entering)
        workerThreadsChecked.fetch_add (1, std::memory_order_relaxed);
}
int realtimeWorkerThreadsChecked() noexcept { return workerThreadsChecked.load(); }
RealtimeViolations realtimeViolationTotals() noexcept { return {}; }
void resetRealtimeViolationTotals() noexcept {}
void printRealtimeViolationSites() {}
} // namespace kestrimon::test

#else

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

// glibc's own entry points behind malloc and friends: forwarding to them needs no symbol
// lookup, so the allocation hooks cannot recurse into dlsym.
extern "C"
{
void* __libc_malloc (std::size_t);
void __libc_free (void*);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
}

namespace
{
// Thread-locals of trivial type in the executable: reading them never allocates or locks.
thread_local int checkDepth = 0;          // > 0 while this thread has opted in
// Set while a call is being recorded, so that the allocations or locks made by backtrace and
// recordSite are not themselves counted, which would otherwise recurse without end.
thread_local bool recording = false;      // inside record(): its own calls are not counted
thread_local int threadAllocations = 0, threadFrees = 0, threadLocks = 0;

// Sums over every opted-in thread, including the pool's workers, which no scope on the test's
// thread can see.
std::atomic<int> totalAllocations { 0 }, totalFrees { 0 }, totalLocks { 0 };

// The distinct call stacks of the violations since the last reset, each with its count. A slot
// is claimed once (empty -> writing -> ready) by the thread that first meets its stack.
constexpr int maxFrames = 48;
// A fixed array, so recording a site never allocates. The 17th distinct stack only bumps
// unrecordedSites.
constexpr int maxSites = 16;
// Only the innermost 12 frames are hashed: two stacks that differ only deeper down share one slot
// and one count.
constexpr int framesInKey = 12;

struct ViolationSite
{
    std::atomic<int> state { 0 };   // 0 empty, 1 being written, 2 ready
    std::atomic<int> count { 0 };
    // Written only while the slot's state is 1 and read only after it reads 2, which orders these
    // plain fields.
    std::uint64_t key = 0;
    const char* function = "";
    void* frames[maxFrames] {};
    int frameCount = 0;
};

// Static storage, zero-filled before any code runs, so all slots start empty.
ViolationSite sites[maxSites];
std::atomic<int> unrecordedSites { 0 };

std::uint64_t stackKey (void* const* frames, int count) noexcept
{
    // An FNV-1a hash over the frame addresses, mixed in one at a time with xor and then multiply;
    // the same stack always gives the same key.
    std::uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < std::min (count, framesInKey); ++i)
    {
        h ^= reinterpret_cast<std::uintptr_t> (frames[i]);
        h *= 1099511628211ull;
    }
    return h;
}

void recordSite (const char* function) noexcept
{
    void* frames[maxFrames];
    // Returns at most maxFrames, so the copy below always fits in site.frames.
    const int count = ::backtrace (frames, maxFrames);
    const auto key = stackKey (frames, count);

    for (auto& site : sites)
    {
        int state = site.state.load (std::memory_order_acquire);
        // Only the thread whose compare-exchange turns 0 into 1 writes this slot; a loser reloads
        // and goes on to the next slot.
        if (state == 0 && site.state.compare_exchange_strong (state, 1, std::memory_order_acq_rel))
        {
            site.key = key;
            site.function = function;
            std::copy (frames, frames + count, site.frames);
            site.frameCount = count;
            site.count.store (1, std::memory_order_relaxed);
            // The release store publishes key, function and frames to any thread that reads state
            // 2 with acquire.
            site.state.store (2, std::memory_order_release);
            return;
        }
        // A slot still being written is passed over: at worst one stack takes two slots.
        if (state == 2 && site.key == key)
        {
            site.count.fetch_add (1, std::memory_order_relaxed);
            return;
        }
    }
    // Every slot is either taken by another stack or still being written, so this violation is
    // counted without a stack.
    unrecordedSites.fetch_add (1, std::memory_order_relaxed);
}

enum class Kind { allocation, free, lock };

// False outside opted-in scopes and during recording, so the common path costs one thread-local
// read.
inline bool checking() noexcept { return checkDepth > 0 && ! recording; }

void record (Kind kind, const char* function) noexcept
{
    // Must be set before recordSite, whose backtrace call may allocate; cleared only once the slot
    // update is done.
    recording = true;
    switch (kind)
    {
        case Kind::allocation: ++threadAllocations; totalAllocations.fetch_add (1, std::memory_order_relaxed); break;
        case Kind::free:       ++threadFrees;       totalFrees.fetch_add (1, std::memory_order_relaxed); break;
        case Kind::lock:       ++threadLocks;       totalLocks.fetch_add (1, std::memory_order_relaxed); break;
    }

    recordSite (function);
    recording = false;
}

inline void noteAllocation (const char* function) noexcept
{
    if (checking())
        record (Kind::allocation, function);
}

inline void noteLock (const char* function) noexcept
{
    if (checking())
        record (Kind::lock, function);
}

// The next definitions of the lock functions (the C library's), found once at start-up.
template <typename Function>
struct NextSymbol
{
    const char* name;
    std::atomic<Function> function { nullptr };

    // Loads the cached pointer first; dlsym runs only while none is stored.
    Function get() noexcept
    {
        auto f = function.load (std::memory_order_acquire);
        if (f == nullptr)
        {
            // Only before the start-up hook has run; dlsym's own work is not counted.
            const bool wasRecording = recording;
            recording = true;
            f = reinterpret_cast<Function> (::dlsym (RTLD_NEXT, name));
            recording = wasRecording;
            function.store (f, std::memory_order_release);
        }
        return f;
    }
};

using MutexFunction = int (*) (pthread_mutex_t*);
using MutexTimedFunction = int (*) (pthread_mutex_t*, const timespec*);
using MutexClockFunction = int (*) (pthread_mutex_t*, clockid_t, const timespec*);
using RwFunction = int (*) (pthread_rwlock_t*);
using RwTimedFunction = int (*) (pthread_rwlock_t*, const timespec*);
using RwClockFunction = int (*) (pthread_rwlock_t*, clockid_t, const timespec*);
using CondWaitFunction = int (*) (pthread_cond_t*, pthread_mutex_t*);
using CondTimedFunction = int (*) (pthread_cond_t*, pthread_mutex_t*, const timespec*);
using CondClockFunction = int (*) (pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*);

NextSymbol<MutexFunction> nextMutexLock { "pthread_mutex_lock" };
NextSymbol<MutexFunction> nextMutexTrylock { "pthread_mutex_trylock" };
NextSymbol<MutexTimedFunction> nextMutexTimedlock { "pthread_mutex_timedlock" };
NextSymbol<MutexClockFunction> nextMutexClocklock { "pthread_mutex_clocklock" };
NextSymbol<RwFunction> nextRdlock { "pthread_rwlock_rdlock" };
NextSymbol<RwFunction> nextWrlock { "pthread_rwlock_wrlock" };
NextSymbol<RwFunction> nextTryrdlock { "pthread_rwlock_tryrdlock" };
NextSymbol<RwFunction> nextTrywrlock { "pthread_rwlock_trywrlock" };
NextSymbol<RwTimedFunction> nextTimedrdlock { "pthread_rwlock_timedrdlock" };
NextSymbol<RwTimedFunction> nextTimedwrlock { "pthread_rwlock_timedwrlock" };
NextSymbol<RwClockFunction> nextClockrdlock { "pthread_rwlock_clockrdlock" };
NextSymbol<RwClockFunction> nextClockwrlock { "pthread_rwlock_clockwrlock" };
NextSymbol<CondWaitFunction> nextCondWait { "pthread_cond_wait" };
NextSymbol<CondTimedFunction> nextCondTimedwait { "pthread_cond_timedwait" };
NextSymbol<CondClockFunction> nextCondClockwait { "pthread_cond_clockwait" };

// Resolves every lock function and loads the unwinder that backtrace needs, before any test
// opts a thread in, so neither can show up as a violation later.
__attribute__ ((constructor)) void prepareInterposer()
{
    // Every lock function is resolved here, so no later lock call needs dlsym.
    nextMutexLock.get(); nextMutexTrylock.get(); nextMutexTimedlock.get(); nextMutexClocklock.get();
    nextRdlock.get(); nextWrlock.get(); nextTryrdlock.get(); nextTrywrlock.get();
    nextTimedrdlock.get(); nextTimedwrlock.get(); nextClockrdlock.get(); nextClockwrlock.get();
    nextCondWait.get(); nextCondTimedwait.get(); nextCondClockwait.get();

    // The first backtrace call loads the unwinder, and that loading may allocate. Doing it here,
    // before any thread opts in, keeps that cost out of the counts.
    void* frames[2];
    ::backtrace (frames, 2);
}

void* alignedAllocation (std::size_t alignment, std::size_t size) noexcept
{
    // Used by all three aligned entry points, calling glibc's own function directly rather than an
    // interposed one.
    return __libc_memalign (alignment, size);
}
} // namespace

//==============================================================================
// Replacements of the C library's allocation and lock functions for the whole test binary.
extern "C"
{
void* malloc (std::size_t size) noexcept
{
    // Counted before forwarding, so a zero-size or failing allocation still counts.
    noteAllocation ("malloc");
    return __libc_malloc (size);
}

void free (void* p) noexcept
{
    // Freeing nullptr does nothing, so it is not counted.
    if (p != nullptr && checking())
        record (Kind::free, "free");
    __libc_free (p);
}

void* calloc (std::size_t count, std::size_t size) noexcept
{
    noteAllocation ("calloc");
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size) noexcept
{
    noteAllocation ("realloc");
    return __libc_realloc (p, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation ("posix_memalign");
    // Counted before this check, so a rejected request still counts. On a 64-bit build, alignment
    // 4 fails the multiple-of-8 test and 24 fails the power-of-two test; both return EINVAL and
    // *result is left untouched.
    if (alignment == 0 || alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = alignedAllocation (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *result = p;
    return 0;
}

void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation ("aligned_alloc");
    return alignedAllocation (alignment, size);
}

void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation ("memalign");
    return alignedAllocation (alignment, size);
}

int pthread_mutex_lock (pthread_mutex_t* m) noexcept
{
    noteLock ("pthread_mutex_lock");
    return nextMutexLock.get() (m);
}

int pthread_mutex_trylock (pthread_mutex_t* m) noexcept
{
    noteLock ("pthread_mutex_trylock");
    return nextMutexTrylock.get() (m);
}

int pthread_mutex_timedlock (pthread_mutex_t* m, const timespec* t) noexcept
{
    noteLock ("pthread_mutex_timedlock");
    return nextMutexTimedlock.get() (m, t);
}

int pthread_mutex_clocklock (pthread_mutex_t* m, clockid_t c, const timespec* t) noexcept
{
    noteLock ("pthread_mutex_clocklock");
    return nextMutexClocklock.get() (m, c, t);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* l) noexcept
{
    noteLock ("pthread_rwlock_rdlock");
    return nextRdlock.get() (l);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* l) noexcept
{
    noteLock ("pthread_rwlock_wrlock");
    return nextWrlock.get() (l);
}

int pthread_rwlock_tryrdlock (pthread_rwlock_t* l) noexcept
{
    noteLock ("pthread_rwlock_tryrdlock");
    return nextTryrdlock.get() (l);
}

int pthread_rwlock_trywrlock (pthread_rwlock_t* l) noexcept
{
    noteLock ("pthread_rwlock_trywrlock");
    return nextTrywrlock.get() (l);
}

int pthread_rwlock_timedrdlock (pthread_rwlock_t* l, const timespec* t) noexcept
{
    noteLock ("pthread_rwlock_timedrdlock");
    return nextTimedrdlock.get() (l, t);
}

int pthread_rwlock_timedwrlock (pthread_rwlock_t* l, const timespec* t) noexcept
{
    noteLock ("pthread_rwlock_timedwrlock");
    return nextTimedwrlock.get() (l, t);
}

int pthread_rwlock_clockrdlock (pthread_rwlock_t* l, clockid_t c, const timespec* t) noexcept
{
    noteLock ("pthread_rwlock_clockrdlock");
    return nextClockrdlock.get() (l, c, t);
}

int pthread_rwlock_clockwrlock (pthread_rwlock_t* l, clockid_t c, const timespec* t) noexcept
{
    noteLock ("pthread_rwlock_clockwrlock");
    return nextClockwrlock.get() (l, c, t);
}

// Counted as a lock, since the wait re-acquires the mutex before it returns, and it also blocks.
int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
{
    noteLock ("pthread_cond_wait");
    return nextCondWait.get() (c, m);
}

int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const timespec* t)
{
    noteLock ("pthread_cond_timedwait");
    return nextCondTimedwait.get() (c, m, t);
}

int pthread_cond_clockwait (pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const timespec* t)
{
    noteLock ("pthread_cond_clockwait");
    return nextCondClockwait.get() (c, m, clock, t);
}
} // extern "C"

//==============================================================================
namespace kestrimon::test
{
namespace
{
// The running totals for this thread; the calls that wrote them cannot be seen from other threads.
RealtimeViolations currentThreadCounts() noexcept { return { threadAllocations, threadFrees, threadLocks }; }
} // namespace

// The counts are snapshotted before checkDepth is raised, so the scope measures only what follows.
// A nested scope adds to the depth and measures from its own start.
ScopedRealtimeChecks::ScopedRealtimeChecks() noexcept : atStart (currentThreadCounts())
{
    ++checkDepth;
}

ScopedRealtimeChecks::~ScopedRealtimeChecks()
{
    --checkDepth;
}

RealtimeViolations ScopedRealtimeChecks::violations() const noexcept
{
    const auto now = currentThreadCounts();
    // Counts from this thread only, including work done after an inner scope has ended, as long as
    // this scope still lives.
    return { now.allocations - atStart.allocations, now.frees - atStart.frees, now.locks - atStart.locks };
}

void checkRealtimeWorkerThread (bool entering) noexcept
{
    if (entering)
    {
        // Raises the same depth as a scope does, so calls must pair: each true with a later false
        // on the same thread.
        ++checkDepth;
        workerThreadsChecked.fetch_add (1, std::memory_order_relaxed);
    }
    else
    {
        --checkDepth;
    }
}

int realtimeWorkerThreadsChecked() noexcept { return workerThreadsChecked.load(); }

RealtimeViolations realtimeViolationTotals() noexcept
{
    return { totalAllocations.load(), totalFrees.load(), totalLocks.load() };
}

void resetRealtimeViolationTotals() noexcept
{
    // Per-thread counters are left alone, so a live scope's violations() still measures from its
    // own start.
    totalAllocations = 0;
    totalFrees = 0;
    totalLocks = 0;
    for (auto& site : sites)
    {
        site.count = 0;
        // Setting the state to empty lets the next violation claim the slot and overwrite its
        // stack.
        site.state = 0;
    }
    unrecordedSites = 0;
}

void printRealtimeViolationSites()
{
    for (const auto& site : sites)
    {
        // Slots that are empty or still being written are skipped.
        if (site.state.load (std::memory_order_acquire) != 2)
            continue;
        std::fprintf (stderr, "Real-time violation: %s, %d times, called from:\n", site.function, site.count.load());
        // Flushed first because backtrace_symbols_fd writes straight to the descriptor; otherwise
        // the header could come out after the frames.
        std::fflush (stderr);
        // Straight to the descriptor; frames show as binary(+offset) for addr2line.
        ::backtrace_symbols_fd (site.frames, site.frameCount, STDERR_FILENO);
    }
    // The violations that found no free slot: counted, with no stack to show.
    if (const int more = unrecordedSites.load(); more != 0)
        std::fprintf (stderr, "Real-time violations at further call sites: %d\n", more);
}
} // namespace kestrimon::test

#endif
