#pragma once

#include <ReceiverProcessor.h>
#include <SharedSettings.h>
#include <helpers/StreamPacketWriter.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>
#include <memory>
#include <vector>

namespace processorbench
{
// The smallest instrument JUCE builds the same way as the receiver: one stereo output bus, MIDI in,
// a processBlock that clears the buffer.
class EmptyInstrument : public juce::AudioProcessor
{
public:
    EmptyInstrument()
        : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    const juce::String getName() const override { return "Empty"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { buffer.clear(); }
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};

// Constructs, prepares and runs the first block, as a host does when it loads an instrument.
inline void runFirstBlock(juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    processor.setRateAndBufferSizeDetails(48000, 512);
    processor.prepareToPlay(48000, 512);
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
}

// A private settings folder, removed at exit, holding a sign-in token so the receiver may connect.
inline void useSignedInSettings()
{
    struct PrivateHome
    {
        juce::File folder = juce::File::createTempFile("processor-bench");
        PrivateHome() { folder.createDirectory(); }
        ~PrivateHome() { folder.deleteRecursively(); }
    };
    static const PrivateHome home;
    setenv("XDG_CONFIG_HOME", home.folder.getFullPathName().toRawUTF8(), 1);
    unsetenv("QUORVEL_SETTINGS_NS");
    juce::ApplicationProperties store;
    quorvel::SharedSettings::open(store);
    quorvel::SharedSettings::change(store,
                                    [](juce::PropertiesFile& file) { file.setValue("listenLaterToken", "bench"); });
}
} // namespace processorbench
