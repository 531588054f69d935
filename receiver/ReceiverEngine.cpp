/*
 * Keeps one sender connection going and turns its packets into samples and a connection state.
 * `connect` first runs `stop`, sets up the fields while no worker exists, then starts the thread,
 * which runs either the UDP loop or the relay loop. In the UDP loop the worker receives the
 * packets itself; with the relay, the link's hooks deliver them while the worker times signal loss
 * and reconnects, so the two sides share atomics. `stop` sets the exit flag, ends whichever wait
 * the worker is in, and only then joins it.
 */
#include "ReceiverEngine.h"

#include "StreamSamples.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace quorvel
{
namespace
{
// Samples start after this header: magic in bytes 0 to 3, flags in 7, then little-endian rate at
// 8, sequence at 12 and frame count at 16.
constexpr int kHeaderBytes = 20;
// A sealed payload is longer than its samples by this much: 100 two-channel frames need 20 + 800 +
// 40 = 860 bytes.
constexpr int kSealOverheadBytes = 40;
constexpr int kMaxAudioFrames = 8192;
constexpr int kMaxTalkbackFrames = 4096;
constexpr int kMaxSubscribeCodeBytes = 32;
constexpr uint8_t kSealedFlag = 0x01;
// Rates above this are not audio a sender produces; accepting them would size the ring from the packet.
constexpr uint32_t kMaxStreamRate = 384000;
constexpr int kMaxGapPackets = 2000;
constexpr uint32_t kMaxLatePackets = 999;
constexpr double kDefaultStreamRate = 48000.0;
constexpr double kJitterSeconds = 2.0;
constexpr int kKeepAliveMs = 1000;
constexpr int kRelayWaitMs = 20;
constexpr uint32_t kRetryMs[] = {1000, 2000, 4000, 8000};

uint32_t readLE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

int readLE16(const uint8_t* p)
{
    return static_cast<int>(p[0]) | (static_cast<int>(p[1]) << 8);
}

bool hasMagic(const uint8_t* data, const char* magic)
{
    return std::memcmp(data, magic, 4) == 0;
}

bool isSealed(const uint8_t* data)
{
    return (data[7] & kSealedFlag) != 0;
}

// The 32-bit counter wraps after about 49 days, so deadlines are tested by the sign of a
// difference, not by comparing two times directly.
uint32_t nowMs()
{
    return juce::Time::getMillisecondCounter();
}

bool isPortInRange(int port)
{
    return port >= 1 && port <= 65535;
}

/** IPv4 first: senders listen on IPv4, and a name often has an IPv6 address nothing listens on. */
std::string preferredAddress(const std::vector<std::string>& addresses)
{
    for (const auto& address : addresses)
        if (address.find(':') == std::string::npos)
            return address;
    return addresses.front();
}

juce::String lookupFailureWords(const HostLookup::Result& found)
{
    return found.timedOut ? "host name lookup timed out" : "host not found";
}

bool containsAsciiLetter(const juce::String& text)
{
    for (auto c : text)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            return true;
    return false;
}
} // namespace

ReceiverEngine::ReceiverEngine()
    : lookup(std::make_unique<HostLookup>()), sampleScratch(static_cast<size_t>(kMaxAudioFrames) * 2, 0.0f)
{
    relay.onOpen = [this]
    {
        lastOpenMs = nowMs();
        relayOpen = true;
        // A reopened link alone does not end relayReconnecting: that takes enough audio to prime
        // the jitter buffer, or a silence that watchRelaySignal turns into signalLost.
        if (state.load() != relayReconnecting)
            state = connecting;
    };
    relay.onClose = [this](const juce::String&)
    {
        // Cleared before the state is changed: watchRelaySignal reads this flag again after
        // setting signalLost, so whichever side comes second corrects the state.
        relayOpen = false;
        if (hadAudio)
            state = relayReconnecting;
        else
            leaveSignalLost();
        needsReconnect = true;
        wake();
    };
    relay.onMessage = [this](const uint8_t* bytes, int length) { handleInboundPacket(bytes, length); };
}

ReceiverEngine::~ReceiverEngine()
{
    stop();
}

void ReceiverEngine::connect(const juce::String& newHost, int newPort, const juce::String& newLabel,
                             const juce::String& newCode)
{
    stop();
    prepareConnection(newHost, newPort, newLabel, newCode);
    // The relay URL carries no port, so only a direct connection needs a valid one.
    if (!useRelay && !isPortInRange(port))
        return fail("port out of range");
    if (useRelay)
        relay.connect(relayUrl);
    state = connecting;
    shouldExit = false;
    threadRunning = true;
    // Started last, since the worker reads the host, code and relay choice without a lock.
    worker = std::thread([this] { run(); });
}

void ReceiverEngine::stop()
{
    talkbackActive = false;
    {
        // Set under wakeLock so that the request cannot fall between pause's test of `woken` and
        // its sleep, where the notification would be missed.
        const std::lock_guard<std::mutex> guard(wakeLock);
        shouldExit = true;
        woken = true;
    }
    wakeCondition.notify_all();
    lookup->cancel();
    {
        // The worker clears this pointer under the same lock before its link is destroyed, so a
        // link interrupted here still exists.
        const std::lock_guard<std::mutex> guard(udpLock);
        if (udp != nullptr)
            udp->interrupt();
    }
    if (worker.joinable())
        worker.join();
    threadRunning = false;
    relay.close();
    // Both the worker and the relay's hooks write the state, so idle is set after the join and the
    // close.
    state = idle;
    const juce::ScopedLock sl(labelLock);
    failure.clear();
}

juce::String ReceiverEngine::getFailure() const
{
    const juce::ScopedLock sl(labelLock);
    return failure;
}

void ReceiverEngine::fail(const juce::String& reason)
{
    {
        const juce::ScopedLock sl(labelLock);
        failure = reason;
    }
    state = failed;
}

void ReceiverEngine::wake()
{
    {
        const std::lock_guard<std::mutex> guard(wakeLock);
        woken = true;
    }
    wakeCondition.notify_all();
}

// A wake that comes before the wait is kept in `woken` and ends the next pause at once; clearing
// it here uses it up.
void ReceiverEngine::pause(int ms)
{
    std::unique_lock<std::mutex> hold(wakeLock);
    wakeCondition.wait_for(hold, std::chrono::milliseconds(ms), [this] { return woken; });
    woken = false;
}

void ReceiverEngine::prepareConnection(const juce::String& newHost, int newPort, const juce::String& newLabel,
                                       const juce::String& newCode)
{
    talkbackActive = false;
    host = newHost;
    port = newPort;
    code = newCode;
    hasKey = code.isNotEmpty();
    if (hasKey)
        key = deriveKey(code.toRawUTF8(), code.getNumBytesAsUTF8());

    {
        const juce::ScopedLock sl(labelLock);
        label = newLabel;
    }

    // Starts from the last stream's rate, or 48000 when none is known; the first accepted packet
    // with another nonzero rate prepares the buffer again.
    const auto rate = streamRate.load();
    jitter.prepare(rate > 0.0 ? rate : kDefaultStreamRate, 2, kJitterSeconds);

    // The audio thread may still be inside readTalkback from before talkbackActive was cleared.
    waitForTalkbackReader();
    if (talkbackBuffer.size() != static_cast<size_t>(kTalkbackCapacity))
        talkbackBuffer.assign(static_cast<size_t>(kTalkbackCapacity), 0.0f);
    talkbackFifo.setTotalSize(kTalkbackCapacity);
    talkbackFifo.reset();
    talkbackPrimed = false;
    const auto hostSampleRate = hostRate.load();
    // 40 ms of samples must be queued before talkback starts: 1764 at 44100 Hz, and 1920 (40 ms at
    // 48000 Hz) while the host's rate is unknown.
    talkbackThreshold = hostSampleRate > 0.0 ? static_cast<int>(0.04 * hostSampleRate) : 1920;

    haveSequence = false;
    // The silence clock starts now, which gives the first packet the full signal-lost delay to
    // arrive.
    lastPacketMs = nowMs();
    useRelay = usesRelay(host, hasKey);
    relayUrl = makeRelayUrl(host, code);
    hadAudio = false;
    needsReconnect = false;
    resync = false;
    retries = 0;
    lastOpenMs = 0;
    relayOpen = false;
    lookup = std::make_unique<HostLookup>();
    woken = false;
    // Set last: from here on readTalkback may use the FIFO and buffer that were reset above.
    talkbackActive = true;
}

void ReceiverEngine::waitForTalkbackReader() const
{
    while (talkbackReading.load())
        std::this_thread::yield();
}

juce::String ReceiverEngine::getLabel() const
{
    const juce::ScopedLock sl(labelLock);
    return label;
}

bool ReceiverEngine::usesRelay(const juce::String& host, bool withCode)
{
    const auto lower = host.toLowerCase();
    return withCode && !lower.endsWith(".local") && !lower.endsWith(".local.") && containsAsciiLetter(host);
}

juce::String ReceiverEngine::makeRelayUrl(const juce::String& host, const juce::String& code)
{
    return "wss://" + host + "/ws?c=" + juce::URL::addEscapeChars(code, true, true);
}

juce::MemoryBlock ReceiverEngine::makeSubscribeDatagram(const juce::String& code)
{
    if (code.isEmpty())
        return juce::MemoryBlock("SUBS\x01", 5);

    juce::MemoryBlock datagram("JOIN\x01", 5);
    // The limit counts UTF-8 bytes, not characters: a 45-byte code gives a datagram of 5 + 32 = 37
    // bytes.
    const auto codeBytes = std::min(static_cast<int>(code.getNumBytesAsUTF8()), kMaxSubscribeCodeBytes);
    datagram.append(code.toRawUTF8(), static_cast<size_t>(codeBytes));
    return datagram;
}

void ReceiverEngine::handleInboundPacket(const uint8_t* data, int length)
{
    // The relay loop only raises this flag; the reset happens here, where packets are handled, so
    // the loop does not touch the buffer or the sequence itself. Any message triggers it, even one
    // dropped below.
    if (resync.exchange(false))
    {
        haveSequence = false;
        jitter.reset();
    }

    if (length < kHeaderBytes)
        return;

    if (hasMagic(data, "TALK"))
    {
        handleTalkbackPacket(data, length);
        return;
    }

    if (!hasMagic(data, "AUD0") || data[4] != 1 || data[5] != 2 || data[6] != 0)
        return;

    const auto rate = readLE32(data + 8);
    if (rate > kMaxStreamRate)
        return;

    const int frames = readLE16(data + 16);
    if (frames < 1 || frames > kMaxAudioFrames)
        return;

    // Two channels of 4-byte samples.
    const int n = frames * 8;
    const bool sealed = isSealed(data);
    if (length < kHeaderBytes + n + (sealed ? kSealOverheadBytes : 0))
        return;
    // With a code only sealed packets are accepted, and without one only open packets.
    if (sealed != hasKey)
        return;

    const uint8_t* samples = data + kHeaderBytes;
    if (sealed)
    {
        if (openScratch.size() < static_cast<size_t>(n))
            openScratch.resize(static_cast<size_t>(n));
        if (!openPayload(key, data, data + kHeaderBytes, length - kHeaderBytes, openScratch.data(), n))
            return;
        samples = openScratch.data();
    }

    // A packet rejected above reaches neither this clock nor the rate, so a stream of unusable
    // packets still ends in signalLost.
    lastPacketMs = nowMs();

    // A rate of 0 leaves the current one in place. On a change, the generation is raised after the
    // rate is stored, so a reader that sees the new generation also finds the new rate.
    if (rate != 0 && static_cast<double>(rate) != streamRate.load())
    {
        streamRate = static_cast<double>(rate);
        jitter.prepare(static_cast<double>(rate), 2, kJitterSeconds);
        ++rateGeneration;
        haveSequence = false;
    }

    const auto sequence = readLE32(data + 12);
    if (haveSequence)
    {
        // The signed difference works across the counter's wrap: expecting 0xFFFFFFFF and getting
        // 1 is 2 ahead. With 100 expected, packet 103 first writes 3 packets of silence, each as
        // long as this one, to keep the timing; a gap over 2000 packets empties the buffer
        // instead.
        const auto ahead = static_cast<int32_t>(sequence - expectedSequence);
        if (ahead >= 1 && ahead <= kMaxGapPackets)
            jitter.writeSilence(ahead * frames);
        else if (ahead > kMaxGapPackets)
            jitter.reset();
        else if (ahead < 0)
        {
            // With 5000 expected, packet 4990 is merely late and is dropped, as its place was
            // already filled. Packet 0 is 5000 behind, so it counts as a new numbering: the buffer
            // is emptied and the packet is played.
            if (expectedSequence - sequence <= kMaxLatePackets)
                return;
            jitter.reset();
        }
    }
    expectedSequence = sequence + 1;
    haveSequence = true;

    readStreamSamples(samples, frames * 2, sampleScratch.data());
    jitter.write(sampleScratch.data(), frames);

    hadAudio = true;
    // Accepted audio, not a mere reopening of the link, brings the reconnect delay back to its
    // shortest.
    retries = 0;
    if (jitter.isPrimed())
        state = playing;
    else if (state.load() != relayReconnecting)
        state = connecting;
}

// Takes one-channel packets, 4 bytes a frame. It leaves lastPacketMs and the state alone, so
// talkback without programme audio still ends in signalLost.
void ReceiverEngine::handleTalkbackPacket(const uint8_t* data, int length)
{
    if (length < kHeaderBytes || !talkbackActive.load() || data[5] != 1)
        return;

    const int frames = readLE16(data + 16);
    if (frames < 1 || frames > kMaxTalkbackFrames)
        return;

    const int n = frames * 4;
    const uint8_t* samples = data + kHeaderBytes;
    if (!isSealed(data))
    {
        if (hasKey || length < kHeaderBytes + n)
            return;
    }
    else
    {
        if (!hasKey)
            return;
        if (talkbackScratch.size() < static_cast<size_t>(n))
            talkbackScratch.resize(static_cast<size_t>(n));
        if (!openPayload(key, data, data + kHeaderBytes, length - kHeaderBytes, talkbackScratch.data(), n))
            return;
        samples = talkbackScratch.data();
    }

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    // The free space may come in two parts: with 200 places before the buffer's end, 480 frames
    // split into 200 and 280, the second part read from byte 800. When the FIFO lacks room, the
    // sizes add up to less than `frames` and the rest is dropped.
    talkbackFifo.prepareToWrite(frames, start1, size1, start2, size2);
    readStreamSamples(samples, size1, talkbackBuffer.data() + start1);
    readStreamSamples(samples + static_cast<size_t>(size1) * sizeof(float), size2, talkbackBuffer.data() + start2);
    talkbackFifo.finishedWrite(size1 + size2);
}

bool ReceiverEngine::readTalkback(float* out, int n)
{
    std::fill_n(out, n, 0.0f);
    // Raised before talkbackActive is tested. prepareConnection clears that flag and then waits
    // for this one, so either this call sees talkback off or the reset waits until it is done.
    talkbackReading = true;
    if (!talkbackActive.load())
    {
        talkbackReading = false;
        return false;
    }

    const int ready = talkbackFifo.getNumReady();
    bool copied = false;
    // Starts only once the threshold or a whole block is queued, whichever is larger: with a
    // threshold of 1920, a 512-sample block waits for 1920 and a 4096-sample block for 4096. Once
    // started, a short block is padded with zeros, and an emptied FIFO must fill to the threshold
    // again.
    if (!talkbackPrimed && ready >= std::max(n, talkbackThreshold))
        talkbackPrimed = true;
    else if (talkbackPrimed && ready == 0)
        talkbackPrimed = false;

    if (talkbackPrimed)
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        talkbackFifo.prepareToRead(std::min(ready, n), start1, size1, start2, size2);
        std::copy_n(talkbackBuffer.data() + start1, size1, out);
        std::copy_n(talkbackBuffer.data() + start2, size2, out + size1);
        talkbackFifo.finishedRead(size1 + size2);
        copied = size1 + size2 > 0;
        if (talkbackFifo.getNumReady() == 0)
            talkbackPrimed = false;
    }

    talkbackReading = false;
    return copied;
}

void ReceiverEngine::run()
{
    pthread_setname_np(pthread_self(), kThreadName);
    if (useRelay)
        runBridge();
    else
        runUdp();
    threadRunning = false;
}

void ReceiverEngine::runUdp()
{
    // Once per connection and off the receiving loop; stopping abandons it at once.
    const auto found = lookup->resolve(host.toStdString(), kLookupTimeoutMs);
    // Tested before the result, so that a stop during the lookup is not reported as a missing
    // host.
    if (exitRequested())
        return;
    if (found.addresses.empty())
        return fail(lookupFailureWords(found));

    DatagramLink link;
    if (!link.open(preferredAddress(found.addresses), port, kMaxDatagramBytes))
        return fail("no network");
    {
        const std::lock_guard<std::mutex> guard(udpLock);
        udp = &link;
        // A stop may have looked for the socket just before it was published and found none; this
        // check then interrupts the link on its behalf.
        if (exitRequested())
            link.interrupt();
    }

    const auto subscribe = makeSubscribeDatagram(code);
    const auto send = [&link](const void* bytes, size_t size) { link.send(bytes, size); };
    send(subscribe.getData(), subscribe.getSize());

    auto nextKeep = nowMs();
    while (!exitRequested())
    {
        const auto now = nowMs();
        if (static_cast<int32_t>(now - nextKeep) >= 0)
        {
            nextKeep = now + kKeepAliveMs;
            send("KEEP", 4);
            // While nothing is accepted, the subscription is sent again with each keep-alive, once
            // a second. The next accepted packet moves the state on from signalLost.
            if (signalLostAt(now))
            {
                send(subscribe.getData(), subscribe.getSize());
                state = signalLost;
            }
        }
        // Waits no longer than the next keep-alive: if a packet arrives 300 ms into the second,
        // the next wait is at most 700 ms.
        link.receive(static_cast<int>(nextKeep - now),
                     [this](const uint8_t* data, int length) { handleInboundPacket(data, length); });
    }

    send("UNSB", 4);
    const std::lock_guard<std::mutex> guard(udpLock);
    udp = nullptr;
}

void ReceiverEngine::runBridge()
{
    uint32_t nextAttempt = 0;
    while (!exitRequested())
    {
        const uint32_t now = nowMs();
        if (needsReconnect.load())
        {
            // Zero means that no attempt is scheduled. The waits are 1, 2, 4 and then 8 s, as
            // `retries` goes from 0 to 3 and stays capped there.
            if (nextAttempt == 0)
            {
                const auto step = static_cast<size_t>(std::min(retries.load(), 3));
                nextAttempt = now + kRetryMs[step];
            }
            else if (static_cast<int32_t>(now - nextAttempt) >= 0)
            {
                ++retries;
                nextAttempt = 0;
                needsReconnect = false;
                lastOpenMs = 0;
                resync = true;
                relay.close();
                relayOpen = false;
                // A connect that fails at once raises the flag again, so the next pass schedules
                // another attempt with the longer wait.
                if (!relay.connect(relayUrl))
                    needsReconnect = true;
            }
        }

        watchRelaySignal(now);
        pause(kRelayWaitMs);
    }
}

bool ReceiverEngine::signalLostAt(uint32_t now) const
{
    return now - lastPacketMs.load() >= static_cast<uint32_t>(kSignalLostMs);
}

void ReceiverEngine::watchRelaySignal(uint32_t now)
{
    const int current = state.load();
    // "Signal lost" reads as connected with nothing arriving: only a link that is open can be that. Until the
    // relay's WebSocket opens, and again once it closed, the state stays connecting or reconnecting.
    if (current == idle || !relayOpen.load() || !signalLostAt(now))
        return;
    // A relay that dropped after audio stays "reconnecting" until a reopened link has been silent for 3 s.
    if (current != relayReconnecting)
        state = signalLost;
    else if (lastOpenMs.load() != 0 && !needsReconnect.load() &&
             now - lastOpenMs.load() >= static_cast<uint32_t>(kSignalLostMs))
        state = signalLost;
    // The link may have closed since it was seen open; its close hook may then have run before this.
    if (!relayOpen.load())
        leaveSignalLost();
}

void ReceiverEngine::leaveSignalLost()
{
    // The exchange changes the state only if it is still signalLost, so it cannot overwrite a
    // state that another thread has just set.
    int lost = signalLost;
    state.compare_exchange_strong(lost, hadAudio.load() ? relayReconnecting : connecting);
}
} // namespace quorvel
