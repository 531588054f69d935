#include "DatagramLink.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel
{
namespace
{
// The wait is set again only when it ends this much later than asked, so a stream pays a system call for it
// a few times a second rather than with every datagram. Only a wait that runs out ends late: while datagrams
// arrive, each of them ends the wait.
constexpr int kWaitSlackMs = 250;
} // namespace

DatagramLink::~DatagramLink()
{
    const std::lock_guard<std::mutex> guard(fdLock);
    if (fd >= 0)
        close(fd);
    fd = -1;
}

bool DatagramLink::open(const std::string& numericAddress, int port, int maxDatagramBytes)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(numericAddress.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr)
        return false;
    const auto* raw = reinterpret_cast<const uint8_t*>(found->ai_addr);
    destination.assign(raw, raw + found->ai_addrlen);
    const int family = found->ai_family;
    freeaddrinfo(found);

    const int socketFd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0)
        return false;
    slotBytes = maxDatagramBytes;
    buffers.assign(static_cast<size_t>(kBatch) * static_cast<size_t>(slotBytes), 0);

    const std::lock_guard<std::mutex> guard(fdLock);
    fd = socketFd;
    // An interrupt that came before the socket existed holds for it too.
    if (interrupted)
        shutdown(fd, SHUT_RD);
    return true;
}

bool DatagramLink::send(const void* bytes, size_t size) const
{
    if (fd < 0)
        return false;
    return sendto(fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(destination.data()),
                  static_cast<socklen_t>(destination.size())) == static_cast<ssize_t>(size);
}

void DatagramLink::interrupt()
{
    const std::lock_guard<std::mutex> guard(fdLock);
    interrupted = true;
    // Shutting down the reading side wakes a blocked read at once, also on an unconnected datagram socket
    // (the call itself reports "not connected"); the socket can still send.
    if (fd >= 0)
        shutdown(fd, SHUT_RD);
}

void DatagramLink::setWait(int waitMs)
{
    if (waitMs <= waitSet && waitMs > waitSet - kWaitSlackMs)
        return;
    const timeval wait{waitMs / 1000, (waitMs % 1000) * 1000};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0)
        waitSet = waitMs;
}

int DatagramLink::receiveBatch(int waitMs)
{
    if (fd < 0 || interrupted)
        return 0;
    // A zero time-out would mean waiting for ever.
    setWait(waitMs < 1 ? 1 : waitMs);

    mmsghdr messages[kBatch];
    iovec slots[kBatch];
    std::memset(messages, 0, sizeof messages);
    for (int i = 0; i < kBatch; ++i)
    {
        slots[i] = {buffers.data() + static_cast<size_t>(i) * static_cast<size_t>(slotBytes),
                    static_cast<size_t>(slotBytes)};
        messages[i].msg_hdr.msg_iov = &slots[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    // Waits for the first datagram only; the rest are those already queued.
    const int count = recvmmsg(fd, messages, kBatch, MSG_WAITFORONE, nullptr);
    if (count <= 0)
        return 0;
    for (int i = 0; i < count; ++i)
        lengths[i] = static_cast<int>(messages[i].msg_len);
    return count;
}
} // namespace quorvel
