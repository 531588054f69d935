#include "BonjourBrowser.h"

#include "DnsSdQueue.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

namespace quorvel
{
namespace
{
constexpr const char* serviceType = "_quorvel._udp";

juce::String shortHostName(const juce::String& name)
{
    return name.upToFirstOccurrenceOf(".", false, false).trim();
}
} // namespace

struct BonjourBrowser::Callbacks
{
    static void DNSSD_API browseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                      DNSServiceErrorType error, const char* serviceName, const char* type,
                                      const char* domain, void* context)
    {
        if (error != kDNSServiceErr_NoError || context == nullptr)
            return;
        auto* browser = static_cast<BonjourBrowser*>(context);
        if ((flags & kDNSServiceFlagsAdd) != 0)
            browser->resolveFound(interfaceIndex, serviceName, type, domain);
        else
            browser->removeSender(juce::String::fromUTF8(serviceName));
    }

    static void DNSSD_API resolveReply(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType error, const char*,
                                       const char* hostTarget, uint16_t port, uint16_t, const unsigned char*,
                                       void* context)
    {
        auto* record = static_cast<PendingResolve*>(context);
        if (record == nullptr)
            return;
        auto* browser = record->owner;
        if (error == kDNSServiceErr_NoError && hostTarget != nullptr)
        {
            const auto target = juce::String::fromUTF8(hostTarget);
            const Sender sender{record->name, resolveIPv4(target), (int)ntohs(port)};
            if (!isOnLocalMachine(target, sender.host, LocalMachine::current()))
                browser->addOrUpdateSender(sender);
        }
        // A resolve answers once. Its reference is released after this reply has returned.
        browser->queue->post([browser, record] { browser->finishResolve(record); });
    }
};

BonjourBrowser::LocalMachine BonjourBrowser::LocalMachine::current()
{
    LocalMachine local;
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) == 0)
        local.hostName = juce::String::fromUTF8(name);
    for (const auto& address : juce::IPAddress::getAllAddresses(false))
        local.addresses.add(address.toString());
    return local;
}

BonjourBrowser::BonjourBrowser() = default;

BonjourBrowser::~BonjourBrowser()
{
    stop();
    queue.reset();
}

bool BonjourBrowser::start()
{
    if (started)
        return true;
    if (queue == nullptr)
        queue = std::make_unique<DnsSdQueue>();

    bool ok = false;
    runOnQueue([this, &ok] { ok = startBrowseOnQueue(); });
    started = ok;
    return started;
}

bool BonjourBrowser::startBrowseOnQueue()
{
    DNSServiceRef ref = nullptr;
    if (DNSServiceBrowse(&ref, 0, 0, serviceType, nullptr, &Callbacks::browseReply, this) != kDNSServiceErr_NoError)
        return false;
    if (!queue->attach(ref))
    {
        DNSServiceRefDeallocate(ref);
        return false;
    }
    browseRef = ref;
    return true;
}

void BonjourBrowser::stop()
{
    if (queue != nullptr)
        runOnQueue([this] { releaseReferencesOnQueue(); });
    {
        const juce::ScopedLock guard(lock);
        senders.clear();
    }
    started = false;
}

void BonjourBrowser::releaseReferencesOnQueue()
{
    for (auto& record : pending)
    {
        queue->detach(record->ref);
        DNSServiceRefDeallocate(record->ref);
    }
    pending.clear();
    if (browseRef != nullptr)
    {
        queue->detach(browseRef);
        DNSServiceRefDeallocate(browseRef);
        browseRef = nullptr;
    }
}

void BonjourBrowser::runOnQueue(std::function<void()> job)
{
    queue->runSync(std::move(job));
}

void BonjourBrowser::resolveFound(uint32_t interfaceIndex, const char* name, const char* type, const char* domain)
{
    auto record = std::make_unique<PendingResolve>();
    record->owner = this;
    record->name = juce::String::fromUTF8(name);
    if (DNSServiceResolve(&record->ref, 0, interfaceIndex, name, type, domain, &Callbacks::resolveReply,
                          record.get()) != kDNSServiceErr_NoError)
        return;
    if (!queue->attach(record->ref))
    {
        DNSServiceRefDeallocate(record->ref);
        return;
    }
    pending.push_back(std::move(record));
}

void BonjourBrowser::finishResolve(PendingResolve* record)
{
    // stop() may already have released it.
    for (auto it = pending.begin(); it != pending.end(); ++it)
    {
        if (it->get() != record)
            continue;
        queue->detach(record->ref);
        DNSServiceRefDeallocate(record->ref);
        pending.erase(it);
        return;
    }
}

std::vector<BonjourBrowser::Sender> BonjourBrowser::getSenders() const
{
    const juce::ScopedLock guard(lock);
    return senders;
}

void BonjourBrowser::addOrUpdateSender(const Sender& sender)
{
    const juce::ScopedLock guard(lock);
    for (auto& entry : senders)
    {
        if (entry.name == sender.name)
        {
            entry = sender;
            return;
        }
    }
    senders.push_back(sender);
}

void BonjourBrowser::removeSender(const juce::String& name)
{
    const juce::ScopedLock guard(lock);
    senders.erase(std::remove_if(senders.begin(), senders.end(), [&name](const Sender& s) { return s.name == name; }),
                  senders.end());
}

bool BonjourBrowser::isOnLocalMachine(const juce::String& hostTarget, const juce::String& host,
                                      const LocalMachine& local)
{
    const auto localName = shortHostName(local.hostName);
    if (localName.isNotEmpty() && localName.equalsIgnoreCase(shortHostName(hostTarget)))
        return true;
    if (host == "127.0.0.1" || host == "::1")
        return true;
    return local.addresses.contains(host);
}

juce::String BonjourBrowser::resolveIPv4(const juce::String& hostTarget)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(hostTarget.toRawUTF8(), nullptr, &hints, &results) != 0 || results == nullptr)
        return hostTarget;

    char dotted[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(results->ai_addr);
    const bool converted = inet_ntop(AF_INET, &address->sin_addr, dotted, sizeof(dotted)) != nullptr;
    freeaddrinfo(results);
    return converted ? juce::String(dotted) : hostTarget;
}
} // namespace quorvel
