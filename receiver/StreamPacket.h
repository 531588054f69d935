#pragma once

#include <cstdint>
#include <cstring>

namespace quorvel
{
/** The stream packet, as senders write it and the engine reads it: a 20-byte header, then the payload.

        offset  bytes  field
        0       4      magic: "AUD0" (programme) or "TALK" (talkback)
        4       1      version: 1
        5       1      channels: 2 for "AUD0", 1 for "TALK"
        6       1      sample format: 0, little-endian 32-bit float
        7       1      flags: bit 0 set when the payload is sealed
        8       4      sample rate in Hz, little-endian (0 in "TALK")
        12      4      sequence number, little-endian, one more per packet
        16      2      frames in the packet, little-endian
        18      2      reserved, 0

    The payload holds frames x channels interleaved samples; a sealed one holds a 24-byte nonce, the 16-byte tag and
    then the sealed samples (XChaCha20-Poly1305, with the 20 header bytes as associated data). Every reader and
    writer of packets in the engine, the tests and the benchmarks goes through this one description. */
namespace streampacket
{
constexpr int kHeaderBytes = 20;
constexpr int kNonceBytes = 24;
constexpr int kTagBytes = 16;
constexpr int kSealOverheadBytes = kNonceBytes + kTagBytes;
constexpr uint8_t kVersion = 1;
constexpr uint8_t kFloatFormat = 0;
constexpr uint8_t kSealedFlag = 0x01;
constexpr const char* kAudioMagic = "AUD0";
constexpr const char* kTalkbackMagic = "TALK";

inline uint32_t readLE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline int readLE16(const uint8_t* p)
{
    return static_cast<int>(p[0]) | (static_cast<int>(p[1]) << 8);
}

inline bool hasMagic(const uint8_t* packet, const char* magic)
{
    return std::memcmp(packet, magic, 4) == 0;
}

inline uint8_t versionOf(const uint8_t* packet)
{
    return packet[4];
}

inline uint8_t channelsOf(const uint8_t* packet)
{
    return packet[5];
}

inline uint8_t formatOf(const uint8_t* packet)
{
    return packet[6];
}

inline bool isSealed(const uint8_t* packet)
{
    return (packet[7] & kSealedFlag) != 0;
}

inline uint32_t rateOf(const uint8_t* packet)
{
    return readLE32(packet + 8);
}

inline uint32_t sequenceOf(const uint8_t* packet)
{
    return readLE32(packet + 12);
}

inline int framesOf(const uint8_t* packet)
{
    return readLE16(packet + 16);
}

/** A header's fields, for the senders the tests and benchmarks play. */
struct Header
{
    const char* magic = kAudioMagic;
    uint8_t version = kVersion;
    uint8_t channels = 2;
    uint8_t format = kFloatFormat;
    bool sealed = false;
    uint32_t rate = 0;
    uint32_t sequence = 0;
    uint16_t frames = 0;
};

/** Writes the header's kHeaderBytes bytes. */
inline void writeHeader(const Header& header, uint8_t* out)
{
    const auto putLE = [](uint8_t* at, uint32_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            at[i] = static_cast<uint8_t>(value >> (8 * i));
    };
    std::memcpy(out, header.magic, 4);
    out[4] = header.version;
    out[5] = header.channels;
    out[6] = header.format;
    out[7] = header.sealed ? kSealedFlag : 0;
    putLE(out + 8, header.rate, 4);
    putLE(out + 12, header.sequence, 4);
    putLE(out + 16, header.frames, 2);
    putLE(out + 18, 0, 2);
}
} // namespace streampacket
} // namespace quorvel
