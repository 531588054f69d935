#include <ReceiverEngine.h>
#include <StreamSamples.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// One input is a run of messages, each behind a two-byte little-endian length, handed to one engine the way a
// sender's datagrams or relay messages would be; the audio side reads a block after each. The first byte picks a
// connection with a stream code (sealed packets only) or without. Each message gets its own exact-size copy, so
// a read past its end is caught. Whatever the bytes, every sample read out is finite and within the stream's limit.
namespace
{
void requireSafe(const std::vector<float>& samples)
{
    for (const auto sample : samples)
        if (!(std::fabs(sample) <= quorvel::kMaxStreamSample))
            __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static quorvel::ReceiverEngine engine;
    static std::vector<float> block(256 * 2);
    static std::vector<float> talkback(256);
    if (size < 1)
        return 0;

    engine.hostRate = 1000.0;
    engine.prepareConnection("127.0.0.1", 9, "Fuzz", (data[0] & 1) != 0 ? "fuzz-code" : "");
    engine.jitter.target = 256;

    size_t at = 1;
    while (at + 2 <= size)
    {
        const size_t declared = static_cast<size_t>(data[at]) | (static_cast<size_t>(data[at + 1]) << 8);
        at += 2;
        const size_t length = std::min(declared, size - at);
        const std::vector<uint8_t> message(data + at, data + at + length);
        engine.handleInboundPacket(message.data(), static_cast<int>(message.size()));
        at += length;
        engine.jitter.read(block.data(), 256);
        engine.readTalkback(talkback.data(), 256);
        requireSafe(block);
        requireSafe(talkback);
    }
    return 0;
}
