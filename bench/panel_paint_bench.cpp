// The panel's painting cost: one full paint of the Full face with the staged file's waveform, against
// blitting that face's plate picture alone into the same transform (the floor any paint pays).
#include <HelperPanel.h>
#include <PanelLayout.h>
#include <SharedSettings.h>
#include <benchmark/benchmark.h>

namespace
{
struct PanelOnFullFace
{
    PanelOnFullFace()
    {
        quorvel::SharedSettings::open(properties);
        client = std::make_unique<quorvel::ListenLaterClient>(properties);
        panel = std::make_unique<HelperPanel>(*client);
        panel->stopTimer();
        writeTone();
        panel->staged = file.getFile();
        panel->sampleRate = 44100.0;
        panel->bitsPerSample = 16;
        panel->thumbnail->setSource(new juce::FileInputSource(file.getFile()));
        while (!panel->thumbnail->isFullyLoaded())
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        panel->nameEditor->setText("night drive (mix 3)", juce::dontSendNotification);
        panel->setSize(HelperPanel::windowWidth, HelperPanel::windowHeightOf(HelperPanel::Face::Full));
    }

    void writeTone()
    {
        constexpr int frames = 44100 * 20;
        juce::AudioBuffer<float> buffer(2, frames);
        juce::Random random(3);
        for (int i = 0; i < frames; ++i)
        {
            const auto envelope = 0.2f + 0.8f * std::abs(std::sin(static_cast<float>(i) / 44100.0f));
            buffer.setSample(0, i, envelope * (random.nextFloat() - 0.5f));
            buffer.setSample(1, i, envelope * (random.nextFloat() - 0.5f));
        }
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(file.getFile().createOutputStream().release(), 44100.0, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    }

    juce::TemporaryFile file{".wav"};
    juce::ApplicationProperties properties;
    std::unique_ptr<quorvel::ListenLaterClient> client;
    std::unique_ptr<HelperPanel> panel;
};

PanelOnFullFace& fixture()
{
    static PanelOnFullFace instance;
    return instance;
}

void BM_PaintFullFace(benchmark::State& state)
{
    auto& panel = *fixture().panel;
    juce::Image target(juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g(target);
        panel.paint(g);
        benchmark::DoNotOptimize(target.getPixelAt(100, 100));
    }
}
BENCHMARK(BM_PaintFullFace)->Unit(benchmark::kMicrosecond);

// The floor of any paint: the plate picture already resampled to the panel's pixels, blitted 1:1.
void BM_BlitScaledPlate(benchmark::State& state)
{
    auto& panel = *fixture().panel;
    const auto& plate = HelperPanel::plateFor(HelperPanel::Face::Full);
    const auto scaled = plate.rescaled(juce::roundToInt(uploader::panelScale * uploader::plateWidth),
                                       uploader::plateFullPx, juce::Graphics::highResamplingQuality);
    juce::Image target(juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g(target);
        g.drawImageAt(scaled, static_cast<int>(uploader::panelInset), static_cast<int>(uploader::panelInset));
        benchmark::DoNotOptimize(target.getPixelAt(100, 100));
    }
}
BENCHMARK(BM_BlitScaledPlate)->Unit(benchmark::kMicrosecond);

// The plate picture stretched into the plate rectangle on every paint, as without the panel's cache.
void BM_BlitFullPlate(benchmark::State& state)
{
    auto& panel = *fixture().panel;
    const auto& plate = HelperPanel::plateFor(HelperPanel::Face::Full);
    juce::Image target(juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g(target);
        g.addTransform(
            juce::AffineTransform::scale(uploader::panelScale).translated(uploader::panelInset, uploader::panelInset));
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        g.drawImage(plate, {0.0f, 0.0f, uploader::plateWidth, uploader::plateFullPx / uploader::panelScale});
        benchmark::DoNotOptimize(target.getPixelAt(100, 100));
    }
}
BENCHMARK(BM_BlitFullPlate)->Unit(benchmark::kMicrosecond);
} // namespace
