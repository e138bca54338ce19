/*
 * Moves the calling thread into SCHED_FIFO and back through the Linux scheduler calls, remembering
 * the class it had before the first successful change so that restore() and the destructor return
 * it there. follow() is the one place a scope changes priority; the constructor calls it, and it
 * skips a priority that was already asked for. helperPriorityForCallingThread reads the caller's
 * class to pick a helper priority that never exceeds it.
 */
#include "platform/RealtimeScheduling.h"

#include <algorithm>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SCHED_DEADLINE
 #define SCHED_DEADLINE 6
#endif

RealtimeSchedulingScope::RealtimeSchedulingScope (int priority) noexcept
{
    follow (priority);
}

RealtimeSchedulingScope::~RealtimeSchedulingScope()
{
    restore();
}

bool RealtimeSchedulingScope::follow (int priority) noexcept
{
    // Negative priorities count as 0. Asking the same priority again returns the earlier answer
    // with no system call, so follow(10) refused once stays false without retrying, while
    // follow(12) tries again.
    priority = std::max (0, priority);
    if (priority == asked)
        return granted;
    asked = priority;

    // asked is set before restoring, so a later follow(0) is also a no-op.
    if (priority == 0)
    {
        restore();
        return granted;
    }

    // pid 0 names the calling thread for the Linux scheduler calls.
    const int policy = sched_getscheduler (0);
    sched_param current {};

    if (policy < 0 || sched_getparam (0, &current) != 0)
        return granted;

    // Already real-time by someone else's doing (a host that starts plug-in threads in a
    // real-time class): keep it.
    const int plain = policy & ~SCHED_RESET_ON_FORK;
    // Only while granted is false: once this scope made the thread FIFO, the policy read here is
    // its own doing and a new priority is still applied.
    if (! granted && (plain == SCHED_FIFO || plain == SCHED_RR))
        return granted;

    const int lowest = sched_get_priority_min (SCHED_FIFO);
    const int highest = sched_get_priority_max (SCHED_FIFO);

    // A failed query (-1) or an inverted range leaves no priority to ask for, so the thread stays
    // as it is.
    if (lowest < 0 || highest < lowest)
        return granted;

    sched_param wanted {};
    // e.g. priority 200 with a range of 1 to 99 becomes 99.
    wanted.sched_priority = std::clamp (priority, lowest, highest);

    if (sched_setscheduler (0, SCHED_FIFO | SCHED_RESET_ON_FORK, &wanted) != 0)
        return granted;

    // Only the first change is recorded; a later FIFO-to-FIFO change would otherwise record
    // SCHED_FIFO as the earlier class and restore() would leave the thread real-time.
    if (! recorded)
    {
        previousPolicy = policy;
        previousPriority = current.sched_priority;
        recorded = true;
    }
    granted = true;
    return granted;
}

void RealtimeSchedulingScope::restore() noexcept
{
    if (! granted)
        return;

    sched_param previous {};
    previous.sched_priority = previousPriority;
    // Leaving a real-time class needs no privilege, so this cannot fail for lack of one.
    sched_setscheduler (0, previousPolicy, &previous);
    granted = false;
}

int helperPriorityForCallingThread() noexcept
{
    const int policy = sched_getscheduler (0) & ~SCHED_RESET_ON_FORK;

    // A deadline thread has no FIFO priority to compare with, so its helpers get workerPriority.
    if (policy == SCHED_DEADLINE)
        return RealtimeSchedulingScope::workerPriority;

    if (policy != SCHED_FIFO && policy != SCHED_RR)
        return 0;

    sched_param current {};
    if (sched_getparam (0, &current) != 0)
        return 0;

    // e.g. a FIFO caller at 5 gets 5, one at 50 gets workerPriority (10).
    return std::clamp (current.sched_priority, 0, RealtimeSchedulingScope::workerPriority);
}

int callingKernelThreadId() noexcept
{
    return static_cast<int> (::syscall (SYS_gettid));
}
