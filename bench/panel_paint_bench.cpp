// The panel's painting cost, against its floor in the same run (bench/Pairs.h, A B B A ...), CPU time of the
// thread: one full paint of the Full face with the staged file's waveform, against blitting that face's plate
// picture, already resampled to the panel's pixels, alone (the floor any paint pays).
#include "Pairs.h"

#include <HelperPanel.h>
#include <PanelLayout.h>
#include <SharedSettings.h>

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

// Thread CPU microseconds per call of work, over n calls.
template <typename Work> double cpuUsPerCall(int n, Work&& work)
{
    const double start = tavlobench::threadCpuNs();
    for (int i = 0; i < n; ++i)
        work();
    return (tavlobench::threadCpuNs() - start) * 1e-3 / n;
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    PanelOnFullFace fixture;
    auto& panel = *fixture.panel;
    juce::Image target(juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    const auto paint = [&]
    {
        juce::Graphics g(target);
        panel.paint(g);
    };
    const auto& plate = HelperPanel::plateFor(HelperPanel::Face::Full);
    const auto scaled = plate.rescaled(juce::roundToInt(uploader::panelScale * uploader::plateWidth),
                                       uploader::plateFullPx, juce::Graphics::highResamplingQuality);
    const auto blitScaled = [&]
    {
        juce::Graphics g(target);
        g.drawImageAt(scaled, static_cast<int>(uploader::panelInset), static_cast<int>(uploader::panelInset));
    };
    // The plate picture stretched into the plate rectangle on every paint, as without the panel's cache.
    const auto stretchPlate = [&]
    {
        juce::Graphics g(target);
        g.addTransform(
            juce::AffineTransform::scale(uploader::panelScale).translated(uploader::panelInset, uploader::panelInset));
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        g.drawImage(plate, {0.0f, 0.0f, uploader::plateWidth, uploader::plateFullPx / uploader::panelScale});
    };
    paint();
    tavlobench::printPairs(
        "full paint of the Full face with its waveform (us)", 7, [&] { return cpuUsPerCall(100, paint); },
        [&] { return cpuUsPerCall(100, blitScaled); });
    tavlobench::printPairs(
        "stretching the plate picture on every paint (us)", 5, [&] { return cpuUsPerCall(20, stretchPlate); },
        [&] { return cpuUsPerCall(100, blitScaled); });
    return 0;
}
