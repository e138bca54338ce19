/*
 * Checks that NamedThreadPool runs jobs on worker threads that carry the pool's name and destroys
 * each job there, that removeAllJobs discards queued jobs but waits for the running one, and that
 * the builder's worker count follows memory and CPU count, also under a test override of the
 * machine facts.
 */
#include "builder/NamedThreadPool.h"
#include "platform/MachineFacts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST (NamedThreadPool, RunsJobsOnNamedThreadsAndDestroysThemThere)
{
    NamedThreadPool pool ("Kestrimon retired IRs", 1, juce::Thread::Priority::low);
    struct Tracker
    {
        std::atomic<std::thread::id>* destroyedOn;
        ~Tracker() { destroyedOn->store (std::this_thread::get_id()); }
    };

    std::atomic<std::thread::id> destroyedOn {};
    std::atomic<bool> ran { false };
    juce::String name;
    {
        // The inner scope drops the test's own reference, so the lambda capture becomes the
        // tracker's last owner and its destructor runs wherever the job object is destroyed.
        auto tracker = std::make_shared<Tracker> (Tracker { &destroyedOn });
        pool.addJob ([tracker = std::move (tracker), &ran, &name] { name = juce::Thread::getCurrentThread()->getThreadName(); ran = true; });
    }
    pool.waitUntilIdle();
    EXPECT_TRUE (ran.load());
    EXPECT_EQ (name, "Kestrimon retired IRs");
    // Set at all, and not by this thread: the job was destroyed on the worker before waitUntilIdle
    // returned.
    EXPECT_NE (destroyedOn.load(), std::thread::id());
    EXPECT_NE (destroyedOn.load(), std::this_thread::get_id());
}

TEST (NamedThreadPool, RemoveAllJobsDropsUnstartedAndWaitsForRunning)
{
    NamedThreadPool pool ("Kestrimon IR preparation", 1, juce::Thread::Priority::low);
    std::atomic<int> started { 0 }, finished { 0 };
    juce::WaitableEvent release;
    // The single worker blocks in this job for up to 60 s, so the five jobs added next stay
    // queued.
    pool.addJob ([&] { ++started; release.wait (60000); ++finished; });
    for (int i = 0; i < 5; ++i)
        pool.addJob ([&] { ++started; ++finished; });
    while (started.load() == 0)
        juce::Thread::yield();

    // The running job ends only once removeAllJobs has taken the queue (nothing else empties it
    // while the one worker is busy), so no queued job can start in between.
    std::thread releaser ([&]
    {
        while (pool.getNumQueuedJobs() != 0)
            juce::Thread::yield();
        release.signal();
    });
    // Drops the five queued jobs, then blocks until the running job ends.
    pool.removeAllJobs();
    releaser.join();
    EXPECT_EQ (started.load(), 1);
    EXPECT_EQ (finished.load(), 1);
    EXPECT_EQ (pool.getNumQueuedJobs(), 0);
}

TEST (MachineFacts, WorkerCountFollowsMemoryAndCpus)
{
    struct Case { int64_t mb; int cpus; int expected; };
    const Case cases[] = { { 16384, 16, 4 }, { 16383, 16, 4 }, { 4094, 16, 1 }, { 65536, 2, 1 },
                           { 1 << 20, 64, 8 }, { 32768, 8, 4 }, { 0, 1, 1 } };
    for (const auto& c : cases)
        EXPECT_EQ (getBuilderWorkerCount ({ c.mb, c.cpus }), c.expected) << c.mb << " MB, " << c.cpus << " CPUs";

    setMachineFactsOverride (MachineFacts { 8192, 4 });
    EXPECT_EQ (getMachineFacts().logicalCpus, 4);
    setMachineFactsOverride (std::nullopt);
    EXPECT_GT (getMachineFacts().physicalMemoryMB, 0);
}
