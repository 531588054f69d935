/*
 * Checks what a host and its saved projects rely on: the processor's identity, its latency
 * parameter, its bus layouts, the bytes of its saved state, and when it may connect. Tests of the
 * state start from a processor that has already restored a known one, so a value left alone can be
 * told from a value reset to its default. Tests of connecting build their processors in the test
 * body instead, because the stored token or the environment has to be in place before
 * construction. No audio is played; a bound UDP socket on loopback gives the engine a port to
 * connect to.
 */
#include "ProcessorFixture.h"

#include <cmath>
#include <limits>

namespace
{
using quorvel::ReceiverProcessor;

// Writes the state field by field: a 4-byte version, a 4-byte float, then the label as UTF-8 with
// a closing zero byte. Passing nullopt or null leaves a field out altogether, which is how a
// truncated state is made; savedState(2, nullopt, nullptr) is just the 4 version bytes.
juce::MemoryBlock savedState(int version, std::optional<float> latencyMs, const char* label)
{
    juce::MemoryOutputStream out;
    out.writeInt(version);
    if (latencyMs)
        out.writeFloat(*latencyMs);
    if (label != nullptr)
        out.writeString(label);
    return out.getMemoryBlock();
}

class Processor : public ::testing::Test
{
protected:
    // A processor with latency 300 ms and the label "old@127.0.0.1:1", as a project would have left it.
    void SetUp() override
    {
        processor = std::make_unique<ReceiverProcessor>();
        const auto initial = savedState(2, 300.0f, "old@127.0.0.1:1");
        processor->setStateInformation(initial.getData(), (int)initial.getSize());
    }

    // Declared before the processor, so it exists when SetUp creates one and is destroyed after
    // it.
    std::unique_ptr<tavlotest::TempSettings> settings = std::make_unique<tavlotest::TempSettings>();
    std::unique_ptr<ReceiverProcessor> processor;
};

TEST_F(Processor, IdentityAndParameter)
{
    EXPECT_EQ(processor->getName(), "Tavlo Receiver");
    EXPECT_TRUE(processor->acceptsMidi());
    EXPECT_FALSE(processor->producesMidi());
    EXPECT_EQ(processor->getTailLengthSeconds(), 0.0);
    EXPECT_EQ(processor->getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor->getTotalNumInputChannels(), 0);
    EXPECT_EQ(processor->getTotalNumOutputChannels(), 2);

    const auto& parameters = processor->getParameters();
    ASSERT_EQ(parameters.size(), 1);
    auto* latency = dynamic_cast<juce::AudioParameterFloat*>(parameters[0]);
    ASSERT_NE(latency, nullptr);
    EXPECT_EQ(latency->getParameterID(), "buffer");
    EXPECT_EQ(latency->getName(100), "Latency");
    EXPECT_EQ(latency->range.start, 64.0f);
    EXPECT_EQ(latency->range.end, 1000.0f);
    EXPECT_EQ(latency->range.interval, 1.0f);
    // The default is held as a 0 to 1 proportion of the range, so it is converted back to
    // milliseconds before comparing.
    EXPECT_FLOAT_EQ(latency->convertFrom0to1(parameters[0]->getDefaultValue()), 250.0f);
}

// The disabled case matters as well as the 5.1 one: a layout whose output has no channels is
// refused.
TEST_F(Processor, AcceptsStereoOrMonoOutputOnly)
{
    struct Case
    {
        juce::AudioChannelSet output;
        bool supported;
    };
    const Case cases[] = {{juce::AudioChannelSet::stereo(), true},
                          {juce::AudioChannelSet::mono(), true},
                          {juce::AudioChannelSet::create5point1(), false},
                          {juce::AudioChannelSet::disabled(), false}};
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add(c.output);
        layout.inputBuses.add(juce::AudioChannelSet::stereo()); // inputs are not examined
        EXPECT_EQ(processor->isBusesLayoutSupported(layout), c.supported) << c.output.getDescription();
    }
}

// The state to restore and what the processor must hold afterwards. Where a state is to be
// ignored, the expected values are the 300 ms and old label that SetUp left.
struct RestoreCase
{
    const char* name;
    juce::MemoryBlock state;
    float latencyMs;
    juce::String label;
};

// Version 1 changes the latency and keeps the old label even if more bytes follow. From version 2
// on, both fields are replaced, so a state that ends after its version gives 64 ms and an empty
// label. A latency outside the range is held to its nearest end, and NaN becomes 64 ms. Versions
// below 1 and an empty block change nothing.
TEST_F(Processor, RestoresWhatEachSavedStateAsksFor)
{
    const RestoreCase cases[] = {
        {"version 1: latency only", savedState(1, 500.0f, "ignored"), 500.0f, "old@127.0.0.1:1"},
        {"version 2: latency and label", savedState(2, 120.0f, "studio-b:47001"), 120.0f, "studio-b:47001"},
        {"4-byte state: 64 ms, no label", savedState(2, std::nullopt, nullptr), 64.0f, ""},
        {"latency above the range", savedState(2, 5000.0f, "x:1"), 1000.0f, "x:1"},
        {"latency below the range", savedState(3, 10.0f, "y:2"), 64.0f, "y:2"},
        {"not a number", savedState(2, std::numeric_limits<float>::quiet_NaN(), "z:3"), 64.0f, "z:3"},
        {"version 0", savedState(0, 500.0f, "new:1"), 300.0f, "old@127.0.0.1:1"},
        {"negative version", savedState(-2, 500.0f, "new:1"), 300.0f, "old@127.0.0.1:1"},
        {"empty", juce::MemoryBlock(), 300.0f, "old@127.0.0.1:1"},
    };
    for (const auto& c : cases)
    {
        // Replaces the processor with a fresh one at 300 ms and the old label, so no case sees
        // what the case before it restored.
        SetUp();
        processor->setStateInformation(c.state.getData(), (int)c.state.getSize());
        EXPECT_FLOAT_EQ(processor->latency->get(), c.latencyMs) << c.name;
        EXPECT_EQ(processor->getLastAddressLabel(), c.label) << c.name;
    }
}

TEST_F(Processor, SavesVersionTwoLittleEndianAndRoundTrips)
{
    juce::MemoryBlock saved;
    processor->getStateInformation(saved);
    const juce::MemoryBlock expected = savedState(2, 300.0f, "old@127.0.0.1:1");
    // Comparing the whole block fixes the field order and length too, so any change to the format
    // that would break existing projects fails here.
    EXPECT_EQ(saved, expected);
    const auto* bytes = static_cast<const uint8_t*>(saved.getData());
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[3], 0);
    // The last byte is the zero that ends the label.
    EXPECT_EQ(bytes[saved.getSize() - 1], 0);

    // A new instance starts from the default of 250 ms, so reading 300 ms shows that the value
    // came from the saved bytes.
    ReceiverProcessor restored;
    restored.setStateInformation(saved.getData(), (int)saved.getSize());
    EXPECT_FLOAT_EQ(restored.latency->get(), 300.0f);
    EXPECT_EQ(restored.getLastAddressLabel(), "old@127.0.0.1:1");
}

class SignIn : public ::testing::Test
{
protected:
    // Port 0 has the system pick a free port, which the tests then read back with getBoundPort.
    void SetUp() override { ASSERT_TRUE(peer.bindToPort(0, "127.0.0.1")); }

    // An empty token writes settings without the key, which stands for being signed out.
    void storeToken(const juce::String& token)
    {
        juce::StringPairArray values;
        if (token.isNotEmpty())
            values.set("listenLaterToken", token);
        settings.writeFile(values);
    }

    tavlotest::TempSettings settings;
    juce::DatagramSocket peer{false};
};

TEST_F(SignIn, ConnectingWaitsForATokenThenStaysUnlocked)
{
    ReceiverProcessor processor;
    EXPECT_FALSE(processor.signInUnlocked());
    // While locked, both ways of connecting do nothing at all: the engine stays stopped and
    // neither the label nor the code is kept for later.
    processor.connectToAddress("127.0.0.1", peer.getBoundPort(), "c0de");
    processor.connectTo({"Studio A", "127.0.0.1", peer.getBoundPort()});
    EXPECT_FALSE(processor.engine.isThreadRunning());
    EXPECT_TRUE(processor.getLastAddressLabel().isEmpty());
    EXPECT_TRUE(processor.streamCode.isEmpty());

    storeToken("token-1");
    // The same instance answered false above, so a locked processor looks at the stored settings
    // again on each of these calls.
    EXPECT_TRUE(processor.signInUnlocked());
    storeToken({}); // a later sign-out elsewhere does not lock this instance again
    EXPECT_TRUE(processor.signInUnlocked());
    processor.connectToAddress("127.0.0.1", peer.getBoundPort(), {});
    EXPECT_TRUE(processor.engine.isThreadRunning());
}

TEST_F(SignIn, ATokenPresentAtCreationUnlocksAtOnceAndAGoneOneNoLonger)
{
    storeToken("token-2");
    ReceiverProcessor processor;
    // Reads the flag directly, before any call to signInUnlocked could set it, to show that the
    // constructor itself found the token.
    EXPECT_TRUE(processor.signedIn.load());

    storeToken({}); // signed out elsewhere: the running instance stays unlocked, a new one does not
    ReceiverProcessor later;
    EXPECT_FALSE(later.signInUnlocked());
    EXPECT_TRUE(processor.signInUnlocked());
}

TEST_F(SignIn, AddressLabelsAndStreamCodes)
{
    storeToken("token-3");
    ReceiverProcessor processor;
    const auto port = peer.getBoundPort();
    const auto address = "127.0.0.1:" + juce::String(port);

    processor.connectToAddress("127.0.0.1", port, {});
    EXPECT_EQ(processor.getLastAddressLabel(), address);
    EXPECT_EQ(processor.engine.getLabel(), address);
    EXPECT_TRUE(processor.streamCode.isEmpty());

    processor.connectToAddress("127.0.0.1", port, "c0de");
    EXPECT_EQ(processor.getLastAddressLabel(), "c0de@" + address);
    EXPECT_EQ(processor.streamCode, "c0de");

    // A discovered sender: its name labels the engine, the typed address stays for the project.
    processor.connectTo({"Studio A", "127.0.0.1", port});
    // Connecting to a discovered sender also drops the code of the previous connection, so "c0de"
    // is not carried over to it.
    EXPECT_TRUE(processor.streamCode.isEmpty());
    EXPECT_EQ(processor.engine.getLabel(), "Studio A");
    EXPECT_EQ(processor.getLastAddressLabel(), "c0de@" + address);
    juce::MemoryBlock saved;
    processor.getStateInformation(saved);
    // The latency was never set here, so the default of 250 ms is saved.
    EXPECT_EQ(saved, savedState(2, 250.0f, ("c0de@" + address).toRawUTF8()));

    processor.connectToAddress("127.0.0.1", port, "c0de");
    processor.disconnectFromSender();
    EXPECT_FALSE(processor.engine.isThreadRunning());
    EXPECT_EQ(processor.engine.state.load(), 0);
    EXPECT_TRUE(processor.streamCode.isEmpty());
    // Disconnecting clears the code in use but not the label, which still holds the code and
    // address for the project to save.
    EXPECT_EQ(processor.getLastAddressLabel(), "c0de@" + address);
}

// QUORVEL_CONNECT_ON_LOAD lets a host without the face (a scripted one) have the instance connect at creation.
TEST_F(SignIn, ConnectOnLoadSwitch)
{
    storeToken("token-4");
    const auto port = juce::String(peer.getBoundPort());
    struct Case
    {
        juce::String value;
        juce::String label;
        juce::String code;
    };
    // Spaces around the value are dropped and the text before the @ becomes the code. An address
    // without a port, or with one above 65535 such as 70000, leaves the instance unconnected with
    // an empty label.
    const Case cases[] = {
        {"127.0.0.1:" + port, "127.0.0.1:" + port, {}},
        {" c0de@127.0.0.1:" + port + " ", "c0de@127.0.0.1:" + port, "c0de"},
        {"127.0.0.1", {}, {}},
        {"127.0.0.1:70000", {}, {}},
    };
    for (const auto& c : cases)
    {
        // Set before the processor is constructed, since the connection is expected as soon as the
        // constructor returns.
        setenv("QUORVEL_CONNECT_ON_LOAD", c.value.toRawUTF8(), 1);
        ReceiverProcessor processor;
        EXPECT_EQ(processor.getLastAddressLabel(), c.label) << c.value;
        EXPECT_EQ(processor.streamCode, c.code) << c.value;
        EXPECT_EQ(processor.engine.isThreadRunning(), c.label.isNotEmpty()) << c.value;
    }
    // The environment belongs to the whole process; left set, it would make processors in later
    // tests connect on creation.
    unsetenv("QUORVEL_CONNECT_ON_LOAD");
}
} // namespace
