/*
 * Replaces every form of the global operator new and operator delete. Each call first tells the
 * current thread's innermost ScopedAllocationCounter, then takes memory from malloc or
 * posix_memalign and gives it back with free. Each scope joins a per-thread chain through its
 * previous pointer when built and leaves it when destroyed, so scopes must end in reverse order.
 */
#include "support/AllocationCounter.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace kestrimon::test
{
namespace
{
// Constant-initialised, so reading it from inside operator new never runs dynamic TLS setup.
thread_local ScopedAllocationCounter* activeCounter = nullptr;
} // namespace

ScopedAllocationCounter::ScopedAllocationCounter() noexcept
    : previous (activeCounter)
{
    activeCounter = this;
}

// Restoring the saved pointer hands counting back to the enclosing scope, or to none.
ScopedAllocationCounter::~ScopedAllocationCounter()
{
    activeCounter = previous;
}

void ScopedAllocationCounter::noteAllocation() noexcept
{
    // With no scope alive on this thread nothing is counted, and only the innermost scope gains,
    // never those around it.
    if (auto* counter = activeCounter)
        ++counter->allocationCount;
}

void ScopedAllocationCounter::noteDeallocation() noexcept
{
    if (auto* counter = activeCounter)
        ++counter->deallocationCount;
}
} // namespace kestrimon::test

namespace
{
using kestrimon::test::ScopedAllocationCounter;

void* allocate (std::size_t size) noexcept
{
    ScopedAllocationCounter::noteAllocation();
    // operator new (0) must still return a distinct non-null pointer, which malloc (0) need not,
    // so a zero request asks for one byte.
    return std::malloc (size != 0 ? size : 1);
}

void* allocateAligned (std::size_t size, std::align_val_t alignment) noexcept
{
    ScopedAllocationCounter::noteAllocation();
    // posix_memalign wants a power of two no smaller than a pointer: alignas (64) passes 64
    // through, while 4 is raised to 8 where pointers are 8 bytes.
    const auto align = std::max<std::size_t> (static_cast<std::size_t> (alignment), sizeof (void*));
    void* p = nullptr;
    // The count was taken before this, so a failed allocation is still counted.
    if (::posix_memalign (&p, align, size != 0 ? size : 1) != 0)
        return nullptr;
    return p;
}

void release (void* p) noexcept
{
    if (p == nullptr)
        return;
    ScopedAllocationCounter::noteDeallocation();
    std::free (p);
}

void* allocateOrThrow (std::size_t size)
{
    if (void* p = allocate (size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    if (void* p = allocateAligned (size, alignment))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size)                                       { return allocateOrThrow (size); }
void* operator new[] (std::size_t size)                                     { return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept       { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept     { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a)                   { return allocateAlignedOrThrow (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a)                 { return allocateAlignedOrThrow (size, a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept   { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned (size, a); }

// The size and alignment arguments are dropped because free needs neither, whichever allocator
// produced the block.
void operator delete (void* p) noexcept                                     { release (p); }
void operator delete[] (void* p) noexcept                                   { release (p); }
void operator delete (void* p, std::size_t) noexcept                        { release (p); }
void operator delete[] (void* p, std::size_t) noexcept                      { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept              { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept            { release (p); }
void operator delete (void* p, std::align_val_t) noexcept                   { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept                 { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept      { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept    { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept   { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
