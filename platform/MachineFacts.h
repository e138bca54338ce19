#pragma once

#include <cstdint>
#include <optional>

/** What the builder sizes its pools from: installed physical memory and logical CPUs. */
struct MachineFacts
{
    int64_t physicalMemoryMB = 0; // floor (bytes ÷ 2^20)
    int logicalCpus = 1;
    int schedulableCpus = 1;      // CPUs this process may run on (its affinity), at most logicalCpus
};

/** The machine's facts (sysconf), or the override when one is set. Any thread. */
MachineFacts getMachineFacts() noexcept;

/** Tests pretend to run on another machine (schedulableCpus follows logicalCpus); nullopt
    restores the real facts. Set it only while no builder is running. */
void setMachineFactsOverride (std::optional<MachineFacts> facts) noexcept;

/** Builder workers w = clamp (min ((MB + 1) ÷ 4096, CPUs ÷ 2), 1, 8), integer divisions. */
int getBuilderWorkerCount (const MachineFacts& facts) noexcept;
