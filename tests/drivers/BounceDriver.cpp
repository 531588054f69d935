// A process running the bounce watcher the way the uploader does (its own tick, the real file events, the
// client against the service stand-in), for the crash tests. It exits 0 once a file was filed into "Uploaded",
// 2 after 60 s without. With BOUNCE_DRIVER_DIE_AFTER_LINK set it kills itself right after the link was
// recorded and before the file is filed away; with BOUNCE_DRIVER_DIE_WHEN_ANSWERED set, once the upload's
// answer has reached the client and before the watcher's next tick has looked at it (the driver makes the
// ticks itself then, so none can come between); with BOUNCE_DRIVER_DIE_AFTER_FILING set, the moment the file
// landed in "Uploaded". Each announcement of a sent file appends a line (its name) to the file that
// BOUNCE_DRIVER_ANNOUNCED names, when it is set.
#include <ListenLaterClient.h>
#include <SharedSettings.h>
#include <helpers/BounceWatcherTestSeam.h>

#include <csignal>
#include <cstdlib>
#include <juce_events/juce_events.h>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 64;

    juce::ScopedJuceInitialiser_GUI juce;
    juce::ApplicationProperties settings;
    quorvel::SharedSettings::open(settings);
    quorvel::ListenLaterClient client(settings);
    BounceWatcher watcher(client, *settings.getUserSettings());

    if (std::getenv("BOUNCE_DRIVER_DIE_AFTER_LINK") != nullptr)
        BounceWatcherTestSeam::setAfterUploadedRecorded(watcher, [] { std::raise(SIGKILL); });

    if (std::getenv("BOUNCE_DRIVER_DIE_AFTER_FILING") != nullptr)
        BounceWatcherTestSeam::setAfterFiled(watcher, [] { std::raise(SIGKILL); });

    if (const char* announced = std::getenv("BOUNCE_DRIVER_ANNOUNCED"))
        watcher.onUploaded = [log = juce::File(juce::String::fromUTF8(announced))](
                                 const juce::String& name, const juce::String&, const juce::String&,
                                 const juce::String&) { log.appendText(name + "\n"); };

    watcher.setFolder(juce::File(juce::String::fromUTF8(argv[1])));
    const bool dieWhenAnswered = std::getenv("BOUNCE_DRIVER_DIE_WHEN_ANSWERED") != nullptr;

    if (dieWhenAnswered)
        BounceWatcherTestSeam::takeOverTicks(watcher);

    const auto giveUpAt = juce::Time::getMillisecondCounter() + 60000u;
    // Counted is not yet filed: a link counted at start is filed by the scan that follows on the worker.
    while ((watcher.sentCount() == 0 || BounceWatcherTestSeam::working(watcher)) &&
           juce::Time::getMillisecondCounter() < giveUpAt)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);

        if (!dieWhenAnswered)
            continue;

        if (BounceWatcherTestSeam::inFlight(watcher) && client.state.load() == quorvel::ListenLaterClient::idle)
            std::raise(SIGKILL);

        BounceWatcherTestSeam::tick(watcher);
    }

    return watcher.sentCount() > 0 ? 0 : 2;
}
