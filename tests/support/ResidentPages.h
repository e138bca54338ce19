#pragma once

// How much of a memory range the kernel holds resident (mincore), for tests of what the
// real-time threads may write only after another thread has faulted it in.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

namespace kestrimon::test
{
/** Whether this kernel can fault pages in ahead of their first write (MADV_POPULATE_WRITE). */
inline bool canPopulatePages()
{
    const auto page = (std::size_t) ::sysconf (_SC_PAGESIZE);
    void* probe = ::mmap (nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED)
        return false;
    const bool supported = ::madvise (probe, page, MADV_POPULATE_WRITE) == 0;
    ::munmap (probe, page);
    return supported;
}

/** The share (0..1) of the pages under [data, data + bytes) that are resident; −1 on error. */
inline double residentFraction (const void* data, std::size_t bytes)
{
    const auto page = (std::size_t) ::sysconf (_SC_PAGESIZE);
    const auto first = (std::uintptr_t) data / page * page;
    const auto length = (std::uintptr_t) data + bytes - first;
    std::vector<unsigned char> flags ((length + page - 1) / page);
    if (data == nullptr || ::mincore ((void*) first, length, flags.data()) != 0)
        return -1.0;
    return (double) std::count_if (flags.begin(), flags.end(), [] (unsigned char f) { return (f & 1) != 0; })
         / (double) flags.size();
}
} // namespace kestrimon::test
