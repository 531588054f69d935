/*
 * Keeps audio frames in a ring whose two positions are running frame counts, reduced modulo the
 * capacity only to index the storage. Their difference is the fill, so a full ring and an empty
 * one stay distinct without a spare slot. Both write calls go through append, which may push the
 * read position forward to drop old frames, while read advances it by what it copied. Until
 * prepare has sized the ring, writes are dropped and reads give zeros.
 */
#include "JitterBuffer.h"

#include <algorithm>
#include <cstring>

namespace quorvel
{
void JitterBuffer::prepare(double rate, int channelCount, double seconds)
{
    // The new ring is made and zeroed before the lock is taken, and the old one is freed after it is released:
    // the audio thread's read waits only for the swap.
    const auto frames = static_cast<int>(seconds * rate);
    // At least one frame, so the modulo by capacity cannot divide by zero.
    const int newCapacity = frames < 2 ? 1 : frames;
    std::vector<float> storage(static_cast<size_t>(newCapacity) * static_cast<size_t>(channelCount), 0.0f);

    const juce::ScopedLock sl(lock);
    channels = channelCount;
    capacity = newCapacity;
    data.swap(storage);
    // 150 ms of audio, in frames.
    slack = static_cast<int>(rate * 0.15);
    writePos = 0;
    readPos = 0;
    priming = true;
}

void JitterBuffer::reset()
{
    const juce::ScopedLock sl(lock);
    writePos = 0;
    readPos = 0;
    priming = true;
}

void JitterBuffer::write(const float* frames, int n)
{
    append(frames, n, true);
}

void JitterBuffer::writeSilence(int n)
{
    append(nullptr, n, false);
}

void JitterBuffer::append(const float* frames, int n, bool trimToTarget)
{
    if (n <= 0)
        return;

    const juce::ScopedLock sl(lock);
    if (data.empty())
        return;

    const int m = std::min(n, capacity);
    const auto fill = static_cast<int>(writePos - readPos) + m;
    // One load: the audio thread may change the target between two, which could move readPos backwards.
    const int trimTarget = target.load();
    // Trims only real audio during playback. In a ring of 48000 frames with target 12000 and slack
    // 7200, a fill of 19300 exceeds 19200, so readPos moves to leave 12000 frames including the
    // new ones.
    if (trimToTarget && !priming && fill > trimTarget + slack)
        readPos = writePos + m - trimTarget;
    // The oldest frames give way to the new ones: with capacity 100, 90 frames buffered and 20
    // arriving, readPos moves on by 10.
    if (fill > capacity)
        readPos = writePos + m - capacity;

    const auto start = static_cast<int>(writePos % capacity);
    writePos += m;

    // A block crossing the end is split in two: with capacity 10, start 8 and m 5, two frames go
    // to the end and three to the beginning.
    const int firstPart = std::min(m, capacity - start);
    const auto sampleOffset = static_cast<size_t>(start) * static_cast<size_t>(channels);
    const auto firstSamples = static_cast<size_t>(firstPart) * static_cast<size_t>(channels);
    const auto secondSamples = static_cast<size_t>(m - firstPart) * static_cast<size_t>(channels);
    if (frames != nullptr)
    {
        std::memcpy(data.data() + sampleOffset, frames, firstSamples * sizeof(float));
        std::memcpy(data.data(), frames + firstSamples, secondSamples * sizeof(float));
    }
    else
    {
        std::fill_n(data.data() + sampleOffset, firstSamples, 0.0f);
        std::fill_n(data.data(), secondSamples, 0.0f);
    }
}

int JitterBuffer::read(float* out, int n)
{
    if (n <= 0)
        return 0;

    int count = 0;
    int outChannels = 0;
    {
        const juce::ScopedLock sl(lock);
        outChannels = channels;
        if (!data.empty())
        {
            const auto avail = static_cast<int>(writePos - readPos);
            // Priming ends here and only prepare or reset starts it again, so an underrun during
            // playback gives a short count and not a new hold-back.
            if (priming && avail >= target.load())
                priming = false;
            count = priming ? 0 : std::min(n, avail);

            const auto start = static_cast<int>(readPos % capacity);
            const int firstPart = std::min(count, capacity - start);
            const auto ch = static_cast<size_t>(channels);
            std::memcpy(out, data.data() + static_cast<size_t>(start) * ch,
                        static_cast<size_t>(firstPart) * ch * sizeof(float));
            std::memcpy(out + static_cast<size_t>(firstPart) * ch, data.data(),
                        static_cast<size_t>(count - firstPart) * ch * sizeof(float));
            readPos += count;
        }
    }

    // Uses the channel count copied under the lock, so the missing frames can be zeroed after its
    // release.
    const auto ch = static_cast<size_t>(outChannels);
    std::fill_n(out + static_cast<size_t>(count) * ch, static_cast<size_t>(n - count) * ch, 0.0f);
    return count;
}

bool JitterBuffer::isPrimed() const
{
    const juce::ScopedLock sl(lock);
    return !priming;
}

int JitterBuffer::getCapacity() const
{
    const juce::ScopedLock sl(lock);
    return capacity;
}

int JitterBuffer::getSlack() const
{
    const juce::ScopedLock sl(lock);
    return slack;
}

int JitterBuffer::getFill() const
{
    const juce::ScopedLock sl(lock);
    return static_cast<int>(writePos - readPos);
}
} // namespace quorvel
