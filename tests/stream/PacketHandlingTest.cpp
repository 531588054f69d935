/*
 * Feeds hand-built packets straight into the receiver engine, without a network, and checks what
 * each one changes: arrival time, buffered frames, stream rate, connection state and queued
 * talkback. Audio packets pass header, length and seal checks before sequence tracking decides
 * whether to write, pad with silence, drop or reset. Talkback takes a separate path with its own
 * limits and playback threshold. Many tables build a new engine per case, because sequence, rate
 * and state carry over from one packet to the next. The last test drives the signal watch with
 * chosen clock values instead of waiting.
 */
#include "StreamTestSupport.h"

#include <ReceiverEngine.h>
#include <StreamKey.h>
#include <helpers/ReceiverEngineTestSeam.h>

#include <gtest/gtest.h>

#include <string>

using streamtest::Bytes;
using streamtest::makePacket;
using streamtest::PacketFields;

namespace
{
constexpr const char* kCode = "studio-code-7";
// "Café Ørsted-7": the key is BLAKE2b over the code's UTF-8 bytes, not over its characters.
constexpr const char* kNonAsciiCode = "Caf\xc3\xa9 \xc3\x98rsted-7";

// Holds one engine and a key derived here from the same code the engine was given, so tests can
// seal packets the engine should be able to open.
class PacketHandling : public ::testing::Test
{
protected:
    void connectWith(const char* code)
    {
        engine.prepareConnection("127.0.0.1", 9, "Test", code);
        // An empty code yields a key as well, but packets built without the sealed flag do not use
        // it.
        key = quorvel::deriveKey(code, std::strlen(code));
    }

    /** Feeds one message; true when it was accepted as audio (it set the arrival time). */
    bool feedAudio(const Bytes& packet)
    {
        // Cleared first so that a non-zero time afterwards can only come from this packet, not
        // from an earlier one.
        engine.lastPacketMs = 0;
        engine.handleInboundPacket(packet.data(), static_cast<int>(packet.size()));
        return engine.lastPacketMs.load() != 0;
    }

    // Leaves the arrival time alone, which suits talkback, where acceptance shows in the queue
    // instead.
    void feed(const Bytes& packet) { engine.handleInboundPacket(packet.data(), static_cast<int>(packet.size())); }

    Bytes audio(uint32_t sequence, int frames = 100, uint32_t rate = 48000)
    {
        PacketFields f;
        f.sequence = sequence;
        f.frames = frames;
        f.rate = rate;
        return makePacket(f);
    }

    /** Talkback samples queued, counted by draining them one at a time (the threshold is one sample). */
    int drainTalkback()
    {
        int count = 0;
        float sample = 0.0f;
        // Counts correctly only when the test has set the host rate to 25: the 40 ms threshold is
        // then 25 x 0.04 = 1 sample. At 48000 it would be 1920, and a shorter queue would count as
        // zero.
        while (engine.readTalkback(&sample, 1))
            ++count;
        return count;
    }

    quorvel::ReceiverEngine engine;
    quorvel::StreamKey key;
};

// Compares against a fixed digest, because sealing and opening with the same helper would still
// agree if the derivation changed on both sides.
TEST(StreamKey, DerivesBlake2bOfTheCodeBytes)
{
    const auto key = quorvel::deriveKey("abc", 3);
    const char* expected = "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319";
    std::string hex;
    for (auto b : key.bytes)
    {
        // Two hex digits and the terminating null.
        char two[3];
        std::snprintf(two, sizeof(two), "%02x", b);
        hex += two;
    }
    EXPECT_EQ(hex, expected);
}

TEST(StreamKey, OpenPayloadRejectsPayloadsShorterThanNonceTagAndText)
{
    const auto key = quorvel::deriveKey("k", 1);
    PacketFields f;
    f.sealed = true;
    f.frames = 4;
    const auto packet = makePacket(f, &key);
    Bytes out(32);
    // Four stereo float frames take 4 x 2 x 4 = 32 bytes, and nonce and tag add 40, so 72 is the
    // exact payload length and 71 in the next call is one short.
    EXPECT_TRUE(quorvel::openPayload(key, packet.data(), packet.data() + quorvel::streampacket::kHeaderBytes, 72,
                                     out.data(), 32));
    EXPECT_FALSE(quorvel::openPayload(key, packet.data(), packet.data() + quorvel::streampacket::kHeaderBytes, 71,
                                      out.data(), 32));
    // Codes are case-sensitive: a key from K cannot open what was sealed with the key from k.
    const auto other = quorvel::deriveKey("K", 1);
    EXPECT_FALSE(quorvel::openPayload(other, packet.data(), packet.data() + quorvel::streampacket::kHeaderBytes, 72,
                                      out.data(), 32));
}

// The change callback edits the fields before the packet is built, so header and size still agree;
// lengthChange then alters the finished bytes to break that agreement.
struct HeaderCase
{
    const char* name;
    const char* code;
    std::function<void(PacketFields&)> change;
    int lengthChange; // bytes added to (or cut from) the packet as built
    bool accepted;
};

TEST_F(PacketHandling, ChecksHeaderLengthAndSealBeforeAcceptingAudio)
{
    const auto none = [](PacketFields&) {};
    // A plain packet is a 20-byte header plus 8 bytes per stereo frame, so 50 frames make 420
    // bytes and 8192 frames make 65556. Sealing adds 40 bytes, giving 60 + 8 x 50 = 460 for 50
    // frames, and 459 is refused. The sealed flag must match whether a code is set, in both
    // directions.
    const std::vector<HeaderCase> cases{
        {"plain packet, no code", "", none, 0, true},
        {"bytes beyond the frames are ignored", "", none, 17, true},
        {"one byte short", "", none, -1, false},
        {"magic AUD1", "", [](PacketFields& f) { f.magic = "AUD1"; }, 0, false},
        {"version 2", "", [](PacketFields& f) { f.version = 2; }, 0, false},
        {"one channel", "", [](PacketFields& f) { f.channels = 1; }, 0, false},
        {"reserved byte set", "", [](PacketFields& f) { f.reserved = 1; }, 0, false},
        {"zero frames", "", [](PacketFields& f) { f.frames = 0; }, 0, false},
        {"8193 frames", "", [](PacketFields& f) { f.frames = 8193; }, 0, false},
        {"8192 frames in 65556 bytes", "", [](PacketFields& f) { f.frames = 8192; }, 0, true},
        {"rate beyond any audio rate", "", [](PacketFields& f) { f.rate = 4000000000u; }, 0, false},
        {"sealed without a code", "", [](PacketFields& f) { f.sealed = true; }, 0, false},
        {"unsealed with a code", kCode, none, 0, false},
        {"sealed with a code", kCode, [](PacketFields& f) { f.sealed = true; }, 0, true},
        {"sealed with a non-ASCII code", kNonAsciiCode, [](PacketFields& f) { f.sealed = true; }, 0, true},
        {"sealed, 59 + 8 x frames bytes", kCode, [](PacketFields& f) { f.sealed = true; }, -1, false},
        {"sealed, 8192 frames", kCode,
         [](PacketFields& f)
         {
             f.sealed = true;
             f.frames = 8192;
         },
         0, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        quorvel::ReceiverEngine fresh;
        // The code goes through fromUTF8 because its accented letters are multi-byte; the engine
        // must hash the same bytes as the deriveKey call below.
        fresh.prepareConnection("127.0.0.1", 9, "Test", juce::String::fromUTF8(c.code));
        const auto codeKey = quorvel::deriveKey(c.code, std::strlen(c.code));
        PacketFields f;
        f.frames = 50;
        c.change(f);
        auto packet = makePacket(f, &codeKey);
        // Growing appends zero bytes and shrinking cuts the tail. The sum is done in int so that a
        // negative change does not wrap around in an unsigned size.
        packet.resize(static_cast<size_t>(static_cast<int>(packet.size()) + c.lengthChange), 0);
        if (c.name == std::string("8192 frames in 65556 bytes"))
        {
            ASSERT_EQ(packet.size(), 65556u);
        }

        fresh.lastPacketMs = 0;
        fresh.handleInboundPacket(packet.data(), static_cast<int>(packet.size()));
        EXPECT_EQ(fresh.lastPacketMs.load() != 0, c.accepted);
        // A refused packet must leave no trace: nothing buffered and, below, the state still idle.
        // An accepted one moves the state to connecting, not playing, since no read has ended
        // priming.
        EXPECT_EQ(fresh.jitter.getFill(), c.accepted ? f.frames : 0);
        EXPECT_EQ(fresh.state.load(), c.accepted ? quorvel::ReceiverEngine::connecting : quorvel::ReceiverEngine::idle);
    }
}

TEST_F(PacketHandling, MessagesUnderTwentyBytesAreDroppedButConsumeAResync)
{
    connectWith("");
    ASSERT_TRUE(feedAudio(audio(1)));
    ASSERT_EQ(engine.jitter.getFill(), 100);

    const auto shortMessage = Bytes{'A', 'U', 'D'};
    // The request is honoured on the next message whatever its length, before the size check drops
    // that message.
    engine.resync = true;
    EXPECT_FALSE(feedAudio(shortMessage));
    EXPECT_FALSE(engine.resync.load());
    EXPECT_EQ(engine.jitter.getFill(), 0) << "the pending resync empties the buffer";

    // The sequence was forgotten too: a far jump is written as the first packet, without a reset.
    EXPECT_TRUE(feedAudio(audio(90000)));
    EXPECT_TRUE(feedAudio(audio(90001)));
    EXPECT_EQ(engine.jitter.getFill(), 200);

    auto nineteen = audio(90002);
    // One byte short of the 20-byte header.
    nineteen.resize(19);
    EXPECT_FALSE(feedAudio(nineteen));
}

TEST_F(PacketHandling, AFlippedBitAnywhereInASealedPacketDropsIt)
{
    connectWith(kCode);
    PacketFields f;
    f.sealed = true;
    f.frames = 4;
    // A rate other than 48000 makes a wrongly accepted header visible, because it would change the
    // stream rate and bump the generation.
    f.rate = 44100;
    f.sequence = 7;
    const auto packet = makePacket(f, &key);
    ASSERT_EQ(packet.size(), 20u + 40u + 32u);

    // Covers header, nonce, tag and text: 92 bytes x 8 bits = 736 damaged copies. A flipped bit in
    // the sequence field still leaves a well-formed header, so its refusal shows that the seal
    // covers the header too.
    for (size_t byte = 0; byte < packet.size(); ++byte)
    {
        for (int bit = 0; bit < 8; ++bit)
        {
            auto damaged = packet;
            damaged[byte] ^= static_cast<uint8_t>(1 << bit);
            ASSERT_FALSE(feedAudio(damaged)) << "byte " << byte << " bit " << bit;
        }
    }
    EXPECT_EQ(engine.streamRate.load(), 0.0) << "no damaged packet changed the rate";
    EXPECT_EQ(engine.rateGeneration.load(), 0);
    EXPECT_EQ(engine.jitter.getFill(), 0);

    // The intact packet still passes, so the refusals came from the damage and left nothing behind
    // that blocks later audio.
    EXPECT_TRUE(feedAudio(packet));
    EXPECT_EQ(engine.streamRate.load(), 44100.0);
    EXPECT_EQ(engine.jitter.getFill(), 4);
}

struct SequenceCase
{
    const char* name;
    uint32_t first;             // sets expectedSequence to first + 1
    std::vector<uint32_t> then; // each fed after the first
    int fillAfter;              // frames buffered at the end (100 frames a packet, all written while priming);
                                // after a reset the packet is written and the next one is in order
};

TEST_F(PacketHandling, TracksTheSequenceThroughGapsLatePacketsJumpsAndWrap)
{
    // After packet 9 the engine expects 10. Packet 12 leaves two missing, so 200 frames of silence
    // go in before its own 100, ending at 400. Packet 2010 leaves 2000 missing, and 200000 frames
    // of silence are cut to the 96000 capacity. Packet 2011 is 2001 ahead, so the buffer restarts.
    // Going back, with 2000 expected, 1001 is 999 behind and dropped, while 1000 is 1000 behind
    // and resets. Distances wrap at 2^32: with 10 expected, 4294967295 is 11 behind.
    const std::vector<SequenceCase> cases{
        {"in order", 9, {10}, 200},
        {"two missing: silence, then the packet", 9, {12}, 100 + 200 + 100},
        {"2000 missing is still a gap", 9, {2010}, 96000},
        {"2001 ahead resets and expects the next one", 9, {2011, 2012}, 200},
        {"late packets are dropped and leave the expectation", 9, {9, 1, 10}, 200},
        {"11 behind across the wrap is late", 9, {4294967295u, 10}, 200},
        {"999 behind is late", 1999, {1001}, 100},
        {"1000 behind resets and expects the next one", 1999, {1000, 1001}, 200},
        {"wrap: 0 follows 4294967295", 4294967294u, {4294967295u, 0, 1}, 400},
        {"wrap: one ahead across 2^32", 4294967294u, {0, 1}, 400},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        quorvel::ReceiverEngine fresh;
        fresh.prepareConnection("127.0.0.1", 9, "Test", "");
        PacketFields f;
        f.frames = 100;
        f.sequence = c.first;
        auto packet = makePacket(f);
        fresh.handleInboundPacket(packet.data(), static_cast<int>(packet.size()));
        for (auto s : c.then)
        {
            f.sequence = s;
            packet = makePacket(f);
            fresh.handleInboundPacket(packet.data(), static_cast<int>(packet.size()));
        }
        // Nothing is read here, so priming never ends and no trim disturbs the total.
        EXPECT_EQ(fresh.jitter.getFill(), c.fillAfter);
    }
}

TEST_F(PacketHandling, ARateChangeRepreparesTheBufferAndStartsANewSequence)
{
    connectWith("");
    EXPECT_TRUE(feedAudio(audio(1, 100, 0)));
    EXPECT_EQ(engine.streamRate.load(), 0.0) << "rate 0 never sets a rate";

    EXPECT_TRUE(feedAudio(audio(2, 100, 44100)));
    EXPECT_EQ(engine.streamRate.load(), 44100.0);
    EXPECT_EQ(engine.rateGeneration.load(), 1);
    EXPECT_EQ(engine.jitter.getCapacity(), 88200);
    // The 100 frames from packet 1 went with the old ring; only the packet that brought the new
    // rate is buffered.
    EXPECT_EQ(engine.jitter.getFill(), 100);

    EXPECT_TRUE(feedAudio(audio(3, 100, 44100)));
    EXPECT_TRUE(feedAudio(audio(4, 100, 0)));
    EXPECT_EQ(engine.rateGeneration.load(), 1) << "the same rate, or none, is no change";
    EXPECT_EQ(engine.jitter.getFill(), 300);

    // Priming ends, then the rate changes: the buffer primes again and the state follows.
    engine.jitter.target = 256;
    std::vector<float> block(256 * 2);
    // The fill of 300 meets the lowered target, so this read ends priming and leaves 44 frames.
    // The next packet is fed before the state is checked for playing.
    engine.jitter.read(block.data(), 256);
    EXPECT_TRUE(feedAudio(audio(5, 100, 44100)));
    EXPECT_EQ(engine.state.load(), quorvel::ReceiverEngine::playing);

    EXPECT_TRUE(feedAudio(audio(70000, 100, 48000)));
    EXPECT_EQ(engine.rateGeneration.load(), 2);
    EXPECT_EQ(engine.jitter.getCapacity(), 96000);
    EXPECT_EQ(engine.jitter.getFill(), 100) << "the packet that carried the change is the first of the new sequence";
    EXPECT_EQ(engine.state.load(), quorvel::ReceiverEngine::connecting);

    // A new connection keeps the rate: its packets at that rate do not bump the generation.
    connectWith("");
    // 96000 is two seconds at the 48000 kept from the previous connection.
    EXPECT_EQ(engine.jitter.getCapacity(), 96000);
    EXPECT_TRUE(feedAudio(audio(1, 100, 48000)));
    EXPECT_EQ(engine.rateGeneration.load(), 2);
}

TEST_F(PacketHandling, StateFollowsPrimingAndKeepsTheReconnectingState)
{
    connectWith("");
    engine.state = quorvel::ReceiverEngine::relayReconnecting;
    EXPECT_TRUE(feedAudio(audio(1)));
    // The buffer is still priming, so audio arriving does not yet end the reconnecting state,
    // though it is recorded as having been heard.
    EXPECT_EQ(engine.state.load(), quorvel::ReceiverEngine::relayReconnecting);
    EXPECT_TRUE(engine.hadAudio.load());

    engine.retries = 3;
    // Two packets of 100 frames reach this target. The read then ends priming, and the third
    // packet moves the state to playing and clears the retry count.
    engine.jitter.target = 200;
    std::vector<float> block(64 * 2);
    EXPECT_TRUE(feedAudio(audio(2)));
    engine.jitter.read(block.data(), 64);
    EXPECT_TRUE(feedAudio(audio(3)));
    EXPECT_EQ(engine.state.load(), quorvel::ReceiverEngine::playing);
    EXPECT_EQ(engine.retries.load(), 0);
}

struct TalkbackCase
{
    const char* name;
    const char* code;
    std::function<void(PacketFields&)> change;
    int samplesQueued;
};

TEST_F(PacketHandling, TalkbackIsQueuedByItsOwnRules)
{
    const auto none = [](PacketFields&) {};
    // Talkback is mono and limited to 4096 frames, half the audio limit. It shares the seal rule
    // with audio, but a different version or reserved byte does not get it refused.
    const std::vector<TalkbackCase> cases{
        {"plain mono", "", none, 100},
        {"version and byte 6 are not examined", "",
         [](PacketFields& f)
         {
             f.version = 7;
             f.reserved = 3;
         },
         100},
        {"two channels", "", [](PacketFields& f) { f.channels = 2; }, 0},
        {"4096 frames", "", [](PacketFields& f) { f.frames = 4096; }, 4096},
        {"4097 frames", "", [](PacketFields& f) { f.frames = 4097; }, 0},
        {"zero frames", "", [](PacketFields& f) { f.frames = 0; }, 0},
        {"sealed without a code", "", [](PacketFields& f) { f.sealed = true; }, 0},
        {"unsealed with a code", kCode, none, 0},
        {"sealed with a code", kCode, [](PacketFields& f) { f.sealed = true; }, 100},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        quorvel::ReceiverEngine fresh;
        fresh.hostRate = 25.0; // a one-sample threshold, so draining counts every queued sample
        fresh.prepareConnection("127.0.0.1", 9, "Test", c.code);
        const auto codeKey = quorvel::deriveKey(c.code, std::strlen(c.code));
        PacketFields f;
        f.magic = "TALK";
        f.channels = 1;
        f.frames = 100;
        f.value = 0.25f;
        c.change(f);
        const auto packet = makePacket(f, &codeKey);
        fresh.lastPacketMs = 0;
        fresh.handleInboundPacket(packet.data(), static_cast<int>(packet.size()));

        int count = 0;
        float sample = 0.0f;
        while (fresh.readTalkback(&sample, 1))
        {
            // Checking each value as well as the count shows that opening a sealed packet gives
            // back the original samples.
            ASSERT_EQ(sample, 0.25f);
            ++count;
        }
        EXPECT_EQ(count, c.samplesQueued);
        EXPECT_EQ(fresh.lastPacketMs.load(), 0u) << "talkback is not audio arrival";
        EXPECT_EQ(fresh.state.load(), quorvel::ReceiverEngine::idle);
    }
}

TEST_F(PacketHandling, TalkbackAfterTheEngineStoppedIsDropped)
{
    // With a one-sample threshold even a single leftover sample would be counted. One packet
    // arrives before the stop and one after it, so the zero covers both clearing the queue and
    // refusing new input.
    engine.hostRate = 25.0;
    connectWith("");
    PacketFields f;
    f.magic = "TALK";
    f.channels = 1;
    f.frames = 10;
    feed(makePacket(f));
    engine.stop();
    feed(makePacket(f));
    EXPECT_EQ(drainTalkback(), 0) << "queued talkback is not played after the stop, nor is new talkback taken";
}

TEST_F(PacketHandling, TalkbackWaitsForItsThresholdThenPlaysUntilEmpty)
{
    // 40 ms at 48000 Hz is 1920 samples.
    engine.hostRate = 48000.0;
    connectWith("");
    PacketFields f;
    f.magic = "TALK";
    f.channels = 1;
    f.value = 0.5f;

    std::vector<float> block(512);
    const auto queue = [&](int frames)
    {
        f.frames = frames;
        feed(makePacket(f));
    };

    queue(1919);
    EXPECT_FALSE(engine.readTalkback(block.data(), 512)) << "1919 samples are below the 40 ms threshold";
    // A refused read still fills the block with silence.
    EXPECT_EQ(block[0], 0.0f);
    queue(1);
    int blocks = 0;
    // 3 x 512 + 384 = 1920: the fourth read succeeds on a partial block, and the fifth finds the
    // queue empty and makes playback wait again.
    while (engine.readTalkback(block.data(), 512))
        ++blocks;
    EXPECT_EQ(blocks, 4) << "1920 samples play as three full blocks and one of 384";
    queue(1000);
    EXPECT_FALSE(engine.readTalkback(block.data(), 512)) << "after running dry it waits for the threshold again";

    std::vector<float> large(4096);
    queue(2000);
    // The queue holds 1000 + 2000 = 3000 samples, above 1920 but less than one block, so the
    // threshold is the larger of 40 ms and the block size. Another 1096 brings it to exactly 4096.
    EXPECT_FALSE(engine.readTalkback(large.data(), 4096)) << "with 4096-sample blocks, 4096 must be queued";
    queue(1096);
    EXPECT_TRUE(engine.readTalkback(large.data(), 4096));
    // The last sample is real audio, not padding.
    EXPECT_EQ(large[4095], 0.5f);
}

// The relay loop's watch, run at chosen times through the seam. States are the numbers the face shows:
// 0 idle, 1 connecting, 2 playing, 3 signal lost, 4 relay reconnecting.
TEST(EngineSignalWatch, SignalIsLostAfterThreeSecondsAndAReopenedRelayMustStaySilentAsLong)
{
    // Larger than every age in the table, so the subtractions below do not wrap around.
    constexpr uint32_t kNow = 1000000;
    constexpr uint32_t kAttemptUnderWay = 0;
    struct Case
    {
        const char* name;
        int state;
        uint32_t msSincePacket;
        uint32_t msSinceOpen; // kAttemptUnderWay: the link is being reopened
        bool needsReconnect;
        bool linkOpen;
        int stateAfter;
    };
    // While connecting or playing, more than 3000 ms without audio means the signal is lost,
    // unless the link has not opened yet. While reconnecting, the link must also have been open
    // for more than 3000 ms, so old silence from before the drop is not held against a new link:
    // 60000 ms without audio but 3000 ms since opening stays at 4, and 3001 ms goes to 3.
    const Case cases[]{
        {"playing, 3000 ms without audio", 2, 3000, 60000, false, true, 2},
        {"playing, 3001 ms without audio", 2, 3001, 60000, false, true, 3},
        {"connecting, 3001 ms without audio", 1, 3001, 60000, false, true, 3},
        {"connecting, the link never opened", 1, 60000, kAttemptUnderWay, false, false, 1},
        {"idle stays idle", 0, 60000, 60000, false, true, 0},
        {"reconnecting, link open again for 3000 ms", 4, 60000, 3000, false, true, 4},
        {"reconnecting, link open again for 3001 ms", 4, 60000, 3001, false, true, 3},
        {"reconnecting, attempt under way", 4, 60000, kAttemptUnderWay, false, false, 4},
        {"reconnecting, link dropped again", 4, 60000, 60000, true, false, 4},
        {"reconnecting, audio 3000 ms ago", 4, 3000, 60000, false, true, 4},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        quorvel::ReceiverEngine engine;
        engine.state = c.state;
        engine.lastPacketMs = kNow - c.msSincePacket;
        // Zero marks a link that is not open yet, so it is stored as it stands instead of being
        // turned into a time.
        engine.lastOpenMs = c.msSinceOpen == kAttemptUnderWay ? 0 : kNow - c.msSinceOpen;
        engine.needsReconnect = c.needsReconnect;
        engine.relayOpen = c.linkOpen;
        quorvel::ReceiverEngineTestSeam::watchRelaySignal(engine, kNow);
        EXPECT_EQ(engine.state.load(), c.stateAfter);
        // The UDP loop's test, made once a second with the keep-alive.
        EXPECT_EQ(quorvel::ReceiverEngineTestSeam::signalLostAt(engine, kNow), c.msSincePacket >= 3001);
    }
}
} // namespace
