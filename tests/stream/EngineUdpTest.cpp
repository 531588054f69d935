/*
 * Drives ReceiverEngine against a simulated sender in a process of its own, over UDP on the
 * loopback address. The sender prints its port, which the test passes to connect; an AudioReader
 * plays the part of the audio side, and the sender's log of received datagrams shows afterwards
 * what the engine sent. Further tests cover connections that cannot start, stops during a name
 * lookup or a frozen process, and the static rules for choosing a transport and building its
 * requests. The engine works on its own thread, so its progress is polled with a time limit.
 */
#include "StreamTestSupport.h"

#include <ReceiverEngine.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

using quorvel::ReceiverEngine;
using streamtest::AudioReader;
using streamtest::PeerProcess;
using streamtest::readLog;
using streamtest::waitUntil;

namespace
{
// 40 bytes: "JOIN" carries only the first 32 of them, while the key uses all 40.
constexpr const char* kLongCode = "0123456789abcdefghijklmnopqrstuvwxyzABCD";

// The log holds datagrams as hex digits, so the magic is turned into hex as well and has to match
// at position 0. The log is read afresh on each call, which lets a caller poll it while the sender
// is still writing.
std::vector<streamtest::LogLine> datagramsStartingWith(const std::string& log, const std::string& magic)
{
    std::vector<streamtest::LogLine> found;
    for (const auto& line : readLog(log))
        if (line.rest.rfind(streamtest::hexOf(magic.c_str()), 0) == 0)
            found.push_back(line);
    return found;
}

TEST(EngineOverUdp, SubscribesWithTheCodePlaysSealedAudioAndResubscribesWhenItStops)
{
    // The sender's default packet fits the 1108 bytes read from a datagram also when it is sealed.
    const streamtest::ScratchFolder folder;
    const auto log = folder.path + "/sender.log";
    PeerProcess sender({streamtest::toolPath("stream_sender.py"), "--log", log, "--code", kLongCode, "--packets", "400",
                        "--talk-every", "4"});
    // Without a port line atoi yields 0, and the assertion ends the test before anything connects.
    const int port = std::atoi(sender.readValue("PORT").c_str());
    ASSERT_GT(port, 0);

    ReceiverEngine engine;
    // Set before connect starts the engine's thread, so the whole connection runs with this
    // target.
    engine.jitter.target = 2048;
    AudioReader reader(engine);
    engine.connect("127.0.0.1", port, "Simulator", kLongCode);
    EXPECT_FALSE(engine.isUsingRelay());
    EXPECT_EQ(engine.getLabel(), "Simulator");
    // Read without waiting: connect has to leave this state behind by the time it returns.
    EXPECT_EQ(engine.state.load(), ReceiverEngine::connecting);

    ASSERT_TRUE(waitUntil([&] { return engine.state.load() == ReceiverEngine::playing; }, 30000));
    EXPECT_EQ(engine.streamRate.load(), 48000.0);
    ASSERT_TRUE(waitUntil([&] { return engine.state.load() == ReceiverEngine::signalLost; }, 30000))
        << "the stream ended: signal lost after 3 s";
    // Most of the 400 packets play; a loaded machine may drop a few datagrams or trim a late burst.
    EXPECT_GT(reader.framesPlayed.load(), 128 * 200) << "the sealed packets opened and played";
    EXPECT_FALSE(reader.sawStereoMismatch.load());
    EXPECT_GT(reader.talkbackBlocks.load(), 0);

    // Signal lost makes the engine subscribe again about once a second; 2.3 seconds leave room for
    // the repeats that the count of three joins and the gap check below rely on.
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    engine.stop();
    EXPECT_FALSE(engine.isThreadRunning());
    EXPECT_EQ(engine.state.load(), ReceiverEngine::idle);
    // The datagram still has to reach the other process and its log after stop has returned, so it
    // is polled for.
    ASSERT_TRUE(waitUntil([&] { return !datagramsStartingWith(log, "UNSB").empty(); }, 30000))
        << "the loop ended by itself within the stop's wait and unsubscribed";

    const auto joins = datagramsStartingWith(log, "JOIN");
    ASSERT_GE(joins.size(), 3u);
    // "JOIN" in hex, a byte of 1, then the first 32 code bytes: 4 + 1 + 32 = 37 bytes, or 74 hex
    // digits.
    const std::string expectedJoin = "4a4f494e01" + streamtest::hexOf(std::string(kLongCode, 32).c_str());
    EXPECT_EQ(joins.front().rest, expectedJoin);
    EXPECT_EQ(joins.front().rest.size(), 37u * 2);
    // Starts at 2 because the gap between the first two joins includes the time the stream was
    // playing; the later ones follow the steady retry interval.
    for (size_t i = 2; i < joins.size(); ++i)
    {
        const int gap = joins[i].ms - joins[i - 1].ms;
        EXPECT_GT(gap, 700) << "re-subscribe " << i;
        EXPECT_LT(gap, 1500) << "re-subscribe " << i;
    }
    EXPECT_GE(datagramsStartingWith(log, "KEEP").size(), 3u);
    // "SUBS" is the request for an open stream; an engine given a code must not send it.
    EXPECT_TRUE(datagramsStartingWith(log, "SUBS").empty());
}

TEST(EngineOverUdp, TheSenderRefusesSealedPacketsTooLongForTheReceiversRead)
{
    // 136 sealed frames make a 1148-byte datagram, which the receiver would drop.
    PeerProcess sender({streamtest::toolPath("stream_sender.py"), "--code", kLongCode, "--frames", "136"});
    // An empty value means that no port was announced.
    EXPECT_EQ(sender.readValue("PORT"), "") << "the sender ends with a message instead of streaming";
}

TEST(EngineOverUdp, OpenStreamSurvivesGapsRepeatsJumpsAndARateChange)
{
    const streamtest::ScratchFolder folder;
    const auto log = folder.path + "/sender.log";
    // The first sequence number is 96 below 2^32, so a 32-bit counter wraps to 0 near packet 96,
    // between the small jumps at 60 and 90 and the large ones at 120 and 200. The rate change
    // comes last, at packet 300.
    PeerProcess sender({streamtest::toolPath("stream_sender.py"), "--log", log, "--frames", "136", "--packets", "500",
                        "--start-sequence", "4294967200", "--script",
                        "60:skip=3,90:back=2,120:skip=5000,200:back=3000,300:rate=44100"});
    const int port = std::atoi(sender.readValue("PORT").c_str());
    ASSERT_GT(port, 0);

    ReceiverEngine engine;
    engine.jitter.target = 2048;
    AudioReader reader(engine);
    // The empty code makes this an open stream, requested with "SUBS" instead of "JOIN".
    engine.connect("127.0.0.1", port, "Open stream", "");

    // The generation goes up with each stream rate taken on, so 2 shows that the change was
    // noticed; the state alone could still be "playing" from before it.
    ASSERT_TRUE(waitUntil([&] { return engine.rateGeneration.load() == 2; }, 30000)) << "48000, then 44100";
    EXPECT_EQ(engine.streamRate.load(), 44100.0);
    ASSERT_TRUE(waitUntil([&] { return engine.state.load() == ReceiverEngine::playing; }, 30000))
        << "after the rate change the buffer primes again and plays";
    EXPECT_FALSE(reader.sawStereoMismatch.load());
    engine.stop();

    const auto subscribes = datagramsStartingWith(log, "SUBS");
    ASSERT_FALSE(subscribes.empty());
    // "SUBS" in hex and the byte 1: five bytes, with no code after them.
    EXPECT_EQ(subscribes.front().rest, "5355425301");
    EXPECT_TRUE(datagramsStartingWith(log, "JOIN").empty());
}

/** Whether a thread of this process shows the given name to the system (`top`, debuggers). */
bool aThreadIsNamed(const std::string& name)
{
    // The names have to match exactly. Linux keeps at most 15 characters of a thread's name, so a
    // longer kThreadName would not be found.
    for (const auto& [id, shown] : streamtest::threadsOfThisProcess())
        if (shown == name)
            return true;
    return false;
}

TEST(EngineOverUdp, ConnectWhileRunningStartsOverAndStopLeavesItIdle)
{
    PeerProcess sender({streamtest::toolPath("stream_sender.py"), "--packets", "100000"});
    const int port = std::atoi(sender.readValue("PORT").c_str());
    ASSERT_GT(port, 0);

    ReceiverEngine engine;
    engine.jitter.target = 1024;
    AudioReader reader(engine);
    // Rounds two and three connect without a stop in between. The wait for "playing" proves
    // something there only if connect has already cleared the previous round's state when it
    // returns.
    for (int round = 0; round < 3; ++round)
    {
        engine.connect("127.0.0.1", port, "Round " + juce::String(round), "");
        ASSERT_TRUE(waitUntil([&] { return engine.state.load() == ReceiverEngine::playing; }, 30000)) << round;
        EXPECT_EQ(engine.getLabel(), "Round " + juce::String(round));
    }
    // Has to come before the stop, which ends the thread being looked for.
    EXPECT_TRUE(aThreadIsNamed(ReceiverEngine::kThreadName)) << "the system shows the engine thread's name";
    engine.stop();
    EXPECT_FALSE(engine.isThreadRunning());
    EXPECT_EQ(engine.state.load(), ReceiverEngine::idle);
    EXPECT_FALSE(engine.talkbackActive.load());
}

// A connection that cannot start is not "connecting": the engine ends its thread and says why, in the words the
// face shows after "not connected - ". A name that does not resolve needs a name server that says so
// (silent-dns.sh with TAVLO_DNS_ANSWERS=nxdomain); without one that row is left out.
TEST(UdpStartFailure, APortOutOfRangeOrANameWithoutAddressShowsNotConnectedWithTheReason)
{
    const bool namesAnswerNotFound = std::getenv("TAVLO_DNS_ANSWERS") != nullptr;
    struct Case
    {
        const char* host;
        int port;
        // Compared in full with getFailure, so a change of wording in the engine has to be made
        // here too.
        const char* reason;
        bool needsNameServer;
    };
    // UDP ports end at 65535, and 0 cannot be a destination, so both count as out of range.
    const Case cases[]{
        {"127.0.0.1", 99999, "port out of range", false},
        {"127.0.0.1", 0, "port out of range", false},
        {"no-such-host.invalid", 4000, "host not found", true},
    };
    for (const auto& c : cases)
    {
        if (c.needsNameServer && !namesAnswerNotFound)
            continue;
        SCOPED_TRACE(c.host + std::string(":") + std::to_string(c.port));
        ReceiverEngine engine;
        engine.connect(c.host, c.port, "Typed", "");
        // The thread ends by itself here, with no stop called. Waiting for that first means that
        // the state and reason read next are final.
        ASSERT_TRUE(waitUntil([&] { return !engine.isThreadRunning(); }, 10000));
        EXPECT_EQ(engine.state.load(), ReceiverEngine::failed);
        EXPECT_EQ(engine.getFailure(), c.reason);

        // There is no thread left to end, yet stop still has to turn "failed" into "idle" and
        // clear the reason.
        engine.stop();
        EXPECT_EQ(engine.state.load(), ReceiverEngine::idle);
        EXPECT_EQ(engine.getFailure(), "") << "a stop forgets the failure";
    }
}

// A sender given by a name whose lookup never answers (silent-dns.sh; skipped without it): stopping and
// destroying abandon the lookup at once, far below the resolver's own 10 s, and leave no thread behind.
TEST(UdpLookup, StopAndDestroyDuringALookupThatNeverAnswersArePrompt)
{
    const char* log = std::getenv("TAVLO_SILENT_DNS_LOG");
    // With TAVLO_DNS_ANSWERS set the name server replies, so there would be no hanging lookup to
    // abandon.
    if (log == nullptr || std::getenv("TAVLO_DNS_ANSWERS") != nullptr)
        GTEST_SKIP() << "needs the silent name server of tests/scripts/silent-dns.sh";
    // Counts the words "query" in the name server's log, split at white space. The file is opened
    // anew each time, so lines added since the last call are seen.
    const auto queries = [log]
    {
        std::ifstream in(log);
        return std::count_if(std::istream_iterator<std::string>(in), std::istream_iterator<std::string>(),
                             [](const std::string& word) { return word == "query"; });
    };

    struct Ending
    {
        const char* name;
        bool destroy;
    };
    for (const auto& ending : {Ending{"stop", false}, Ending{"destroy", true}})
    {
        SCOPED_TRACE(ending.name);
        // Taken before the engine exists, so threads that belong to the rest of the process are
        // not blamed on it.
        const auto before = streamtest::threadsOfThisProcess();
        const auto queriesBefore = queries();
        auto engine = std::make_unique<ReceiverEngine>();
        engine->connect("studio.silent.test", 4000, "Studio", "");
        // A query in the log proves that the lookup is under way. Without this wait the stop could
        // come before the lookup began, and the test would pass without trying anything.
        ASSERT_TRUE(waitUntil([&] { return queries() > queriesBefore; }, 10000));
        EXPECT_EQ(engine->state.load(), ReceiverEngine::connecting) << "a lookup under way is not a failure";

        const auto from = std::chrono::steady_clock::now();
        if (ending.destroy)
            engine.reset();
        else
            engine->stop();
        const auto took = std::chrono::steady_clock::now() - from;
        // Three seconds lie well above scheduling delays and well below the resolver's 10, so a
        // stop that sits out the lookup fails here.
        EXPECT_LT(took, std::chrono::seconds(3)) << "the stop waited for the name lookup";
        // The "destroy" round has no engine left to ask; for it, the thread comparison below is
        // the check.
        if (engine != nullptr)
        {
            EXPECT_FALSE(engine->isThreadRunning());
            EXPECT_EQ(engine->state.load(), ReceiverEngine::idle);
        }
        // Compared by id, not by name: a thread running now must have been there before the engine
        // was made.
        for (const auto& [id, name] : streamtest::threadsOfThisProcess())
            EXPECT_EQ(before.count(id), 1u) << "thread " << id << " (" << name << ") outlived the connection";
    }
}

// A host that starves our thread (a session loading many plug-ins on a loaded machine) must never see it
// killed: here the whole driver process is frozen for two seconds while its stop waits for the engine's thread,
// longer than any bound a stop could give up after. The stop waits and returns, and the process ends cleanly.
TEST(EngineStop, AStopWhileTheProcessIsFrozenWaitsForTheThreadAndNeverKillsIt)
{
#ifndef TAVLO_ENGINE_STOP_DRIVER
    GTEST_SKIP() << "needs the stop driver";
#else
    // Enough packets for one sender to go on streaming through all three rounds.
    PeerProcess sender({streamtest::toolPath("stream_sender.py"), "--packets", "100000"});
    const auto port = sender.readValue("PORT");
    ASSERT_NE(port, "");
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        // A separate process, so that freezing it leaves the test itself running.
        PeerProcess driver({port}, TAVLO_ENGINE_STOP_DRIVER);
        ASSERT_EQ(driver.readValue("STATE"), "stopping") << "the driver received the stream and began its stop";
        // Sent after the driver has reported "stopping", so the freeze falls into its stop.
        // SIGSTOP cannot be caught and halts every thread of the driver while the clock runs on,
        // so a timed wait in there would find its time used up on waking.
        driver.signal(SIGSTOP);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        driver.signal(SIGCONT);
        EXPECT_EQ(driver.readValue("STATE"), "stopped");
        const int status = driver.finish();
        // A driver ended by a signal, such as an abort, fails WIFEXITED even if it had printed
        // "stopped" before.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    }
#endif
}

struct HostCase
{
    const char* host;
    bool withCode;
    bool relay;
};

// With a code, a numeric address or a name ending in ".local" stays on UDP, whatever its case and
// with or without a final dot; other names go to the relay. The dot before "local" counts: "local"
// and "host.localx" both use the relay. Without a code, even the relay's own name gives UDP.
TEST(EngineConnectionRules, HostAndCodeChooseUdpOrRelay)
{
    const HostCase cases[]{
        {"192.168.1.20", true, false},     {"studio-mac.local", true, false}, {"Studio-Mac.LOCAL.", true, false},
        {"studio.LoCaL", true, false},     {"relay.tavlo.app", true, true},   {"localhost:8443", true, true},
        {"relay.tavlo.app", false, false}, {"10.0.0.1", false, false},        {"local", true, true},
        {"host.localx", true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReceiverEngine::usesRelay(c.host, c.withCode), c.relay) << c.host << " code " << c.withCode;
}

// Letters, digits and _-.~() pass unchanged; other characters become %XX for each UTF-8 byte, in
// capitals, so one accented letter gives %C3%A9. An unescaped & or # would end the code early in
// the query.
TEST(EngineConnectionRules, RelayUrlEscapesTheCode)
{
    EXPECT_EQ(ReceiverEngine::makeRelayUrl("relay.tavlo.app", "a b/c"), "wss://relay.tavlo.app/ws?c=a%20b%2Fc");
    EXPECT_EQ(ReceiverEngine::makeRelayUrl("h", "Az09_-.~()"), "wss://h/ws?c=Az09_-.~()");
    EXPECT_EQ(ReceiverEngine::makeRelayUrl("h", "x?&=#+%"), "wss://h/ws?c=x%3F%26%3D%23%2B%25");
    EXPECT_EQ(ReceiverEngine::makeRelayUrl("h", juce::String::fromUTF8("\xc3\xa9")), "wss://h/ws?c=%C3%A9");
}

// The size is 4 magic bytes, a byte of 1 and the code: 4 + 1 + 4 = 9 for "abcd", 37 for the
// 40-byte code cut to 32, and 5 for an empty one.
TEST(EngineConnectionRules, SubscribeDatagramCarriesAtMost32CodeBytes)
{
    const auto join = ReceiverEngine::makeSubscribeDatagram("abcd");
    EXPECT_EQ(join.toString().substring(0, 4), "JOIN");
    EXPECT_EQ(join.getSize(), 9u);
    EXPECT_EQ(static_cast<const char*>(join.getData())[4], 1);
    EXPECT_EQ(ReceiverEngine::makeSubscribeDatagram(kLongCode).getSize(), 37u);
    EXPECT_EQ(ReceiverEngine::makeSubscribeDatagram("").getSize(), 5u);
}
} // namespace
