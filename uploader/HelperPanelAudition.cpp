#include "HelperPanel.h"

#include "AudioFileKinds.h"
#include "SafeAudioReader.h"
#include "Trace.h"

namespace
{
constexpr int maxAuditionChannels = 2;
}

void HelperPanel::stopAudition()
{
    transport.stop();
    transport.setSource(nullptr);
    readerSource.reset();
}

void HelperPanel::loadAudition(const juce::File& file)
{
    const qvtrace::Span span("loadAudition");
    {
        const qvtrace::Span stopSpan("stopAudition");
        stopAudition();
    }
    {
        // The waveform of the previous file goes at once; the new one's reader is made on the worker with the
        // audition's, as parsing a file may take long.
        const qvtrace::Span thumbSpan("thumb->setSource");
        waveform().clear();
    }
    lossyKind = audiofiles::lossyKindOf(file);
    auditionUnreadable = false;
    sampleRate = 0.0;
    bitsPerSample = 0;

    if (!workers.begin())
        return;
    // The panel waits for its workers before it ends, so they post through its own token.
    const auto launched = juce::Thread::launch(
        [this, file]
        {
            if (workers.closing())
            {
                workers.end();
                return;
            }
            std::unique_ptr<juce::AudioFormatReader> reader, thumbReader;
            {
                const qvtrace::Span readerSpan("createReaderFor (bg)");
                reader = SafeAudioReader::open(formatManager, file);
                if (reader != nullptr)
                    thumbReader = SafeAudioReader::open(formatManager, file);
            }
            // Held by the call, so they are closed also when the panel has gone before it runs.
            struct Readers
            {
                std::unique_ptr<juce::AudioFormatReader> reader, thumbReader;
            };
            auto handed = std::make_shared<Readers>(Readers{std::move(reader), std::move(thumbReader)});
            lifetime.post([this, file, handed]
                          { wireReader(file, std::move(handed->reader), std::move(handed->thumbReader)); });
            workers.end();
        });
    if (!launched)
        workers.end();
}

void HelperPanel::wireReader(const juce::File& file, std::unique_ptr<juce::AudioFormatReader> reader,
                             std::unique_ptr<juce::AudioFormatReader> thumbReader)
{
    const qvtrace::Span span("wire reader -> transport");
    if (staged != file)
        return;
    if (reader == nullptr || thumbReader == nullptr)
    {
        // The upload goes on; the user learns why there is nothing to see or play before sending the link.
        auditionUnreadable = true;
        notice = unreadableAudioNotice;
        shownChanged();
        return;
    }
    // The thumbnail draws from its own reader on the cache's thread; keyed like a file source, so a file
    // drawn before comes from the cache.
    waveform().setReader(thumbReader.release(), file.hashCode64() ^ file.getLastModificationTime().toMilliseconds());
    sampleRate = reader->sampleRate;
    bitsPerSample = static_cast<int>(reader->bitsPerSample);
    auto source = std::make_unique<juce::AudioFormatReaderSource>(reader.release(), true);
    // The transport lets go of the old source before it is deleted.
    transport.setSource(source.get(), 0, nullptr, sampleRate, maxAuditionChannels);
    readerSource = std::move(source);
    shownChanged();
}

void HelperPanel::togglePlay()
{
    if (readerSource == nullptr || deviceOpening)
        return;
    if (deviceReady)
    {
        if (transport.isPlaying())
            transport.stop();
        else
            startTransport();
        return;
    }
    if (!workers.begin())
        return;
    deviceOpening = true;
    shownChanged();
    const auto launched = juce::Thread::launch(
        [this]
        {
            if (workers.closing())
            {
                workers.end();
                return;
            }
            auto error = deviceManager.initialiseWithDefaultDevices(0, 2);
            if (error.isEmpty() && deviceManager.getCurrentAudioDevice() == nullptr)
                error = "no output device";
            lifetime.post([this, error] { deviceOpened(error); });
            workers.end();
        });
    if (!launched)
    {
        workers.end();
        deviceOpened("the worker did not start");
    }
}

void HelperPanel::deviceOpened(const juce::String& error)
{
    deviceOpening = false;
    if (error.isNotEmpty())
    {
        notice = "couldn't open the output device.";
        shownChanged();
        return;
    }
    deviceManager.addAudioCallback(&player);
    player.setSource(&transport);
    deviceReady = true;
    startTransport();
    shownChanged();
}

void HelperPanel::startTransport()
{
    if (transport.hasStreamFinished())
        transport.setPosition(0.0);
    transport.start();
}
