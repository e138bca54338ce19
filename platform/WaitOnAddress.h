#pragma once

#include <cstdint>

/*  Wait-on-address: sleep until a word in memory changes, or until another thread wakes
    the address. The task pool's kick and completion counters, the deferred corner rows'
    input generation and the process-wide audio-callback counter use it.

    Semantics follow the Windows WaitOnAddress family:
    - A wait blocks only while the value at the address equals the compare value; it returns
      at once when it already differs.
    - It may return spuriously (early, without a change or a wake). Callers always re-read
      the value and loop, and every caller in this program also has a time-out.
    - A wake reaches threads that are waiting on the same address. A wake sent while nobody
      waits is lost; the value compare at the start of a wait is what makes that safe.

    Linux implementation: a private futex on a 32-bit word. For a 64-bit value the futex word
    is its low half, because that is the half every counter increment changes; on the
    little-endian machines we build for it sits at the value's own address, so a wake needs
    no size and reaches 4- and 8-byte waiters alike (the source refuses big-endian). The full
    64-bit value is compared first, so a value that already differs in either half returns at
    once. A change that touches only the high half between that compare and the sleep, and
    whose wake arrives in the same window, is only seen at the time-out; none of our 64-bit
    words changes that way (they are counters that move by one).

    Thread safety: all functions may be called from any thread at the same time.
    Blocking: only waitOnAddress blocks (in the kernel, for at most timeoutMs). The wake
    functions are one system call each, never block and never allocate, so the audio thread
    and real-time workers may call them. Nothing here allocates or takes a lock.
*/

/** Waits while the 8-byte value at `address` equals `expectedValue`, for at most
    `timeoutMs` milliseconds (a negative time-out waits without limit; 0 only compares).
    `address` must be 8-byte aligned and name a value written atomically (a
    std::atomic<std::uint64_t>). Returns false when the time-out passed, true otherwise
    (the value differed, a wake arrived, or a spurious return).
*/
bool waitOnAddress (const void* address, std::uint64_t expectedValue, int timeoutMs) noexcept;

/** The same for a 4-byte value (a std::atomic<std::uint32_t>, 4-byte aligned). */
bool waitOnAddress32 (const void* address, std::uint32_t expectedValue, int timeoutMs) noexcept;

/** Wakes at most one thread waiting on `address` (4- or 8-byte word alike). */
void wakeOneOnAddress (const void* address) noexcept;

/** Wakes every thread waiting on `address` (4- or 8-byte word alike). */
void wakeAllOnAddress (const void* address) noexcept;
