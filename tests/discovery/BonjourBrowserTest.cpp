#include <BonjourBrowser.h>
#include <ReceiverProcessor.h>
#include <helpers/BonjourBrowserTestSeam.h>
#include <helpers/ChildProcessEnd.h>
#include <helpers/ScopedEnvironment.h>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>

namespace
{
using quorvel::BonjourBrowser;
using quorvel::BonjourBrowserTestSeam;

// The exclusion rule against a fixed picture of "this machine".
TEST(LocalMachineRule, LeavesOutOnlyServicesOnThisMachine)
{
    const BonjourBrowser::LocalMachine local{"Studio-Mac.example.net", {"192.168.1.20", "10.0.0.7"}};
    struct Case
    {
        const char* hostTarget;
        const char* host;
        bool excluded;
    };
    const Case cases[] = {
        {"studio-mac.local.", "192.168.1.99", true},  // same short name, other case
        {" Studio-Mac .local", "192.168.1.99", true}, // trimmed before comparing
        {"peer.local.", "127.0.0.1", true},
        {"peer.local.", "::1", true},
        {"peer.local.", "10.0.0.7", true}, // one of this machine's addresses
        {"peer.local.", "10.0.0.70", false},
        {"studio-mac2.local.", "192.168.1.99", false},
        {"peer.local.", "peer.local.", false}, // no IPv4 address: listed by name
    };
    for (const auto& c : cases)
        EXPECT_EQ(BonjourBrowser::isOnLocalMachine(c.hostTarget, c.host, local), c.excluded)
            << c.hostTarget << " / " << c.host;
}

TEST(LocalMachineRule, EmptyHostNameNeverMatches)
{
    const BonjourBrowser::LocalMachine nameless{" .lan", {}};
    EXPECT_FALSE(BonjourBrowser::isOnLocalMachine(".local.", "10.1.1.1", nameless));
}

// The picture of this machine that the browser really uses: a service advertised under this machine's own
// host name is left out whatever address it gives, in any case of the name.
TEST(LocalMachineRule, ThisMachinesOwnHostNameIsLeftOut)
{
    const auto local = BonjourBrowser::LocalMachine::current();
    const auto ownName = juce::SystemStats::getComputerName();
    ASSERT_TRUE(ownName.isNotEmpty());
    for (const auto& target : {ownName + ".local.", ownName.toUpperCase() + ".local", ownName})
        EXPECT_TRUE(BonjourBrowser::isOnLocalMachine(target, "203.0.113.9", local)) << target;
    EXPECT_FALSE(BonjourBrowser::isOnLocalMachine(ownName + "-other.local.", "203.0.113.9", local));
}

TEST(SenderList, UpdatesInPlaceRemovesEveryEntryOfANameAndHandsOutCopies)
{
    BonjourBrowser browser;
    browser.addOrUpdateSender({"Studio A", "10.0.0.1", 47001});
    browser.addOrUpdateSender({"Studio B", "10.0.0.1", 47001});
    browser.addOrUpdateSender({"Studio A", "10.0.0.2", 47009});

    const auto snapshot = browser.getSenders();
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_EQ(snapshot[0].name, "Studio A");
    EXPECT_EQ(snapshot[0].host, "10.0.0.2");
    EXPECT_EQ(snapshot[0].port, 47009);
    EXPECT_EQ(snapshot[1].name, "Studio B");

    browser.removeSender("studio b"); // names are case-sensitive
    browser.removeSender("Studio A");
    ASSERT_EQ(browser.getSenders().size(), 1u);
    EXPECT_EQ(snapshot.size(), 2u);

    browser.stop();
    EXPECT_TRUE(browser.getSenders().empty());
}

// Without a bus, discovery keeps trying on its own thread: starting and stopping return at once, and the list
// stays empty.
TEST(NoDaemon, StartAndStopReturnWhileDiscoveryCannotReachTheBus)
{
    const auto dir = juce::File::createTempFile("nobus");
    const tavlotest::ScopedEnvironment noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.getFullPathName());

    BonjourBrowser browser;
    EXPECT_TRUE(browser.start());
    const auto deadline = juce::Time::getMillisecondCounter() + 30000u;
    while (BonjourBrowserTestSeam::failedStarts(browser) == 0 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep(10);
    EXPECT_GT(BonjourBrowserTestSeam::failedStarts(browser), 0);
    EXPECT_TRUE(browser.getSenders().empty());
    browser.stop();
    EXPECT_TRUE(browser.start());
}

// End to end against a real avahi-daemon. tests/scripts/avahi-netns.sh runs this binary inside a network
// namespace of its own with a private daemon and sets QUORVEL_TEST_AVAHI.
class AvahiDiscovery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv("QUORVEL_TEST_AVAHI") == nullptr)
            GTEST_SKIP() << "needs the private avahi-daemon of tests/scripts/avahi-netns.sh";
        BonjourBrowserTestSeam::onServiceSettled(browser,
                                                 [this](const juce::String& name)
                                                 {
                                                     const std::lock_guard<std::mutex> guard(settledLock);
                                                     settled.insert(name);
                                                 });
        ASSERT_TRUE(browser.start());
    }

    // Once a service has settled, the browser has decided whether to list it.
    bool waitForSettled(const juce::String& name)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 8000u;
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            {
                const std::lock_guard<std::mutex> guard(settledLock);
                if (settled.count(name) != 0)
                    return true;
            }
            juce::Thread::sleep(20);
        }
        return false;
    }

    void TearDown() override
    {
        browser.stop();
        for (auto& process : publishers)
        {
            process->kill();
            process->waitForProcessToFinish(2000);
        }
    }

    // avahi-publish holds its records for as long as it runs.
    juce::ChildProcess& publish(const juce::StringArray& arguments)
    {
        auto process = std::make_unique<juce::ChildProcess>();
        juce::StringArray command{"avahi-publish"};
        command.addArray(arguments);
        EXPECT_TRUE(process->start(command, 0));
        publishers.push_back(std::move(process));
        return *publishers.back();
    }

    juce::ChildProcess& publishService(const juce::String& name, int port, const juce::String& host = {})
    {
        juce::StringArray arguments{"-s"};
        if (host.isNotEmpty())
            arguments.addArray({"-H", host});
        arguments.addArray({name, "_quorvel._udp", juce::String(port)});
        return publish(arguments);
    }

    bool waitFor(std::function<bool(const std::vector<BonjourBrowser::Sender>&)> condition, int timeoutMs = 8000)
    {
        return waitFor(browser, std::move(condition), timeoutMs);
    }

    static bool waitFor(const BonjourBrowser& watched,
                        std::function<bool(const std::vector<BonjourBrowser::Sender>&)> condition, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            if (condition(watched.getSenders()))
                return true;
            juce::Thread::sleep(20);
        }
        return condition(watched.getSenders());
    }

    bool waitForNames(const juce::StringArray& names)
    {
        return waitFor(
            [&names](const auto& list)
            {
                for (const auto& name : names)
                    if (find(list, name) == nullptr)
                        return false;
                return true;
            });
    }

    // Whether the daemon itself lists (or no longer lists) a service: what another browser on the network sees.
    static bool daemonLists(const juce::String& name, bool listed = true)
    {
        for (int attempt = 0; attempt < 150; ++attempt)
        {
            juce::ChildProcess browse;
            if (!browse.start(juce::StringArray{"avahi-browse", "-p", "-t", "-k", "_quorvel._udp"}))
                return false;
            const auto lines = juce::StringArray::fromLines(browse.readAllProcessOutput());
            tavlotest::reapAfterOutput(browse);
            bool found = false;
            for (const auto& line : lines)
                found = found || juce::StringArray::fromTokens(line, ";", {})[3] == name;
            if (found == listed)
                return true;
            juce::Thread::sleep(100);
        }
        return false;
    }

    static const BonjourBrowser::Sender* find(const std::vector<BonjourBrowser::Sender>& list, const juce::String& name)
    {
        for (const auto& sender : list)
            if (sender.name == name)
                return &sender;
        return nullptr;
    }

    BonjourBrowser browser;
    std::vector<std::unique_ptr<juce::ChildProcess>> publishers;
    std::mutex settledLock;
    std::set<juce::String> settled;
};

TEST_F(AvahiDiscovery, ServiceAppearsWithItsPortDisappearsAndComesBackWithANewPort)
{
    publish({"-a", "-R", "peerbox.local", "10.77.0.9"});
    publishService("Studio B", 47010, "peerbox.local");
    auto& first = publishService("Studio A", 47001, "peerbox.local");

    ASSERT_TRUE(waitForNames({"Studio A", "Studio B"}));
    const auto listed = browser.getSenders();
    const auto* studioA = find(listed, "Studio A");
    ASSERT_NE(studioA, nullptr);
    EXPECT_EQ(studioA->host, "10.77.0.9");
    EXPECT_EQ(studioA->port, 47001);

    first.kill();
    ASSERT_TRUE(waitFor([](const auto& list) { return find(list, "Studio A") == nullptr; }));
    publishService("Studio A", 47002, "peerbox.local");
    ASSERT_TRUE(waitFor([](const auto& list) { return find(list, "Studio A") != nullptr; }));
    const auto relisted = browser.getSenders();
    EXPECT_EQ(find(relisted, "Studio A")->port, 47002);
    EXPECT_NE(find(relisted, "Studio B"), nullptr);
}

TEST_F(AvahiDiscovery, TwoNamesOnOneHostAndPortGiveTwoEntries)
{
    publish({"-a", "-R", "twinbox.local", "10.77.0.12"});
    publishService("Left Room", 47020, "twinbox.local");
    publishService("Right Room", 47020, "twinbox.local");

    ASSERT_TRUE(waitForNames({"Left Room", "Right Room"}));
    const auto listed = browser.getSenders();
    for (const auto* name : {"Left Room", "Right Room"})
    {
        const auto* sender = find(listed, name);
        EXPECT_EQ(sender->host, "10.77.0.12");
        EXPECT_EQ(sender->port, 47020);
    }
}

TEST_F(AvahiDiscovery, ServiceOnThisMachineIsLeftOut)
{
    // Without -H the daemon advertises this machine's own host name (and its loopback address here).
    publishService("Here", 47030);
    publish({"-a", "-R", "elsewhere.local", "10.77.0.30"});
    publishService("Elsewhere", 47031, "elsewhere.local");

    ASSERT_TRUE(waitFor([](const auto& list) { return find(list, "Elsewhere") != nullptr; }));
    ASSERT_TRUE(waitForSettled("Here"));
    const auto listed = browser.getSenders();
    EXPECT_EQ(find(listed, "Here"), nullptr);
}

// A sender whose host has only an IPv6 address is listed under the host name once its IPv4 address has been
// awaited, and the wait holds up no other sender.
TEST_F(AvahiDiscovery, HostWithoutAnIPv4AddressIsListedByNameAndHoldsUpNoOther)
{
    publish({"-a", "-R", "silent.local", "fd00::50"});
    publishService("Silent", 47050, "silent.local");
    ASSERT_TRUE(daemonLists("Silent"));
    publish({"-a", "-R", "promptbox.local", "10.77.0.51"});
    publishService("Prompt", 47051, "promptbox.local");

    ASSERT_TRUE(waitFor([](const auto& list) { return find(list, "Prompt") != nullptr; }));
    EXPECT_EQ(find(browser.getSenders(), "Silent"), nullptr) << "the other sender waited for this one's address";
    ASSERT_TRUE(waitFor([](const auto& list) { return find(list, "Silent") != nullptr; },
                        BonjourBrowser::addressWaitMs + 8000));
    const auto listed = browser.getSenders();
    EXPECT_EQ(find(listed, "Silent")->host, "silent.local");
    EXPECT_EQ(find(listed, "Silent")->port, 47050);
    EXPECT_EQ(find(listed, "Prompt")->host, "10.77.0.51");
}

// A service that goes while its host's IPv4 address is awaited stays off the list. A second one on that host,
// found after the first went, is listed once its own wait is over, and so after the first one's.
TEST_F(AvahiDiscovery, ServiceThatGoesWhileItsAddressIsAwaitedIsNotListed)
{
    publish({"-a", "-R", "goingbox.local", "fd00::60"});
    auto& going = publishService("Going", 47060, "goingbox.local");
    ASSERT_TRUE(daemonLists("Going"));
    going.kill();
    ASSERT_TRUE(daemonLists("Going", false));
    publishService("Marker", 47061, "goingbox.local");

    ASSERT_TRUE(waitFor([](const auto& list) { return find(list, "Marker") != nullptr; },
                        BonjourBrowser::addressWaitMs + 8000));
    EXPECT_EQ(find(browser.getSenders(), "Going"), nullptr);
}

TEST_F(AvahiDiscovery, StopEmptiesTheListAndALaterStartBrowsesAfresh)
{
    publish({"-a", "-R", "againbox.local", "10.77.0.40"});
    publishService("Again", 47040, "againbox.local");
    ASSERT_TRUE(waitForNames({"Again"}));

    browser.stop();
    EXPECT_TRUE(browser.getSenders().empty());
    ASSERT_TRUE(browser.start());
    EXPECT_TRUE(waitForNames({"Again"}));
}
// The daemon present but not answering (as when it hangs): the processor's creation and destruction do not
// wait on it, and an instance made meanwhile lists the senders once the daemon answers again.
class StoppedDaemon
{
public:
    StoppedDaemon() : pid(juce::String(std::getenv("QUORVEL_TEST_AVAHI_PID")).getIntValue())
    {
        EXPECT_GT(pid, 0);
        if (pid > 0)
            ::kill(pid, SIGSTOP);
    }
    ~StoppedDaemon() { carryOn(); }

    void carryOn()
    {
        if (pid > 0)
            ::kill(pid, SIGCONT);
        pid = 0;
    }

private:
    pid_t pid;
};

// A wait on the stopped daemon ends only at the bus's reply limit of 25 s; a creation that does not wait is done
// in a fraction of that even on a loaded machine.
constexpr int kWellBelowTheBusReplyLimitMs = 12000;

TEST_F(AvahiDiscovery, ProcessorComesAndGoesWhileTheDaemonIsStoppedAndListsSendersOnceItAnswers)
{
    publish({"-a", "-R", "latebox.local", "10.77.0.70"});
    publishService("Late", 47070, "latebox.local");
    ASSERT_TRUE(daemonLists("Late"));

    StoppedDaemon stopped;
    auto createAndDestroy = std::async(std::launch::async,
                                       []
                                       {
                                           for (int i = 0; i < 3; ++i)
                                           {
                                               quorvel::ReceiverProcessor processor;
                                               juce::AudioBuffer<float> buffer(2, 512);
                                               juce::MidiBuffer midi;
                                               processor.setRateAndBufferSizeDetails(48000, 512);
                                               processor.prepareToPlay(48000, 512);
                                               processor.processBlock(buffer, midi);
                                           }
                                       });
    ASSERT_EQ(createAndDestroy.wait_for(std::chrono::milliseconds(kWellBelowTheBusReplyLimitMs)),
              std::future_status::ready)
        << "creating or destroying the processor waited on the stopped daemon";

    quorvel::ReceiverProcessor waiting;
    stopped.carryOn();
    EXPECT_TRUE(waitFor(
        waiting.browser, [](const auto& list) { return find(list, "Late") != nullptr; }, 30000));
}

// The system bus's socket moved out of the way, as before the bus has started, and back when this goes.
class BusAway
{
public:
    BusAway()
    {
        const juce::String address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        EXPECT_TRUE(address.startsWith("unix:path="));
        bus = juce::File(address.fromFirstOccurrenceOf("unix:path=", false, false));
        away = bus.getSiblingFile("bus-away");
        EXPECT_TRUE(bus.moveFileTo(away));
    }
    ~BusAway() { comeBack(); }

    void comeBack()
    {
        if (away.exists())
            away.moveFileTo(bus);
    }

private:
    juce::File bus, away;
};

bool eventually(std::function<bool()> condition, int timeoutMs = 30000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::Thread::sleep(10);
    }
    return true;
}

// Discovery that could not reach the bus at its start tries again while it runs. (libdbus reads the bus's
// address once per process, so the bus's socket itself is what goes away.)
TEST_F(AvahiDiscovery, BrowsesOnceTheBusCanBeReachedAfterAFailedStart)
{
    publish({"-a", "-R", "retrybox.local", "10.77.0.80"});
    publishService("Retry", 47080, "retrybox.local");
    ASSERT_TRUE(daemonLists("Retry"));

    BusAway busAway;
    BonjourBrowser retrying;
    ASSERT_TRUE(retrying.start());
    ASSERT_TRUE(eventually([&] { return BonjourBrowserTestSeam::failedStarts(retrying) > 0; }));
    busAway.comeBack();
    EXPECT_TRUE(waitFor(
        retrying, [](const auto& list) { return find(list, "Retry") != nullptr; }, 30000));
}
} // namespace
