#include "support/LockCounter.h"

#include <dlfcn.h>
#include <pthread.h>

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
 #define KESTRIMON_TEST_INTERPOSE_LOCKS 0
#else
 #define KESTRIMON_TEST_INTERPOSE_LOCKS 1
#endif

namespace
{
// Plain thread-locals of trivial type: reading them never locks or allocates.
thread_local int countingDepth = 0;
thread_local int lockCount = 0;
} // namespace

namespace kestrimon::test
{
ScopedLockCounter::ScopedLockCounter() noexcept : locksAtStart (lockCount) { ++countingDepth; }
ScopedLockCounter::~ScopedLockCounter() { --countingDepth; }
int ScopedLockCounter::locks() const noexcept { return lockCount - locksAtStart; }
bool ScopedLockCounter::isCounting() noexcept { return KESTRIMON_TEST_INTERPOSE_LOCKS != 0; }
} // namespace kestrimon::test

#if KESTRIMON_TEST_INTERPOSE_LOCKS
namespace
{
inline void noteLock() noexcept
{
    if (countingDepth > 0)
        ++lockCount;
}

// The C library's own function, found once. dlsym takes the loader's internal lock, not a
// pthread mutex, so resolving from inside an interposed call cannot recurse.
template <typename Function>
Function next (const char* name) noexcept
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}

using MutexFn = int (*) (pthread_mutex_t*);
using MutexTimedFn = int (*) (pthread_mutex_t*, const struct timespec*);
using RwFn = int (*) (pthread_rwlock_t*);

MutexFn realMutexLock() noexcept { static const auto f = next<MutexFn> ("pthread_mutex_lock"); return f; }
MutexFn realMutexTrylock() noexcept { static const auto f = next<MutexFn> ("pthread_mutex_trylock"); return f; }
MutexTimedFn realMutexTimedlock() noexcept { static const auto f = next<MutexTimedFn> ("pthread_mutex_timedlock"); return f; }
RwFn realRdlock() noexcept { static const auto f = next<RwFn> ("pthread_rwlock_rdlock"); return f; }
RwFn realWrlock() noexcept { static const auto f = next<RwFn> ("pthread_rwlock_wrlock"); return f; }
RwFn realTryRdlock() noexcept { static const auto f = next<RwFn> ("pthread_rwlock_tryrdlock"); return f; }
RwFn realTryWrlock() noexcept { static const auto f = next<RwFn> ("pthread_rwlock_trywrlock"); return f; }
} // namespace

// Interposed for the whole test binary; each forwards to the C library after counting.
extern "C"
{
int pthread_mutex_lock (pthread_mutex_t* m) { noteLock(); return realMutexLock() (m); }
int pthread_mutex_trylock (pthread_mutex_t* m) { noteLock(); return realMutexTrylock() (m); }
int pthread_mutex_timedlock (pthread_mutex_t* m, const struct timespec* t) { noteLock(); return realMutexTimedlock() (m, t); }
int pthread_rwlock_rdlock (pthread_rwlock_t* l) { noteLock(); return realRdlock() (l); }
int pthread_rwlock_wrlock (pthread_rwlock_t* l) { noteLock(); return realWrlock() (l); }
int pthread_rwlock_tryrdlock (pthread_rwlock_t* l) { noteLock(); return realTryRdlock() (l); }
int pthread_rwlock_trywrlock (pthread_rwlock_t* l) { noteLock(); return realTryWrlock() (l); }
}
#endif
