#pragma once

#include <atomic>
#include <cstdint>

/*  The process-wide audio-callback counter: how many block routines of any plug-in instance
    in this process are running right now.

    The block routine holds an AudioCallbackScope for its whole length. Threads that must not
    start heavy work while audio is being processed (the builder's large transforms) read the
    counter and, while it is above zero, wait once on its address for at most a millisecond;
    the scope that brings the count back to zero wakes them all.

    The counter is a constant-initialised global, so it exists before the first block and
    outlives every instance; it needs no creation on first use.
*/

/** Audio thread: counts the calling block routine in at construction and out at destruction,
    including when an exception leaves the routine. Lock-free and allocation-free; the
    destructor makes one wake system call when it brings the count to zero.
*/
class AudioCallbackScope
{
public:
    AudioCallbackScope() noexcept;
    ~AudioCallbackScope();

    AudioCallbackScope (const AudioCallbackScope&) = delete;
    AudioCallbackScope& operator= (const AudioCallbackScope&) = delete;
};

/** Any thread: the counter itself. Its address is the one to wait on (waitOnAddress with the
    value just read); only AudioCallbackScope writes it.
*/
const std::atomic<std::uint64_t>& getAudioCallbackCounter() noexcept;

/** Any thread: the number of block routines in progress (acquire load). */
std::uint64_t getAudioCallbackCount() noexcept;

/** Builder threads: when a block routine is in progress, waits once until the count changes
    or `timeoutMs` milliseconds have passed, then returns regardless. Returns at once when the
    count is zero. Blocks at most timeoutMs; never allocates. Returns true when it waited.
*/
bool waitOnceForAudioCallbacks (int timeoutMs = 1) noexcept;
