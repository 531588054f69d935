#pragma once

#include <avahi-common/simple-watch.h>
#include <avahi-common/watch.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel
{
// A thread of its own that runs Avahi's client on a simple poll. It runs sessions one after another until
// stopped: each gets a fresh poll, begins with `open` (which creates the client and whatever it needs), runs
// the poll's events until the session ends, then `close` frees what `open` made. A session that could not
// open, or that its callbacks end, is followed by another after a wait that grows while they keep failing.
//
// The thread sleeps in the poll until an event, a timeout of the session or stop() wakes it: no idle wakeups.
// Avahi's client creates its objects with blocking D-Bus calls that wait up to the bus's 25 s reply limit on a
// daemon that does not answer. stop() therefore also shuts down the session's D-Bus socket, which the client
// hands to this poll to watch: the waiting call fails at once and the thread ends without being killed.
class AvahiPollThread
{
public:
    using Open = std::function<bool(const AvahiPoll* api)>;
    using Close = std::function<void()>;

    AvahiPollThread(Open open, Close close);
    ~AvahiPollThread();

    // Both from the owner's thread; stop() returns once the thread has ended.
    void start();
    void stop();

    // Session callbacks only: ends the running session; another follows after the wait.
    void endSession();

    static constexpr int firstRetryMs = 1000;
    static constexpr int longestRetryMs = 60000;

private:
    struct Watch
    {
        AvahiWatch* watch;
        int fd;
    };

    void run();
    bool runSession(AvahiSimplePoll* poll);
    bool waitBeforeRetry(int delayMs);
    void shutDownWatchedSockets();

    static AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent event, AvahiWatchCallback callback,
                                void* userdata);
    static void watchFree(AvahiWatch* watch);
    static AvahiTimeout* timeoutNew(const AvahiPoll* api, const struct timeval* tv, AvahiTimeoutCallback callback,
                                    void* userdata);

    Open open;
    Close close;
    std::thread thread;
    std::atomic<bool> stopping{false};
    bool sessionEnded = false;

    // Guards the running poll, its watched sockets and the retry wait against stop() from another thread.
    std::mutex lock;
    std::condition_variable stopped;
    AvahiSimplePoll* runningPoll = nullptr;
    const AvahiPoll* simpleApi = nullptr;
    AvahiPoll api{};
    std::vector<Watch> watches;

    AvahiPollThread(const AvahiPollThread&) = delete;
    AvahiPollThread& operator=(const AvahiPollThread&) = delete;
};
} // namespace quorvel
