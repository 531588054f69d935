// The stream core's costs, each against its floor in the same run (bench/Pairs.h, A B B A ...), CPU time of the
// calling thread:
//  - the packet handler on plain packets against memcpy of their samples, and on sealed packets against
//    libsodium's bare decrypt of the same bytes; packets of the largest size the UDP path reads (131 frames);
//  - JitterBuffer::write + read of 512-frame blocks against memcpy of the same frames in and out of a ring;
//  - the audio thread's costliest read, on its own CPU clock, while the packet thread changes the rate (a new ring
//    each time) against the same reads without rate changes, and how many reads slept on the buffer's lock.
#include "Pairs.h"

#include <JitterBuffer.h>
#include <ReceiverEngine.h>
#include <StreamKey.h>

#include <sodium.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
constexpr int kHeaderBytes = 20, kSealBytes = 40;
// The largest sealed packet the UDP path reads whole.
constexpr int kFrames = (quorvel::ReceiverEngine::kMaxDatagramBytes - kHeaderBytes - kSealBytes) / 8;
constexpr int kPacketCount = 4096;
constexpr int kPacketsPerSample = 40000;
constexpr const char* kCode = "bench-stream-code";

using Packet = std::vector<uint8_t>;

Packet makeAudioPacket(uint32_t sequence, const quorvel::StreamKey* key)
{
    Packet header(kHeaderBytes, 0);
    std::memcpy(header.data(), "AUD0", 4);
    header[4] = 1;
    header[5] = 2;
    header[7] = key != nullptr ? 1 : 0;
    const uint32_t rate = 48000;
    std::memcpy(header.data() + 8, &rate, 4);
    std::memcpy(header.data() + 12, &sequence, 4);
    const uint16_t frames = kFrames;
    std::memcpy(header.data() + 16, &frames, 2);

    std::vector<float> samples(kFrames * 2, 0.25f);
    Packet plain(samples.size() * sizeof(float));
    std::memcpy(plain.data(), samples.data(), plain.size());
    Packet packet = header;
    if (key == nullptr)
    {
        packet.insert(packet.end(), plain.begin(), plain.end());
        return packet;
    }
    Packet nonce(24), tag(16), cipher(plain.size());
    randombytes_buf(nonce.data(), nonce.size());
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(cipher.data(), tag.data(), nullptr, plain.data(), plain.size(),
                                                        header.data(), kHeaderBytes, nullptr, nonce.data(),
                                                        key->bytes.data());
    packet.insert(packet.end(), nonce.begin(), nonce.end());
    packet.insert(packet.end(), tag.begin(), tag.end());
    packet.insert(packet.end(), cipher.begin(), cipher.end());
    return packet;
}

std::vector<Packet> makeStream(const quorvel::StreamKey* key)
{
    std::vector<Packet> packets;
    for (uint32_t s = 0; s < kPacketCount; ++s)
        packets.push_back(makeAudioPacket(s, key));
    return packets;
}

// Thread CPU nanoseconds per call of work(i), over n calls.
template <typename Work> double cpuNsPerCall(int n, Work&& work)
{
    const double start = tavlobench::threadCpuNs();
    for (int i = 0; i < n; ++i)
        work(i);
    return (tavlobench::threadCpuNs() - start) / n;
}

// The handler against the bare work every packet of its kind needs: a decrypt for sealed packets, a copy of the
// samples for plain ones.
void handlerAgainstItsFloor(const char* name, const char* code)
{
    const bool sealed = std::strlen(code) > 0;
    quorvel::ReceiverEngine engine;
    engine.prepareConnection("127.0.0.1", 9, "Bench", code);
    const auto key = quorvel::deriveKey(code, std::strlen(code));
    const auto packets = makeStream(sealed ? &key : nullptr);
    if (packets.front().size() > (size_t)quorvel::ReceiverEngine::kMaxDatagramBytes)
        throw std::logic_error("a packet larger than the UDP path reads");

    std::vector<uint8_t> out(kFrames * 8);
    int failedDecrypts = 0;
    const auto handle = [&](int i)
    {
        const auto& p = packets[(size_t)i % packets.size()];
        engine.handleInboundPacket(p.data(), static_cast<int>(p.size()));
    };
    const auto bare = [&](int i)
    {
        const auto& p = packets[(size_t)i % packets.size()];
        if (sealed)
            failedDecrypts += crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
                                  out.data(), nullptr, p.data() + 60, out.size(), p.data() + 44, p.data(), kHeaderBytes,
                                  p.data() + 20, key.bytes.data()) != 0;
        else
            std::memcpy(out.data(), p.data() + kHeaderBytes, out.size());
        asm volatile("" : : "r"(out.data()) : "memory");
    };
    cpuNsPerCall(kPacketCount, handle);
    cpuNsPerCall(kPacketCount, bare);
    if (engine.jitter.getFill() == 0 || failedDecrypts != 0)
        throw std::logic_error("a packet was refused");
    tavlobench::printPairs(
        name, 7, [&] { return cpuNsPerCall(kPacketsPerSample, handle); },
        [&] { return cpuNsPerCall(kPacketsPerSample, bare); });
}

constexpr int kBlock = 512;

void jitterAgainstMemcpy()
{
    quorvel::JitterBuffer buffer;
    buffer.prepare(48000.0, 2, 2.0);
    buffer.target = kBlock;
    std::vector<float> in(kBlock * 2, 0.5f), out(kBlock * 2);
    std::vector<float> ring(96000 * 2, 0.0f);
    size_t slot = 0;
    const auto jitter = [&](int)
    {
        buffer.write(in.data(), kBlock);
        buffer.read(out.data(), kBlock);
        asm volatile("" : : "r"(out.data()) : "memory");
    };
    const auto copy = [&](int)
    {
        std::memcpy(ring.data() + slot * 2, in.data(), in.size() * sizeof(float));
        std::memcpy(out.data(), ring.data() + slot * 2, out.size() * sizeof(float));
        asm volatile("" : : "r"(out.data()) : "memory");
        slot = (slot + kBlock) % (96000 - kBlock);
    };
    cpuNsPerCall(1000, jitter);
    cpuNsPerCall(1000, copy);
    tavlobench::printPairs(
        "JitterBuffer write + read of a 512-frame block (ns)", 7, [&] { return cpuNsPerCall(100000, jitter); },
        [&] { return cpuNsPerCall(100000, copy); });
}

long voluntarySwitchesOfThread()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// The audio thread's reads of a 512-frame block, 200000 of them, while the packet thread writes packets, with or
// without a rate change before every 32nd packet (48 <-> 384 kHz, the largest rate a packet may name: each
// prepares a new ring of up to 6 MB). Each read is timed on the reader's own CPU clock, so the scheduler
// preempting the reader is not counted; a read that waited for the buffer's lock gave up the CPU, which counts
// it among the reads that slept.
struct ReadCosts
{
    double longestCpuUs = 0.0;
    long slept = 0;
};

ReadCosts readCosts(bool rateChanges)
{
    quorvel::JitterBuffer buffer;
    buffer.prepare(48000.0, 2, 2.0);
    buffer.target = 256;
    std::atomic<bool> running{true};
    std::thread packetThread(
        [&]
        {
            std::vector<float> packet(kFrames * 2, 0.25f);
            for (int p = 0; running.load(); ++p)
            {
                if (rateChanges && p % 32 == 0)
                    buffer.prepare(p % 64 == 0 ? 384000.0 : 48000.0, 2, 2.0);
                buffer.write(packet.data(), kFrames);
                std::this_thread::yield();
            }
        });
    std::vector<float> out(kBlock * 2);
    ReadCosts costs;
    double longest = 0.0;
    for (int i = 0; i < 200000; ++i)
    {
        const long switchesBefore = voluntarySwitchesOfThread();
        const double start = tavlobench::threadCpuNs();
        buffer.read(out.data(), kBlock);
        longest = std::max(longest, tavlobench::threadCpuNs() - start);
        if (voluntarySwitchesOfThread() != switchesBefore)
            ++costs.slept;
    }
    running = false;
    packetThread.join();
    costs.longestCpuUs = longest * 1e-3;
    return costs;
}
} // namespace

int main(int argc, char** argv)
{
    if (sodium_init() < 0)
        return 1;
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "packets")
    {
        handlerAgainstItsFloor("plain packet handled (ns)", "");
        handlerAgainstItsFloor("sealed packet handled (ns)", kCode);
        jitterAgainstMemcpy();
    }
    if (only.empty() || only == "waits")
    {
        long sleptWithChanges = 0, sleptWithout = 0;
        tavlobench::printPairs(
            "longest read's own CPU time during 48 <-> 384 kHz rate changes (us)", 7,
            [&]
            {
                const auto costs = readCosts(true);
                sleptWithChanges += costs.slept;
                return costs.longestCpuUs;
            },
            [&]
            {
                const auto costs = readCosts(false);
                sleptWithout += costs.slept;
                return costs.longestCpuUs;
            });
        tavlobench::printNote("reads that slept on the buffer's lock, of 1400000: " + std::to_string(sleptWithChanges) +
                              " with rate changes, " + std::to_string(sleptWithout) + " without");
    }
    return 0;
}
