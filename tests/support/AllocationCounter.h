#pragma once

namespace kestrimon::test
{
/** Counts the global operator new and operator delete calls (every form: array, aligned,
    nothrow, sized) made on the constructing thread while the scope is alive. The test binary
    replaces the global operators for this; other threads are never counted, so a scope around
    a process call measures that call alone. Scopes nest: only the innermost one counts.

    Note: memory taken straight from malloc (JUCE's HeapBlock) is not seen; real-time code
    under test should not call that either, and the sanitizer builds catch the rest. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() noexcept;
    ~ScopedAllocationCounter();

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

    /** operator new calls seen so far on this thread inside this scope. */
    int allocations() const noexcept     { return allocationCount; }
    /** operator delete calls (with a non-null pointer) seen so far inside this scope. */
    int deallocations() const noexcept   { return deallocationCount; }

    /** Called by the replaced global operators; not for tests. */
    static void noteAllocation() noexcept;
    static void noteDeallocation() noexcept;

private:
    ScopedAllocationCounter* previous = nullptr;
    int allocationCount = 0;
    int deallocationCount = 0;
};
} // namespace kestrimon::test
