#include "platform/RealtimeScheduling.h"

#include <algorithm>

#include <sched.h>

RealtimeSchedulingScope::RealtimeSchedulingScope() noexcept
{
    // pid 0 names the calling thread for the Linux scheduler calls.
    const int policy = sched_getscheduler (0);
    sched_param current {};

    if (policy < 0 || sched_getparam (0, &current) != 0)
        return;

    // Already real-time (a host that starts plug-in threads in a real-time class): keep it.
    if ((policy & ~SCHED_RESET_ON_FORK) == SCHED_FIFO || (policy & ~SCHED_RESET_ON_FORK) == SCHED_RR)
        return;

    const int lowest = sched_get_priority_min (SCHED_FIFO);
    const int highest = sched_get_priority_max (SCHED_FIFO);

    if (lowest < 0 || highest < lowest)
        return;

    sched_param wanted {};
    wanted.sched_priority = std::clamp (workerPriority, lowest, highest);

    if (sched_setscheduler (0, SCHED_FIFO | SCHED_RESET_ON_FORK, &wanted) != 0)
        return;

    previousPolicy = policy;
    previousPriority = current.sched_priority;
    granted = true;
}

RealtimeSchedulingScope::~RealtimeSchedulingScope()
{
    if (! granted)
        return;

    sched_param previous {};
    previous.sched_priority = previousPriority;
    // Leaving a real-time class needs no privilege, so this cannot fail for lack of one.
    sched_setscheduler (0, previousPolicy, &previous);
}
