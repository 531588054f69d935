#pragma once

#include "LiveMetaRequest.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvel
{
/** The face's live-metadata requests, run one at a time in the order asked on one thread of their own.

    The thread starts with the first request and sleeps until there is one to run: an idle queue never wakes.
    Destroying the queue drops the requests still waiting, abandons the one running (its request ends at once)
    and joins the thread, so it never waits on the network and never ends a thread by force. */
class MetaRequestQueue
{
public:
    MetaRequestQueue() = default;
    ~MetaRequestQueue();

    /** Message thread: queues a request behind those already asked. */
    void add(std::unique_ptr<LiveMetaRequest> request);

    /** Requests waiting or running. */
    int getNumJobs() const;

private:
    void run();

    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<std::unique_ptr<LiveMetaRequest>> waiting;
    LiveMetaRequest* running = nullptr;
    bool ending = false;
    std::thread thread;

    MetaRequestQueue(const MetaRequestQueue&) = delete;
    MetaRequestQueue& operator=(const MetaRequestQueue&) = delete;
};
} // namespace quorvel
