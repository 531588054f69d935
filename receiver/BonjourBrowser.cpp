/*
 * Runs Avahi sessions that turn announced services into entries of a sender list. The client's
 * state callback starts one service browser; each service it reports becomes a pending record that
 * passes through a service resolver and then a host name resolver with a timer beside it. A record
 * ends in answer(), or in finishResolve() alone when its resolve fails. Avahi handles and pending
 * records belong to the discovery thread and need no lock, while the sender list is shared with
 * callers and is read and changed under it.
 */
#include "BonjourBrowser.h"

#include "AvahiPollThread.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/timeval.h>

#include <unistd.h>

namespace quorvel
{
namespace
{
constexpr const char* serviceType = "_quorvel._udp";

juce::String shortHostName(const juce::String& name)
{
    // Without a dot the whole name is kept; "studio.local" and "studio.lan" both give "studio".
    return name.upToFirstOccurrenceOf(".", false, false).trim();
}
} // namespace

// Avahi's C callbacks. The context is the browser itself for the client and the service browser,
// but a single pending record for the resolvers and the timer.
struct BonjourBrowser::Callbacks
{
    // Called from within avahi_client_new too, before it has returned the client.
    static void clientChanged(AvahiClient* client, AvahiClientState state, void* context)
    {
        auto* browser = static_cast<BonjourBrowser*>(context);
        switch (state)
        {
        // Registering and collision concern the daemon's own host name, and browsing works in them
        // too. A client may pass through several of these states; browse() ignores the later calls
        // while its browser exists.
        case AVAHI_CLIENT_S_RUNNING:
        case AVAHI_CLIENT_S_REGISTERING:
        case AVAHI_CLIENT_S_COLLISION:
            browser->browse(client);
            break;
        case AVAHI_CLIENT_CONNECTING:
            // The daemon went away; the client waits for it to come back and we browse afresh then.
            browser->forgetBrowse();
            break;
        case AVAHI_CLIENT_FAILURE:
            // The client is not freed here, inside its own callback; closeSession() does that when
            // the session closes.
            browser->thread->endSession();
            break;
        }
    }

    static void browseReply(AvahiServiceBrowser*, AvahiIfIndex interfaceIndex, AvahiProtocol protocol,
                            AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                            AvahiLookupResultFlags, void* context)
    {
        auto* browser = static_cast<BonjourBrowser*>(context);
        if (event == AVAHI_BROWSER_NEW)
            browser->resolveFound(interfaceIndex, protocol, name, type, domain);
        else if (event == AVAHI_BROWSER_REMOVE)
            browser->serviceGone(juce::String::fromUTF8(name));
        else if (event == AVAHI_BROWSER_FAILURE)
            browser->thread->endSession();
    }

    // A resolve answers once: the host's address is asked for next, or the service is not listed.
    static void resolveReply(AvahiServiceResolver*, AvahiIfIndex interfaceIndex, AvahiProtocol protocol,
                             AvahiResolverEvent event, const char*, const char*, const char*, const char* hostTarget,
                             const AvahiAddress*, uint16_t port, AvahiStringList*, AvahiLookupResultFlags,
                             void* context)
    {
        auto* record = static_cast<PendingResolve*>(context);
        if (event != AVAHI_RESOLVER_FOUND || hostTarget == nullptr)
        {
            record->owner->finishResolve(*record);
            return;
        }
        // Copied because the name is needed after this callback: for the address lookup, for the
        // local machine check and as the fallback host.
        record->hostTarget = juce::String::fromUTF8(hostTarget);
        record->port = (int)port;
        record->owner->lookUpAddress(*record, interfaceIndex, protocol);
    }

    static void addressReply(AvahiHostNameResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
                             const AvahiAddress* address, AvahiLookupResultFlags, void* context)
    {
        auto* record = static_cast<PendingResolve*>(context);
        char dotted[AVAHI_ADDRESS_STR_MAX] = {};
        // Only an IPv4 answer is listed in dotted form; a failed lookup falls back to the
        // advertised name at once, without waiting for the timer.
        if (event == AVAHI_RESOLVER_FOUND && address != nullptr && address->proto == AVAHI_PROTO_INET &&
            avahi_address_snprint(dotted, sizeof(dotted), address) != nullptr)
            record->owner->answer(*record, juce::String(dotted));
        else
            record->owner->answer(*record, record->hostTarget);
    }

    // A host with no IPv4 address is listed under its name as advertised.
    static void addressWaitOver(AvahiTimeout*, void* context)
    {
        auto* record = static_cast<PendingResolve*>(context);
        record->owner->answer(*record, record->hostTarget);
    }
};

BonjourBrowser::LocalMachine BonjourBrowser::LocalMachine::current()
{
    LocalMachine local;
    char name[256] = {};
    // One byte less than the buffer is offered, so a terminating zero remains even if a long name
    // is cut. On failure hostName stays empty, and isOnLocalMachine() then skips the name
    // comparison.
    if (gethostname(name, sizeof(name) - 1) == 0)
        local.hostName = juce::String::fromUTF8(name);
    for (const auto& address : juce::IPAddress::getAllAddresses(false))
        local.addresses.add(address.toString());
    return local;
}

BonjourBrowser::BonjourBrowser()
    : thread(std::make_unique<AvahiPollThread>([this](const AvahiPoll* api) { return openSession(api); },
                                               [this] { closeSession(); }))
{
}

BonjourBrowser::~BonjourBrowser()
{
    // Members declared after thread, such as pending, are destroyed before it, so the thread has
    // to end here while they still exist.
    stop();
}

bool BonjourBrowser::start()
{
    if (!started)
        thread->start();
    started = true;
    return started;
}

void BonjourBrowser::stop()
{
    // The thread ends first; if the list were cleared earlier, an answer still in progress could
    // fill it again.
    thread->stop();
    {
        const juce::ScopedLock guard(lock);
        senders.clear();
    }
    started = false;
}

// With no daemon on the bus the client waits for one to appear; a daemon that does not answer fails the
// session, and the thread tries again later.
bool BonjourBrowser::openSession(const AvahiPoll* api)
{
    pollApi = api;
    int error = 0;
    client = avahi_client_new(api, AVAHI_CLIENT_NO_FAIL, &Callbacks::clientChanged, this, &error);
    if (client != nullptr)
        return true;
    // A failed creation has freed whatever its state callback had begun on the client.
    serviceBrowser = nullptr;
    pending.clear();
    ++failedStarts;
    return false;
}

void BonjourBrowser::closeSession()
{
    // The order matters: releasing the records uses pollApi, and freeing the client also frees the
    // browsers and resolvers made on it, so these must be released beforehand.
    forgetBrowse();
    if (client != nullptr)
        avahi_client_free(client);
    client = nullptr;
    pollApi = nullptr;
}

// Takes the client as an argument because the state callback can run before avahi_client_new has
// returned, when the member is still null.
void BonjourBrowser::browse(AvahiClient* runningClient)
{
    if (serviceBrowser != nullptr)
        return;
    // With interface and protocol unspecified, one service can be reported several times, say over
    // IPv4 and IPv6. Each report gets its own record, and addOrUpdateSender() merges the answers
    // by name.
    serviceBrowser = avahi_service_browser_new(runningClient, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, serviceType, nullptr,
                                               (AvahiLookupFlags)0, &Callbacks::browseReply, this);
    if (serviceBrowser == nullptr)
        thread->endSession();
}

// The daemon's objects are gone with it, and what it listed is no longer known.
void BonjourBrowser::forgetBrowse()
{
    for (auto& record : pending)
        releaseResolversOf(*record);
    pending.clear();
    if (serviceBrowser == nullptr)
        return;
    avahi_service_browser_free(serviceBrowser);
    serviceBrowser = nullptr;
    const juce::ScopedLock guard(lock);
    senders.clear();
}

void BonjourBrowser::resolveFound(int interfaceIndex, int protocol, const char* name, const char* type,
                                  const char* domain)
{
    // Allocated on its own so that its address, which Avahi holds as callback context, stays the
    // same when the pending vector grows or shifts.
    auto record = std::make_unique<PendingResolve>();
    record->owner = this;
    record->name = juce::String::fromUTF8(name);
    // The address is asked for separately, so a host without an IPv4 address is still listed by name.
    record->resolver =
        avahi_service_resolver_new(client, interfaceIndex, protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
                                   AVAHI_LOOKUP_NO_ADDRESS, &Callbacks::resolveReply, record.get());
    // Without a resolver no reply would ever come, so the record is dropped and the service stays
    // unlisted.
    if (record->resolver != nullptr)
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
        // Released before the erase, or a later reply or timer would be handed a destroyed record.
        releaseResolversOf(**it);
        it = pending.erase(it);
    }
}

void BonjourBrowser::lookUpAddress(PendingResolve& record, int interfaceIndex, int protocol)
{
    avahi_service_resolver_free(record.resolver);
    record.resolver = nullptr;
    record.addressResolver =
        avahi_host_name_resolver_new(client, interfaceIndex, protocol, record.hostTarget.toRawUTF8(), AVAHI_PROTO_INET,
                                     (AvahiLookupFlags)0, &Callbacks::addressReply, &record);
    if (record.addressResolver == nullptr)
    {
        // This destroys the record, so nothing may touch it afterwards.
        answer(record, record.hostTarget);
        return;
    }
    timeval due{};
    // Due 5000 ms from now, without jitter. Whichever comes first, address reply or timer, leads
    // to answer(), which frees the other, so a record is answered once.
    avahi_elapse_time(&due, addressWaitMs, 0);
    record.addressWait = pollApi->timeout_new(pollApi, &due, &Callbacks::addressWaitOver, &record);
}

void BonjourBrowser::answer(PendingResolve& record, const juce::String& host)
{
    // Copied because finishResolve() destroys the record. The host argument may refer to
    // record.hostTarget, so it must not be used after that call either.
    const auto name = record.name;
    if (!isOnLocalMachine(record.hostTarget, host, LocalMachine::current()))
        addOrUpdateSender({name, host, record.port});
    finishResolve(record);
    if (onServiceSettled)
        onServiceSettled(name);
}

void BonjourBrowser::finishResolve(PendingResolve& record)
{
    releaseResolversOf(record);
    // Matched by address, not by name, since several records can carry the same name.
    pending.erase(
        std::remove_if(pending.begin(), pending.end(), [&record](const auto& entry) { return entry.get() == &record; }),
        pending.end());
}

void BonjourBrowser::releaseResolversOf(PendingResolve& record)
{
    if (record.resolver != nullptr)
        avahi_service_resolver_free(record.resolver);
    if (record.addressResolver != nullptr)
        avahi_host_name_resolver_free(record.addressResolver);
    if (record.addressWait != nullptr)
        pollApi->timeout_free(record.addressWait);
    // Nulled so that releasing the same record again does nothing.
    record.resolver = nullptr;
    record.addressResolver = nullptr;
    record.addressWait = nullptr;
}

std::vector<BonjourBrowser::Sender> BonjourBrowser::getSenders() const
{
    // The caller gets a copy made under the lock and can walk it while the discovery thread
    // changes the list.
    const juce::ScopedLock guard(lock);
    return senders;
}

void BonjourBrowser::addOrUpdateSender(const Sender& sender)
{
    const juce::ScopedLock guard(lock);
    // The name is the key: a second answer for it replaces host and port in place.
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
    // Compares short names without regard to case, so local "studio" matches target
    // "Studio.local". An empty local name is ruled out first, as it would equal an empty target.
    if (localName.isNotEmpty() && localName.equalsIgnoreCase(shortHostName(hostTarget)))
        return true;
    if (host == "127.0.0.1" || host == "::1")
        return true;
    return local.addresses.contains(host);
}

} // namespace quorvel
