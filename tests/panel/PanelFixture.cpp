#include "PanelFixture.h"

#include <Trace.h>

namespace paneltest
{
std::unique_ptr<tavlotest::StandIn> PanelTest::standIn;

juce::File writeSineWav(const juce::File& file, double sampleRate, int bits, double hz, double seconds)
{
    file.deleteFile();
    const auto frames = static_cast<int>(sampleRate * seconds);
    juce::AudioBuffer<float> buffer(2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const auto value =
            0.5f * static_cast<float>(std::sin(juce::MathConstants<double>::twoPi * hz * i / sampleRate));
        buffer.setSample(0, i, value);
        buffer.setSample(1, i, value);
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(file.createOutputStream().release(), sampleRate, 2, bits, {}, 0));
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    return file;
}

juce::String runPumping(const juce::StringArray& command, int timeoutMs)
{
    juce::ChildProcess process;
    if (!process.start(command))
        return {};
    // A command that outlives the wait is ended, so reading its output cannot block for good (xclip waits
    // for an owner of the clipboard that only answers while the loop is pumped).
    if (!pumpUntil([&] { return !process.isRunning(); }, timeoutMs))
        process.kill();
    return process.readAllProcessOutput();
}

void PanelTest::SetUpTestSuite()
{
    standIn = std::make_unique<tavlotest::StandIn>();
}

void PanelTest::TearDownTestSuite()
{
    standIn.reset();
}

void PanelTest::SetUp()
{
    ASSERT_TRUE(standIn->isRunning());
    standIn->reset();
    PanelHarness::SetUp();
}

void PanelHarness::SetUp()
{
    home = std::make_unique<tavlotest::TempSettings>();
    folder.getFile().createDirectory();
    quorvel::SharedSettings::open(properties);
    client = std::make_unique<quorvel::ListenLaterClient>(properties);
    panel = std::make_unique<HelperPanel>(*client);
    // The tests drive every tick themselves: the panel's own timer would otherwise run whenever a test pumps
    // the message loop and settle the flow before the test looks.
    panel->stopTimer();
}

void PanelHarness::TearDown()
{
    panel.reset();
    client.reset();
    properties.closeFiles();
    folder.getFile().deleteRecursively();
    home.reset();
    qvtrace::on = false;
}

void PanelHarness::signIn(const juce::String& token)
{
    client->writeSettings([&](juce::PropertiesFile& settings) { settings.setValue("listenLaterToken", token); });
}

bool PanelHarness::waitIdle(int timeoutMs)
{
    return pumpUntil([this] { return client->state.load() == quorvel::ListenLaterClient::idle; }, timeoutMs);
}

juce::File PanelHarness::audioFile(const juce::String& name, double seconds)
{
    return writeSineWav(folder.getFile().getChildFile(name), 44100.0, 16, 440.0, seconds);
}

void PanelTest::stageAndWaitForLink(const juce::File& file)
{
    panel->stageNow(file);
    ASSERT_EQ(client->state.load(), quorvel::ListenLaterClient::saving);
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(client->linkUrl.isNotEmpty()) << client->statusText;
}
} // namespace paneltest
