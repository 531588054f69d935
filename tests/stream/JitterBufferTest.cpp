/*
 * Runs scripted write, read, reset and prepare steps against a real jitter buffer and compares
 * counts, fill and sample values as they go. Written frames carry a running number, so a read
 * reveals which frames were kept, dropped or padded. Steps within a case share one buffer and one
 * frame counter, so each expectation builds on the steps before it. The remaining tests call the
 * buffer directly, two of them with a second thread, to check sizing, priming, trimming under a
 * moving target and allocation outside the lock.
 */
#include <JitterBuffer.h>
#include <helpers/JitterBufferTestSeam.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <malloc.h>
#include <thread>
#include <vector>

namespace
{
enum class Op
{
    prepare48k,
    write,
    writeSilence,
    read,
    reset
};

// Counts and fills are zero or more and frame numbers start at 1, so the negative markers here and
// below cannot be mistaken for real values.
constexpr int kAny = -1;

struct Step
{
    Op op;
    int frames;
    int expectedCount; // read's return value, or kAny
    int expectedFill;  // frames buffered after the step, or kAny
    int expectedFirst; // stream index of the first frame read (kAny: not checked; -2: silence)
};

constexpr int kSilence = -2;

struct Case
{
    const char* name;
    std::vector<Step> steps;
};

// Writes number their frames 1, 2, 3... (left = index, right = -index) so a read shows which frames it got.
class Driver
{
public:
    void run(const Case& c)
    {
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            SCOPED_TRACE(testing::Message() << c.name << ", step " << i);
            apply(c.steps[i]);
        }
    }

private:
    void apply(const Step& s)
    {
        switch (s.op)
        {
        case Op::prepare48k:
            buffer.prepare(48000.0, 2, 2.0);
            break;
        case Op::reset:
            buffer.reset();
            break;
        case Op::write:
        {
            std::vector<float> frames;
            for (int i = 0; i < s.frames; ++i)
            {
                // The counter runs on through resets, prepares and dropped writes, so an expected
                // index is a position among the frames written since the case began: after a write
                // of 12000, the next write starts at 12001.
                ++nextIndex;
                frames.push_back(static_cast<float>(nextIndex));
                frames.push_back(static_cast<float>(-nextIndex));
            }
            buffer.write(frames.data(), s.frames);
            break;
        }
        case Op::writeSilence:
            buffer.writeSilence(s.frames);
            break;
        case Op::read:
            checkRead(s);
            break;
        }
        if (s.expectedFill != kAny)
        {
            EXPECT_EQ(buffer.getFill(), s.expectedFill);
        }
    }

    void checkRead(const Step& s)
    {
        // The 99 filler exposes frames past the count that read left untouched instead of
        // silencing.
        std::vector<float> out(static_cast<size_t>(s.frames) * 2, 99.0f);
        const int count = buffer.read(out.data(), s.frames);
        if (s.expectedCount != kAny)
        {
            EXPECT_EQ(count, s.expectedCount);
        }
        for (int i = count; i < s.frames; ++i)
            ASSERT_EQ(out[static_cast<size_t>(i) * 2], 0.0f) << "frame " << i << " past the count is not silent";
        if (s.expectedFirst == kSilence && count > 0)
            EXPECT_EQ(out[0], 0.0f);
        else if (s.expectedFirst != kAny && count > 0)
        {
            EXPECT_EQ(out[0], static_cast<float>(s.expectedFirst));
            // Each left sample must be one more than the last, so a skipped, repeated or reordered
            // frame breaks the run.
            for (int i = 1; i < count; ++i)
                ASSERT_EQ(out[static_cast<size_t>(i) * 2], out[0] + static_cast<float>(i)) << "gap at frame " << i;
            // The right channel holds the negated index, which catches swapped channels.
            EXPECT_EQ(out[1], -out[0]);
        }
    }

    quorvel::JitterBuffer buffer;
    int nextIndex = 0;
};

// At 48 kHz and 2 seconds these cases expect a target of 12000 frames, a slack of 7200 and a
// capacity of 96000. Trimming starts above 12000 + 7200 = 19200. In the slack case 12000 + 7456 +
// 1 = 19457 frames have been written when the trim leaves the newest 12000, so the next read
// starts at 19457 - 12000 + 1 = 7458. In the overflow case 102000 frames are written and the
// newest 96000 survive, so reading resumes at 6001.
const std::vector<Case> cases{
    {"before any prepare reads silence and ignores writes",
     {{Op::read, 256, 0, 0, kAny}, {Op::write, 100, kAny, 0, kAny}, {Op::read, 256, 0, 0, kAny}}},
    {"priming holds playback until the target is buffered",
     {{Op::prepare48k, 0, kAny, 0, kAny},
      {Op::write, 11999, kAny, 11999, kAny},
      {Op::read, 256, 0, 11999, kAny},
      {Op::write, 1, kAny, 12000, kAny},
      {Op::read, 256, 256, 11744, 1}}},
    {"no trim while priming, up to the capacity",
     {{Op::prepare48k, 0, kAny, 0, kAny}, {Op::write, 50000, kAny, 50000, kAny}, {Op::read, 10, 10, kAny, 1}}},
    {"after priming a fill of target plus slack is kept, one more trims to the target",
     {{Op::prepare48k, 0, kAny, 0, kAny},
      {Op::write, 12000, kAny, 12000, kAny},
      {Op::read, 256, 256, 11744, 1},
      {Op::write, 7456, kAny, 19200, kAny},
      {Op::write, 1, kAny, 12000, kAny},
      {Op::read, 1, 1, kAny, 19457 - 12000 + 1}}},
    {"underrun plays what there is and does not prime again",
     {{Op::prepare48k, 0, kAny, 0, kAny},
      {Op::write, 12000, kAny, kAny, kAny},
      {Op::read, 12000, 12000, 0, 1},
      {Op::write, 100, kAny, 100, kAny},
      {Op::read, 512, 100, 0, 12001},
      {Op::read, 512, 0, 0, kAny},
      {Op::write, 10, kAny, 10, kAny},
      {Op::read, 512, 10, 0, 12101}}},
    {"silence is cut to the capacity and leaves priming alone",
     {{Op::prepare48k, 0, kAny, 0, kAny},
      {Op::writeSilence, 960000, kAny, 96000, kAny},
      {Op::read, 256, 256, kAny, kSilence}}},
    {"an over-long write keeps only its first capacity frames",
     {{Op::prepare48k, 0, kAny, 0, kAny}, {Op::write, 96005, kAny, 96000, kAny}, {Op::read, 5, 5, kAny, 1}}},
    {"overflow while playing drops the oldest frames; a later write trims to the target",
     {{Op::prepare48k, 0, kAny, 0, kAny},
      {Op::write, 12000, kAny, kAny, kAny},
      {Op::read, 1, 1, 11999, 1},
      {Op::write, 90000, kAny, 96000, kAny},
      {Op::read, 1, 1, 95999, 102000 - 96000 + 1},
      {Op::write, 1, kAny, 12000, kAny},
      {Op::read, 1, 1, kAny, 102001 - 12000 + 1}}},
    {"the ring wraps around its end",
     {{Op::prepare48k, 0, kAny, 0, kAny},
      {Op::write, 95000, kAny, kAny, kAny},
      {Op::read, 95000, 95000, 0, 1},
      {Op::write, 3000, kAny, 3000, kAny},
      {Op::read, 3000, 3000, 0, 95001}}},
    {"reset empties the ring and primes again",
     {{Op::prepare48k, 0, kAny, 0, kAny},
      {Op::write, 13000, kAny, kAny, kAny},
      {Op::read, 256, 256, kAny, 1},
      {Op::reset, 0, kAny, 0, kAny},
      {Op::write, 500, kAny, 500, kAny},
      {Op::read, 256, 0, 500, kAny}}},
    {"prepare empties and primes again",
     {{Op::prepare48k, 0, kAny, 0, kAny},
      {Op::write, 13000, kAny, kAny, kAny},
      {Op::read, 256, 256, kAny, 1},
      {Op::prepare48k, 0, kAny, 0, kAny},
      {Op::write, 11999, kAny, kAny, kAny},
      {Op::read, 256, 0, 11999, kAny}}},
    {"zero or negative counts change nothing",
     {{Op::prepare48k, 0, kAny, 0, kAny},
      {Op::write, 0, kAny, 0, kAny},
      {Op::writeSilence, -5, kAny, 0, kAny},
      {Op::read, 0, 0, 0, kAny}}},
};

TEST(JitterBuffer, FollowsItsPrimingTrimCapacityAndUnderrunRules)
{
    // A new driver per case gives it an unprepared buffer and a counter at zero.
    for (const auto& c : cases)
        Driver().run(c);
}

TEST(JitterBuffer, PrepareSizesTheRingFromRateAndSeconds)
{
    struct Sizes
    {
        double rate;
        int capacity;
        int slack;
    };
    // Capacity is rate times seconds and slack is 0.15 seconds of frames: 44100 x 2 = 88200 and
    // 44100 x 0.15 = 6615. At 0.4 Hz the product is 0.8 frames, yet the ring still holds one
    // frame, while the slack of 0.06 becomes zero.
    for (const auto& s : {Sizes{48000.0, 96000, 7200}, Sizes{44100.0, 88200, 6615}, Sizes{0.4, 1, 0}})
    {
        quorvel::JitterBuffer buffer;
        buffer.prepare(s.rate, 2, 2.0);
        EXPECT_EQ(buffer.getCapacity(), s.capacity) << s.rate;
        EXPECT_EQ(buffer.getSlack(), s.slack) << s.rate;
        EXPECT_FALSE(buffer.isPrimed());
    }
}

TEST(JitterBuffer, PrimedFlagFollowsTheFirstFullRead)
{
    quorvel::JitterBuffer buffer;
    buffer.prepare(48000.0, 2, 2.0);
    // A small target lets one 256-frame write satisfy priming; the 64-frame read that follows is
    // what flips the flag.
    buffer.target = 256;
    std::vector<float> frames(512 * 2, 0.5f);
    buffer.write(frames.data(), 256);
    EXPECT_FALSE(buffer.isPrimed()) << "writing alone never ends priming";
    buffer.read(frames.data(), 64);
    EXPECT_TRUE(buffer.isPrimed());
    buffer.reset();
    EXPECT_FALSE(buffer.isPrimed());
}

// The audio thread changes the target at any moment. A write that trims must use one value throughout: a
// trim begun for a small target and finished with a large one moves the read position backwards, and the
// reader replays audio it already played. With no slack every write past the target trims.
TEST(JitterBuffer, ATrimNeverGrowsTheFillWhileTheTargetChanges)
{
    quorvel::JitterBuffer buffer;
    // The low rate brings the slack down to zero (0.15 x 6 = 0.9 frames), while the long duration
    // keeps the ring larger than the 1000000-frame target used below.
    buffer.prepare(6.0, 2, 200000.0); // 1.2 million frames, no slack
    ASSERT_EQ(buffer.getSlack(), 0);
    buffer.target = 100;
    std::vector<float> frames(200 * 2, 0.5f);
    buffer.write(frames.data(), 100);
    // Writes do not trim while priming, so this read must end priming before the race starts.
    buffer.read(frames.data(), 1);
    ASSERT_TRUE(buffer.isPrimed());

    std::atomic<bool> writing{true};
    std::thread audioThread(
        [&]
        {
            for (int i = 0; writing.load(); ++i)
                buffer.target = (i % 2 == 0) ? 100 : 1000000;
        });
    int grown = 0;
    int fill = buffer.getFill();
    for (int i = 0; i < 5000000 && grown == 0; ++i)
    {
        buffer.write(frames.data(), 1);
        const int after = buffer.getFill();
        // Nothing reads during the loop, so a one-frame write can raise the fill by one at most. A
        // bigger rise means the read position went backwards, and the loop stops at the first one.
        if (after > fill + 1)
            ++grown;
        fill = after;
    }
    // The flag must drop before the join, or the audio thread would spin forever.
    writing = false;
    audioThread.join();
    EXPECT_EQ(grown, 0) << "a trim moved the read position backwards";
}

// A rate change prepares the buffer on the packet thread while the audio thread reads. The new ring must be
// made (allocated and zeroed) before the lock is taken: here the lock is held while prepare runs, and the
// storage for a 384 kHz ring must appear all the same.
TEST(JitterBuffer, PrepareMakesTheNewRingOutsideTheLock)
{
    quorvel::JitterBuffer buffer;
    buffer.prepare(48000.0, 2, 2.0);
    // A large block may come from the heap or from its own mapping, and glibc counts those
    // separately, so both totals are added.
    const auto allocated = [] { return mallinfo2().uordblks + mallinfo2().hblkhd; };
    // 384000 frames x 2 seconds x 2 channels x 4 bytes is 6144000 bytes.
    const size_t ringBytes = 384000 * 2 * 2 * sizeof(float);

    auto& lock = quorvel::JitterBufferTestSeam::lockOf(buffer);
    lock.enter();
    const auto before = allocated();
    std::atomic<bool> prepared{false};
    std::thread packetThread(
        [&]
        {
            buffer.prepare(384000.0, 2, 2.0);
            prepared = true;
        });
    bool madeWhileLocked = false;
    // The deadline turns a prepare that waits for the lock into a failed expectation instead of an
    // endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!madeWhileLocked && std::chrono::steady_clock::now() < deadline)
    {
        madeWhileLocked = allocated() >= before + ringBytes;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(prepared.load()) << "prepare swaps the ring in under the lock";
    // Released before the join because prepare needs this lock to finish; joining first would
    // deadlock.
    lock.exit();
    packetThread.join();
    EXPECT_TRUE(madeWhileLocked) << "prepare waited for the lock before making the ring";
    EXPECT_EQ(buffer.getCapacity(), 768000);
}
} // namespace
