#pragma once

#include "core/RenderTrace.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

/**
    A witness of the machine's stalls for the block trace: a thread pinned to one core runs a
    fixed sliver of arithmetic (about a microsecond) in a loop and notes every gap between two
    slivers longer than a threshold, with how much of the gap its own CPU clock counted.

    A gap whose CPU time kept pace with the wall time is a stall of the virtual machine itself:
    the hypervisor took the core away and this VM, which reports no steal time, charged it to
    the thread. A gap without CPU time is the guest's own scheduler giving the core to another
    thread. Matched against the worst blocks' spans: a block slow while the probe on another
    core also froze was slowed by the machine, not by the render step.

    Burns its core while it runs; the tool starts one only when asked.
*/
class StallProbe
{
public:
    struct Gap
    {
        std::int64_t startNs = 0, endNs = 0;   // steady clock, as RenderTrace::now
        std::int64_t cpuNs = 0;                // the probe's CPU time over the gap
        int core = -1;

        /** The core was taken from the VM (CPU kept counting) rather than given to another thread. */
        bool isHostStall() const noexcept { return 2 * cpuNs >= endNs - startNs; }
    };

    StallProbe (int coreToUse, std::int64_t thresholdNanoseconds) : core (coreToUse), thresholdNs (thresholdNanoseconds)
    {
        gaps.reserve (1 << 16);
        thread = std::thread ([this] { run(); });
    }

    ~StallProbe() { stop(); }

    /** Ends the probe; its gaps can be read from then on. */
    void stop()
    {
        running.store (false, std::memory_order_relaxed);
        if (thread.joinable())
            thread.join();
    }

    /** The gaps noted. Only after stop(). */
    const std::vector<Gap>& getGaps() const noexcept { return gaps; }
    int getCore() const noexcept { return core; }
    bool isPinned() const noexcept { return pinned; }

private:
    void run()
    {
        cpu_set_t set;
        CPU_ZERO (&set);
        CPU_SET (static_cast<std::size_t> (core), &set);
        pinned = pthread_setaffinity_np (pthread_self(), sizeof set, &set) == 0;

        volatile double sink = 0.0;
        auto last = RenderTrace::now();
        auto lastCpu = RenderTrace::threadCpu();
        while (running.load (std::memory_order_relaxed))
        {
            double x = 1.0;
            for (int k = 0; k < 256; ++k)
                x = x * 1.0000001 + 1.0e-9;
            sink = sink + x;
            const auto t = RenderTrace::now();
            const auto cpu = RenderTrace::threadCpu();
            if (t - last > thresholdNs && gaps.size() < gaps.capacity())
                gaps.push_back ({ last, t, cpu - lastCpu, core });
            last = t;
            lastCpu = cpu;
        }
    }

    const int core;
    const std::int64_t thresholdNs;
    std::vector<Gap> gaps;
    std::atomic<bool> running { true };
    bool pinned = false;
    std::thread thread;
};
