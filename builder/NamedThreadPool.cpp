/*
 * Runs std::function jobs on a fixed set of named juce::Thread workers that share one deque
 * guarded by one mutex. workAvailable wakes a worker when a job is queued or the pool stops.
 * becameIdle is signalled each time a job ends. running counts the jobs in flight, so
 * removeAllJobs and waitUntilIdle can wait for them.
 */
#include "builder/NamedThreadPool.h"
#include "platform/ThreadName.h"

class NamedThreadPool::Worker final : public juce::Thread
{
public:
    Worker (NamedThreadPool& p, const juce::String& name) : juce::Thread (name), pool (p) {}
    void run() override
    {
        // The kernel name is set from inside run, because the call names the calling thread.
        setCurrentThreadKernelName (getThreadName().toRawUTF8());
        pool.workerLoop (*this);
    }

private:
    NamedThreadPool& pool;
};

NamedThreadPool::NamedThreadPool (const juce::String& threadName, int numThreads, juce::Thread::Priority priority)
{
    // At least one worker is made, even when numThreads is zero or negative.
    for (int i = 0; i < std::max (1, numThreads); ++i)
    {
        workers.push_back (std::make_unique<Worker> (*this, threadName));
        workers.back()->startThread (priority);
    }
}

NamedThreadPool::~NamedThreadPool()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // stopping is set under the mutex, so a worker between its predicate check and its wait
        // cannot miss the notify.
        stopping = true;
    }
    workAvailable.notify_all();
    // stopThread(-1) waits with no timeout, so a running job finishes first.
    for (auto& w : workers)
        w->stopThread (-1);

    std::deque<std::function<void()>> unstarted;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        unstarted.swap (queue);
    }
}

void NamedThreadPool::addJob (std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        queue.push_back (std::move (job));
    }
    workAvailable.notify_one();
}

void NamedThreadPool::removeAllJobs()
{
    // unstarted is declared before the lock, so the dropped jobs are destroyed after the mutex is
    // released.
    std::deque<std::function<void()>> unstarted;
    std::unique_lock<std::mutex> lock (mutex);
    unstarted.swap (queue);
    // Only running jobs are waited for, and a job added after the swap may also start.
    becameIdle.wait (lock, [this] { return running == 0; });
}

void NamedThreadPool::waitUntilIdle()
{
    std::unique_lock<std::mutex> lock (mutex);
    becameIdle.wait (lock, [this] { return running == 0 && queue.empty(); });
}

int NamedThreadPool::getNumQueuedJobs() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return (int) queue.size();
}

void NamedThreadPool::workerLoop (Worker&)
{
    for (;;)
    {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock (mutex);
            workAvailable.wait (lock, [this] { return stopping || ! queue.empty(); });
            // stopping is checked before the queue, so jobs still queued are not run once the pool
            // stops.
            if (stopping)
                return;
            job = std::move (queue.front());
            queue.pop_front();
            ++running;
        }

        job();
        job = nullptr; // destroyed here, on this worker

        {
            const std::lock_guard<std::mutex> lock (mutex);
            --running;
        }
        // The notify comes after the unlock, so woken waiters do not block straight away on the
        // mutex.
        becameIdle.notify_all();
    }
}
