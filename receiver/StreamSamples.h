#pragma once

#include "StreamPacket.h"

#include <cstdint>

namespace quorvel
{
/** The loudest sample a stream may put on the host's bus: +12 dBFS. A mix legitimately runs above full scale
    in floating point, so programme is never clipped at 1.0, but a packet of 1000.0 (+60 dBFS) from anyone
    who can reach the open port is held to a level that a fader or a limiter downstream still controls. */
constexpr float kMaxStreamSample = 4.0f;

/** Reads count little-endian 32-bit float samples of a packet into out, made safe for the host's bus: NaN,
    infinities and denormals become 0, everything else is held within +-kMaxStreamSample. The bytes need no
    alignment. */
void readStreamSamples(const uint8_t* bytes, int count, float* out);
} // namespace quorvel
