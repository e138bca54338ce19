#pragma once

/*  Best-effort real-time scheduling for the calling thread: the Linux stand-in for joining
    the multimedia scheduler's "Pro Audio" task.

    A RealtimeSchedulingScope tries to move the thread that constructs it to SCHED_FIFO at a
    modest priority (workerPriority, clamped to the policy's range). Where the process lacks
    the privilege (no CAP_SYS_NICE and an RLIMIT_RTPRIO below the priority), or the system
    refuses for any other reason, the thread silently stays at its normal priority: the
    caller carries on either way and nothing is reported. The destructor puts the thread back
    to the policy and priority it had before, when the scope changed them.

    The priority is modest on purpose: the host's own audio threads and the sound server
    normally run at higher real-time priorities, and our workers must never preempt them.
    SCHED_RESET_ON_FORK is set so that a child process never inherits the real-time class.

    Thread safety: a scope affects only the thread that constructed it and must be destroyed
    on that same thread (it is a stack object of a worker's run()).
    Blocking: construction and destruction make two or three scheduler system calls, which
    do not block; no allocation, no lock.
*/
class RealtimeSchedulingScope
{
public:
    /** The SCHED_FIFO priority asked for (1 is the lowest real-time priority, 99 the highest). */
    static constexpr int workerPriority = 10;

    /** Worker thread: tries to enter SCHED_FIFO; never fails. */
    RealtimeSchedulingScope() noexcept;

    /** Same thread: restores the earlier policy if this scope changed it. */
    ~RealtimeSchedulingScope();

    /** True when the thread now runs in SCHED_FIFO because of this scope. */
    bool isRealtime() const noexcept { return granted; }

    RealtimeSchedulingScope (const RealtimeSchedulingScope&) = delete;
    RealtimeSchedulingScope& operator= (const RealtimeSchedulingScope&) = delete;

private:
    bool granted = false;
    int previousPolicy = 0;
    int previousPriority = 0;
};
