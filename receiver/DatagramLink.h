#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel
{
/** The engine's UDP socket towards one sender: datagrams go to one numeric address; datagrams from anywhere
    are read, as many per wake-up as are queued.

    `receive` blocks until a datagram arrives, its wait runs out or `interrupt` is called from another thread;
    an interrupted link reads nothing more but can still send (the unsubscribe on the way out). */
class DatagramLink
{
public:
    static constexpr int kBatch = 16;

    DatagramLink() = default;
    ~DatagramLink();

    /** Opens a socket of the address's family on any local port; false when the address is not numeric or the
        system gives no socket. One call per link. */
    bool open(const std::string& numericAddress, int port, int maxDatagramBytes);

    bool send(const void* bytes, size_t size) const;

    /** Blocks for at most waitMs (at least 1), then hands every datagram already queued to `handle(data,
        length)`, up to kBatch at a time; returns how many were handed over. After `interrupt`, returns 0 at once. */
    template <typename Handler> int receive(int waitMs, Handler&& handle)
    {
        const int count = receiveBatch(waitMs);
        for (int i = 0; i < count; ++i)
            handle(buffers.data() + static_cast<size_t>(i) * static_cast<size_t>(slotBytes), lengths[i]);
        return count;
    }

    /** Any thread, any time (also before `open` or after the link went): wakes `receive` at once and makes every
        later one return at once. */
    void interrupt();

private:
    int receiveBatch(int waitMs);
    void setWait(int waitMs);

    std::mutex fdLock; // `interrupt` against `open` and the destructor
    int fd = -1;
    std::atomic<bool> interrupted{false};
    std::vector<uint8_t> destination; // the sockaddr datagrams are sent to
    int slotBytes = 0;
    int waitSet = -1; // the socket's receive time-out, in ms
    std::vector<uint8_t> buffers;
    int lengths[kBatch] = {};

    DatagramLink(const DatagramLink&) = delete;
    DatagramLink& operator=(const DatagramLink&) = delete;
};
} // namespace quorvel
