#pragma once

namespace kestrimon::test
{
/** Counts the pthread mutex and read-write lock acquisitions (lock, trylock, timedlock, rdlock,
    wrlock) made on the constructing thread while the scope lives. The test binary interposes
    those functions (LockCounter.cpp), so juce::CriticalSection, std::mutex and anything else
    built on pthread locks passes through the count; spin locks made of atomics do not.

    Under ThreadSanitizer and AddressSanitizer the sanitizers own these functions: nothing is
    interposed there and isCounting() is false, so a test can skip its check.

    Keep test assertions outside the scope: a failing assertion may lock while reporting. */
class ScopedLockCounter
{
public:
    ScopedLockCounter() noexcept;
    ~ScopedLockCounter();

    ScopedLockCounter (const ScopedLockCounter&) = delete;
    ScopedLockCounter& operator= (const ScopedLockCounter&) = delete;

    /** Lock acquisitions attempted on this thread since construction. */
    int locks() const noexcept;

    /** False when this build cannot see lock calls (sanitizer builds). */
    static bool isCounting() noexcept;

private:
    int locksAtStart;
};
} // namespace kestrimon::test
