#pragma once

#include <ReceiverProcessor.h>
#include <helpers/StreamPacketWriter.h>
#include <helpers/TempSettings.h>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstring>
#include <memory>
#include <vector>

namespace plugintest
{
using tavlotest::makePlainPacket;

// The programme the tests stream: left = (frame index % 1000) / 1000, right = its negative.
inline float rampValue(int64_t frame)
{
    return (float)(frame % 1000) / 1000.0f;
}

// A processor that is signed in and connected to a silent UDP peer on loopback, so its engine thread runs;
// the tests hand packets straight to the engine and drive processBlock themselves.
class ConnectedProcessor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings = std::make_unique<tavlotest::TempSettings>();
        juce::StringPairArray values;
        values.set("listenLaterToken", "test-token");
        settings->writeFile(values);

        ASSERT_TRUE(peer.bindToPort(0, "127.0.0.1"));
        processor = std::make_unique<quorvel::ReceiverProcessor>();
        ASSERT_TRUE(processor->signInUnlocked());
        processor->connectToAddress("127.0.0.1", peer.getBoundPort(), {});
        ASSERT_TRUE(processor->engine.isThreadRunning());
    }

    void TearDown() override
    {
        processor.reset();
        settings.reset();
    }

    void setLatencyMs(float ms) { processor->latency->setValueNotifyingHost(processor->latency->convertTo0to1(ms)); }

    void prepare(double hostRate, int blockSize)
    {
        processor->setRateAndBufferSizeDetails(hostRate, blockSize);
        processor->prepareToPlay(hostRate, blockSize);
    }

    // Streams `frames` frames of the ramp at `rate`, in packets of 128 frames.
    void stream(uint32_t rate, int frames)
    {
        for (int done = 0; done < frames;)
        {
            const int count = std::min(128, frames - done);
            std::vector<float> samples;
            for (int i = 0; i < count; ++i)
            {
                samples.push_back(rampValue(streamedFrames + i));
                samples.push_back(-rampValue(streamedFrames + i));
            }
            const auto packet = makePlainPacket("AUD0", 2, rate, sequence++, samples);
            processor->engine.handleInboundPacket(packet.data(), (int)packet.size());
            streamedFrames += count;
            done += count;
        }
    }

    void talkback(float value, int samples)
    {
        for (int done = 0; done < samples; done += 512)
        {
            const auto packet =
                makePlainPacket("TALK", 1, 0, 0, std::vector<float>((size_t)std::min(512, samples - done), value));
            processor->engine.handleInboundPacket(packet.data(), (int)packet.size());
        }
    }

    void process(juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
    }

    std::unique_ptr<tavlotest::TempSettings> settings;
    juce::DatagramSocket peer{false};
    std::unique_ptr<quorvel::ReceiverProcessor> processor;
    uint32_t sequence = 0;
    int64_t streamedFrames = 0;
};
} // namespace plugintest
