#pragma once

#include <dns_sd.h>
#include <juce_core/juce_core.h>

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace quorvel
{
// A serial queue for DNS-SD work: one thread of its own runs posted jobs one at a time and, between
// them, delivers the replies of every attached service reference (it waits on each reference's
// socket and calls DNSServiceProcessResult there). Replies and jobs therefore never run at once.
class DnsSdQueue : private juce::Thread
{
public:
    DnsSdQueue();
    ~DnsSdQueue() override;

    // True when the caller is running on this queue.
    bool isCurrent() const;

    // Runs the job on the queue and returns once it has run; runs it directly when already on the queue.
    void runSync(std::function<void()> job);

    // Queues the job to run after the current job or reply.
    void post(std::function<void()> job);

    // Queues the job to run once delayMs have passed. A job not yet due when the queue ends never runs.
    void postAfter(int delayMs, std::function<void()> job);

    // Starts and stops delivering a reference's replies. Queue only; detach before deallocating.
    bool attach(DNSServiceRef ref);
    void detach(DNSServiceRef ref);

private:
    void run() override;
    void wake();
    void runPostedJobs();
    void moveDueJobs();
    int msUntilNextDueJob();
    void deliverReplies();

    struct DelayedJob
    {
        juce::uint32 due = 0;
        std::function<void()> job;
    };

    int wakeFd = -1;
    std::mutex jobsLock;
    std::deque<std::function<void()>> jobs;
    std::vector<DelayedJob> delayed;
    std::vector<DNSServiceRef> attached;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DnsSdQueue)
};
} // namespace quorvel
