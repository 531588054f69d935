/*
 * Turns a host name into numeric addresses by driving a c-ares channel from a poll loop on the
 * calling thread. After its opening checks, resolve builds a channel, starts the query and repeats
 * short waits until the callback has filled a Pending record on its stack, the deadline passes or
 * the cancel flag is set. The channel is destroyed before the outcome is reported. The flag and
 * the eventfd are the state shared with a cancelling thread, and neither is reset, so one cancel
 * ends the object's use.
 */
#include "HostLookup.h"

#include <ares.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>

namespace quorvel
{
namespace
{
using Clock = std::chrono::steady_clock;

// The longest single wait, so a lookup re-checks its deadline and c-ares its own retry times regularly.
constexpr int kMaxWaitMs = 1000;

// Filled by onAnswer and read by resolve without a lock, because the callback runs inside c-ares
// calls made on the resolving thread.
struct Pending
{
    bool done = false;
    int status = ARES_SUCCESS;
    std::vector<std::string> addresses;
};

std::string numericAddress(const ares_addrinfo_node& node)
{
    char text[INET6_ADDRSTRLEN] = {};
    const void* where = nullptr;
    if (node.ai_family == AF_INET)
        where = &reinterpret_cast<const sockaddr_in*>(node.ai_addr)->sin_addr;
    else if (node.ai_family == AF_INET6)
        where = &reinterpret_cast<const sockaddr_in6*>(node.ai_addr)->sin6_addr;
    // A family other than IPv4 or IPv6 leaves `where` null and gives an empty string, which
    // onAnswer skips.
    if (where == nullptr || inet_ntop(node.ai_family, where, text, sizeof text) == nullptr)
        return {};
    return text;
}

void onAnswer(void* arg, int status, int, ares_addrinfo* info)
{
    auto& pending = *static_cast<Pending*>(arg);
    pending.done = true;
    pending.status = status;
    if (info == nullptr)
        return;
    // Keeps the order in which c-ares lists the nodes and adds a repeated address once: A, B, A
    // becomes A, B.
    for (auto* node = info->nodes; node != nullptr; node = node->ai_next)
    {
        auto address = numericAddress(*node);
        if (!address.empty() &&
            std::find(pending.addresses.begin(), pending.addresses.end(), address) == pending.addresses.end())
            pending.addresses.push_back(std::move(address));
    }
    // The callback owns the list and must free it; the addresses have been copied out as strings
    // by now.
    ares_freeaddrinfo(info);
}

bool initialiseLibrary()
{
    // The static runs the library's initialisation once per process, even with several threads
    // arriving together, and a failure is remembered too.
    static const bool initialised = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
    return initialised;
}

int millisecondsUntil(Clock::time_point deadline)
{
    // Truncates, so 0.4 ms left counts as 0 and ends the loop in resolve; a deadline already past
    // is clamped to 0 as well.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<std::int64_t>(0, left));
}

/** One wait on the channel's sockets and the wake-up, then c-ares handles what became ready (or its timers). */
void step(ares_channel channel, int wakeFd, int waitMs)
{
    std::array<ares_socket_t, ARES_GETSOCK_MAXNUM> sockets{};
    const int bits = ares_getsock(channel, sockets.data(), ARES_GETSOCK_MAXNUM);

    std::array<pollfd, ARES_GETSOCK_MAXNUM + 1> fds{};
    nfds_t count = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i)
    {
        short events = 0;
        if (ARES_GETSOCK_READABLE(bits, i))
            events |= POLLIN;
        if (ARES_GETSOCK_WRITABLE(bits, i))
            events |= POLLOUT;
        if (events != 0)
            fds[count++] = {sockets[static_cast<size_t>(i)], events, 0};
    }
    const auto socketCount = count;
    // The wake-up sits behind the socketCount entries, so the loop below does not pass it to
    // c-ares. Its counter is not read, so it stays readable after a cancel.
    fds[count++] = {wakeFd, POLLIN, 0};

    timeval most{waitMs / 1000, (waitMs % 1000) * 1000};
    timeval next{};
    const auto* chosen = ares_timeout(channel, &most, &next);
    // Waits for the sooner of waitMs and the next c-ares timer. Rounding up matters: 1200 µs
    // becomes 2 ms, whereas rounding down would wake before the timer is due and spin.
    const int timeoutMs = static_cast<int>(chosen->tv_sec * 1000 + (chosen->tv_usec + 999) / 1000);

    if (poll(fds.data(), count, timeoutMs) <= 0)
    {
        // With no socket given, c-ares only handles its expired timers, which is what triggers
        // retries.
        ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        return;
    }
    bool any = false;
    for (nfds_t i = 0; i < socketCount; ++i)
    {
        const auto ready = fds[i].revents;
        if (ready == 0)
            continue;
        any = true;
        // Errors and hang-ups are reported as readable, so c-ares meets the failure when it reads.
        ares_process_fd(channel, (ready & (POLLIN | POLLERR | POLLHUP)) != 0 ? fds[i].fd : ARES_SOCKET_BAD,
                        (ready & POLLOUT) != 0 ? fds[i].fd : ARES_SOCKET_BAD);
    }
    if (!any)
        ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
}
} // namespace

HostLookup::HostLookup() : wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

HostLookup::~HostLookup()
{
    if (wakeFd >= 0)
        close(wakeFd);
}

void HostLookup::cancel()
{
    // Set before the write, so that a loop woken by the eventfd already finds the flag.
    cancelled = true;
    if (wakeFd < 0)
        return;
    // Only a counter at its maximum refuses the write, and that counter already wakes every wait.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd, &one, sizeof one);
}

HostLookup::Result HostLookup::resolve(const std::string& host, int timeoutMs)
{
    if (cancelled)
        return {{}, "name lookup abandoned"};
    if (wakeFd < 0 || !initialiseLibrary())
        return {{}, "name lookup unavailable"};

    // A channel of its own: c-ares channels are used from one thread at a time.
    ares_channel channel = nullptr;
    ares_options options{};
    if (ares_init_options(&channel, &options, 0) != ARES_SUCCESS)
        return {{}, "name lookup unavailable"};

    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    Pending pending;
    // The callback may run inside this call, for instance for a numeric address; the loop below is
    // then skipped.
    ares_getaddrinfo(channel, host.c_str(), nullptr, &hints, onAnswer, &pending);

    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pending.done && !cancelled)
    {
        const int left = millisecondsUntil(deadline);
        if (left == 0)
            break;
        step(channel, wakeFd, std::min(left, kMaxWaitMs));
    }
    // Must be read before ares_destroy, whose callback also sets done and would make a timeout
    // look like an answer. Pending has to outlive that call for the same reason.
    const bool answered = pending.done;
    // Ends any query still under way; its callback then reports the destruction, which is ignored.
    ares_destroy(channel);

    if (cancelled)
        return {{}, "name lookup abandoned"};
    if (!answered)
        return {{}, "name lookup timed out: " + host, true};
    if (pending.status != ARES_SUCCESS || pending.addresses.empty())
        return {{}, std::string(ares_strerror(pending.status)) + ": " + host};
    return {pending.addresses, {}};
}
} // namespace quorvel
