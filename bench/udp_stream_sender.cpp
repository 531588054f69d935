// A sender in a process of its own for the packet-path benchmark: every datagram "SUBS" (or "JOIN") to its UDP
// port subscribes the datagram's source to a plain 44.1 kHz stereo stream of 128-frame packets with a 512-frame
// talkback packet after every fourth, sent at the stream's pace; "UNSB" ends that subscription. Prints
// "PORT <n>" and runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
constexpr uint32_t rate = 44100;
constexpr int frames = 128;
// Four audio packets carry 4 * 128 = 512 frames, the same span as one talkback packet, so a
// talkback packet after every fourth keeps both streams at one pace.
constexpr int talkbackFrames = 512;

struct Subscriber
{
    sockaddr_in address;
    uint32_t sequence = 0;
};

// Both fields stay in network byte order on both sides, so they compare equal without conversion.
bool sameAddress(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// Multi-byte fields are written low byte first by shifting, whatever the host's byte order: 44100
// (0xAC44) becomes 44 AC 00 00 and a count of 512 becomes 00 02. Bytes 6, 7, 18 and 19 stay zero.
std::vector<uint8_t> header(const char* magic, int channels, uint32_t packetRate, uint32_t sequence, int count)
{
    std::vector<uint8_t> bytes(20, 0);
    std::memcpy(bytes.data(), magic, 4);
    bytes[4] = 1;
    bytes[5] = static_cast<uint8_t>(channels);
    for (int i = 0; i < 4; ++i)
    {
        bytes[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(packetRate >> (8 * i));
        bytes[12 + static_cast<size_t>(i)] = static_cast<uint8_t>(sequence >> (8 * i));
    }
    bytes[16] = static_cast<uint8_t>(count & 0xff);
    bytes[17] = static_cast<uint8_t>(count >> 8);
    return bytes;
}

// The count is in samples, not frames, so stereo callers pass frames * 2. The integer division i /
// 2 gives samples 0 and 1 the same value, hence both channels of a stereo frame match.
void appendSamples(std::vector<uint8_t>& bytes, int count, double phase)
{
    std::vector<float> samples(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        samples[static_cast<size_t>(i)] = 0.5f * static_cast<float>(std::sin(phase + 0.01 * (i / 2)));
    const auto at = bytes.size();
    bytes.resize(at + samples.size() * sizeof(float));
    std::memcpy(bytes.data() + at, samples.data(), samples.size() * sizeof(float));
}

void takeControlDatagrams(int fd, std::vector<Subscriber>& subscribers)
{
    uint8_t buffer[64];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n;
    // MSG_DONTWAIT makes an empty queue return -1, which ends the loop without delaying the
    // stream. Requiring 4 bytes keeps the comparisons below within received data.
    while ((n = recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length)) >= 4)
    {
        const auto known = std::find_if(subscribers.begin(), subscribers.end(),
                                        [&](const Subscriber& s) { return sameAddress(s.address, from); });
        if (std::memcmp(buffer, "SUBS", 4) == 0 || std::memcmp(buffer, "JOIN", 4) == 0)
        {
            // A repeated request from a known source changes nothing, so its sequence runs on and
            // it gets no second copy.
            if (known == subscribers.end())
                subscribers.push_back({from, 0});
        }
        else if (std::memcmp(buffer, "UNSB", 4) == 0 && known != subscribers.end())
        {
            subscribers.erase(known);
        }
        // recvfrom overwrites the length with the size of the address it stored, so it is reset
        // before the next call.
        length = sizeof from;
    }
}
} // namespace

int main()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at zero, so bind picks a free one and getsockname reads it back for
    // printing.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 1;
    std::printf("PORT %d\n", ntohs(address.sin_port));
    // The loop below never returns, so without a flush a piped reader could wait forever for the
    // port.
    std::fflush(stdout);

    std::vector<Subscriber> subscribers;
    const auto interval = std::chrono::duration<double>(static_cast<double>(frames) / rate);
    auto next = std::chrono::steady_clock::now();
    for (uint64_t tick = 0;; ++tick)
    {
        takeControlDatagrams(fd, subscribers);
        auto audio = header("AUD0", 2, rate, 0, frames);
        appendSamples(audio, frames * 2, static_cast<double>(tick));
        auto talkback = header("TALK", 1, 0, 0, talkbackFrames);
        appendSamples(talkback, talkbackFrames, static_cast<double>(tick));
        for (auto& subscriber : subscribers)
        {
            // The audio packet is built once per tick and only its sequence bytes are patched for
            // each subscriber, so each one counts from 0.
            const auto sequence = subscriber.sequence++;
            for (int i = 0; i < 4; ++i)
                audio[12 + static_cast<size_t>(i)] = static_cast<uint8_t>(sequence >> (8 * i));
            const auto* to = reinterpret_cast<const sockaddr*>(&subscriber.address);
            sendto(fd, audio.data(), audio.size(), 0, to, sizeof subscriber.address);
            if (tick % 4 == 3)
                sendto(fd, talkback.data(), talkback.size(), 0, to, sizeof subscriber.address);
        }
        // Deadlines advance by a fixed 128 / 44100 s, about 2.9 ms, so time spent sending does not
        // add up as drift.
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval);
        std::this_thread::sleep_until(next);
    }
}
