/*
 * Implements the trace's out-of-line parts: stage names for reports, the thread's CPU clock and
 * its fault and switch counters, and storing events without a lock. Each recording thread claims a
 * slot by incrementing used and then fills it. events() copies the claimed slots once nothing
 * records.
 */
#include "core/RenderTrace.h"

#include "core/RealtimeTaskPool.h"

#include <algorithm>
#include <ctime>
#include <sys/resource.h>

const char* RenderTrace::stageName (Stage stage) noexcept
{
    switch (stage)
    {
        case Stage::block:       return "block";
        case Stage::subBlock:    return "sub-block";
        case Stage::setup:       return "setup";
        case Stage::input:       return "input";
        case Stage::kick:        return "kick";
        case Stage::controlPass: return "control pass";
        case Stage::schoolStep:  return "school step";
        case Stage::rowWait:     return "row wait";
        case Stage::cornerMix:   return "corner mix";
        case Stage::wetLevels:   return "wet levels";
        case Stage::evolveRows:  return "evolve rows";
        case Stage::masterChain: return "master chain";
        case Stage::outputStage: return "output stage";
        case Stage::cornerRow:   return "corner row";
        case Stage::spectralRow: return "spectral row";
        case Stage::fishRow:     return "fish row";
        case Stage::count:       break;
    }
    // Reached only for Stage::count or a value outside the enum.
    return "?";
}

// All slots are allocated here, so record never allocates.
RenderTrace::RenderTrace (std::size_t capacity) : slots (capacity) {}

void RenderTrace::reset() noexcept
{
    used.store (0, std::memory_order_relaxed);
    dropped.store (0, std::memory_order_relaxed);
    block.store (0, std::memory_order_relaxed);
}

std::int64_t RenderTrace::threadCpu() noexcept
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    // Seconds and nanoseconds combine into one count: 2 s and 500 ns give 2000000500.
    return static_cast<std::int64_t> (ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

RenderTrace::ThreadCounters RenderTrace::ThreadCounters::ofThisThread() noexcept
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return { static_cast<std::int64_t> (usage.ru_minflt), static_cast<std::int64_t> (usage.ru_majflt),
             static_cast<std::int64_t> (usage.ru_nivcsw) };
}

void RenderTrace::record (Stage stage, int item, std::int64_t startNs, std::int64_t endNs, std::int64_t cpuNs,
                          const ThreadCounters& delta) noexcept
{
    // Each claimed index is unique, so threads fill distinct slots without a lock.
    const auto index = used.fetch_add (1, std::memory_order_relaxed);
    if (index >= slots.size())
    {
        // Undoes the claim once the slots are full. With capacity 4, a fifth call gets index 4,
        // puts used back to 4 and raises dropped to 1.
        used.fetch_sub (1, std::memory_order_relaxed);
        dropped.fetch_add (1, std::memory_order_relaxed);
        return;
    }
    auto& e = slots[index];
    e.startNs = startNs;
    e.endNs = endNs;
    e.cpuNs = cpuNs;
    // The counter beginBlock increments, so events group by block.
    e.block = block.load (std::memory_order_relaxed);
    e.stage = stage;
    e.thread = static_cast<std::int8_t> (RealtimeWorkerRow::current);
    e.item = static_cast<std::int8_t> (item);
    e.minorFaults = static_cast<std::int32_t> (delta.minorFaults);
    e.majorFaults = static_cast<std::int32_t> (delta.majorFaults);
    e.involuntarySwitches = static_cast<std::int32_t> (delta.involuntarySwitches);
}

std::vector<RenderTrace::Event> RenderTrace::events() const
{
    // The min covers used briefly exceeding the capacity between a failed claim and its undo.
    const auto n = std::min (used.load (std::memory_order_acquire), slots.size());
    return { slots.begin(), slots.begin() + static_cast<std::ptrdiff_t> (n) };
}
