#include "../stream/StreamTestSupport.h"

#include <ReceiverEngine.h>
#include <WebSocketClient.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/stat.h>

using quorvel::ReceiverEngine;
using quorvel::WebSocketClient;
using streamtest::AudioReader;
using streamtest::PeerProcess;
using streamtest::readLog;
using streamtest::waitUntil;

namespace
{
/** The relay stand-in over wss:// on loopback, trusted through SSL_CERT_FILE for as long as this lives. */
class Relay
{
public:
    explicit Relay(std::vector<std::string> scenario) : log(folder.path + "/relay.log"), process(arguments(scenario))
    {
        port = std::atoi(process.readValue("PORT").c_str());
        bundle = process.readValue("BUNDLE");
        setenv("SSL_CERT_FILE", bundle.c_str(), 1);
    }

    ~Relay() { unsetenv("SSL_CERT_FILE"); }

    std::string url(const std::string& path = "/ws?c=test") const
    {
        return "wss://localhost:" + std::to_string(port) + path;
    }

    std::vector<streamtest::LogLine> events(const std::string& kind) const
    {
        std::vector<streamtest::LogLine> found;
        for (const auto& line : readLog(log))
            if (line.rest.rfind(kind + " ", 0) == 0)
                found.push_back({line.ms, line.rest.substr(kind.size() + 1)});
        return found;
    }

    // Holds the test CA and its key; removed after the relay has ended.
    streamtest::ScratchFolder folder;
    std::string log;
    int port = 0;
    std::string bundle;

private:
    std::vector<std::string> arguments(std::vector<std::string> scenario) const
    {
        scenario.insert(scenario.begin(),
                        {streamtest::toolPath("relay_standin.py"), "--cert-dir", folder.path + "/certs", "--log", log});
        return scenario;
    }

    PeerProcess process;
};

/** Counts what a client reports; callbacks come from the link's own thread. Declared after the client, it
    closes the link before it goes, so no callback reaches it afterwards. */
struct Recorder
{
    explicit Recorder(WebSocketClient& c) : client(c)
    {
        client.onOpen = [this] { ++opens; };
        client.onClose = [this](const juce::String& reason)
        {
            const std::lock_guard<std::mutex> guard(lock);
            lastReason = reason;
            ++closes;
        };
        client.onMessage = [this](const uint8_t* bytes, int length)
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (closes > 0)
                messageAfterClose = true;
            if (length >= quorvel::streampacket::kHeaderBytes &&
                quorvel::streampacket::hasMagic(bytes, quorvel::streampacket::kAudioMagic))
                sequences.push_back(quorvel::streampacket::sequenceOf(bytes));
            else
                unexpected = true;
            ++messages;
        };
    }

    ~Recorder() { client.close(); }

    WebSocketClient& client;
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::atomic<int> messages{0};
    std::mutex lock;
    juce::String lastReason;
    std::vector<uint32_t> sequences;
    bool messageAfterClose = false;
    bool unexpected = false;
};

/** A loopback TCP port that was free a moment ago and that nothing listens on. */
int portNobodyListensOn()
{
    juce::StreamingSocket probe;
    probe.createListener(0, "127.0.0.1");
    return probe.getBoundPort();
}

TEST(WebSocketLink, DeliversBinaryMessagesInOrderSkipsTextAndReportsTheEndOnce)
{
    Relay relay({"--packets", "40", "--drop-after", "30", "--text-every", "3"});
    WebSocketClient client;
    Recorder recorder(client);
    ASSERT_TRUE(client.connect(relay.url()));
    ASSERT_TRUE(waitUntil([&] { return recorder.closes.load() == 1; }, 30000));
    // Returns once the link's thread has ended: whatever it was going to report has been reported.
    client.close();

    EXPECT_EQ(recorder.opens.load(), 1);
    EXPECT_EQ(recorder.closes.load(), 1);
    const std::lock_guard<std::mutex> guard(recorder.lock);
    EXPECT_EQ(recorder.messages.load(), 30) << "the ten text messages were not delivered";
    EXPECT_FALSE(recorder.unexpected);
    EXPECT_FALSE(recorder.messageAfterClose);
    for (size_t i = 0; i < recorder.sequences.size(); ++i)
        EXPECT_EQ(recorder.sequences[i], i);
}

TEST(WebSocketLink, NothingReachesTheOwnerAfterClose)
{
    Relay relay({});
    WebSocketClient client;
    Recorder recorder(client);
    client.close();
    client.close();

    ASSERT_TRUE(client.connect(relay.url()));
    ASSERT_TRUE(waitUntil([&] { return recorder.messages.load() >= 5; }, 30000)) << recorder.lastReason;
    ASSERT_TRUE(client.connect(relay.url()));
    EXPECT_EQ(recorder.closes.load(), 0) << "connecting again closes the old link without onClose";
    ASSERT_TRUE(waitUntil([&] { return recorder.opens.load() == 2; }, 30000));

    client.close();
    const int messagesAtClose = recorder.messages.load();
    ASSERT_TRUE(waitUntil([&] { return relay.events("closed").size() == 2; }, 30000)) << "both links were ended";
    EXPECT_EQ(recorder.messages.load(), messagesAtClose) << "a message arrived after close";
    EXPECT_EQ(recorder.closes.load(), 0);
}

TEST(WebSocketLink, RejectsUrlsItCannotUse)
{
    WebSocketClient client;
    Recorder recorder(client);
    for (const char* url : {"", "https://relay.tavlo.app/ws", "wss://", "wss://:443/ws", "wss://host:99999/ws",
                            "wss://ho st/ws", "wss://user@host/ws", "wss://[::1/ws"})
        EXPECT_FALSE(client.connect(url)) << url;
    // A usable URL whose link ends at once: its report is the first and only one.
    ASSERT_TRUE(client.connect("ws://127.0.0.1:" + std::to_string(portNobodyListensOn()) + "/ws"));
    ASSERT_TRUE(waitUntil([&] { return recorder.closes.load() > 0; }, 30000));
    client.close();
    EXPECT_EQ(recorder.opens.load(), 0);
    EXPECT_EQ(recorder.closes.load(), 1);
}

TEST(WebSocketLink, VerifiesTheCertificateChainAndTheHostName)
{
    Relay relay({});
    struct Attempt
    {
        const char* name;
        bool trustTestCa;
        std::string url;
        bool opens;
    };
    const Attempt attempts[]{
        {"trusted CA and matching name", true, relay.url(), true},
        {"certificate not issued for 127.0.0.1", true, "wss://127.0.0.1:" + std::to_string(relay.port) + "/ws?c=x",
         false},
        {"test CA not in the trust store", false, relay.url(), false},
    };
    for (const auto& a : attempts)
    {
        SCOPED_TRACE(a.name);
        if (a.trustTestCa)
            setenv("SSL_CERT_FILE", relay.bundle.c_str(), 1);
        else
            unsetenv("SSL_CERT_FILE");
        WebSocketClient client;
        Recorder recorder(client);
        ASSERT_TRUE(client.connect(a.url));
        ASSERT_TRUE(waitUntil([&] { return recorder.opens.load() + recorder.closes.load() > 0; }, 45000));
        EXPECT_EQ(recorder.opens.load() == 1, a.opens) << recorder.lastReason;
        if (!a.opens)
        {
            const std::lock_guard<std::mutex> guard(recorder.lock);
            EXPECT_TRUE(recorder.lastReason.isNotEmpty());
            EXPECT_EQ(recorder.messages.load(), 0);
        }
    }
}

// The system's trust store can take a tenth of a second or more to load; connect is called on the message
// thread, so the store must be read on the link's thread. Here it is a pipe that only yields the certificates
// once connect has returned: a connect that reads it itself waits for them.
TEST(WebSocketLink, ConnectReturnsBeforeTheTrustStoreIsRead)
{
    Relay relay({});
    std::string certificates;
    {
        std::ifstream in(relay.bundle);
        certificates.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const streamtest::ScratchFolder folder;
    const auto trustStore = folder.path + "/trust.pem";
    ASSERT_EQ(mkfifo(trustStore.c_str(), 0600), 0);
    setenv("SSL_CERT_FILE", trustStore.c_str(), 1);

    std::atomic<bool> connectReturned{false};
    std::atomic<bool> fedBeforeConnectReturned{false};
    std::thread feeder(
        [&]
        {
            waitUntil([&] { return connectReturned.load(); }, 10000);
            fedBeforeConnectReturned = !connectReturned.load();
            int fd = -1;
            waitUntil([&] { return (fd = open(trustStore.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 10000);
            if (fd < 0)
                return;
            fcntl(fd, F_SETFL, 0);
            for (size_t done = 0; done < certificates.size();)
            {
                const auto written = write(fd, certificates.data() + done, certificates.size() - done);
                if (written <= 0)
                    break;
                done += static_cast<size_t>(written);
            }
            close(fd);
        });

    WebSocketClient client;
    Recorder recorder(client);
    EXPECT_TRUE(client.connect(relay.url()));
    connectReturned = true;
    feeder.join();
    EXPECT_FALSE(fedBeforeConnectReturned.load()) << "connect waited for the trust store";
    EXPECT_TRUE(waitUntil([&] { return recorder.opens.load() == 1; }, 10000))
        << "the link read the store and verified the relay: " << recorder.lastReason;
}

// A relay that never answers our close frame: whoever owns the link, destroying it ends every thread of the
// link promptly (the plug-in's module may be unloaded right after).
TEST(WebSocketLink, NoThreadOfTheLinkOutlivesItsOwnerWhenThePeerNeverAnswersTheClose)
{
    Relay relay({"--ignore-close"});
    struct Owner
    {
        const char* name;
        std::function<void()> openAndDestroy;
    };
    const Owner owners[]{
        {"WebSocketClient",
         [&]
         {
             WebSocketClient client;
             Recorder recorder(client);
             ASSERT_TRUE(client.connect(relay.url()));
             ASSERT_TRUE(waitUntil([&] { return recorder.messages.load() > 0; }, 10000)) << recorder.lastReason;
         }},
        {"ReceiverEngine",
         [&]
         {
             ReceiverEngine engine;
             engine.connect("localhost:" + juce::String(relay.port), 0, "Relay", "test");
             ASSERT_TRUE(waitUntil([&] { return engine.hadAudio.load(); }, 10000));
         }},
    };
    for (const auto& owner : owners)
    {
        SCOPED_TRACE(owner.name);
        const auto before = streamtest::threadsOfThisProcess();
        std::atomic<bool> destroyed{false};
        std::thread scope(
            [&]
            {
                owner.openAndDestroy();
                destroyed = true;
            });
        const bool prompt = waitUntil([&] { return destroyed.load(); }, 10000);
        scope.join();
        EXPECT_TRUE(prompt) << "the destructor waited for the peer's answer to the close frame";
        for (const auto& [id, name] : streamtest::threadsOfThisProcess())
            EXPECT_EQ(before.count(id), 1u) << "thread " << id << " (" << name << ") outlived its owner";
    }
}

// A relay that floods pings and no longer reads (any code@host reaches a relay of someone else's): the answers
// to its pings fill the connection, so our close frame can never go out. Closing is bounded all the same.
TEST(WebSocketLink, ClosingIsBoundedWhenThePeerFloodsPingsAndStopsReading)
{
    Relay relay({"--flood-pings"});
    struct Owner
    {
        const char* name;
        std::function<void(const std::function<void()>& whileStalled)> run;
    };
    const Owner owners[]{
        {"WebSocketClient",
         [&](const std::function<void()>& whileStalled)
         {
             WebSocketClient client;
             Recorder recorder(client);
             ASSERT_TRUE(client.connect(relay.url()));
             whileStalled();
         }},
        {"ReceiverEngine",
         [&](const std::function<void()>& whileStalled)
         {
             ReceiverEngine engine;
             engine.connect("localhost:" + juce::String(relay.port), 0, "Relay", "test");
             whileStalled();
             engine.stop();
         }},
    };
    for (const auto& owner : owners)
    {
        SCOPED_TRACE(owner.name);
        const auto stalledBefore = relay.events("stalled").size();
        std::atomic<double> closeFrom{0.0};
        std::atomic<double> closedAt{0.0};
        std::thread scope(
            [&]
            {
                owner.run(
                    [&]
                    {
                        EXPECT_TRUE(waitUntil([&] { return relay.events("stalled").size() > stalledBefore; }, 60000))
                            << "the link stopped taking the relay's pings";
                        closeFrom = juce::Time::getMillisecondCounterHiRes();
                    });
                closedAt = juce::Time::getMillisecondCounterHiRes();
            });
        // Filling the connection takes a while on a loaded machine; closing then must not.
        waitUntil([&] { return closeFrom.load() > 0.0 || closedAt.load() > 0.0; }, 70000);
        if (!waitUntil([&] { return closedAt.load() > 0.0; }, 30000))
        {
            // The closing thread cannot be got back; what it holds lives on this test's stack.
            std::fprintf(stderr, "%s: closing the link never returned\n", owner.name);
            std::_Exit(1);
        }
        scope.join();
        EXPECT_LT(closedAt.load() - closeFrom.load(), 3000.0) << "closing waited on the peer";
    }
}

// A relay host whose name lookup never answers (silent-dns.sh gives the suite a name server that swallows every
// query; without it the case is skipped): destroying the link or the engine abandons the lookup at once, well
// before the resolver's own time-out, and leaves no thread behind.
TEST(RelayLookup, DestroyingDuringALookupThatNeverAnswersIsPromptAndLeavesNoThread)
{
    const char* log = std::getenv("TAVLO_SILENT_DNS_LOG");
    if (log == nullptr)
        GTEST_SKIP() << "needs the silent name server of tests/scripts/silent-dns.sh";
    const auto queries = [log]
    {
        std::ifstream in(log);
        return std::count_if(std::istream_iterator<std::string>(in), std::istream_iterator<std::string>(),
                             [](const std::string& word) { return word == "query"; });
    };

    struct Owner
    {
        const char* name;
        std::function<void(const std::function<void()>& whileLookingUp)> run;
    };
    const Owner owners[]{
        {"WebSocketClient",
         [](const std::function<void()>& whileLookingUp)
         {
             WebSocketClient client;
             Recorder recorder(client);
             ASSERT_TRUE(client.connect("wss://relay.silent.test/ws?c=x"));
             whileLookingUp();
             EXPECT_EQ(recorder.closes.load(), 0) << recorder.lastReason;
         }},
        {"ReceiverEngine",
         [](const std::function<void()>& whileLookingUp)
         {
             ReceiverEngine engine;
             engine.connect("relay.silent.test", 0, "Relay", "code");
             ASSERT_TRUE(engine.isUsingRelay());
             whileLookingUp();
         }},
    };
    for (const auto& owner : owners)
    {
        SCOPED_TRACE(owner.name);
        const auto before = streamtest::threadsOfThisProcess();
        const auto queriesBefore = queries();
        std::atomic<double> destroyFrom{0.0};
        std::atomic<double> destroyedAt{0.0};
        std::thread scope(
            [&]
            {
                owner.run(
                    [&]
                    {
                        EXPECT_TRUE(waitUntil([&] { return queries() > queriesBefore; }, 10000));
                        destroyFrom = juce::Time::getMillisecondCounterHiRes();
                    });
                destroyedAt = juce::Time::getMillisecondCounterHiRes();
            });
        ASSERT_TRUE(waitUntil([&] { return destroyedAt.load() > 0.0; }, 30000));
        scope.join();
        // The resolver would hold the lookup for 10 s (two tries of 5 s): a generous bound far below that.
        EXPECT_LT(destroyedAt.load() - destroyFrom.load(), 3000.0) << "destroying waited for the name lookup";
        for (const auto& [id, name] : streamtest::threadsOfThisProcess())
            EXPECT_EQ(before.count(id), 1u) << "thread " << id << " (" << name << ") outlived its owner";
    }
}

/** Records, on the engine's millisecond clock, every change of the engine's state, reconnect flag and retry
    count, so back-off gaps are measured from the engine's side without the relay's TLS handshakes in them. */
class EngineWatcher
{
public:
    struct Sample
    {
        uint32_t ms;
        int state;
        bool needsReconnect;
        int retries;
    };

    explicit EngineWatcher(ReceiverEngine& e) : engine(e), thread([this] { loop(); }) {}

    ~EngineWatcher() { stop(); }

    std::vector<Sample> stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
        return samples;
    }

    /** When the retry count first reached n, and when the reconnect flag last rose before that. */
    static std::pair<uint32_t, uint32_t> attempt(const std::vector<Sample>& samples, int n)
    {
        uint32_t raised = 0;
        for (size_t i = 0; i < samples.size(); ++i)
        {
            if (samples[i].needsReconnect && (i == 0 || !samples[i - 1].needsReconnect))
                raised = samples[i].ms;
            if (samples[i].retries == n)
                return {raised, samples[i].ms};
        }
        return {0, 0};
    }

private:
    // Samples once more after being asked to stop, so what the test saw last is in the record.
    void loop()
    {
        for (;;)
        {
            const bool last = !running.load();
            const Sample now{juce::Time::getMillisecondCounter(), engine.state.load(), engine.needsReconnect.load(),
                             engine.retries.load()};
            if (samples.empty() || now.state != samples.back().state ||
                now.needsReconnect != samples.back().needsReconnect || now.retries != samples.back().retries)
                samples.push_back(now);
            if (last)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    ReceiverEngine& engine;
    std::atomic<bool> running{true};
    std::vector<Sample> samples;
    std::thread thread;
};

TEST(EngineOverRelay, PlaysThenReconnectsWithBackOffAndReportsSilenceOnTheReopenedLink)
{
    // The first link carries audio and then drops; three attempts are refused; the fourth opens but stays silent.
    Relay relay({"--drop-after", "250", "--refuse", "3", "--silent-after-drop"});
    ReceiverEngine engine;
    engine.jitter.target = 2048;
    AudioReader reader(engine);
    engine.connect("localhost:" + juce::String(relay.port), 0, "Relay", "a b/c");
    EngineWatcher watcher(engine);
    ASSERT_TRUE(engine.isUsingRelay());
    EXPECT_EQ(engine.getRelayUrl(), "wss://localhost:" + juce::String(relay.port) + "/ws?c=a%20b%2Fc");

    ASSERT_TRUE(waitUntil([&] { return engine.state.load() == ReceiverEngine::playing; }, 20000))
        << "sealed audio for the code in the URL opened and played";
    ASSERT_TRUE(waitUntil([&] { return engine.state.load() == ReceiverEngine::relayReconnecting; }, 20000));
    EXPECT_FALSE(reader.sawStereoMismatch.load());
    ASSERT_TRUE(waitUntil([&] { return relay.events("open").size() == 2; }, 40000));
    ASSERT_TRUE(waitUntil([&] { return engine.state.load() == ReceiverEngine::signalLost; }, 20000));
    const uint32_t reopenedAt = engine.lastOpenMs.load();
    const auto samples = watcher.stop();
    engine.stop();
    EXPECT_EQ(engine.state.load(), ReceiverEngine::idle);

    EXPECT_EQ(relay.events("open").front().rest, "/ws?c=a%20b%2Fc");
    ASSERT_EQ(relay.events("attempt").size(), 5u);

    // Each attempt follows the drop of the link before it by the back-off: 1, 2, 4, then 8 s. A starved thread
    // can only make a gap longer, so the upper bound is the doubled step that a wrong schedule would have waited.
    const uint32_t backOffs[]{1000, 2000, 4000, 8000};
    for (int n = 1; n <= 4; ++n)
    {
        const auto [dropped, attempted] = EngineWatcher::attempt(samples, n);
        ASSERT_NE(attempted, 0u) << "attempt " << n;
        EXPECT_GT(attempted - dropped, backOffs[n - 1] - 100) << "attempt " << n;
        EXPECT_LT(attempted - dropped, 2 * backOffs[n - 1] - 100) << "attempt " << n;
    }

    // Reconnecting until the reopened link has been silent for more than 3 s, and only then signal lost.
    const auto dropped = std::find_if(samples.begin(), samples.end(),
                                      [](const auto& s) { return s.state == ReceiverEngine::relayReconnecting; });
    const auto lost =
        std::find_if(dropped, samples.end(), [](const auto& s) { return s.state == ReceiverEngine::signalLost; });
    ASSERT_NE(lost, samples.end());
    EXPECT_EQ(lost[-1].state, ReceiverEngine::relayReconnecting);
    EXPECT_GE(lost->retries, 4) << "not before the last attempt";
    EXPECT_GE(lost->ms - reopenedAt, 3000u);
}

TEST(EngineOverRelay, ALinkThatDropsBeforeAnyAudioKeepsConnectingUntilSignalLost)
{
    Relay relay({"--drop-at-once", "--silent-after-drop"});
    ReceiverEngine engine;
    engine.connect("localhost:" + juce::String(relay.port), 0, "Relay", "quiet");

    // No audio came, so the drop is not a lost relay: the state is never "reconnecting", whatever the timing.
    bool sawReconnecting = false;
    const auto watch = [&](const std::function<bool()>& until)
    {
        return waitUntil(
            [&]
            {
                sawReconnecting = sawReconnecting || engine.state.load() == ReceiverEngine::relayReconnecting;
                return until();
            },
            30000);
    };
    ASSERT_TRUE(watch([&] { return relay.events("open").size() == 2; })) << "the engine tried again";
    ASSERT_TRUE(watch([&] { return engine.state.load() == ReceiverEngine::signalLost; }));
    EXPECT_FALSE(sawReconnecting);
    engine.stop();
    EXPECT_FALSE(engine.isThreadRunning());
}

// No relay can be reached (nothing listens where the name points): the link never opens, so the engine is
// never "connected - nothing arriving yet"; it keeps connecting while it retries with back-off.
TEST(EngineOverRelay, ARelayThatNeverOpensIsNeverShownAsConnected)
{
    const int closedPort = portNobodyListensOn();
    ReceiverEngine engine;
    engine.connect("localhost:" + juce::String(closedPort), 0, "Relay", "nobody");
    EngineWatcher watcher(engine);
    // Three attempts after the first take 1 + 2 + 4 s, well past the 3 s after which silence counts as lost.
    ASSERT_TRUE(waitUntil([&] { return engine.retries.load() >= 3; }, 30000));
    const auto samples = watcher.stop();
    engine.stop();
    for (const auto& sample : samples)
        EXPECT_EQ(sample.state, ReceiverEngine::connecting) << "at " << sample.ms << " ms";
}
} // namespace
