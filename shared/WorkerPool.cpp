/*
 * Worker threads wait in work for a job or for stopping, and one lock guards the queue, the
 * running count and the stop flag. Once stop sets the flag, addJob drops new jobs and each worker
 * leaves at its next check.
 */
#include "WorkerPool.h"

#include <pthread.h>

namespace quorvel
{
WorkerPool::WorkerPool(int threadCount, const char* threadName)
{
    for (int i = 0; i < threadCount; ++i)
    {
        threads.emplace_back([this] { work(); });
        pthread_setname_np(threads.back().native_handle(), threadName);
    }
}

WorkerPool::~WorkerPool()
{
    stop();
}

void WorkerPool::addJob(std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (stopping)
            return;
        queued.push_back(std::move(job));
    }
    wakeWorker.notify_one();
}

int WorkerPool::getNumJobs() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return static_cast<int>(queued.size()) + runningJobs;
}

void WorkerPool::stop()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        stopping = true;
        queued.clear();
    }
    wakeWorker.notify_all();

    // Joined without the lock, which workers need to finish; joinable skips threads already joined
    // when the destructor follows an explicit stop.
    for (auto& thread : threads)
        if (thread.joinable())
            thread.join();
}

void WorkerPool::work()
{
    std::unique_lock<std::mutex> guard(lock);

    for (;;)
    {
        wakeWorker.wait(guard, [this] { return stopping || !queued.empty(); });
        if (stopping)
            return;

        auto job = std::move(queued.front());
        queued.pop_front();
        ++runningJobs;
        // Unlocked so other workers can take jobs meanwhile and the job itself may call addJob.
        guard.unlock();
        job();
        job = nullptr; // what the job holds goes before the pool counts it as done
        guard.lock();
        --runningJobs;
    }
}
} // namespace quorvel
