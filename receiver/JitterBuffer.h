#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace quorvel
{
/** Ring of interleaved frames between the packet handler (writer) and the audio thread (reader).

    Playback is held back until `target` frames are buffered (priming); once playing, a writer that runs
    more than `slack` frames ahead of the target has the oldest frames skipped so that the delay returns to
    the target. Every operation takes the lock for its positions, its priming flag and its copy, so a read
    never copies from storage that `prepare` is replacing. */
class JitterBuffer
{
public:
    /** Sizes the ring for `seconds` of audio at `rate` and empties it; priming starts again. */
    void prepare(double rate, int channelCount, double seconds);

    /** Empties the ring and starts priming again, keeping its size. */
    void reset();

    /** Appends n interleaved frames (at most the capacity; the rest of the input is ignored). */
    void write(const float* frames, int n);

    /** Appends n frames of zeros; never trims to the target and leaves priming alone. */
    void writeSilence(int n);

    /** Fills out with exactly n interleaved frames and returns how many came from the ring. */
    int read(float* out, int n);

    /** True once the first read found `target` frames buffered. */
    bool isPrimed() const;

    int getCapacity() const;
    int getSlack() const;
    /** Frames buffered and not yet read. */
    int getFill() const;

    /** Frames to buffer before playing and to trim back to; written by the audio thread. */
    std::atomic<int> target{12000};

private:
    friend struct JitterBufferTestSeam;

    void append(const float* frames, int n, bool trimToTarget);

    mutable juce::CriticalSection lock;
    std::vector<float> data;
    int64_t writePos = 0;
    int64_t readPos = 0;
    int channels = 2;
    int capacity = 0;
    int slack = 7200;
    bool priming = true;
};
} // namespace quorvel
