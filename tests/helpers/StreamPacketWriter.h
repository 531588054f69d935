#pragma once

#include <StreamKey.h>
#include <StreamPacket.h>

#include <sodium.h>

#include <cstring>
#include <vector>

namespace tavlotest
{
/** A stream packet as a sender makes it: the header, then the interleaved samples as they are in memory
    (little-endian floats); when the header says sealed, sealed with the key and a random nonce. A sealed header
    without a key keeps its samples plain: a packet no sender makes. */
inline std::vector<uint8_t> makeStreamPacket(const quorvel::streampacket::Header& header,
                                             const std::vector<float>& samples, const quorvel::StreamKey* key = nullptr)
{
    namespace packet = quorvel::streampacket;
    std::vector<uint8_t> bytes(packet::kHeaderBytes);
    packet::writeHeader(header, bytes.data());

    const auto plainBytes = samples.size() * sizeof(float);
    if (!header.sealed || key == nullptr)
    {
        bytes.resize(packet::kHeaderBytes + plainBytes);
        if (plainBytes > 0) // an empty vector's data() may be null, which memcpy may not be given
            std::memcpy(bytes.data() + packet::kHeaderBytes, samples.data(), plainBytes);
        return bytes;
    }

    bytes.resize(packet::kHeaderBytes + packet::kSealOverheadBytes + plainBytes);
    uint8_t* nonce = bytes.data() + packet::kHeaderBytes;
    uint8_t* tag = nonce + packet::kNonceBytes;
    uint8_t* sealed = tag + packet::kTagBytes;
    randombytes_buf(nonce, packet::kNonceBytes);
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
        sealed, tag, nullptr, reinterpret_cast<const uint8_t*>(samples.data()), plainBytes, bytes.data(),
        packet::kHeaderBytes, nullptr, nonce, key->bytes.data());
    return bytes;
}

/** An unsealed packet of interleaved samples, as a sender makes it: programme ("AUD0") or talkback ("TALK"). */
inline std::vector<uint8_t> makePlainPacket(const char* magic, int channels, uint32_t rate, uint32_t sequence,
                                            const std::vector<float>& samples)
{
    quorvel::streampacket::Header header;
    header.magic = magic;
    header.channels = (uint8_t)channels;
    header.rate = rate;
    header.sequence = sequence;
    header.frames = (uint16_t)(samples.size() / (size_t)channels);
    return makeStreamPacket(header, samples);
}
} // namespace tavlotest
