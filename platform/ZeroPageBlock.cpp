#include "platform/ZeroPageBlock.h"
#include "platform/FreshZeroAllocator.h"

#include <new>
#include <sys/mman.h>

#ifndef MADV_POPULATE_WRITE
 #define MADV_POPULATE_WRITE 23   // Linux 5.14; older kernels answer EINVAL
#endif

ZeroPageBlock::~ZeroPageBlock()
{
    release();
}

void ZeroPageBlock::reset (std::size_t newBytes)
{
    release();
    if (newBytes == 0)
        return;

    memory = freshzero::mapZeroPages (newBytes);
    bytes = newBytes;
}

void ZeroPageBlock::populate() const noexcept
{
    if (memory == nullptr)
        return;
    // Faulting the pages in is not enough under this hypervisor: the first write to each page
    // still cost the writer about 12 us (invisible to the guest's fault counters), and 64 Evolve
    // voices starting their captures in one block wrote some 2,000 fresh pages at once. The
    // shared populate also reads each page once, which spares the real-time thread that.
    if (bytes >= freshzero::minimumMappedBytes)
        freshzero::populate (memory, bytes);
    else
        ::madvise (memory, bytes, MADV_POPULATE_WRITE);
}

void ZeroPageBlock::release() noexcept
{
    if (memory != nullptr)
        ::munmap (memory, bytes);
    memory = nullptr;
    bytes = 0;
}
