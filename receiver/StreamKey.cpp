/*
 * Turns a stream code into a key and uses that key to verify and decrypt packet payloads through
 * libsodium.
 */
#include "StreamKey.h"

#include "StreamPacket.h"

#include <sodium.h>

namespace quorvel
{
namespace
{
using namespace streampacket;

void initialiseSodiumOnce()
{
    // A local static is initialised once even if several threads arrive together, so both
    // functions below can call this every time.
    static const bool initialised = sodium_init() >= 0;
    (void)initialised;
}
} // namespace

StreamKey deriveKey(const char* utf8, size_t length)
{
    initialiseSodiumOnce();
    StreamKey key;
    crypto_generichash(key.bytes.data(), key.bytes.size(), reinterpret_cast<const unsigned char*>(utf8), length,
                       nullptr, 0);
    return key;
}

bool openPayload(const StreamKey& key, const uint8_t* header, const uint8_t* payload, int payloadLength, uint8_t* out,
                 int outLength)
{
    // The tag starts at byte 24 and the ciphertext at byte 40, so 8 output bytes need a payload of
    // at least 48.
    if (outLength < 0 || payloadLength < outLength + kNonceBytes + kTagBytes)
        return false;

    initialiseSodiumOnce();
    return crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
               out, nullptr, payload + kNonceBytes + kTagBytes, static_cast<unsigned long long>(outLength),
               payload + kNonceBytes, header, kHeaderBytes, payload, key.bytes.data()) == 0;
}
} // namespace quorvel
