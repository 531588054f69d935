#include "StreamSamples.h"

#include <cstddef>
#include <cstring>

namespace quorvel
{
namespace
{
// The test works on the IEEE-754 bits, where a sample's magnitude orders like an integer: below the smallest
// normal are zero and the denormals, from the infinity's bits up are the infinities and every NaN.
constexpr int32_t kMagnitudeBits = 0x7fffffff;
constexpr int32_t kSmallestNormalBits = 0x00800000;
constexpr int32_t kInfinityBits = 0x7f800000;
constexpr int32_t kLimitBits = 0x40800000; // the bits of kMaxStreamSample, 4.0f
// Samples made safe at a time: one vector register of them, which the compiler keeps in a register.
constexpr int kBatch = 4;

int32_t safeBits(int32_t bits)
{
    const int32_t magnitude = bits & kMagnitudeBits;
    const int32_t held = magnitude > kLimitBits ? (bits & ~kMagnitudeBits) | kLimitBits : bits;
    return magnitude >= kSmallestNormalBits && magnitude < kInfinityBits ? held : 0;
}

// Packets carry little-endian floats, the byte order of every machine this runs on.
template <int count> void readBatch(const uint8_t* bytes, float* out)
{
    int32_t bits[count];
    std::memcpy(bits, bytes, sizeof(bits));
    for (auto& b : bits)
        b = safeBits(b);
    std::memcpy(out, bits, sizeof(bits));
}
} // namespace

void readStreamSamples(const uint8_t* bytes, int count, float* out)
{
    int i = 0;
    for (; i + kBatch <= count; i += kBatch)
        readBatch<kBatch>(bytes + static_cast<size_t>(i) * sizeof(float), out + i);
    for (; i < count; ++i)
        readBatch<1>(bytes + static_cast<size_t>(i) * sizeof(float), out + i);
}
} // namespace quorvel
