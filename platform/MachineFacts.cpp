/*
 * Reports installed memory and CPU counts from sysconf and the affinity mask, unless an override
 * set through setMachineFactsOverride replaces them, and derives a builder worker count from such
 * facts.
 */
#include "platform/MachineFacts.h"

#include <algorithm>
#include <atomic>
#include <sched.h>
#include <unistd.h>

namespace
{
std::atomic<bool> hasOverride { false };
std::atomic<int64_t> overrideMemoryMB { 0 };
std::atomic<int> overrideCpus { 1 };
} // namespace

MachineFacts getMachineFacts() noexcept
{
    // An override reports its logical CPU count as the schedulable count too.
    if (hasOverride.load (std::memory_order_acquire))
        return { overrideMemoryMB.load(), overrideCpus.load(), overrideCpus.load() };

    MachineFacts facts;
    const long pages = ::sysconf (_SC_PHYS_PAGES);
    const long pageSize = ::sysconf (_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        facts.physicalMemoryMB = (int64_t) ((unsigned long long) pages * (unsigned long long) pageSize >> 20);
    const long cpus = ::sysconf (_SC_NPROCESSORS_ONLN);
    facts.logicalCpus = cpus > 0 ? (int) cpus : 1;
    cpu_set_t allowed;
    CPU_ZERO (&allowed);
    const int schedulable = ::sched_getaffinity (0, sizeof (allowed), &allowed) == 0 ? CPU_COUNT (&allowed) : facts.logicalCpus;
    facts.schedulableCpus = std::clamp (schedulable, 1, facts.logicalCpus);
    return facts;
}

void setMachineFactsOverride (std::optional<MachineFacts> facts) noexcept
{
    if (facts.has_value())
    {
        overrideMemoryMB.store (facts->physicalMemoryMB);
        overrideCpus.store (facts->logicalCpus);
        hasOverride.store (true, std::memory_order_release);
    }
    else
    {
        hasOverride.store (false, std::memory_order_release);
    }
}

int getBuilderWorkerCount (const MachineFacts& facts) noexcept
{
    // The smaller of one worker per 4,096 MB and one per two logical CPUs, within 1..8: 16,383 MB
    // and 12 CPUs give min(4, 6) = 4; 4,000 MB gives 0, raised to 1.
    const int64_t byMemory = (facts.physicalMemoryMB + 1) / 4096;
    const int64_t byCpus = facts.logicalCpus / 2;
    return (int) std::clamp<int64_t> (std::min (byMemory, byCpus), 1, 8);
}
