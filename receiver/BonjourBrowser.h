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

    // The first IPv4 address of a host name in dotted form, or the name itself when it has none.
    static juce::String resolveIPv4(const juce::String& hostTarget);

private:
    struct PendingResolve
    {
        BonjourBrowser* owner = nullptr;
        juce::String name;
        DNSServiceRef ref = nullptr;
    };

    struct Callbacks;

    void runOnQueue(std::function<void()> job);
    bool startBrowseOnQueue();
    void resolveFound(uint32_t interfaceIndex, const char* name, const char* type, const char* domain);
    void finishResolve(PendingResolve* record);
    void releaseReferencesOnQueue();

    juce::CriticalSection lock;
    std::vector<Sender> senders;
    bool started = false;
    DNSServiceRef browseRef = nullptr;
    std::unique_ptr<DnsSdQueue> queue;
    std::vector<std::unique_ptr<PendingResolve>> pending;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BonjourBrowser)
};
} // namespace quorvel
