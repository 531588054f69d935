// Uploads one file through the service client, as the uploader does, and prints the time it took and the
// process's peak memory. bench/upload.sh runs it beside `curl -F` of the same file against the stand-in.
#include <ListenLaterClient.h>
#include <SharedSettings.h>

#include <juce_events/juce_events.h>

#include "PeakMemory.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <file>   (QUORVEL_UPLOAD_URL names the stand-in's upload address)\n", argv[0]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    // A relative argument is resolved against the working directory; getChildFile takes an
    // absolute path as it stands.
    const juce::File file(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    // XDG_CONFIG_HOME has to point at this temporary folder before the store is opened below, so
    // that the bench token isn't written to the user's own settings.
    const auto settingsHome = juce::File::createTempFile("benchconfig");
    ::setenv("XDG_CONFIG_HOME", settingsHome.getFullPathName().toRawUTF8(), 1);

    // The inner block ends the client and the store before their settings folder is deleted.
    int exitCode = 1;
    {
        juce::ApplicationProperties store;
        quorvel::SharedSettings::open(store);
        quorvel::SharedSettings::change(store,
                                        [](juce::PropertiesFile& s) { s.setValue("listenLaterToken", "bench"); });

        quorvel::ListenLaterClient client(store);
        // The peak never falls, so this reading, taken after set-up, shows how much the upload
        // raised it.
        const long before = tavlobench::peakResidentKiB();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        client.uploadFile(file, "bench", 7, "", "", false, false);

        // Messages are dispatched in 5 ms slices while waiting, so the measured time can run about
        // one slice past the upload's end.
        while (client.state.load() != quorvel::ListenLaterClient::idle)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);

        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        std::printf("seconds=%.3f bytes=%lld peak_kib_before=%ld peak_kib=%ld ok=%d status=%s\n", seconds,
                    (long long)file.getSize(), before, tavlobench::peakResidentKiB(),
                    client.linkUrl.isNotEmpty() ? 1 : 0, client.statusText.toRawUTF8());
        // Being idle only means finished; a non-empty link counts as success.
        exitCode = client.linkUrl.isNotEmpty() ? 0 : 1;
    }

    settingsHome.deleteRecursively();
    return exitCode;
}
