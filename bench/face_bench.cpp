// The receiver's editor on the message thread: opening it, painting the playing face, and one tick of its
// 30 Hz timer with the repaint it asks for; each against a floor measured the same way in the same run.
#include "processor_support.h"

#include <ReceiverEditor.h>
#include <helpers/ReceiverFaceTestSeam.h>

#include <benchmark/benchmark.h>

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
            const auto bytes = processorbench::packet("AUD0", 2, 48000, sequence++, frames);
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

template <typename Editor> void BM_OpenEditorToFirstPaint(benchmark::State& state)
{
    PlayingReceiver receiver;
    auto image = editorSizedImage();
    for (auto _ : state)
    {
        Editor editor(*receiver.processor);
        juce::Graphics g(image);
        editor.paintEntireComponent(g, true);
        benchmark::DoNotOptimize(image.getPixelAt(1, 1));
    }
}

void BM_PaintPlayingFace(benchmark::State& state)
{
    PlayingReceiver receiver;
    quorvel::ReceiverEditor editor(*receiver.processor);
    auto image = editorSizedImage();
    for (auto _ : state)
    {
        juce::Graphics g(image);
        editor.paintEntireComponent(g, true);
        benchmark::DoNotOptimize(image.getPixelAt(1, 1));
        receiver.keepPlaying();
        if (receiver.processor->engine.state.load() != quorvel::ReceiverEngine::playing)
            state.SkipWithError("the engine stopped playing");
    }
}

// The floor of a paint: the editor-sized composed picture blitted alone.
void BM_BlitComposedPicture(benchmark::State& state)
{
    PlayingReceiver receiver;
    quorvel::ReceiverEditor editor(*receiver.processor);
    const auto composed =
        editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
    auto image = editorSizedImage();
    for (auto _ : state)
    {
        juce::Graphics g(image);
        g.drawImageAt(composed, 0, 0);
        benchmark::DoNotOptimize(image.getPixelAt(1, 1));
    }
}

// One timer tick while playing, with the full repaint it asks for.
void BM_PlayingTimerTick(benchmark::State& state)
{
    PlayingReceiver receiver;
    quorvel::ReceiverEditor editor(*receiver.processor);
    auto& face = quorvel::ReceiverEditorTestSeam::face(editor);
    quorvel::ReceiverFaceTestSeam seam(face);
    seam.stopTimer();
    auto image = editorSizedImage();
    for (auto _ : state)
    {
        receiver.keepPlaying();
        seam.tick();
        juce::Graphics g(image);
        editor.paintEntireComponent(g, true);
        benchmark::DoNotOptimize(image.getPixelAt(1, 1));
    }
}
} // namespace

BENCHMARK(BM_OpenEditorToFirstPaint<quorvel::ReceiverEditor>)
    ->Name("BM_OpenReceiverEditor")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenEditorToFirstPaint<juce::GenericAudioProcessorEditor>)
    ->Name("BM_OpenGenericEditor")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintPlayingFace)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlitComposedPicture)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlayingTimerTick)->Unit(benchmark::kMicrosecond);
