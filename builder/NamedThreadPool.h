#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

/** A small job pool whose threads carry a name (JUCE 7's ThreadPool cannot name them).

    Jobs are function objects. A worker moves a job out of the queue, runs it, and destroys it
    on the same worker thread, so a job that holds the last reference to something frees it
    there and nowhere else.

    Threads: addJob and removeAllJobs may be called from any non-real-time thread; they take
    the pool's mutex. Never use it from the audio thread. */
class NamedThreadPool
{
public:
    NamedThreadPool (const juce::String& threadName, int numThreads, juce::Thread::Priority priority);
    /** Stops the workers (a running job is finished first) and destroys unstarted jobs on the
        calling thread. */
    ~NamedThreadPool();

    void addJob (std::function<void()> job);

    /** Drops the jobs that have not started and waits for the running ones to finish. */
    void removeAllJobs();

    /** Waits until the queue is empty and no job runs. */
    void waitUntilIdle();

    int getNumThreads() const noexcept { return (int) workers.size(); }
    int getNumQueuedJobs() const;

private:
    class Worker;

    void workerLoop (Worker& self);

    mutable std::mutex mutex;
    std::condition_variable workAvailable, becameIdle;
    std::deque<std::function<void()>> queue;
    int running = 0;
    bool stopping = false;
    std::vector<std::unique_ptr<Worker>> workers;

    JUCE_DECLARE_NON_COPYABLE (NamedThreadPool)
};
