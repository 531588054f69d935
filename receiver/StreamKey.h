#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvel
{
/** The 32-byte key of a coded stream, derived from the stream code. */
struct StreamKey
{
    std::array<uint8_t, 32> bytes{};
};

/** BLAKE2b (unkeyed, 32-byte digest) over the stream code's UTF-8 bytes, without terminator. */
StreamKey deriveKey(const char* utf8, size_t length);

/** Opens a sealed payload (nonce 24 | tag 16 | ciphertext) with XChaCha20-Poly1305, the packet's
    20 header bytes as associated data. False when the payload is too short or does not verify;
    on false the output bytes are not to be used. */
bool openPayload(const StreamKey& key, const uint8_t* header, const uint8_t* payload, int payloadLength, uint8_t* out,
                 int outLength);
} // namespace quorvel
