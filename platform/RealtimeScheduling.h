#pragma once

/*  Best-effort real-time scheduling for the calling thread: the Linux stand-in for joining
    the multimedia scheduler's "Pro Audio" task.

    A RealtimeSchedulingScope moves the thread that constructs it to SCHED_FIFO at a modest
    priority (workerPriority by default, clamped to the policy's range), or leaves it at its
    normal priority when constructed with priority 0; follow() later moves it between the two.
    Where the process lacks the privilege (no CAP_SYS_NICE and an RLIMIT_RTPRIO below the
    priority), or the system refuses for any other reason, the thread silently stays where it
    is: the caller carries on either way and nothing is reported. The destructor puts the
    thread back to the policy and priority it had before, when the scope changed them.

    The priority is modest on purpose: the host's own audio threads and the sound server
    normally run at higher real-time priorities, and our workers must never preempt them.
    SCHED_RESET_ON_FORK is set so that a child process never inherits the real-time class.

    Thread safety: a scope affects only the thread that constructed it; follow() and the
    destructor run on that same thread (it is a stack object of a worker's run()).
    Blocking: construction, a follow() that changes the class and destruction make two or
    three scheduler system calls, which do not block; no allocation, no lock.
*/
class RealtimeSchedulingScope
{
public:
    /** The SCHED_FIFO priority asked for (1 is the lowest real-time priority, 99 the highest). */
    static constexpr int workerPriority = 10;

    /** Worker thread: tries to enter SCHED_FIFO at `priority` (0: stays as it is); never fails. */
    explicit RealtimeSchedulingScope (int priority = workerPriority) noexcept;

    /** Same thread: restores the earlier policy if this scope changed it. */
    ~RealtimeSchedulingScope();

    /** Same thread: enters SCHED_FIFO at `priority` (clamped to the policy's range), or, with 0,
        goes back to the policy the thread had when the scope was made. Nothing when the thread
        is already there, or when the system refused that same priority before (a thread
        without the privilege asks once, not at every call). Returns isRealtime(). */
    bool follow (int priority) noexcept;

    /** True when the thread now runs in SCHED_FIFO because of this scope. */
    bool isRealtime() const noexcept { return granted; }

    RealtimeSchedulingScope (const RealtimeSchedulingScope&) = delete;
    RealtimeSchedulingScope& operator= (const RealtimeSchedulingScope&) = delete;

private:
    void restore() noexcept;

    bool granted = false;
    bool recorded = false;    // previousPolicy and previousPriority hold the thread's own class
    int previousPolicy = 0;
    int previousPriority = 0;
    int asked = 0;            // the priority of the last follow, granted or not
};

/** The SCHED_FIFO priority at which helpers of the calling thread should run so that they never
    preempt it: min (workerPriority, its priority) when it runs in SCHED_FIFO or SCHED_RR,
    workerPriority in SCHED_DEADLINE, and 0 (normal priority) otherwise, including when the
    system does not answer. Any thread; one or two scheduler system calls, which do not block. */
int helperPriorityForCallingThread() noexcept;

/** The kernel's id of the calling thread (what the scheduler calls take for one thread; the
    threads library's own record of a thread's policy can be stale once a thread changed its
    class itself). Any thread; one system call. */
int callingKernelThreadId() noexcept;
