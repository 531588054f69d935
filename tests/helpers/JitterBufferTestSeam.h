#pragma once

#include <JitterBuffer.h>

namespace quorvel
{

/** Test-only access to the jitter buffer: its lock, so a test can hold it while another thread works. The
    programs never use it. */
struct JitterBufferTestSeam
{
    static juce::CriticalSection& lockOf(JitterBuffer& buffer) { return buffer.lock; }
};

} // namespace quorvel
