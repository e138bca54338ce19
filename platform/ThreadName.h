#pragma once

#include <cstddef>

/*  The kernel-visible name of the calling thread (what top, ps and debuggers show).

    Linux keeps at most 15 bytes of a thread name, and pthread_setname_np refuses a longer
    one outright, which leaves the thread with its creator's name. JUCE hands the full name
    to the kernel and so fails for names of 16 bytes or more; the full name stays available
    from juce::Thread::getThreadName. This sets the name cut to what the kernel keeps.

    Thread safety: affects only the calling thread; any thread may call it.
    Blocking: one system call, no allocation, no lock.
*/

/** The most bytes of a thread name that the kernel keeps (without the terminating zero). */
constexpr std::size_t kernelThreadNameLimit = 15;

/** Sets the calling thread's kernel name to `name` cut to kernelThreadNameLimit bytes
    (the cut never splits a UTF-8 sequence). Returns true when the kernel took it. */
bool setCurrentThreadKernelName (const char* name) noexcept;
