#pragma once

#include "JitterBuffer.h"
#include "StreamKey.h"
#include "WebSocketClient.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace quorvel
{
/** The receiver's network side: one connection at a time, straight from a sender over UDP or through the
    service's relay over a WebSocket link. Every received message goes through `handleInboundPacket`, which
    feeds the programme's jitter buffer and the talkback FIFO and publishes the connection state.

    Every sample that reaches the jitter buffer or the talkback FIFO is finite and within +-kMaxStreamSample.

    `connect` and `stop` run on the message thread; the audio thread reads `jitter`, `streamRate`,
    `rateGeneration` and `readTalkback`, and writes `hostRate`. */
class ReceiverEngine : public juce::Thread
{
public:
    enum State
    {
        idle = 0,
        connecting = 1,
        playing = 2,
        signalLost = 3,
        relayReconnecting = 4
    };

    ReceiverEngine();
    ~ReceiverEngine() override;

    /** Stops whatever ran and starts the engine for one connection. An empty code means an open stream;
        a code derives the stream key and, with a named internet host, selects the relay. */
    void connect(const juce::String& host, int port, const juce::String& label, const juce::String& code);

    /** The stop sequence: talkback off, thread asked to exit and waited for up to 1500 ms, relay link
        closed, state idle. */
    void stop();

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
    std::atomic<uint32_t> lastPacketMs{0};

    bool isUsingRelay() const { return useRelay; }
    const juce::String& getRelayUrl() const { return relayUrl; }

private:
    friend struct ReceiverEngineTestSeam;

    void run() override;
    void runUdp();
    void runBridge();
    /** No audio packet was accepted for more than 3 s before `now`. */
    bool signalLostAt(uint32_t now) const;
    /** The relay loop's watch: sets the signal-lost state when it is due at `now`. */
    void watchRelaySignal(uint32_t now);
    void sendTo(juce::DatagramSocket& socket, const juce::MemoryBlock& datagram) const;
    void waitForTalkbackReader() const;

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
