// The plug-in's threads at once, as a host runs them: the engine thread handling a real stream over loopback UDP
// whose rate changes, the audio thread playing it, a saving thread, and the message thread reading the face's
// state and reconnecting. Under ThreadSanitizer (plugin_tsan) any unguarded field they share ends the run.
#include "ProcessorFixture.h"

#include <stream/StreamTestSupport.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace
{
using plugintest::ConnectedProcessor;

// Threads that run until the case ends, however it ends.
class Workers
{
public:
    ~Workers()
    {
        done.store(true);
        for (auto& thread : threads)
            thread.join();
    }

    void run(std::function<void()> step)
    {
        threads.emplace_back(
            [this, step]
            {
                while (!done.load())
                    step();
            });
    }

private:
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
};

TEST_F(ConnectedProcessor, StreamPlaysWhileTheHostSavesAndTheFaceReadsAndReconnects)
{
    setLatencyMs(64);
    prepare(48000, 128);
    std::atomic<int> blocksWithStream{0};
    juce::String engineAddress;
    int enginePort = 0;
    uint32_t packetSequence = 0;

    Workers workers;
    // The sender streams to wherever the engine's latest subscribe datagram came from, changing its rate every
    // 40 packets, with talkback of silence between.
    workers.run(
        [&]
        {
            char datagram[64];
            while (peer.waitUntilReady(true, 0) == 1)
                peer.read(datagram, (int)sizeof(datagram), false, engineAddress, enginePort);
            if (enginePort == 0)
            {
                peer.waitUntilReady(true, 100);
                return;
            }
            streamtest::PacketFields fields;
            fields.rate = (packetSequence / 40) % 2 == 0 ? 48000 : 44100;
            fields.sequence = packetSequence++;
            fields.frames = 128;
            const auto audio = streamtest::makePacket(fields);
            peer.write(engineAddress, enginePort, audio.data(), (int)audio.size());
            fields.magic = "TALK";
            fields.channels = 1;
            fields.value = 0.0f;
            const auto talkback = streamtest::makePacket(fields);
            peer.write(engineAddress, enginePort, talkback.data(), (int)talkback.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    workers.run(
        [&]
        {
            juce::AudioBuffer<float> block(2, 128);
            process(block);
            if (block.getMagnitude(0, 0, 128) > 0.0f)
                ++blocksWithStream;
        });
    workers.run(
        [&]
        {
            juce::MemoryBlock state;
            processor->getStateInformation(state);
        });

    float trail[quorvel::ReceiverProcessor::trailCapacity];
    for (int round = 0; round < 6; ++round)
    {
        const int before = blocksWithStream.load();
        ASSERT_TRUE(streamtest::waitUntil(
            [&]
            {
                processor->readTrail(trail, quorvel::ReceiverProcessor::trailCapacity);
                return blocksWithStream.load() > before + 8 && processor->engine.getLabel().isNotEmpty() &&
                       processor->engine.getFailure().isEmpty();
            },
            20000))
            << "round " << round << ": the stream did not play";
        processor->connectToAddress("127.0.0.1", peer.getBoundPort(), {});
    }
}
} // namespace
