#include "platform/FreshZeroAllocator.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
 #define MADV_POPULATE_WRITE 23   // Linux 5.14; older kernels answer EINVAL
#endif

namespace freshzero
{
namespace
{
    // Reads one byte of each page and drops it. A real-time thread may be writing the block
    // meanwhile (populating is allowed while another thread processes): the read neither
    // orders nor observes anything, so the thread sanitizer is told not to watch it.
   #if defined(__clang__) || defined(__GNUC__)
    __attribute__ ((no_sanitize ("thread"), noinline))
   #endif
    void touchEachPage (const void* block, std::size_t bytes, std::size_t page) noexcept
    {
        const auto* first = static_cast<const volatile char*> (block);
        for (std::size_t at = 0; at < bytes; at += page)
            (void) first[at];
    }

    // The same for the pages whose flag (mincore) says resident.
   #if defined(__clang__) || defined(__GNUC__)
    __attribute__ ((no_sanitize ("thread"), noinline))
   #endif
    void touchFlaggedPages (const void* block, const unsigned char* flags, std::size_t count, std::size_t page) noexcept
    {
        const auto* first = static_cast<const volatile char*> (block);
        for (std::size_t i = 0; i < count; ++i)
            if ((flags[i] & 1) != 0)
                (void) first[i * page];
    }
}

void* mapZeroPages (std::size_t bytes)
{
    void* mapped = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    // Where the system backs anonymous memory with transparent huge pages by default, one
    // written byte would bring in the 2 MB around it, neighbouring blocks' unwritten pages
    // included (the kernel merges adjacent mappings), and the point of these blocks is lost:
    // about 20 MB more per instance, 45 MB with Evolve on. Best effort: older kernels ignore it.
    ::madvise (mapped, bytes, MADV_NOHUGEPAGE);
    return mapped;
}

void* allocate (std::size_t bytes)
{
    if (bytes >= minimumMappedBytes)
        return mapZeroPages (bytes);
    // Heap blocks keep the 64-byte alignment the vector kernels like.
    void* block = std::aligned_alloc (64, std::max<std::size_t> (64, (bytes + 63) / 64 * 64));
    if (block == nullptr)
        throw std::bad_alloc();
    std::memset (block, 0, bytes);
    return block;
}

void deallocate (void* block, std::size_t bytes) noexcept
{
    if (block == nullptr)
        return;
    if (bytes >= minimumMappedBytes)
        ::munmap (block, bytes);
    else
        std::free (block);
}

void populate (const void* block, std::size_t bytes, bool zerosOnly) noexcept
{
    if (block == nullptr || bytes < minimumMappedBytes)
        return;
    if (::madvise (const_cast<void*> (block), bytes, MADV_POPULATE_WRITE) != 0)
    {
        if (zerosOnly)
            std::memset (const_cast<void*> (block), 0, bytes);
        return; // a read of a page that is not populated would only map the shared zero page
    }

    // Under a hypervisor that maps a guest's pages into the process lazily (shadow page
    // tables), the first access to a populated page still costs about 12 us; one read of each
    // page here spares the real-time thread that writes it later. A read changes nothing.
    touchEachPage (block, bytes, (std::size_t) ::sysconf (_SC_PAGESIZE));
}

void readResident (const void* block, std::size_t bytes) noexcept
{
    if (block == nullptr || bytes < minimumMappedBytes)
        return;
    // A mapped block starts on a page of its own.
    const auto page = (std::size_t) ::sysconf (_SC_PAGESIZE);
    const auto pages = (bytes + page - 1) / page;
    auto* const start = static_cast<const char*> (block);
    unsigned char flags[512];
    for (std::size_t done = 0; done < pages; done += sizeof (flags))
    {
        const auto count = std::min (pages - done, sizeof (flags));
        if (::mincore (const_cast<char*> (start + done * page), count * page, flags) != 0)
            return;
        touchFlaggedPages (start + done * page, flags, count, page);
    }
}

double residentFraction (const void* block, std::size_t bytes) noexcept
{
    if (block == nullptr || bytes == 0)
        return -1.0;
    const auto page = (std::uintptr_t) ::sysconf (_SC_PAGESIZE);
    const auto first = (std::uintptr_t) block / page * page;
    const auto length = (std::uintptr_t) block + bytes - first;
    const auto pages = (std::size_t) ((length + page - 1) / page);
    unsigned char flags[512];
    std::size_t resident = 0;
    for (std::size_t done = 0; done < pages; done += sizeof (flags))
    {
        const auto count = std::min (pages - done, sizeof (flags));
        if (::mincore ((void*) (first + done * page), count * page, flags) != 0)
            return -1.0;
        resident += (std::size_t) std::count_if (flags, flags + count, [] (unsigned char f) { return (f & 1) != 0; });
    }
    return (double) resident / (double) pages;
}
} // namespace freshzero
