// One bounce-watcher tick, and one event-batch scan, over a root whose "Bounced" and "Uploaded" each hold
// 10,000 files (and whose state store remembers the 10,000 sent ones), against a plain listing of "Bounced".
// Repetitions are interleaved; the medians and their ratios are printed.
#include <BounceWatcher.h>
#include <ListenLaterClient.h>
#include <SharedSettings.h>
#include <helpers/BounceWatcherTestSeam.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int filesPerFolder = 10000;
constexpr int rounds = 15;

void makeFiles(const juce::File& folder, const char* stem)
{
    folder.createDirectory();
    for (int i = 0; i < filesPerFolder; ++i)
    {
        const auto path = folder.getChildFile(stem + juce::String(i) + ".wav").getFullPathName();
        const int fd = ::open(path.toRawUTF8(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        [[maybe_unused]] const auto written = ::write(fd, "RIFF", 4);
        ::close(fd);
    }
}

// The store as a watcher leaves it after sending every file now in "Uploaded".
void rememberSent(const juce::File& uploaded)
{
    juce::PropertiesFile sent(quorvel::SharedSettings::folder().getChildFile("VerdaneBounce.settings"),
                              juce::PropertiesFile::Options());
    for (const auto& entry : juce::RangedDirectoryIterator(uploaded, false, "*", juce::File::findFiles))
    {
        const auto key = BounceWatcherTestSeam::keyOf(entry.getFile());
        sent.setValue(key + ".state", "done");
        sent.setValue(key + ".name", entry.getFile().getFileName());
        sent.setValue(key + ".link", "http://127.0.0.1/l/" + key);
        sent.setValue(key + ".token", key);
    }
    sent.setValue("sentCount", filesPerFolder);
    sent.save();
}

template <typename Work> double secondsOf(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto work = juce::File::createTempFile("tavlo-bounce-bench");
    work.createDirectory();
    ::setenv("XDG_CONFIG_HOME", work.getChildFile("config").getFullPathName().toRawUTF8(), 1);
    quorvel::SharedSettings::folder().createDirectory();

    const auto root = work.getChildFile("tavlo");
    makeFiles(root.getChildFile("Bounced"), "bounce ");
    makeFiles(root.getChildFile("Uploaded"), "sent ");
    rememberSent(root.getChildFile("Uploaded"));

    juce::ApplicationProperties settings;
    quorvel::SharedSettings::open(settings);
    quorvel::ListenLaterClient client(settings);
    {
        BounceWatcher watcher(client, *settings.getUserSettings());
        watcher.setFolder(root); // scans: every file in "Bounced" is waiting
        BounceWatcherTestSeam::takeOverTicks(watcher);

        std::vector<double> ticks, scans, listings;
        for (int round = 0; round < rounds; ++round)
        {
            listings.push_back(secondsOf(
                [&]
                {
                    int n = 0;
                    for (const auto& entry :
                         juce::RangedDirectoryIterator(root.getChildFile("Bounced"), false, "*", juce::File::findFiles))
                        n += entry.getFile().getFileName().isNotEmpty() ? 1 : 0;
                    if (n != filesPerFolder)
                        std::abort();
                }));
            ticks.push_back(secondsOf([&] { BounceWatcherTestSeam::tick(watcher); }));
            scans.push_back(secondsOf([&] { BounceWatcherTestSeam::scan(watcher); }));
        }

        const auto listing = median(listings);
        std::printf("listing of Bounced (%d files): %.3f ms\n", filesPerFolder, listing * 1e3);
        std::printf("watcher tick: %.3f ms, ratio %.2f\n", median(ticks) * 1e3, median(ticks) / listing);
        std::printf("event-batch scan: %.3f ms, ratio %.2f\n", median(scans) * 1e3, median(scans) / listing);
    }
    work.deleteRecursively();
    return 0;
}
