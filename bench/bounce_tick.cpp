// The bounce watcher's costs with a large history, each paired with its floor in one run (A B B A ...), printed
// as JSON samples for bench/bounce.sh, which reports them through bench/pairs.py:
// - start-up with 100,000 past bounces in the state store and 10,000 files waiting in "Bounced" (the store
//   loaded, the folder watched and scanned) against a bare read of the store file and a readdir + stat of the
//   folder, and the longest step the message thread takes in it against the same floor;
// - one save of the store (one changed value) against a bare write and sync of the same bytes, both in memory
//   (TAVLO_BENCH_MEMORY_DIR, a tmpfs), so the disk's sync, which both wait for alike, leaves the save's own cost;
// - the bytes one such save writes against the bytes of the changed record itself, which exposes a save that
//   writes again records it did not change;
// - one tick over 10,000 files waiting in "Bounced" (the message thread's start, the worker's stats, the result
//   applied) against a bare readdir + one stat per entry, and the longer of the message thread's two steps in it
//   against the same floor;
// - one event-batch scan of those files, the same way, against the same floor.
// The message thread's steps may beat the floor: the work they leave to the worker is in the whole figures,
// which may not. Each is also held against the 16 ms of one frame, the goal.
// - one more bounce, from the scan that finds it to its filing (the upload to the service stand-in included),
//   with 100,000 past bounces against the same with an empty store.
// CPU comes from the process's own clock (the message thread's steps from that thread's own clock); start-up, which
// the user waits for, is timed on the wall.
// Usage: bench_bounce <pairs> (QUORVEL_UPLOAD_URL names the stand-in's upload address, TAVLO_BENCH_MEMORY_DIR a
// folder on a tmpfs)
#include <BounceStore.h>
#include <BounceWatcher.h>
#include <ListenLaterClient.h>
#include <SharedSettings.h>
#include <helpers/BounceWatcherTestSeam.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int waitingFiles = 10000;
constexpr int pastBounces = 100000;

double cpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

double messageThreadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double timed(const std::function<double()>& clock, const std::function<void()>& work)
{
    const auto start = clock();
    work();
    return clock() - start;
}

struct Figure
{
    std::string name, floorName;
    std::vector<double> figure, floor; // milliseconds, or bytes
    bool mayBeatFloor = false;
    double mostTimesFloor = 0; // when positive: a median above this many times the floor fails the run
};

// Bytes this process has handed to write calls so far ("wchar" in /proc/self/io).
double bytesWrittenSoFar()
{
    std::FILE* io = std::fopen("/proc/self/io", "r");
    long long wchar = -1;
    char line[128];

    while (io != nullptr && std::fgets(line, sizeof line, io) != nullptr)
        if (std::sscanf(line, "wchar: %lld", &wchar) == 1)
            break;

    if (io != nullptr)
        std::fclose(io);

    if (wchar < 0)
        std::abort();

    return (double)wchar;
}

// The order of bench/pairs.py's interleaved(): A B, then B A, then A B ...
Figure interleaved(int pairs, const std::string& name, const std::string& floorName, const std::function<double()>& a,
                   const std::function<double()>& b)
{
    Figure f{name, floorName, {}, {}};

    for (int i = 0; i < pairs; ++i)
    {
        if (i % 2 == 0)
        {
            f.figure.push_back(a() * 1e3);
            f.floor.push_back(b() * 1e3);
        }
        else
        {
            f.floor.push_back(b() * 1e3);
            f.figure.push_back(a() * 1e3);
        }
    }

    return f;
}

void makeFiles(const juce::File& folder, const juce::String& stem, int count)
{
    folder.createDirectory();

    for (int i = 0; i < count; ++i)
    {
        const auto path = folder.getChildFile(stem + juce::String(i) + ".wav").getFullPathName();
        const int fd = ::open(path.toRawUTF8(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        [[maybe_unused]] const auto written = ::write(fd, "RIFF", 4);
        ::close(fd);
    }
}

// The store a watcher leaves after `count` bounces, on inode numbers no file here has.
void rememberPastBounces(const juce::File& storeFile, int count)
{
    BounceStore store(storeFile);

    for (int i = 0; i < count; ++i)
    {
        const auto key = "f" + juce::String(900000000000 + i);
        store.set(key + ".state", "done");
        store.set(key + ".name", "past take " + juce::String(i) + ".wav");
        store.set(key + ".born", "b1700000000." + juce::String(i));
        store.set(key + ".token", "tok" + juce::String(i));
        store.set(key + ".link", "http://127.0.0.1/l/tok" + juce::String(i));
    }

    store.set("sentCount", juce::String(count));
    store.save();
}

// The floor of listing a folder and examining each entry.
void readdirAndStat(const juce::File& folder)
{
    DIR* dir = ::opendir(folder.getFullPathName().toRawUTF8());
    int entries = 0;

    while (const auto* entry = ::readdir(dir))
    {
        struct stat info;
        entries += ::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 ? 1 : 0;
    }

    ::closedir(dir);

    if (entries < waitingFiles)
        std::abort();
}

void readWhole(const juce::File& file)
{
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buffer(1 << 20);
    size_t total = 0;

    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
        total += (size_t)n;

    ::close(fd);

    if (total == 0)
        std::abort();
}

// The floor of one save: the same bytes written at the same place and synced (an append's one wait for the disk).
void writeAndSync(const juce::File& file, const std::string& bytes)
{
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    [[maybe_unused]] const auto written = ::pwrite(fd, bytes.data(), bytes.size(), 0);
    ::fdatasync(fd);
    ::close(fd);
}

// A figure of the message thread's longest steps, paired with the floor samples of the run that measured them.
Figure messageThreadSteps(const std::string& name, const Figure& whole, const std::vector<double>& longestSteps)
{
    Figure steps{name, whole.floorName, longestSteps, whole.floor, true};
    return steps;
}

// The same steps against the 16 ms of one frame: the goal, printed as its own line.
Figure againstOneFrame(const std::string& name, const std::vector<double>& longestSteps)
{
    Figure goal{name, "one frame, the goal", longestSteps, std::vector<double>(longestSteps.size(), 16.0), true};
    return goal;
}

// One job of the watcher as the program runs it: the message thread starts it, the worker does it, the message
// thread applies its result. Returns the process's CPU for all of it and records the longer message-thread step.
double oneJob(BounceWatcher& watcher, const std::function<void()>& begin, std::vector<double>& longestSteps)
{
    const auto before = cpuSeconds();
    const auto started = timed(messageThreadCpuSeconds, begin);
    BounceWatcherTestSeam::waitForWork(watcher);
    const auto applied = timed(messageThreadCpuSeconds, [&] { BounceWatcherTestSeam::collectWork(watcher); });
    longestSteps.push_back(std::max(started, applied) * 1e3);
    return cpuSeconds() - before;
}

void print(const std::vector<Figure>& figures)
{
    std::printf("[\n");

    for (size_t i = 0; i < figures.size(); ++i)
    {
        const auto& f = figures[i];
        auto list = [](const std::vector<double>& v)
        {
            std::string text;
            for (size_t k = 0; k < v.size(); ++k)
                text += (k > 0 ? ", " : "") + std::to_string(v[k]);
            return text;
        };
        std::printf(" {\"name\": \"%s\", \"floor_name\": \"%s\", \"may_beat_floor\": %s, \"most_times_floor\": %g,\n"
                    "  \"figure\": [%s],\n  \"floor\": [%s]}%s\n",
                    f.name.c_str(), f.floorName.c_str(), f.mayBeatFloor ? "true" : "false", f.mostTimesFloor,
                    list(f.figure).c_str(), list(f.floor).c_str(), i + 1 < figures.size() ? "," : "");
    }

    std::printf("]\n");
}

void useConfig(const juce::File& config)
{
    ::setenv("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
    quorvel::SharedSettings::folder().createDirectory();
}
} // namespace

int main(int argc, char** argv)
{
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 7;
    juce::ScopedJuceInitialiser_GUI juce;
    const auto work = juce::File::createTempFile("tavlo-bounce-bench");
    work.createDirectory();
    const auto emptyConfig = work.getChildFile("empty-config");
    useConfig(emptyConfig);
    useConfig(work.getChildFile("config"));
    const auto storeFile = quorvel::SharedSettings::folder().getChildFile("VerdaneBounce.settings");
    rememberPastBounces(storeFile, pastBounces);

    juce::ApplicationProperties settings;
    quorvel::SharedSettings::open(settings);
    quorvel::SharedSettings::change(settings, [](juce::PropertiesFile& s) { s.setValue("listenLaterToken", "bench"); });
    quorvel::ListenLaterClient client(settings);
    std::vector<Figure> figures;

    const auto tickRoot = work.getChildFile("tick");
    const auto bounced = tickRoot.getChildFile("Bounced");
    makeFiles(bounced, "bounce ", waitingFiles);
    BounceWatcher::ensureStructure(tickRoot);

    // Start-up: the whole of it (the workers' read of the store and scan included) against a bare read of the
    // store and of the folder, and the longest step the message thread takes in it against the same floor.
    std::vector<double> longestSteps;
    auto startUp = interleaved(
        pairs, "start-up with 100,000 past bounces and 10,000 waiting files, until scanned (ms, wall)",
        "a bare read of the store, readdir + stat",
        [&]
        {
            std::unique_ptr<BounceWatcher> watcher;
            double constructAndStart = 0, adopt = 0, applyScan = 0;
            const auto whole =
                timed(wallSeconds,
                      [&]
                      {
                          constructAndStart =
                              timed(messageThreadCpuSeconds,
                                    [&]
                                    {
                                        watcher = std::make_unique<BounceWatcher>(client, *settings.getUserSettings());
                                        watcher->setFolder(tickRoot);
                                    });
                          BounceWatcherTestSeam::waitUntilStoreRead(*watcher);
                          adopt = timed(messageThreadCpuSeconds, [&] { BounceWatcherTestSeam::adoptStore(*watcher); });
                          BounceWatcherTestSeam::waitForWork(*watcher);
                          applyScan =
                              timed(messageThreadCpuSeconds, [&] { BounceWatcherTestSeam::collectWork(*watcher); });
                      });
            if (!BounceWatcherTestSeam::waiting(*watcher,
                                                BounceWatcherTestSeam::keyOf(bounced.getChildFile("bounce 0.wav"))))
                std::abort();
            longestSteps.push_back(std::max({constructAndStart, adopt, applyScan}) * 1e3);
            return whole;
        },
        [&]
        {
            return timed(wallSeconds,
                         [&]
                         {
                             readWhole(storeFile);
                             readdirAndStat(bounced);
                         });
        });
    figures.push_back(startUp);
    figures.push_back(messageThreadSteps("start-up, longest message-thread step (ms, its CPU)", startUp, longestSteps));
    figures.push_back(againstOneFrame("start-up, longest message-thread step (ms, its CPU)", longestSteps));

    {
        const char* memoryDir = std::getenv("TAVLO_BENCH_MEMORY_DIR");
        const auto memory = memoryDir != nullptr ? juce::File(juce::String::fromUTF8(memoryDir)) : work;
        const auto storeCopy = memory.getChildFile("VerdaneBounce.settings");
        storeFile.copyFileTo(storeCopy);
        BounceStore store(storeCopy);
        int n = 0;
        const auto scratch = memory.getChildFile("scratch");
        const std::string record = "  <VALUE name=\"bench.save\" val=\"1000000\"/>\r\n</PROPERTIES>\r\n";
        figures.push_back(interleaved(
            pairs, "store save, one value, 100,000 past bounces (ms, CPU)", "a bare write and data sync of its bytes",
            [&]
            {
                store.set("bench.save", juce::String(1000000 + ++n));
                return timed(cpuSeconds, [&] { store.save(); });
            },
            [&] { return timed(cpuSeconds, [&] { writeAndSync(scratch, record); }); }));

        // The same save in bytes: a save writes the changed record and the closing tag after it, nothing more.
        // (interleaved() takes seconds and reports thousandths: the counts go in divided by a thousand.)
        auto bytes = interleaved(
            pairs, "bytes one store save writes, one value, 100,000 past bounces", "the changed record's bytes",
            [&]
            {
                store.set("bench.save", juce::String(1000000 + ++n));
                const auto before = bytesWrittenSoFar();
                store.save();
                return (bytesWrittenSoFar() - before) / 1e3;
            },
            [&] { return (double)record.size() / 1e3; });
        bytes.mostTimesFloor = 2;
        figures.push_back(bytes);
    }

    {
        BounceWatcher watcher(client, *settings.getUserSettings());
        watcher.canUpload = [] { return false; }; // the files settle; nothing is sent
        watcher.setFolder(tickRoot);              // scans: every file in "Bounced" is waiting
        BounceWatcherTestSeam::takeOverTicks(watcher);

        // Each job: all of it against the floor, then the message thread's longer step against the floor and
        // against one frame.
        const std::pair<const char*, std::function<void()>> jobs[] = {
            {"tick over 10,000 waiting files", [&] { BounceWatcherTestSeam::startTick(watcher); }},
            {"event-batch scan of 10,000 files", [&] { BounceWatcherTestSeam::startScan(watcher); }}};

        for (const auto& [name, begin] : jobs)
        {
            std::vector<double> steps;
            const auto whole = interleaved(
                pairs, std::string(name) + ", all of it (ms, CPU)", "readdir + stat",
                [&, &start = begin] { return oneJob(watcher, start, steps); },
                [&] { return timed(cpuSeconds, [&] { readdirAndStat(bounced); }); });
            const auto stepName = std::string(name) + ", longer message-thread step (ms, its CPU)";
            figures.push_back(whole);
            figures.push_back(messageThreadSteps(stepName, whole, steps));
            figures.push_back(againstOneFrame(stepName, steps));
        }
    }

    const auto fullRoot = work.getChildFile("full");
    const auto emptyRoot = work.getChildFile("empty");
    BounceWatcher::ensureStructure(fullRoot);
    BounceWatcher::ensureStructure(emptyRoot);
    BounceWatcher full(client, *settings.getUserSettings());
    full.setFolder(fullRoot);
    BounceWatcherTestSeam::takeOverTicks(full);
    useConfig(emptyConfig);
    BounceWatcher empty(client, *settings.getUserSettings());
    empty.setFolder(emptyRoot);
    BounceWatcherTestSeam::takeOverTicks(empty);
    useConfig(work.getChildFile("config"));

    int takes = 0;
    auto oneBounce = [&](BounceWatcher& watcher, const juce::File& root)
    {
        const auto file = root.getChildFile("Bounced").getChildFile("take " + juce::String(++takes) + ".wav");
        file.replaceWithText(juce::String::repeatedString("RIFF", 1000));
        const int before = watcher.sentCount();
        const auto seconds = timed(cpuSeconds,
                                   [&]
                                   {
                                       BounceWatcherTestSeam::scan(watcher);
                                       for (int i = 0; i < 4; ++i)
                                           BounceWatcherTestSeam::tick(watcher);
                                       while (client.state.load() != quorvel::ListenLaterClient::idle)
                                           juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
                                       BounceWatcherTestSeam::tick(watcher);
                                   });
        if (watcher.sentCount() != before + 1)
        {
            std::fprintf(stderr, "bench_bounce: a bounce was not sent\n");
            std::exit(1);
        }
        return seconds;
    };
    auto oneMore = interleaved(
        pairs, "one more bounce with 100,000 past bounces (ms, CPU)", "the same with an empty store",
        [&] { return oneBounce(full, fullRoot); }, [&] { return oneBounce(empty, emptyRoot); });
    oneMore.mayBeatFloor = true; // a cost against the same cost, not against a physical floor
    figures.push_back(oneMore);

    print(figures);
    work.deleteRecursively();
    return 0;
}
