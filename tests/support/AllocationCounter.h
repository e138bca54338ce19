#pragma once

namespace kestrimon::test
{
/** Counts the global operator new and operator delete calls made on the constructing thread
    while the scope lives. The test binary replaces the global operators (AllocationCounter.cpp),
    so every C++ allocation, the framework's included, passes through the count. Scopes may
    nest; each sees the calls made during its own lifetime.

    Keep test assertions outside the scope: a failing assertion allocates its message. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() noexcept;
    ~ScopedAllocationCounter();

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

    /** operator new calls (every form) on this thread since construction. */
    int allocations() const noexcept;

    /** operator delete calls (every form, null pointers excluded) on this thread since
        construction. */
    int deallocations() const noexcept;

private:
    int allocationsAtStart;
    int deallocationsAtStart;
};
} // namespace kestrimon::test
