/*
 * Checks that setCurrentThreadKernelName cuts a name to the 15 bytes the Linux kernel keeps for a
 * thread name, without splitting a UTF-8 sequence. Each name is read back with pthread_getname_np.
 */
#include "platform/ThreadName.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <thread>

namespace
{
    std::string currentKernelName()
    {
        // 64 bytes exceeds the kernel's 16-byte limit, so reading back never truncates.
        char name[64] {};
        pthread_getname_np (pthread_self(), name, sizeof (name));
        return name;
    }
}

TEST (ThreadName, NamesAreCutToWhatTheKernelKeeps)
{
    struct Case { const char* name; const char* kernelName; };
    const Case cases[] = {
        { "Kestrimon DSP 2", "Kestrimon DSP 2" },     // exactly 15 bytes: kept whole
        { "Kestrimon DSP 32", "Kestrimon DSP 3" },    // 16 bytes: the kernel keeps 15
        { "short", "short" },
        { "Kestrimon DSP \xc3\xa9", "Kestrimon DSP " },   // a two-byte character is not split
    };

    // Runs on a fresh thread, so the test runner's own thread keeps its name.
    std::thread ([&]
    {
        for (const auto& c : cases)
        {
            EXPECT_TRUE (setCurrentThreadKernelName (c.name)) << c.name;
            EXPECT_EQ (currentKernelName(), c.kernelName);
        }
    }).join();
}
