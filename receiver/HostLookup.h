#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace quorvel
{
/** A host name lookup that can be abandoned at any moment.

    The C library's getaddrinfo (and every resolver built on it) cannot be interrupted: a DNS server that
    never answers holds the calling thread for the resolver's whole time-out. This lookup runs c-ares on the
    caller's thread instead, waiting on its sockets and on a wake-up that `cancel` sets, so an abandoned
    lookup returns at once and leaves no thread behind. Names are looked up as the system's resolver would:
    /etc/hosts first, then the servers of /etc/resolv.conf; numeric addresses answer without a lookup. */
class HostLookup
{
public:
    struct Result
    {
        std::vector<std::string> addresses; // numeric IPv4 and IPv6 addresses, in the order to try them
        std::string error;                  // why there are none
        bool timedOut = false;              // no answer came in time (as opposed to an answer without addresses)
    };

    HostLookup();
    ~HostLookup();

    /** Blocking, on the caller's thread: the host's addresses, or why there are none. Returns at once once
        `cancel` was called, and after timeoutMs at the latest. One lookup at a time per object. */
    Result resolve(const std::string& host, int timeoutMs);

    /** Any thread: ends the lookup under way, and every later one, at once and without addresses. */
    void cancel();

    bool isCancelled() const { return cancelled.load(); }

private:
    std::atomic<bool> cancelled{false};
    int wakeFd = -1;

    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;
};
} // namespace quorvel
