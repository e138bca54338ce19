/*
 * Tests RealtimeSchedulingScope on fresh threads, reading the calling thread's policy and priority
 * back through sched_getscheduler and sched_getparam. Each test accepts a system that refuses
 * real-time scheduling. It still checks that the scope's report matches the thread's real state,
 * and that leaving the scope restores the policy and priority from before.
 */
#include "platform/RealtimeScheduling.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <thread>

namespace
{
    struct Policy
    {
        int policy = -1;
        int priority = -1;
    };

    Policy currentPolicy()
    {
        Policy p;
        sched_param param {};
        // SCHED_RESET_ON_FORK comes back ORed into the policy; masking it leaves the bare policy
        // for comparisons.
        p.policy = sched_getscheduler (0) & ~SCHED_RESET_ON_FORK;
        sched_getparam (0, &param);
        p.priority = param.sched_priority;
        return p;
    }
}

TEST (RealtimeScheduling, EntersFifoWhenPermittedAndRestoresOnExit)
{
    // Run on a fresh thread so the test runner's own thread is never changed.
    std::thread ([]
    {
        const auto before = currentPolicy();
        ASSERT_EQ (before.policy, SCHED_OTHER);

        {
            const RealtimeSchedulingScope scope;
            const auto inside = currentPolicy();

            // Whether the system grants it depends on privilege; both outcomes are valid, but
            // the scope must report the truth.
            if (scope.isRealtime())
            {
                EXPECT_EQ (inside.policy, SCHED_FIFO);
                EXPECT_EQ (inside.priority, RealtimeSchedulingScope::workerPriority);
                // The scope also sets reset-on-fork, so a child forked from this thread does not
                // inherit real-time scheduling.
                EXPECT_EQ (sched_getscheduler (0) & SCHED_RESET_ON_FORK, SCHED_RESET_ON_FORK);
            }
            else
            {
                // Refused, the scope must leave the thread's policy untouched.
                EXPECT_EQ (inside.policy, before.policy);
            }
        }

        const auto after = currentPolicy();
        EXPECT_EQ (after.policy, before.policy);
        EXPECT_EQ (after.priority, before.priority);
    }).join();
}

TEST (RealtimeScheduling, FollowMovesBetweenFifoAndTheThreadsOwnClass)
{
    std::thread ([]
    {
        const auto before = currentPolicy();
        {
            RealtimeSchedulingScope scope (0);
            EXPECT_FALSE (scope.isRealtime());
            EXPECT_EQ (currentPolicy().policy, before.policy) << "priority 0 leaves the thread as it is";

            // follow returns whether the thread is now real-time; false on this first request
            // means no privilege.
            if (! scope.follow (RealtimeSchedulingScope::workerPriority))
                return;   // no privilege here: nothing else to see

            // Priorities change in place within FIFO, here from workerPriority down to 3 and then
            // 1.
            for (const int priority : { RealtimeSchedulingScope::workerPriority, 3, 1 })
            {
                EXPECT_TRUE (scope.follow (priority));
                EXPECT_EQ (currentPolicy().policy, SCHED_FIFO);
                EXPECT_EQ (currentPolicy().priority, priority);
            }

            // follow(0) returns false and puts back the policy and priority the thread had before
            // the scope.
            EXPECT_FALSE (scope.follow (0));
            EXPECT_EQ (currentPolicy().policy, before.policy);
            EXPECT_EQ (currentPolicy().priority, before.priority);

            // Leaving real-time through follow(0) does not stop a later request from succeeding.
            EXPECT_TRUE (scope.follow (5)) << "real-time again after a return to normal";
        }
        const auto after = currentPolicy();
        EXPECT_EQ (after.policy, before.policy);
        EXPECT_EQ (after.priority, before.priority);
    }).join();
}
