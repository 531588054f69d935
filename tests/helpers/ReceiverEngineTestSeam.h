#pragma once

#include <ReceiverEngine.h>

#include <cstdint>

namespace quorvel
{

/** Test-only access to the engine: runs the relay loop's signal watch at a chosen millisecond count, so the
    time rules are checked without waiting for them. The programs never use it. */
struct ReceiverEngineTestSeam
{
    static void watchRelaySignal(ReceiverEngine& engine, uint32_t now) { engine.watchRelaySignal(now); }
    static bool signalLostAt(const ReceiverEngine& engine, uint32_t now) { return engine.signalLostAt(now); }
};

} // namespace quorvel
