#include "platform/WaitOnAddress.h"

#include <cerrno>
#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

// The low half of a 64-bit word must sit at the word's own address, so that a wake (which
// does not know the size) and a wait on either size use the same futex.
static_assert (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "wait-on-address assumes little-endian words");

namespace
{
    long futexCall (const void* word, int op, std::uint32_t value, const timespec* timeout) noexcept
    {
        return syscall (SYS_futex, word, op, value, timeout, nullptr, 0);
    }

    bool futexWait (const void* word, std::uint32_t expected, int timeoutMs) noexcept
    {
        timespec relative {};
        const timespec* timeout = nullptr;

        if (timeoutMs >= 0)
        {
            relative.tv_sec = timeoutMs / 1000;
            relative.tv_nsec = (long) (timeoutMs % 1000) * 1000000L;
            timeout = &relative;
        }

        // EAGAIN (the word already differs) and EINTR (a signal) count as a return without
        // time-out: the caller re-reads the value either way.
        if (futexCall (word, FUTEX_WAIT_PRIVATE, expected, timeout) == 0)
            return true;

        return errno != ETIMEDOUT;
    }
}

bool waitOnAddress (const void* address, std::uint64_t expectedValue, int timeoutMs) noexcept
{
    const auto* word = static_cast<const std::uint64_t*> (address);

    if (__atomic_load_n (word, __ATOMIC_ACQUIRE) != expectedValue)
        return true;

    if (timeoutMs == 0)
        return false;

    return futexWait (address, (std::uint32_t) expectedValue, timeoutMs);
}

bool waitOnAddress32 (const void* address, std::uint32_t expectedValue, int timeoutMs) noexcept
{
    const auto* word = static_cast<const std::uint32_t*> (address);

    if (__atomic_load_n (word, __ATOMIC_ACQUIRE) != expectedValue)
        return true;

    if (timeoutMs == 0)
        return false;

    return futexWait (address, expectedValue, timeoutMs);
}

void wakeOneOnAddress (const void* address) noexcept
{
    futexCall (address, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

void wakeAllOnAddress (const void* address) noexcept
{
    futexCall (address, FUTEX_WAKE_PRIVATE, (std::uint32_t) INT_MAX, nullptr);
}
