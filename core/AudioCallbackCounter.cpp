#include "core/AudioCallbackCounter.h"

#include "platform/WaitOnAddress.h"

namespace
{
    // Constant-initialised: usable from any static constructor and never destroyed early.
    std::atomic<std::uint64_t> audioCallbackCounter { 0 };
}

AudioCallbackScope::AudioCallbackScope() noexcept
{
    // Relaxed would do for the count alone; acq_rel keeps "counter is zero" meaning that the
    // routines it counted have finished, for a waiter that goes on to touch shared data.
    audioCallbackCounter.fetch_add (1, std::memory_order_acq_rel);
}

AudioCallbackScope::~AudioCallbackScope()
{
    if (audioCallbackCounter.fetch_sub (1, std::memory_order_acq_rel) == 1)
        wakeAllOnAddress (&audioCallbackCounter);
}

const std::atomic<std::uint64_t>& getAudioCallbackCounter() noexcept
{
    return audioCallbackCounter;
}

std::uint64_t getAudioCallbackCount() noexcept
{
    return audioCallbackCounter.load (std::memory_order_acquire);
}

bool waitOnceForAudioCallbacks (int timeoutMs) noexcept
{
    const auto count = audioCallbackCounter.load (std::memory_order_acquire);

    if (count == 0)
        return false;

    waitOnAddress (&audioCallbackCounter, count, timeoutMs);
    return true;
}
