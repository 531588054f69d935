#pragma once

#include "BonjourBrowser.h"
#include "MetaRequestQueue.h"
#include "ReceiverEngine.h"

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

    const juce::String& getLastAddressLabel() const { return lastAddressLabel; }

    BonjourBrowser browser;
    ReceiverEngine engine;
    // The face's live-metadata requests, one at a time in the order asked.
    MetaRequestQueue pool;

private:
    juce::String lastAddressLabel;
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
    void renderDirect(float* left, float* right, int n);
    void renderConverted(float* left, float* right, int n, double hostRate);
    void refillQueues(int need);
    void resetConverters();
    void addTrailPoint();
    static float peakOf(const float* samples, int n);

    juce::LagrangeInterpolator interpL;
    juce::LagrangeInterpolator interpR;
    std::vector<float> queueL;
    std::vector<float> queueR;
    std::vector<float> readScratch;
    std::vector<float> talkbackBlock;
    int seenRateGeneration = -1;
    std::array<float, trailCapacity> trailRing{};
    std::atomic<int> trailCount{0};
    std::atomic<int> trailWrite{0};
    int trailDecimation = 12000;
    int trailCounter = 0;
    float trailPeak = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ReceiverProcessor)
};
} // namespace quorvel
