#include "StreamSamples.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace quorvel
{
void readStreamSamples(const uint8_t* bytes, int count, float* out)
{
    constexpr auto smallestNormal = std::numeric_limits<float>::min();
    constexpr auto largest = std::numeric_limits<float>::max();
    for (int i = 0; i < count; ++i)
    {
        // Packets carry little-endian floats, the byte order of every machine this runs on.
        float sample = 0.0f;
        std::memcpy(&sample, bytes + static_cast<size_t>(i) * sizeof(float), sizeof(float));
        const auto magnitude = std::fabs(sample);
        // Every comparison with NaN is false, so NaN lands on 0 with the denormals and the infinities.
        out[i] = magnitude >= smallestNormal && magnitude <= largest
                     ? std::clamp(sample, -kMaxStreamSample, kMaxStreamSample)
                     : 0.0f;
    }
}
} // namespace quorvel
