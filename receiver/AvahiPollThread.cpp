#include "AvahiPollThread.h"

#include <algorithm>
#include <chrono>
#include <sys/socket.h>

namespace quorvel
{
namespace
{
// Watches and timeouts may be freed from within their own callbacks, which run on the poll's thread only.
thread_local AvahiPollThread* currentThread = nullptr;
} // namespace

AvahiPollThread::AvahiPollThread(Open openSession, Close closeSession)
    : open(std::move(openSession)), close(std::move(closeSession))
{
}

AvahiPollThread::~AvahiPollThread()
{
    stop();
}

void AvahiPollThread::start()
{
    if (thread.joinable())
        return;
    stopping.store(false);
    thread = std::thread([this] { run(); });
}

void AvahiPollThread::stop()
{
    if (!thread.joinable())
        return;
    {
        const std::lock_guard<std::mutex> guard(lock);
        stopping.store(true);
        shutDownWatchedSockets();
        if (runningPoll != nullptr)
            avahi_simple_poll_wakeup(runningPoll);
    }
    stopped.notify_all();
    thread.join();
}

void AvahiPollThread::endSession()
{
    sessionEnded = true;
}

// Reading a shut-down socket gives end-of-file at once, so whatever D-Bus call waits on it fails.
void AvahiPollThread::shutDownWatchedSockets()
{
    for (const auto& entry : watches)
        shutdown(entry.fd, SHUT_RDWR);
}

void AvahiPollThread::run()
{
    currentThread = this;
    int retryMs = firstRetryMs;
    while (!stopping.load())
    {
        auto* poll = avahi_simple_poll_new();
        const bool ranWell = poll != nullptr && runSession(poll);
        if (poll != nullptr)
        {
            {
                const std::lock_guard<std::mutex> guard(lock);
                runningPoll = nullptr;
            }
            avahi_simple_poll_free(poll);
        }
        if (ranWell)
            retryMs = firstRetryMs;
        if (!waitBeforeRetry(retryMs))
            break;
        if (!ranWell)
            retryMs = std::min(retryMs * 2, longestRetryMs);
    }
    currentThread = nullptr;
}

// True when the session opened and browsed until it ended; false when it could not open.
bool AvahiPollThread::runSession(AvahiSimplePoll* poll)
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        runningPoll = poll;
        simpleApi = avahi_simple_poll_get(poll);
        api = *simpleApi;
        api.userdata = this;
        api.watch_new = &watchNew;
        api.watch_free = &watchFree;
        api.timeout_new = &timeoutNew;
    }
    sessionEnded = false;
    const bool opened = !stopping.load() && open(&api);
    while (opened && !sessionEnded && !stopping.load())
        if (avahi_simple_poll_iterate(poll, -1) != 0)
            break;
    close();
    return opened;
}

bool AvahiPollThread::waitBeforeRetry(int delayMs)
{
    std::unique_lock<std::mutex> guard(lock);
    return !stopped.wait_for(guard, std::chrono::milliseconds(delayMs), [this] { return stopping.load(); });
}

AvahiWatch* AvahiPollThread::watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent event, AvahiWatchCallback callback,
                                      void* userdata)
{
    auto* self = static_cast<AvahiPollThread*>(api->userdata);
    auto* watch = self->simpleApi->watch_new(self->simpleApi, fd, event, callback, userdata);
    if (watch == nullptr)
        return nullptr;
    const std::lock_guard<std::mutex> guard(self->lock);
    self->watches.push_back({watch, fd});
    // A stop that came while the client was still connecting found nothing to shut down.
    if (self->stopping.load())
        shutdown(fd, SHUT_RDWR);
    return watch;
}

// The socket is closed only after its watch is freed, so stop() never shuts down a number reused since.
void AvahiPollThread::watchFree(AvahiWatch* watch)
{
    auto* self = currentThread;
    {
        const std::lock_guard<std::mutex> guard(self->lock);
        self->watches.erase(std::remove_if(self->watches.begin(), self->watches.end(),
                                           [watch](const Watch& entry) { return entry.watch == watch; }),
                            self->watches.end());
    }
    self->simpleApi->watch_free(watch);
}

AvahiTimeout* AvahiPollThread::timeoutNew(const AvahiPoll* api, const struct timeval* tv, AvahiTimeoutCallback callback,
                                          void* userdata)
{
    auto* self = static_cast<AvahiPollThread*>(api->userdata);
    return self->simpleApi->timeout_new(self->simpleApi, tv, callback, userdata);
}
} // namespace quorvel
