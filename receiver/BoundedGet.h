#pragma once

#include "HostLookup.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace quorvel
{
/** One HTTP(S) GET that is bounded in time and size and can be abandoned: the receiver's way of asking the
    service for something.

    The whole request, name lookup and body included, ends by its deadline; a body larger than the cap counts
    as no answer, and no more of it is read. `cancel`, from any thread, ends the request at once (the name
    lookup through HostLookup, the transfer by waking libcurl's wait), so the thread that runs it is free
    within moments: an owner that cancels on its destruction never waits out the network. Redirects are not
    followed, so every host the request reaches went through the abandonable lookup. */
class BoundedGet
{
public:
    static constexpr int kDeadlineMs = 10000;
    static constexpr size_t kMaxBodyBytes = 64 * 1024;

    BoundedGet() = default;

    /** Blocking, on the caller's thread: the body, whatever the status, or nothing when the request failed,
        ran past its deadline, brought more than kMaxBodyBytes or was cancelled. One request per object. */
    std::optional<std::string> fetch(const juce::String& url, int deadlineMs = kDeadlineMs);

    /** Any thread, any time (before, during or after `fetch`): the request ends at once without an answer. */
    void cancel();

private:
    std::atomic<bool> cancelled{false};
    HostLookup lookup;
    std::mutex transferLock;  // guards `transfer` against `cancel`
    void* transfer = nullptr; // the running libcurl multi handle

    JUCE_DECLARE_NON_COPYABLE(BoundedGet)
};
} // namespace quorvel
