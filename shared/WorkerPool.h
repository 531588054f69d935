#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel
{
/** A fixed number of threads that run jobs in the order they were added.

    Nothing here ever ends a thread by force: `stop` (and the destructor) drops the jobs that have not
    started and joins the threads once their running jobs have returned. A job therefore has to end
    promptly once its owner asked it to (every request of the client can be abandoned), which is what
    makes the join short. */
class WorkerPool
{
public:
    /** Starts `threadCount` threads, named `threadName` for debuggers and traces. */
    WorkerPool(int threadCount, const char* threadName);
    ~WorkerPool();

    /** Queues a job; it runs on the first free thread. Ignored once the pool has stopped. */
    void addJob(std::function<void()> job);

    /** Jobs queued or running. */
    int getNumJobs() const;

    /** Drops the queued jobs and waits until the running ones have returned and every thread has ended. */
    void stop();

private:
    void work();

    mutable std::mutex lock;
    std::condition_variable wakeWorker;
    std::deque<std::function<void()>> queued;
    int runningJobs = 0;
    bool stopping = false;
    std::vector<std::thread> threads;

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
};
} // namespace quorvel
