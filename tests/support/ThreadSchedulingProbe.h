#pragma once

#include "tests/support/TestAudioFiles.h"

#include <sched.h>

namespace kestrimon::test
{
/** A thread's scheduling class as the kernel reports it (policy without SCHED_RESET_ON_FORK). */
struct ThreadClass
{
    int policy = -1;
    int priority = -1;

    bool operator== (const ThreadClass& other) const { return policy == other.policy && priority == other.priority; }
};

/** The class of the thread with kernel id `tid`, read from any thread (the kernel's answer: the
    threads library's own record goes stale once a thread changes its class itself). */
inline ThreadClass schedulingOf (int tid)
{
    ThreadClass c;
    sched_param param {};
    c.policy = sched_getscheduler (tid);
    if (c.policy >= 0 && sched_getparam (tid, &param) == 0)
        c.priority = param.sched_priority;
    c.policy &= ~SCHED_RESET_ON_FORK;
    return c;
}

/** True once every started worker of `pool` runs in class `wanted`; false after the hang guard. */
template <typename Pool>
bool waitForWorkersIn (const Pool& pool, ThreadClass wanted)
{
    return waitFor ([&] {
        for (int slot = 0; slot < Pool::numWorkers; ++slot)
        {
            const auto* worker = pool.getWorker (slot);
            if (worker == nullptr || ! worker->hasStarted())
                continue;
            const int tid = worker->getKernelThreadId();
            if (tid == 0 || ! (schedulingOf (tid) == wanted))
                return false;
        }
        return true;
    });
}

/** Puts the calling thread in `policy` at `priority` for the scope's life (SCHED_OTHER: 0);
    granted() says whether the system allowed it (a real-time class needs the privilege). */
class ScopedThreadClass
{
public:
    ScopedThreadClass (int policy, int priority)
    {
        previousPolicy = sched_getscheduler (0);
        sched_getparam (0, &previous);
        sched_param wanted {};
        wanted.sched_priority = priority;
        changed = sched_setscheduler (0, policy, &wanted) == 0;
    }

    ~ScopedThreadClass()
    {
        if (changed)
            sched_setscheduler (0, previousPolicy, &previous);
    }

    bool granted() const { return changed; }

    ScopedThreadClass (const ScopedThreadClass&) = delete;
    ScopedThreadClass& operator= (const ScopedThreadClass&) = delete;

private:
    int previousPolicy = SCHED_OTHER;
    sched_param previous {};
    bool changed = false;
};
} // namespace kestrimon::test
