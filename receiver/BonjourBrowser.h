#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

struct AvahiClient;
struct AvahiPoll;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;
struct AvahiHostNameResolver;
struct AvahiTimeout;

namespace quorvel
{
class AvahiPollThread;

// Finds senders that advertise "_quorvel._udp" on the local network, resolves each to an IPv4
// address and port, leaves out those on this machine and keeps the list the face shows.
//
// All Avahi work runs on a thread of the browser's own (AvahiPollThread): starting and stopping never wait on
// the daemon or the bus, and while the browser runs it connects again whenever the daemon could not be
// reached or went away.
class BonjourBrowser
{
public:
    struct Sender
    {
        juce::String name;
        juce::String host;
        int port = 0;
    };

    // What the exclusion rule compares against: this machine's short host name and IPv4 addresses.
    struct LocalMachine
    {
        juce::String hostName;
        juce::StringArray addresses;

        static LocalMachine current();
    };

    BonjourBrowser();
    ~BonjourBrowser();

    // Starts discovery on its thread and returns at once; true while discovery runs.
    bool start();
    // Ends browsing and resolving and empties the list; returns once the discovery thread has ended.
    void stop();

    std::vector<Sender> getSenders() const;

    void addOrUpdateSender(const Sender& sender);
    void removeSender(const juce::String& name);

    // True when a resolved service runs on this machine and so must not be listed.
    static bool isOnLocalMachine(const juce::String& hostTarget, const juce::String& host, const LocalMachine& local);

    // How long a resolved service waits for its host's IPv4 address before it is listed under the host name
    // as advertised: as long as the system's resolver gives a .local name.
    static constexpr int addressWaitMs = 5000;

private:
    friend struct BonjourBrowserTestSeam;

    // One found service, from its resolve until it is listed or left out.
    struct PendingResolve
    {
        BonjourBrowser* owner = nullptr;
        juce::String name;
        AvahiServiceResolver* resolver = nullptr;
        AvahiHostNameResolver* addressResolver = nullptr;
        AvahiTimeout* addressWait = nullptr;
        juce::String hostTarget;
        int port = 0;
    };

    struct Callbacks;

    bool openSession(const AvahiPoll* api);
    void closeSession();
    void browse(AvahiClient* client);
    void forgetBrowse();
    void resolveFound(int interfaceIndex, int protocol, const char* name, const char* type, const char* domain);
    void serviceGone(const juce::String& name);
    void lookUpAddress(PendingResolve& record, int interfaceIndex, int protocol);
    void answer(PendingResolve& record, const juce::String& host);
    void finishResolve(PendingResolve& record);
    void releaseResolversOf(PendingResolve& record);

    juce::CriticalSection lock;
    std::vector<Sender> senders;
    bool started = false;
    std::unique_ptr<AvahiPollThread> thread;

    // Owned by the discovery thread.
    const AvahiPoll* pollApi = nullptr;
    AvahiClient* client = nullptr;
    AvahiServiceBrowser* serviceBrowser = nullptr;
    std::vector<std::unique_ptr<PendingResolve>> pending;

    // Called on the discovery thread once a found service has been listed or left out.
    std::function<void(const juce::String& name)> onServiceSettled;
    // Sessions whose client could not be created (no bus, or a daemon that did not answer).
    std::atomic<int> failedStarts{0};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BonjourBrowser)
};
} // namespace quorvel
