#pragma once

#include <dns_sd.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace quorvel
{
class DnsSdQueue;

// Finds senders that advertise "_quorvel._udp" on the local network, resolves each to an IPv4
// address and port, leaves out those on this machine and keeps the list the face shows.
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

    // Begins browsing; false when DNS-SD is unavailable (a failed start may be repeated).
    bool start();
    // Ends browsing and resolving and empties the list.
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
    // One found service, from its resolve until it is listed or left out. The host's address is asked for
    // with a DNS-SD query on the queue, never with a lookup that would hold the queue (and stop()) up.
    struct PendingResolve
    {
        BonjourBrowser* owner = nullptr;
        juce::String name;
        DNSServiceRef ref = nullptr;
        juce::uint64 id = 0; // tells this record from a later one made at the same address
        juce::String hostTarget;
        int port = 0;
        DNSServiceRef addressRef = nullptr;
        bool answered = false;
    };

    struct Callbacks;

    void runOnQueue(std::function<void()> job);
    bool startBrowseOnQueue();
    void resolveFound(uint32_t interfaceIndex, const char* name, const char* type, const char* domain);
    void serviceGone(const juce::String& name);
    void lookUpAddress(juce::uint64 id, uint32_t interfaceIndex);
    void answer(PendingResolve& record, const juce::String& host);
    void giveUpOnAddress(juce::uint64 id);
    PendingResolve* findPending(juce::uint64 id) const;
    void finishResolve(juce::uint64 id);
    void releaseReference(DNSServiceRef& ref);
    void releaseReferencesOf(PendingResolve& record);
    void releaseReferencesOnQueue();

    juce::CriticalSection lock;
    std::vector<Sender> senders;
    bool started = false;
    DNSServiceRef browseRef = nullptr;
    std::unique_ptr<DnsSdQueue> queue;
    std::vector<std::unique_ptr<PendingResolve>> pending;
    juce::uint64 lastResolveId = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BonjourBrowser)
};
} // namespace quorvel
