#include "BonjourBrowser.h"

#include "DnsSdQueue.h"

#include <arpa/inet.h>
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
            browser->serviceGone(juce::String::fromUTF8(serviceName));
    }

    static void DNSSD_API resolveReply(DNSServiceRef, DNSServiceFlags, uint32_t interfaceIndex,
                                       DNSServiceErrorType error, const char*, const char* hostTarget, uint16_t port,
                                       uint16_t, const unsigned char*, void* context)
    {
        auto* record = static_cast<PendingResolve*>(context);
        if (record == nullptr)
            return;
        auto* browser = record->owner;
        const auto id = record->id;
        // A resolve answers once. Its reference is released after this reply has returned, and the host's
        // address is asked for then.
        if (error == kDNSServiceErr_NoError && hostTarget != nullptr)
        {
            record->hostTarget = juce::String::fromUTF8(hostTarget);
            record->port = (int)ntohs(port);
            browser->queue->post([browser, id, interfaceIndex] { browser->lookUpAddress(id, interfaceIndex); });
            return;
        }
        browser->queue->post([browser, id] { browser->finishResolve(id); });
    }

    static void DNSSD_API addressReply(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error,
                                       const char*, uint16_t type, uint16_t, uint16_t length, const void* data,
                                       uint32_t, void* context)
    {
        auto* record = static_cast<PendingResolve*>(context);
        if (record == nullptr || record->answered)
            return;
        char dotted[INET_ADDRSTRLEN] = {};
        if (error != kDNSServiceErr_NoError)
            record->owner->answer(*record, record->hostTarget);
        else if ((flags & kDNSServiceFlagsAdd) != 0 && type == kDNSServiceType_A && length == 4 &&
                 inet_ntop(AF_INET, data, dotted, sizeof(dotted)) != nullptr)
            record->owner->answer(*record, juce::String(dotted));
        else
            return;
        auto* browser = record->owner;
        browser->queue->post([browser, id = record->id] { browser->finishResolve(id); });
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
        releaseReferencesOf(*record);
    pending.clear();
    releaseReference(browseRef);
}

void BonjourBrowser::releaseReference(DNSServiceRef& ref)
{
    if (ref == nullptr)
        return;
    queue->detach(ref);
    DNSServiceRefDeallocate(ref);
    ref = nullptr;
}

void BonjourBrowser::releaseReferencesOf(PendingResolve& record)
{
    releaseReference(record.ref);
    releaseReference(record.addressRef);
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
    record->id = ++lastResolveId;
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

// A service that goes while its address is still awaited is not listed afterwards.
void BonjourBrowser::serviceGone(const juce::String& name)
{
    removeSender(name);
    for (auto it = pending.begin(); it != pending.end();)
    {
        if ((*it)->name != name)
        {
            ++it;
            continue;
        }
        releaseReferencesOf(**it);
        it = pending.erase(it);
    }
}

void BonjourBrowser::lookUpAddress(juce::uint64 id, uint32_t interfaceIndex)
{
    auto* record = findPending(id);
    if (record == nullptr || record->addressRef != nullptr)
        return;
    releaseReference(record->ref);
    if (DNSServiceQueryRecord(&record->addressRef, 0, interfaceIndex, record->hostTarget.toRawUTF8(),
                              kDNSServiceType_A, kDNSServiceClass_IN, &Callbacks::addressReply,
                              record) != kDNSServiceErr_NoError ||
        !queue->attach(record->addressRef))
    {
        // Listed under its name at once; finishing releases whatever the query had started.
        answer(*record, record->hostTarget);
        finishResolve(id);
        return;
    }
    queue->postAfter(addressWaitMs, [this, id] { giveUpOnAddress(id); });
}

void BonjourBrowser::answer(PendingResolve& record, const juce::String& host)
{
    record.answered = true;
    if (!isOnLocalMachine(record.hostTarget, host, LocalMachine::current()))
        addOrUpdateSender({record.name, host, record.port});
}

// A host with no IPv4 address is listed under its name as advertised.
void BonjourBrowser::giveUpOnAddress(juce::uint64 id)
{
    auto* record = findPending(id);
    if (record == nullptr)
        return;
    if (!record->answered)
        answer(*record, record->hostTarget);
    finishResolve(id);
}

BonjourBrowser::PendingResolve* BonjourBrowser::findPending(juce::uint64 id) const
{
    for (const auto& record : pending)
        if (record->id == id)
            return record.get();
    return nullptr;
}

// stop(), or the service's going, may already have released it.
void BonjourBrowser::finishResolve(juce::uint64 id)
{
    for (auto it = pending.begin(); it != pending.end(); ++it)
    {
        if ((*it)->id != id)
            continue;
        releaseReferencesOf(**it);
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

} // namespace quorvel
