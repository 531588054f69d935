#pragma once

#include "BonjourBrowser.h"
#include "MetaRequestQueue.h"
#include "ReceiverEngine.h"
#include "StereoLagrange.h"

#include <ListenLaterClient.h>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

namespace quorvel
{
// Tavlo Receiver's audio processor: owns discovery, the network engine, the settings store and the
// service client of one plug-in instance, gates connecting on the account being signed in, plays the
// received stream and saves its latency and last typed address with the host's project.
class ReceiverProcessor : public juce::AudioProcessor
{
public:
    static constexpr int trailCapacity = 128;
    static constexpr int stateVersion = 2;
    // What reaches the host's bus after conversion and talkback is held within this, as each packet's samples are.
    static constexpr float busLimit = 4.0f;

    ReceiverProcessor();
    ~ReceiverProcessor() override;

    const juce::String getName() const override { return "Tavlo Receiver"; }
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "default"; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& block) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // True once a sign-in token has been seen; re-reads the settings file until then. Message thread.
    bool signInUnlocked();

    // Message thread. All three do nothing until signed in.
    void connectTo(const BonjourBrowser::Sender& sender);
    void connectToAddress(const juce::String& host, int port, const juce::String& code);
    void disconnectFromSender();

    // Audio thread: adds the sender's talkback to the output (right may be null).
    void mixTalkback(float* left, float* right, int n);
    // Audio thread: feeds the level trail; for a mono output both pointers are the left channel.
    void tapOutput(const float* left, const float* right, int n);
    // Message thread: the newest min(n, held) trail points, oldest first; returns how many.
    int readTrail(float* out, int n) const;

    // Any thread: the host may save the project from whichever thread it likes.
    juce::String getLastAddressLabel() const;

    BonjourBrowser browser;
    ReceiverEngine engine;
    // The face's live-metadata requests, one at a time in the order asked.
    MetaRequestQueue pool;

private:
    juce::String lastAddressLabel;
    juce::SpinLock lastAddressLock; // the message thread writes the label while a host may save elsewhere
    juce::ApplicationProperties appProperties;

public:
    ListenLaterClient client{appProperties};
    std::atomic<bool> signedIn{false};
    juce::String streamCode;
    juce::AudioParameterFloat* latency = nullptr;

    // Set by the face to restart the trail; consumed on the audio thread.
    std::atomic<bool> trailReset{false};

private:
    void connectFromEnvironment();
    void setLastAddressLabel(const juce::String& label);
    void sizeBuffers(int maximumBlockSize);
    void renderDirect(float* left, float* right, int n, bool withTalkback);
    void renderConverted(float* left, float* right, int n, double ratio);
    void holdWithinBus(float* left, float* right, int n);
    void addTrailPoint();
    static float peakOf(const float* samples, int n);

    // Stream frames are read from the jitter buffer into `streamFrames`, at most its size at a time, so no
    // block of any size or ratio makes the audio thread allocate. Frames the converter has not used yet wait
    // there for the next block.
    StereoLagrange converter;
    std::vector<float> streamFrames;
    int streamFramesHeld = 0;
    int streamFramesUsed = 0;
    std::vector<float> talkbackBlock;
    int seenRateGeneration = -1;
    std::array<std::atomic<float>, trailCapacity> trailRing{};
    std::atomic<int> trailCount{0};
    std::atomic<int> trailWrite{0};
    int trailDecimation = 12000;
    int trailCounter = 0;
    float trailPeak = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ReceiverProcessor)
};
} // namespace quorvel
