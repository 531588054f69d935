// The stream core's costs: the packet handler on plain and sealed 136-frame packets against libsodium's bare
// decrypt of the same bytes, the jitter buffer's write + read of 512-frame blocks against plain memcpy, and the
// audio thread's longest wait in read while rates change against the same reads without rate changes.
#include <JitterBuffer.h>
#include <ReceiverEngine.h>
#include <StreamKey.h>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
constexpr int kFrames = 136;
constexpr int kPacketCount = 4096;
constexpr const char* kCode = "bench-stream-code";

using Packet = std::vector<uint8_t>;

Packet makeAudioPacket(uint32_t sequence, const quorvel::StreamKey* key)
{
    Packet header(20, 0);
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
                                                        header.data(), 20, nullptr, nonce.data(), key->bytes.data());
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

void handlePackets(benchmark::State& state, const char* code)
{
    quorvel::ReceiverEngine engine;
    engine.prepareConnection("127.0.0.1", 9, "Bench", code);
    const auto key = quorvel::deriveKey(code, std::strlen(code));
    const auto packets = makeStream(std::strlen(code) > 0 ? &key : nullptr);
    size_t next = 0;
    for (auto _ : state)
    {
        const auto& p = packets[next];
        engine.handleInboundPacket(p.data(), static_cast<int>(p.size()));
        next = (next + 1) % packets.size();
    }
    if (engine.jitter.getFill() == 0)
        state.SkipWithError("no packet was accepted");
    state.SetItemsProcessed(state.iterations());
}

void BM_HandlePlainPacket(benchmark::State& state)
{
    handlePackets(state, "");
}

void BM_HandleSealedPacket(benchmark::State& state)
{
    handlePackets(state, kCode);
}

void BM_SodiumDecryptOnly(benchmark::State& state)
{
    const auto key = quorvel::deriveKey(kCode, std::strlen(kCode));
    const auto packets = makeStream(&key);
    std::vector<uint8_t> out(kFrames * 8);
    size_t next = 0;
    for (auto _ : state)
    {
        const auto& p = packets[next];
        const int ok = crypto_aead_xchacha20poly1305_ietf_decrypt_detached(out.data(), nullptr, p.data() + 60,
                                                                           out.size(), p.data() + 44, p.data(), 20,
                                                                           p.data() + 20, key.bytes.data());
        benchmark::DoNotOptimize(ok);
        next = (next + 1) % packets.size();
    }
    state.SetItemsProcessed(state.iterations());
}

constexpr int kBlock = 512;

void BM_JitterWriteRead(benchmark::State& state)
{
    quorvel::JitterBuffer buffer;
    buffer.prepare(48000.0, 2, 2.0);
    buffer.target = kBlock;
    std::vector<float> in(kBlock * 2, 0.5f), out(kBlock * 2);
    for (auto _ : state)
    {
        buffer.write(in.data(), kBlock);
        benchmark::DoNotOptimize(buffer.read(out.data(), kBlock));
        benchmark::ClobberMemory();
    }
}

void BM_MemcpyWriteRead(benchmark::State& state)
{
    std::vector<float> ring(96000 * 2), in(kBlock * 2, 0.5f), out(kBlock * 2);
    size_t slot = 0;
    for (auto _ : state)
    {
        std::memcpy(ring.data() + slot * 2, in.data(), in.size() * sizeof(float));
        std::memcpy(out.data(), ring.data() + slot * 2, out.size() * sizeof(float));
        benchmark::ClobberMemory();
        slot = (slot + kBlock) % (96000 - kBlock);
    }
}
// The audio thread's longest wait in read while the packet thread writes 136-frame packets, with or without a
// rate change before every 32nd packet (48 <-> 384 kHz, the largest rate a packet may name: each prepares a new
// ring of up to 6 MB). Each iteration is one read
// of a 512-frame block; the counter is the longest one seen.
void longestReadWait(benchmark::State& state, bool rateChanges)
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
    double longest = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(buffer.read(out.data(), kBlock));
        longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    running = false;
    packetThread.join();
    state.counters["longest_read_us"] = longest * 1e6;
}

void BM_LongestReadWaitPlain(benchmark::State& state)
{
    longestReadWait(state, false);
}

void BM_LongestReadWaitDuringRateChanges(benchmark::State& state)
{
    longestReadWait(state, true);
}
} // namespace

BENCHMARK(BM_HandlePlainPacket);
BENCHMARK(BM_HandleSealedPacket);
BENCHMARK(BM_SodiumDecryptOnly);
BENCHMARK(BM_JitterWriteRead);
BENCHMARK(BM_MemcpyWriteRead);
BENCHMARK(BM_LongestReadWaitPlain)->Iterations(200000);
BENCHMARK(BM_LongestReadWaitDuringRateChanges)->Iterations(200000);
BENCHMARK_MAIN();
