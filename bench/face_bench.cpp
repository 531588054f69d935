// The receiver's editor on the message thread, each figure against its floor in the same run (bench/Pairs.h,
// A B B A ...): opening it in a window of its own to the window's first paint, against JUCE's generic editor
// opened the same way; one paint of the playing face, and one tick of its 30 Hz timer with the repaint it asks
// for, against blitting the composed picture alone; the message thread's CPU while the open face shows a
// playing stream at display scales 1, 1.5 and 2, against the same window blitting a still picture of the face
// 30 times a second.
//
// With the argument "first receiver" or "first generic" it prints the wall milliseconds of one first open in
// this fresh process instead: the processor is created, and the editor right after it, as a host does when
// the plug-in is inserted; the script runs the two in turns.
#include "Pairs.h"
#include "processor_support.h"

#include <ReceiverEditor.h>
#include <helpers/ReceiverFaceTestSeam.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace
{
// A signed-in receiver whose engine plays: connected to a silent UDP peer and fed packets directly.
struct PlayingReceiver
{
    PlayingReceiver()
    {
        processorbench::useSignedInSettings();
        peer.bindToPort(0, "127.0.0.1");
        processor = std::make_unique<quorvel::ReceiverProcessor>();
        processor->connectToAddress("127.0.0.1", peer.getBoundPort(), {});
        processor->prepareToPlay(48000.0, 512);
        feed();
        // A block read primes the jitter buffer; the next packets make the engine report playing.
        juce::AudioBuffer<float> block(2, 512);
        juce::MidiBuffer midi;
        processor->processBlock(block, midi);
        feed();
        std::vector<float> quarterSecond(12000, 0.6f);
        for (int i = 0; i < 109; ++i)
            processor->tapOutput(quarterSecond.data(), quarterSecond.data(), 12000);
    }

    // About a second of stream, so the jitter buffer primes and the engine reports playing.
    void feed()
    {
        std::vector<float> frames(2 * 128, 0.4f);
        for (int p = 0; p < 400; ++p)
        {
            const auto bytes = tavlotest::makePlainPacket("AUD0", 2, 48000, sequence++, frames);
            processor->engine.handleInboundPacket(bytes.data(), (int)bytes.size());
        }
    }

    // The engine reports a lost signal after 3 s without packets; the benchmark's packets are all fed up front.
    void keepPlaying() { processor->engine.lastPacketMs = juce::Time::getMillisecondCounter(); }

    uint32_t sequence = 0;
    juce::DatagramSocket peer{false};
    std::unique_ptr<quorvel::ReceiverProcessor> processor;
};

juce::Image editorSizedImage()
{
    return juce::Image(juce::Image::ARGB, quorvel::ReceiverEditor::kSize, quorvel::ReceiverEditor::kSize, true);
}

// A window as a host makes for an editor: a desktop window holding the editor, which notes its first paint.
class EditorWindow : public juce::Component
{
public:
    explicit EditorWindow(juce::AudioProcessorEditor& editorToHold) : editor(editorToHold)
    {
        setOpaque(true);
        addAndMakeVisible(editor);
        setSize(editor.getWidth(), editor.getHeight());
        addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        setVisible(true);
    }

    ~EditorWindow() override { removeChildComponent(&editor); }

    void paintOverChildren(juce::Graphics&) override { painted = true; }

    bool painted = false;

private:
    juce::AudioProcessorEditor& editor;
};

// Wall milliseconds from creating the editor to the first paint of its window, mapped on the display.
template <typename Editor> double openToFirstPaintMs(quorvel::ReceiverProcessor& processor)
{
    const double start = tavlobench::wallNs();
    Editor editor(processor);
    EditorWindow window(editor);
    const double deadline = start + 10e9;
    while (!window.painted && tavlobench::wallNs() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    if (!window.painted)
        throw std::runtime_error("the window was never painted");
    return (tavlobench::wallNs() - start) * 1e-6;
}

// The audio side of a playing stream: a trail point every quarter second, and packets that keep arriving.
class StreamFeed
{
public:
    explicit StreamFeed(PlayingReceiver& receiverToFeed) : receiver(receiverToFeed), thread([this] { run(); }) {}
    ~StreamFeed()
    {
        stop = true;
        thread.join();
    }

private:
    void run()
    {
        std::vector<float> quarterSecond(12000, 0.5f);
        for (int i = 0; !stop; ++i)
        {
            receiver.keepPlaying();
            quarterSecond.assign(quarterSecond.size(), 0.2f + 0.1f * (float)(i % 7));
            receiver.processor->tapOutput(quarterSecond.data(), quarterSecond.data(), 12000);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }

    PlayingReceiver& receiver;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// A still picture of the face, blitted in full 30 times a second: what any window showing the face pays.
class StillFace : public juce::Component, private juce::Timer
{
public:
    explicit StillFace(juce::Image pictureToShow) : picture(std::move(pictureToShow))
    {
        setOpaque(true);
        setSize(quorvel::ReceiverEditor::kSize, quorvel::ReceiverEditor::kSize);
        startTimerHz(30);
    }

    void paint(juce::Graphics& g) override { g.drawImage(picture, getLocalBounds().toFloat()); }

private:
    void timerCallback() override { repaint(); }
    juce::Image picture;
};

// A window holding a component, noting its paints.
class PlainWindow : public juce::Component
{
public:
    explicit PlainWindow(juce::Component& content)
    {
        setOpaque(true);
        addAndMakeVisible(content);
        setSize(content.getWidth(), content.getHeight());
        addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        setVisible(true);
    }
    ~PlainWindow() override { removeAllChildren(); }
    void paintOverChildren(juce::Graphics&) override { painted = true; }
    bool painted = false;
};

void runFor(double ms)
{
    const auto end = tavlobench::wallNs() + ms * 1e6;
    while (tavlobench::wallNs() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
}

// Message-thread CPU, in per cent of a core, of a window of content over a stretch of its steady state.
double steadyCpuPercent(juce::Component& content)
{
    PlainWindow window(content);
    const auto deadline = tavlobench::wallNs() + 10e9;
    while (!window.painted && tavlobench::wallNs() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    runFor(300.0);
    constexpr double stretchMs = 1500.0;
    const auto start = tavlobench::threadCpuNs();
    runFor(stretchMs);
    return (tavlobench::threadCpuNs() - start) * 1e-6 / stretchMs * 100.0;
}

void printSteadyCpu(PlayingReceiver& receiver, float scale)
{
    juce::Desktop::getInstance().setGlobalScaleFactor(scale);
    const StreamFeed feed(receiver);
    auto still = [&]
    {
        quorvel::ReceiverEditor editor(*receiver.processor);
        return editor.createComponentSnapshot(editor.getLocalBounds(), true, scale);
    }();
    tavlobench::printPairs(
        "message thread while a stream plays at scale " + juce::String(scale, 1).toStdString() + " (%)", 5,
        [&]
        {
            quorvel::ReceiverEditor editor(*receiver.processor);
            return steadyCpuPercent(editor);
        },
        [&]
        {
            StillFace face(still);
            return steadyCpuPercent(face);
        });
    juce::Desktop::getInstance().setGlobalScaleFactor(1.0f);
}

// One first open of an editor in this process, as the script asks for it.
int firstOpen(const juce::String& which)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    processorbench::useSignedInSettings();
    quorvel::ReceiverProcessor processor;
    const auto ms = which == "receiver" ? openToFirstPaintMs<quorvel::ReceiverEditor>(processor)
                                        : openToFirstPaintMs<juce::GenericAudioProcessorEditor>(processor);
    std::cout << "first " << ms << std::endl;
    quorvel::FaceArt::waitForSharedCheck();
    return 0;
}

// Thread CPU microseconds per call of work, over n calls.
template <typename Work> double cpuUsPerCall(int n, Work&& work)
{
    const double start = tavlobench::threadCpuNs();
    for (int i = 0; i < n; ++i)
        work();
    return (tavlobench::threadCpuNs() - start) * 1e-3 / n;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && juce::String(argv[1]) == "first")
        return firstOpen(argv[2]);

    const juce::ScopedJuceInitialiser_GUI juce;
    PlayingReceiver receiver;

    openToFirstPaintMs<quorvel::ReceiverEditor>(*receiver.processor);
    openToFirstPaintMs<juce::GenericAudioProcessorEditor>(*receiver.processor);
    tavlobench::printPairs(
        "open to first paint in a window (ms)", 7,
        [&] { return openToFirstPaintMs<quorvel::ReceiverEditor>(*receiver.processor); },
        [&] { return openToFirstPaintMs<juce::GenericAudioProcessorEditor>(*receiver.processor); });

    quorvel::ReceiverEditor editor(*receiver.processor);
    auto& face = quorvel::ReceiverEditorTestSeam::face(editor);
    quorvel::ReceiverFaceTestSeam seam(face);
    seam.stopTimer();
    auto image = editorSizedImage();
    const auto composed =
        editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
    const auto paint = [&]
    {
        juce::Graphics g(image);
        editor.paintEntireComponent(g, true);
    };
    const auto blit = [&]
    {
        juce::Graphics g(image);
        g.drawImageAt(composed, 0, 0);
    };
    const auto tickAndPaint = [&]
    {
        receiver.keepPlaying();
        seam.tick();
        paint();
    };
    receiver.keepPlaying();
    if (receiver.processor->engine.state.load() != quorvel::ReceiverEngine::playing)
        throw std::runtime_error("the engine is not playing");
    tavlobench::printPairs(
        "one paint of the playing face (us)", 7,
        [&]
        {
            receiver.keepPlaying();
            return cpuUsPerCall(200, paint);
        },
        [&] { return cpuUsPerCall(200, blit); });
    tavlobench::printPairs(
        "one timer tick while playing, with its repaint (us)", 7, [&] { return cpuUsPerCall(200, tickAndPaint); },
        [&] { return cpuUsPerCall(200, blit); });

    for (const auto scale : {1.0f, 1.5f, 2.0f})
        printSteadyCpu(receiver, scale);
    return 0;
}
