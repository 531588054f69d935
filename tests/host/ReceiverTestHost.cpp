// A small VST3 host for the end-to-end test of Tavlo Receiver's face: loads the built bundle through JUCE's
// VST3PluginFormat, plays it on an audio thread of its own at 48 kHz and opens its editor in a window.
//
// It reports on stdout, one line each:
//   "QV editor <x> <y> <w> <h>"       the editor's screen rectangle, once it is on screen
//   "QV audio <peakL> <minR> <meanL>" the output of the last half second
// and ends when its standard input closes or reads "quit".
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// Calls processBlock in real time, as a host's audio callback would, and reports the output's level.
class AudioThread : public juce::Thread
{
public:
    explicit AudioThread(juce::AudioPluginInstance& p) : juce::Thread("test host audio"), plugin(p) {}

    void run() override
    {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        auto next = juce::Time::getMillisecondCounterHiRes();
        const auto blockMs = 1000.0 * kBlock / kRate;
        int blocks = 0;
        float peakLeft = 0.0f, minRight = 0.0f;
        double sumLeft = 0.0;
        while (!threadShouldExit())
        {
            buffer.clear();
            plugin.processBlock(buffer, midi);
            const auto left = buffer.findMinMax(0, 0, kBlock);
            const auto right = buffer.findMinMax(1, 0, kBlock);
            peakLeft = std::max(peakLeft, left.getEnd());
            minRight = std::min(minRight, right.getStart());
            for (int i = 0; i < kBlock; ++i)
                sumLeft += buffer.getSample(0, i);
            if (++blocks == (int)(kRate / 2 / kBlock))
            {
                std::printf("QV audio %.4f %.4f %.4f\n", peakLeft, minRight, sumLeft / (blocks * kBlock));
                std::fflush(stdout);
                blocks = 0;
                peakLeft = minRight = 0.0f;
                sumLeft = 0.0;
            }
            next += blockMs;
            const auto remainingMs = next - juce::Time::getMillisecondCounterHiRes();
            if (remainingMs > 1.0)
                wait((int)remainingMs);
        }
    }

private:
    juce::AudioPluginInstance& plugin;
};

class HostWindow : public juce::DocumentWindow, private juce::Timer
{
public:
    explicit HostWindow(juce::AudioProcessorEditor* editorToShow)
        : juce::DocumentWindow("Tavlo Receiver test host", juce::Colours::black, 0, true), editor(editorToShow)
    {
        setUsingNativeTitleBar(false);
        setTitleBarHeight(0);
        setContentNonOwned(editor, true);
        setTopLeftPosition(40, 40);
        setVisible(true);
        startTimer(100);
    }

    ~HostWindow() override { clearContentComponent(); }

private:
    void timerCallback() override
    {
        if (!editor->isShowing() || editor->getWidth() == 0)
            return;
        stopTimer();
        const auto r = editor->getScreenBounds();
        std::printf("QV editor %d %d %d %d\n", r.getX(), r.getY(), r.getWidth(), r.getHeight());
        std::fflush(stdout);
    }

    juce::AudioProcessorEditor* editor;
};

// Reads standard input on its own thread; "quit" or its end ends the host.
class InputWatcher : public juce::Thread
{
public:
    InputWatcher() : juce::Thread("test host input") {}

    void run() override
    {
        std::string line;
        while (std::getline(std::cin, line) && line != "quit")
        {
        }
        juce::MessageManager::callAsync([] { juce::JUCEApplicationBase::quit(); });
    }
};

class TestHost : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Tavlo test host"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String& commandLine) override
    {
        formats.addFormat(new juce::VST3PluginFormat());
        juce::OwnedArray<juce::PluginDescription> found;
        juce::VST3PluginFormat vst3;
        vst3.findAllTypesForFile(found, commandLine.unquoted().trim());
        juce::String error;
        if (!found.isEmpty())
            plugin = formats.createPluginInstance(*found[0], kRate, kBlock, error);
        if (plugin == nullptr)
        {
            std::printf("QV failed %s\n", error.toRawUTF8());
            std::fflush(stdout);
            setApplicationReturnValue(1);
            quit();
            return;
        }

        plugin->setPlayConfigDetails(0, 2, kRate, kBlock);
        plugin->prepareToPlay(kRate, kBlock);
        audio = std::make_unique<AudioThread>(*plugin);
        audio->startThread();
        window = std::make_unique<HostWindow>(plugin->createEditorIfNeeded());
        input.startThread();
    }

    void shutdown() override
    {
        input.stopThread(100);
        if (window != nullptr)
        {
            auto* editor = plugin->getActiveEditor();
            window.reset();
            delete editor;
        }
        if (audio != nullptr)
            audio->stopThread(2000);
        if (plugin != nullptr)
            plugin->releaseResources();
        plugin.reset();
    }

    void systemRequestedQuit() override { quit(); }

private:
    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<AudioThread> audio;
    std::unique_ptr<HostWindow> window;
    InputWatcher input;
};
} // namespace

START_JUCE_APPLICATION(TestHost)
