#include "ProcessorFixture.h"

#include <cmath>

namespace
{
using plugintest::ConnectedProcessor;
using plugintest::rampValue;

class BlockProcessing : public ConnectedProcessor
{
};

class DirectCopy : public ConnectedProcessor, public ::testing::WithParamInterface<double>
{
};

TEST_P(DirectCopy, CopiesTheStreamFrameForFrame)
{
    setLatencyMs(64); // 3072 frames at 48 kHz
    prepare(GetParam(), 512);
    stream(48000, 4096);

    juce::AudioBuffer<float> buffer(2, 512);
    process(buffer);
    for (int i = 0; i < 512; ++i)
    {
        ASSERT_EQ(buffer.getSample(0, i), rampValue(i)) << i;
        ASSERT_EQ(buffer.getSample(1, i), -rampValue(i)) << i;
    }
    EXPECT_EQ(processor->engine.jitter.getFill(), 4096 - 512);
}

INSTANTIATE_TEST_SUITE_P(HostRates, DirectCopy, ::testing::Values(48000.0, 48000.4));

TEST_F(BlockProcessing, ConvertsA44100StreamForA48000Host)
{
    setLatencyMs(64);
    prepare(48000, 512);
    stream(44100, 8192);
    const int before = processor->engine.jitter.getFill();

    // The block reads about the frames its 512 outputs need (ceil(512 x 0.91875) = 471), not more.
    const int needed = (int)std::ceil(512 * 0.91875);
    juce::AudioBuffer<float> buffer(2, 512);
    process(buffer);
    EXPECT_GE(before - processor->engine.jitter.getFill(), needed - 2);
    EXPECT_LE(before - processor->engine.jitter.getFill(), needed + 2);

    // Lagrange interpolation reproduces a ramp exactly, so after the converter's start-up every output step
    // is the stream's step times the ratio (the ramp does not wrap within the first block).
    const float step = 0.91875f / 1000.0f;
    for (int i = 8; i < 512; ++i)
    {
        const float delta = buffer.getSample(0, i) - buffer.getSample(0, i - 1);
        ASSERT_NEAR(delta, step, 1e-5f) << i;
        ASSERT_NEAR(buffer.getSample(1, i), -buffer.getSample(0, i), 1e-6f);
    }

    // The samples the converter did not consume wait for the next block: no frame is read twice or lost.
    process(buffer);
    process(buffer);
    const int consumed = before - processor->engine.jitter.getFill();
    EXPECT_GE(consumed, (int)std::ceil(3 * 512 * 0.91875) - 2);
    EXPECT_LE(consumed, (int)std::ceil(3 * 512 * 0.91875) + 2);
}

TEST_F(BlockProcessing, MonoOutputPlaysTheLeftChannelWithTalkbackAddedOnce)
{
    setLatencyMs(64);
    prepare(48000, 512);
    stream(48000, 4096);
    talkback(0.25f, 2048); // above the 40 ms threshold at 48 kHz

    juce::AudioBuffer<float> buffer(1, 512);
    process(buffer);
    for (int i = 0; i < 512; ++i)
        ASSERT_FLOAT_EQ(buffer.getSample(0, i), rampValue(i) + 0.25f) << i;
}

TEST_F(BlockProcessing, StoppedEngineGivesSilenceWithoutTalkback)
{
    setLatencyMs(64);
    prepare(48000, 512);
    stream(48000, 4096);
    talkback(0.25f, 2048);
    processor->disconnectFromSender();

    juce::AudioBuffer<float> buffer(2, 512);
    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(channel), 9.0f, 512);
    process(buffer);
    EXPECT_EQ(buffer.getMagnitude(0, 512), 0.0f);
}

TEST_F(BlockProcessing, BeforeAnyRateIsKnownPlaysOnlyTalkback)
{
    prepare(48000, 512);
    talkback(0.5f, 2048);

    juce::AudioBuffer<float> buffer(2, 512);
    process(buffer);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(buffer.getSample(channel, i), 0.5f);
}

// After a rate change the output is exactly what a newly created receiver makes of the new stream: the buffer
// primes again, and the converter and its waiting frames keep nothing of the old rate. 48 kHz plays directly on the
// 48 kHz host; 32 kHz goes through the converter, as the old 44.1 kHz stream did.
class RateChange : public ConnectedProcessor, public ::testing::WithParamInterface<uint32_t>
{
protected:
    // A ramp at the new rate, in 128-frame packets, from sequence 100000 on.
    static std::vector<std::vector<uint8_t>> newStream(uint32_t rate, int frames)
    {
        std::vector<std::vector<uint8_t>> packets;
        for (int done = 0; done < frames; done += 128)
        {
            std::vector<float> samples;
            for (int i = done; i < done + 128; ++i)
            {
                samples.push_back(rampValue(i + 500));
                samples.push_back(-rampValue(i + 500));
            }
            packets.push_back(plugintest::makePlainPacket("AUD0", 2, rate, 100000 + (uint32_t)(done / 128), samples));
        }
        return packets;
    }

    // Feeds the new stream in two parts around the priming point and returns the three blocks played.
    static std::vector<juce::AudioBuffer<float>> playNewStream(quorvel::ReceiverProcessor& receiver, uint32_t rate)
    {
        const auto packets = newStream(rate, 8192);
        const int target = std::max(256, 64 * (int)rate / 1000);
        const size_t beforePrimed = (size_t)(target - 1) / 128;
        std::vector<juce::AudioBuffer<float>> blocks(3, juce::AudioBuffer<float>(2, 512));
        juce::MidiBuffer midi;
        for (size_t p = 0; p < beforePrimed; ++p)
            receiver.engine.handleInboundPacket(packets[p].data(), (int)packets[p].size());
        receiver.processBlock(blocks[0], midi);
        for (size_t p = beforePrimed; p < packets.size(); ++p)
            receiver.engine.handleInboundPacket(packets[p].data(), (int)packets[p].size());
        receiver.processBlock(blocks[1], midi);
        receiver.processBlock(blocks[2], midi);
        return blocks;
    }
};

TEST_P(RateChange, PrimesAgainAndKeepsNothingOfTheOldRate)
{
    setLatencyMs(64);
    prepare(48000, 512);
    stream(44100, 8192);
    juce::AudioBuffer<float> buffer(2, 512);
    process(buffer);
    process(buffer);
    ASSERT_GT(buffer.getMagnitude(0, 512), 0.0f);

    const auto played = playNewStream(*processor, GetParam());
    EXPECT_EQ(played[0].getMagnitude(0, 512), 0.0f) << "primes again";

    quorvel::ReceiverProcessor fresh;
    fresh.connectToAddress("127.0.0.1", peer.getBoundPort(), {});
    fresh.latency->setValueNotifyingHost(fresh.latency->convertTo0to1(64.0f));
    fresh.setRateAndBufferSizeDetails(48000, 512);
    fresh.prepareToPlay(48000, 512);
    const auto expected = playNewStream(fresh, GetParam());
    for (size_t block = 1; block < played.size(); ++block)
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ(played[block].getSample(channel, i), expected[block].getSample(channel, i))
                    << "block " << block << ", channel " << channel << ", sample " << i;
    EXPECT_GT(played[2].getMagnitude(0, 512), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(NewRates, RateChange, ::testing::Values(48000u, 32000u));

TEST_F(BlockProcessing, LatencyBecomesTheJitterTarget)
{
    struct Case
    {
        float latencyMs;
        uint32_t rate;
        int target;
    };
    const Case cases[] = {{250, 48000, 12000}, {64, 48000, 3072}, {64, 2000, 256}, {1000, 44100, 44100}};
    prepare(48000, 64);
    juce::AudioBuffer<float> buffer(2, 64);
    for (const auto& c : cases)
    {
        setLatencyMs(c.latencyMs);
        stream(c.rate, 128);
        process(buffer);
        EXPECT_EQ(processor->engine.jitter.target.load(), c.target) << c.latencyMs << " ms at " << c.rate;
    }
}

TEST_F(BlockProcessing, EmptyHostBufferIsLeftAlone)
{
    prepare(48000, 512);
    stream(48000, 20000);
    const int fill = processor->engine.jitter.getFill();
    juce::AudioBuffer<float> none(0, 512);
    juce::AudioBuffer<float> empty(2, 0);
    process(none);
    process(empty);
    EXPECT_EQ(processor->engine.jitter.getFill(), fill);
}

// The trail keeps one peak per quarter second (12000 samples at 48 kHz), the newest 128 of them.
class LevelTrail : public ConnectedProcessor
{
protected:
    // Point p peaks at p / 1000: an absolute value, in the left channel for even points and in the right one
    // for odd points, the other channel being quieter.
    void addPoints(int first, int count)
    {
        std::vector<float> left(12000), right(12000);
        for (int point = first; point < first + count; ++point)
        {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            auto& louder = point % 2 == 0 ? left : right;
            auto& quieter = point % 2 == 0 ? right : left;
            louder[5000] = -(float)point / 1000.0f;
            quieter[7000] = (float)point / 2000.0f;
            processor->tapOutput(left.data(), right.data(), 12000);
        }
    }

    std::vector<float> read(int n)
    {
        std::vector<float> out((size_t)n, -1.0f);
        out.resize((size_t)processor->readTrail(out.data(), n));
        return out;
    }
};

TEST_F(LevelTrail, HoldsTheNewestPointsOldestFirstAndRestarts)
{
    prepare(48000, 512);
    addPoints(0, 40);
    auto points = read(109);
    ASSERT_EQ(points.size(), 40u);
    for (int i = 0; i < 40; ++i)
        EXPECT_FLOAT_EQ(points[(size_t)i], (float)i / 1000.0f);

    addPoints(40, 160);
    points = read(109);
    ASSERT_EQ(points.size(), 109u);
    for (int i = 0; i < 109; ++i)
        EXPECT_FLOAT_EQ(points[(size_t)i], (float)(91 + i) / 1000.0f);

    processor->trailReset.store(true);
    std::vector<float> almost(11999, 0.5f);
    processor->tapOutput(almost.data(), almost.data(), 11999);
    EXPECT_TRUE(read(109).empty());
    addPoints(7, 1);
    points = read(109);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_FLOAT_EQ(points[0], 0.5f); // the window measured since the reset
}

TEST_F(LevelTrail, StoppedEngineFeedsTheTrailWithSilence)
{
    processor->disconnectFromSender();
    prepare(8, 4); // two samples per point
    juce::AudioBuffer<float> buffer(2, 4);
    process(buffer);
    const auto points = read(109);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], 0.0f);
}
} // namespace
