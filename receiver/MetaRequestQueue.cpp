/*
 * Hands requests from callers to one worker thread under a mutex, which the worker gives up while
 * it sleeps or runs a request, so adding and counting do not wait for that request.
 */
#include "MetaRequestQueue.h"

#include <pthread.h>

namespace quorvel
{
MetaRequestQueue::~MetaRequestQueue()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        ending = true;
        waiting.clear();
        if (running != nullptr)
            running->cancel();
    }
    wake.notify_all();
    // Joined after the lock is released, because the worker must take it again to see `ending`.
    if (thread.joinable())
        thread.join();
}

void MetaRequestQueue::add(std::unique_ptr<LiveMetaRequest> request)
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        waiting.push_back(std::move(request));
        if (!thread.joinable())
            thread = std::thread([this] { run(); });
    }
    wake.notify_all();
}

int MetaRequestQueue::getNumJobs() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return static_cast<int>(waiting.size()) + (running != nullptr ? 1 : 0);
}

void MetaRequestQueue::run()
{
    pthread_setname_np(pthread_self(), "Verdane Meta");
    std::unique_lock<std::mutex> hold(lock);
    for (;;)
    {
        wake.wait(hold, [this] { return ending || !waiting.empty(); });
        if (ending)
            return;
        auto request = std::move(waiting.front());
        waiting.pop_front();
        running = request.get();
        hold.unlock();
        request->run();
        hold.lock();
        // Cleared under the lock while `request` still owns the object, so the destructor cannot
        // cancel one already deleted.
        running = nullptr;
    }
}
} // namespace quorvel
