// Samples that no sender makes, sent over UDP to the running engine from the peer it subscribed to, and what
// of them reaches the host's output bus: never NaN, an infinity or a denormal, and never above +12 dBFS.
#include "ProcessorFixture.h"

#include <stream/StreamTestSupport.h>

#include <limits>
#include <string>

namespace
{
using plugintest::ConnectedProcessor;

struct HostileCase
{
    const char* name;
    float sent;
    float played;
};

const HostileCase kCases[] = {
    {"NaN", std::numeric_limits<float>::quiet_NaN(), 0.0f},
    {"+infinity", std::numeric_limits<float>::infinity(), 0.0f},
    {"-infinity", -std::numeric_limits<float>::infinity(), 0.0f},
    {"huge", 1.0e30f, 4.0f},
    {"+60 dBFS below zero", -1000.0f, -4.0f},
    {"denormal", 1.0e-40f, 0.0f},
    {"normal", 0.25f, 0.25f},
    {"+12 dBFS", 4.0f, 4.0f},
    {"above full scale", -3.5f, -3.5f},
};
constexpr int kCaseCount = (int)(sizeof(kCases) / sizeof(kCases[0]));

constexpr int kFrames = 128;
constexpr int kLatencyMs = 64;
constexpr int kTargetFrames = 48 * kLatencyMs; // the jitter buffer's target at 48 kHz
constexpr int kTalkbackThreshold = 1920;       // 40 ms at 48 kHz
constexpr const char* kCode = "hostile-7";

struct Transport
{
    const char* name;
    bool sealed;
};

class HostileSamples : public ConnectedProcessor, public ::testing::WithParamInterface<Transport>
{
protected:
    void SetUp() override
    {
        ConnectedProcessor::SetUp();
        const auto subscribe = GetParam().sealed ? "JOIN" : "SUBS";
        if (GetParam().sealed)
            processor->connectToAddress("127.0.0.1", peer.getBoundPort(), kCode);
        key = quorvel::deriveKey(kCode, std::strlen(kCode));
        ASSERT_TRUE(awaitSubscriber(subscribe));
        setLatencyMs(kLatencyMs);
        prepare(48000.0, kFrames);
    }

    // Reads the peer's datagrams until the engine's subscribe datagram names the address to stream to.
    bool awaitSubscriber(const char* magic)
    {
        char datagram[64];
        for (int attempt = 0; attempt < 20 && peer.waitUntilReady(true, 5000) == 1; ++attempt)
        {
            const int count = peer.read(datagram, (int)sizeof(datagram), false, engineAddress, enginePort);
            if (count >= 4 && std::memcmp(datagram, magic, 4) == 0)
                return true;
        }
        return false;
    }

    void send(const char* magic, uint32_t packetSequence, float value, uint32_t rate = 48000)
    {
        streamtest::PacketFields fields;
        fields.magic = magic;
        fields.channels = std::strcmp(magic, "TALK") == 0 ? 1 : 2;
        fields.sealed = GetParam().sealed;
        fields.rate = rate;
        fields.sequence = packetSequence;
        fields.frames = kFrames;
        fields.value = value;
        const auto packet = streamtest::makePacket(fields, &key);
        ASSERT_EQ(peer.write(engineAddress, enginePort, packet.data(), (int)packet.size()), (int)packet.size());
    }

    // Plays blocks of silence until `leadIn` frames have gone, then one block per case: every sample of both
    // channels is what the case says reaches the bus.
    void expectEachCaseAsPlayed(int leadIn)
    {
        juce::AudioBuffer<float> block(2, kFrames);
        for (int done = 0; done < leadIn; done += kFrames)
            process(block);
        for (const auto& c : kCases)
        {
            process(block);
            int differing = 0;
            float first = c.played;
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < kFrames; ++i)
                    if (!(block.getSample(channel, i) == c.played) && differing++ == 0)
                        first = block.getSample(channel, i);
            EXPECT_EQ(differing, 0) << c.name << " played as " << first << " instead of " << c.played;
        }
    }

    quorvel::StreamKey key;
    juce::String engineAddress;
    int enginePort = 0;
};

TEST_P(HostileSamples, ProgrammeReachesTheBusFiniteAndWithinTwelveDecibelsAboveFullScale)
{
    // Silence up to the jitter buffer's target, then one packet per case.
    uint32_t nextSequence = 0;
    for (int frames = 0; frames < kTargetFrames; frames += kFrames)
        send("AUD0", nextSequence++, 0.0f);
    for (const auto& c : kCases)
        send("AUD0", nextSequence++, c.sent);
    const int expectedFill = (int)nextSequence * kFrames;
    ASSERT_TRUE(streamtest::waitUntil([&] { return processor->engine.jitter.getFill() == expectedFill; }, 10000))
        << "every datagram arrived: " << processor->engine.jitter.getFill() << " of " << expectedFill << " frames";

    expectEachCaseAsPlayed(kTargetFrames);
}

TEST_P(HostileSamples, TalkbackReachesTheBusFiniteAndWithinTwelveDecibelsAboveFullScale)
{
    // Silence up to the talkback threshold, then one packet per case; the audio packet after them names a rate
    // and so marks that every talkback packet before it was handled (one socket's datagrams keep their order).
    for (int samples = 0; samples < kTalkbackThreshold; samples += kFrames)
        send("TALK", 0, 0.0f);
    for (const auto& c : kCases)
        send("TALK", 0, c.sent);
    send("AUD0", 0, 0.0f, 44100);
    ASSERT_TRUE(streamtest::waitUntil([&] { return processor->engine.streamRate.load() == 44100.0; }, 10000));

    // The stream primes towards its target meanwhile, so the bus carries talkback alone.
    expectEachCaseAsPlayed(kTalkbackThreshold);
}

INSTANTIATE_TEST_SUITE_P(OverUdp, HostileSamples,
                         ::testing::Values(Transport{"plain", false}, Transport{"sealed", true}),
                         [](const auto& each) { return std::string(each.param.name); });
} // namespace
