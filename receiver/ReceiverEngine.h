#pragma once

#include "DatagramLink.h"
#include "HostLookup.h"
#include "JitterBuffer.h"
#include "StreamKey.h"
#include "WebSocketClient.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel
{
/** The receiver's network side: one connection at a time, straight from a sender over UDP or through the
    service's relay over a WebSocket link. Every received message goes through `handleInboundPacket`, which
    feeds the programme's jitter buffer and the talkback FIFO and publishes the connection state.

    Every sample that reaches the jitter buffer or the talkback FIFO is finite and within +-kMaxStreamSample.

    `connect` and `stop` run on the message thread; the audio thread reads `jitter`, `streamRate`,
    `rateGeneration` and `readTalkback`, and writes `hostRate`.

    The engine's thread is never killed: every wait on it (the sender's name lookup, the UDP read, the relay
    loop's pause, the relay link's close) ends at once when `stop` asks, and `stop` then joins it. */
class ReceiverEngine
{
public:
    enum State
    {
        idle = 0,
        connecting = 1,
        playing = 2,
        signalLost = 3,
        relayReconnecting = 4,
        failed = 5 // the connection could not start; `getFailure` says why and the thread has ended
    };

    ReceiverEngine();
    ~ReceiverEngine();

    /** Stops whatever ran and starts the engine for one connection. An empty code means an open stream;
        a code derives the stream key and, with a named internet host, selects the relay. */
    void connect(const juce::String& host, int port, const juce::String& label, const juce::String& code);

    /** The stop sequence: talkback off, thread asked to exit, woken and joined, relay link closed, state idle. */
    void stop();

    /** True from `connect` until the connection's thread has ended (stopped, or failed to start). */
    bool isThreadRunning() const { return threadRunning.load(); }

    /** Why the last connection failed (state `failed`), in the face's lower-case words; empty otherwise. */
    juce::String getFailure() const;

    /** Sets up the connection's fields as `connect` does, without starting the thread (the engine must be
        stopped). `connect` is `stop`, this, and starting the thread. */
    void prepareConnection(const juce::String& host, int port, const juce::String& label, const juce::String& code);

    /** Audio thread: n talkback samples into out (zeros where there are none); true when any came from the FIFO. */
    bool readTalkback(float* out, int n);

    /** The text shown for the sender. */
    juce::String getLabel() const;

    /** Every received datagram or binary relay message. */
    void handleInboundPacket(const uint8_t* data, int length);

    /** "TALK" packets, from handleInboundPacket. */
    void handleTalkbackPacket(const uint8_t* data, int length);

    /** True when a connection with this host and code goes through the relay. */
    static bool usesRelay(const juce::String& host, bool withCode);

    /** "wss://" + host + "/ws?c=" + the escaped code. */
    static juce::String makeRelayUrl(const juce::String& host, const juce::String& code);

    /** The subscribe datagram: "JOIN" 1 and the code's first 32 bytes, or "SUBS" 1 without a code. */
    static juce::MemoryBlock makeSubscribeDatagram(const juce::String& code);

    /** The engine thread's name; Linux shows at most 15 characters of a thread's name. */
    static constexpr const char* kThreadName = "Verdane Recv";
    static constexpr int kMaxDatagramBytes = 1108;
    static constexpr int kTalkbackCapacity = 96000;
    static constexpr int kSignalLostMs = 3001;
    // A sender's name lookup that has not answered by then counts as failed.
    static constexpr int kLookupTimeoutMs = 30000;

    JitterBuffer jitter;

    std::atomic<int> state{idle};
    std::atomic<double> streamRate{0.0};
    std::atomic<int> rateGeneration{0};
    std::atomic<double> hostRate{0.0};
    std::atomic<bool> talkbackActive{false};

    std::atomic<bool> needsReconnect{false};
    std::atomic<bool> resync{false};
    std::atomic<bool> hadAudio{false};
    std::atomic<int> retries{0};
    std::atomic<uint32_t> lastOpenMs{0};
    std::atomic<bool> relayOpen{false}; // the relay's WebSocket is open now
    std::atomic<uint32_t> lastPacketMs{0};

    bool isUsingRelay() const { return useRelay; }
    const juce::String& getRelayUrl() const { return relayUrl; }

private:
    friend struct ReceiverEngineTestSeam;

    void run();
    void runUdp();
    void runBridge();
    /** Ends the state with a failure that `getFailure` explains. */
    void fail(const juce::String& reason);
    /** Waits up to ms, or until `wake` or a stop. */
    void pause(int ms);
    void wake();
    bool exitRequested() const { return shouldExit.load(); }
    /** No audio packet was accepted for more than 3 s before `now`. */
    bool signalLostAt(uint32_t now) const;
    /** The relay loop's watch: sets the signal-lost state when it is due at `now`. */
    void watchRelaySignal(uint32_t now);
    /** A closed relay link is not "signal lost": back to reconnecting after audio, else connecting. */
    void leaveSignalLost();
    void waitForTalkbackReader() const;

    std::thread worker;
    std::atomic<bool> threadRunning{false};
    std::atomic<bool> shouldExit{false};
    std::mutex wakeLock;
    std::condition_variable wakeCondition;
    bool woken = false;
    // Made anew for each connection: a cancelled lookup stays cancelled.
    std::unique_ptr<HostLookup> lookup;
    DatagramLink* udp = nullptr; // the running UDP loop's socket, guarded by udpLock
    std::mutex udpLock;
    juce::String failure;

    juce::String host;
    int port = 0;
    juce::String code;
    juce::String label;
    StreamKey key;
    bool hasKey = false;
    std::vector<uint8_t> openScratch;
    juce::CriticalSection labelLock;
    WebSocketClient relay;
    bool useRelay = false;
    juce::String relayUrl;
    bool haveSequence = false;
    uint32_t expectedSequence = 0;
    std::vector<uint8_t> talkbackScratch;
    // The samples of the packet being handled, made safe for the host's bus; room for the largest packet.
    std::vector<float> sampleScratch;
    juce::AbstractFifo talkbackFifo{kTalkbackCapacity};
    std::vector<float> talkbackBuffer;
    bool talkbackPrimed = false;
    int talkbackThreshold = 1920;
    std::atomic<bool> talkbackReading{false};

    JUCE_DECLARE_NON_COPYABLE(ReceiverEngine)
};
} // namespace quorvel
