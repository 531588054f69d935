/*
 * Runs DNS-SD work on a single thread that alternates between two steps: polling the attached
 * sockets for replies, then running the posted jobs. Other threads only add to the job lists under
 * a lock and write to an eventfd, which cuts the poll short. The list of attached references has
 * no lock of its own, so it may be changed only on the queue's thread or while that thread is not
 * running.
 */
#include "DnsSdQueue.h"

#include <algorithm>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace quorvel
{
DnsSdQueue::DnsSdQueue() : juce::Thread("Quorvel DNS-SD")
{
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    startThread();
}

DnsSdQueue::~DnsSdQueue()
{
    signalThreadShouldExit();
    wake();
    stopThread(5000);
    if (wakeFd >= 0)
        close(wakeFd);
}

bool DnsSdQueue::isCurrent() const
{
    return getCurrentThreadId() == getThreadId();
}

void DnsSdQueue::runSync(std::function<void()> job)
{
    // Waiting would never end in either case: on the queue the job would wait for itself, and
    // without the thread nothing would run it.
    if (isCurrent() || !isThreadRunning())
    {
        job();
        return;
    }
    juce::WaitableEvent done;
    post(
        [&job, &done]
        {
            job();
            done.signal();
        });
    done.wait(-1);
}

void DnsSdQueue::post(std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> guard(jobsLock);
        jobs.push_back(std::move(job));
    }
    wake();
}

void DnsSdQueue::postAfter(int delayMs, std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> guard(jobsLock);
        delayed.push_back({juce::Time::getMillisecondCounter() + (juce::uint32)juce::jmax(0, delayMs), std::move(job)});
    }
    wake();
}

bool DnsSdQueue::attach(DNSServiceRef ref)
{
    jassert(isCurrent() || !isThreadRunning());
    if (ref == nullptr || DNSServiceRefSockFD(ref) < 0)
        return false;
    attached.push_back(ref);
    return true;
}

void DnsSdQueue::detach(DNSServiceRef ref)
{
    jassert(isCurrent() || !isThreadRunning());
    attached.erase(std::remove(attached.begin(), attached.end(), ref), attached.end());
}

void DnsSdQueue::wake()
{
    const uint64_t one = 1;
    if (wakeFd >= 0)
        juce::ignoreUnused(write(wakeFd, &one, sizeof(one)));
}

void DnsSdQueue::run()
{
    while (!threadShouldExit())
    {
        deliverReplies();
        runPostedJobs();
    }
    // Jobs posted before the exit was noticed still get this last pass.
    runPostedJobs();
}

void DnsSdQueue::runPostedJobs()
{
    moveDueJobs();
    for (;;)
    {
        std::function<void()> job;
        {
            const std::lock_guard<std::mutex> guard(jobsLock);
            if (jobs.empty())
                return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        // The lock is released by now, so the job may itself post more work.
        job();
    }
}

// Due delayed jobs join the end of the queue, in the order they were posted.
void DnsSdQueue::moveDueJobs()
{
    const auto now = juce::Time::getMillisecondCounter();
    const std::lock_guard<std::mutex> guard(jobsLock);
    for (auto it = delayed.begin(); it != delayed.end();)
    {
        // The signed difference survives the counter's wrap: due 5 and now 4294967291 give 10, so
        // the job still waits.
        if ((juce::int32)(it->due - now) > 0)
        {
            ++it;
            continue;
        }
        jobs.push_back(std::move(it->job));
        it = delayed.erase(it);
    }
}

int DnsSdQueue::msUntilNextDueJob()
{
    constexpr int idleWaitMs = 500;
    const auto now = juce::Time::getMillisecondCounter();
    const std::lock_guard<std::mutex> guard(jobsLock);
    // Only shrinks from here: an entry due in 120 ms gives 120, an overdue one 0.
    int wait = idleWaitMs;
    for (const auto& entry : delayed)
        wait = juce::jlimit(0, wait, (int)(juce::int32)(entry.due - now));
    return wait;
}

void DnsSdQueue::deliverReplies()
{
    std::vector<pollfd> fds{{wakeFd, POLLIN, 0}};
    // Replies may change the attached list, so the pass works on a copy; watched[i] belongs to
    // fds[i + 1].
    const auto watched = attached;
    for (auto ref : watched)
        fds.push_back({DNSServiceRefSockFD(ref), POLLIN, 0});

    if (poll(fds.data(), (nfds_t)fds.size(), msUntilNextDueJob()) <= 0)
        return;

    uint64_t count = 0;
    // Reading resets the counter; left unread, it would make each later poll return at once.
    if ((fds[0].revents & POLLIN) != 0)
        juce::ignoreUnused(read(wakeFd, &count, sizeof(count)));

    for (size_t i = 0; i < watched.size(); ++i)
    {
        if ((fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        // A reply handled earlier in this pass may have detached this reference.
        if (std::find(attached.begin(), attached.end(), watched[i]) == attached.end())
            continue;
        // A reference whose daemon went away would report readable forever: stop watching it.
        if (DNSServiceProcessResult(watched[i]) != kDNSServiceErr_NoError)
            detach(watched[i]);
    }
}
} // namespace quorvel
