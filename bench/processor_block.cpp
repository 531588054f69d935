// The receiver processor's costs, each against its floor in the same run (bench/Pairs.h, A B B A ...):
//  - one 512-frame block in a tight loop (direct copy; 44.1 -> 48 kHz conversion with talkback), CPU time of the
//    calling thread, against memcpy of the same frames out of a ring of the jitter buffer's size into the same
//    output buffer;
//  - one second of audio at a host's pace (a block every 10.7 ms), CPU time of the whole process, for one
//    instance (packets handed to its engine) against the same memcpy at the same pace;
//  - 32 instances converting 44.1 -> 48 kHz, streamed over loopback UDP by a sender in another process: the
//    host's audio thread, the 32 packet threads and the whole process, against the same memcpy at the same pace
//    beside 32 threads doing a blocking recv and copy of the same streams;
//  - create -> first block -> destroy, wall time, against an empty JUCE instrument.
// The 32-instance run also notes its missed deadlines and its costliest block (CPU time and minor page faults),
// and what the stream's first packets cost the packet thread when they change the rate.
#include "Pairs.h"
#include "processor_support.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
constexpr int blockSize = 512;
constexpr double hostRate = 48000.0;
constexpr int blocksBetweenRefills = 64;
constexpr int ringFrames = 96000;

// A receiver connected to a silent UDP peer on loopback; the benchmark feeds the engine directly.
struct ConnectedReceiver
{
    ConnectedReceiver(uint32_t rate, bool withTalkback, bool fed = true) : streamRate(rate), talkback(withTalkback)
    {
        peer.bindToPort(0, "127.0.0.1");
        processor = std::make_unique<quorvel::ReceiverProcessor>();
        processor->connectToAddress("127.0.0.1", peer.getBoundPort(), {});
        processor->latency->setValueNotifyingHost(1.0f);
        processor->setRateAndBufferSizeDetails(hostRate, blockSize);
        processor->prepareToPlay(hostRate, blockSize);
        if (!fed)
            return;
        refill();
        refill();
    }

    // The packets of one 512-frame block at the stream's rate (four of 128 frames, 44.1 kHz rounded up) and,
    // with talkback, one talkback packet.
    void feedOneBlock()
    {
        for (int p = 0; p < 4; ++p)
            send(tavlotest::makePlainPacket("AUD0", 2, streamRate, sequence++, blockFrames));
        if (talkback)
            send(tavlotest::makePlainPacket("TALK", 1, 0, 0, talkbackFrames));
    }

    // About 0.8 s of stream (and talkback), more than blocksBetweenRefills blocks use.
    void refill()
    {
        std::vector<float> frames(2 * 128);
        for (int p = 0; p < 300; ++p)
        {
            for (size_t i = 0; i < frames.size(); ++i)
                frames[i] = 0.5f * (float)std::sin(0.01 * (double)(sequence * 128 + i / 2));
            send(tavlotest::makePlainPacket("AUD0", 2, streamRate, sequence++, frames));
        }
        if (!talkback)
            return;
        const std::vector<float> voice(1024, 0.1f);
        for (int p = 0; p < 36; ++p)
            send(tavlotest::makePlainPacket("TALK", 1, 0, 0, voice));
    }

    void send(const std::vector<uint8_t>& bytes)
    {
        processor->engine.handleInboundPacket(bytes.data(), (int)bytes.size());
    }

    void process() { processor->processBlock(buffer, midi); }

    uint32_t streamRate;
    bool talkback;
    uint32_t sequence = 0;
    std::vector<float> blockFrames = std::vector<float>(2 * 128, 0.25f);
    std::vector<float> talkbackFrames = std::vector<float>(512, 0.1f);
    juce::DatagramSocket peer{false};
    std::unique_ptr<quorvel::ReceiverProcessor> processor;
    juce::AudioBuffer<float> buffer{2, blockSize};
    juce::MidiBuffer midi;
};

// The floor of a block: its frames copied out of a ring of the jitter buffer's size into an output buffer of
// the host's kind, the ring and the output touched before the first copy as the receiver's are.
struct MemcpyBlock
{
    MemcpyBlock() { juce::FloatVectorOperations::fill(ring.data(), 0.25f, (int)ring.size()); }

    void process()
    {
        std::memcpy(buffer.getWritePointer(0), ring.data() + position, blockSize * sizeof(float));
        std::memcpy(buffer.getWritePointer(1), ring.data() + position + blockSize, blockSize * sizeof(float));
        position = (position + 2 * blockSize) % (ring.size() - 2 * blockSize);
    }

    std::vector<float> ring = std::vector<float>(2 * ringFrames);
    size_t position = 0;
    juce::AudioBuffer<float> buffer{2, blockSize};
};

// The floor of a converted block: the same interleaved 44.1 kHz frames, out of a ring of the jitter buffer's size,
// turned into 512 frames at 48 kHz by a plain 5-point Lagrange interpolation (JUCE's polynomial, within 1e-6 of
// its results), written into an output buffer of the host's kind. Nothing else: no jitter buffer, no talkback.
struct LagrangeBlock
{
    LagrangeBlock()
    {
        for (size_t i = 0; i < ring.size(); ++i)
            ring[i] = 0.5f * (float)std::sin(0.01 * (double)(i / 2));
    }

    void process()
    {
        float* left = buffer.getWritePointer(0);
        float* right = buffer.getWritePointer(1);
        float l0 = hl[0], l1 = hl[1], l2 = hl[2], l3 = hl[3], l4 = hl[4];
        float r0 = hr[0], r1 = hr[1], r2 = hr[2], r3 = hr[3], r4 = hr[4];
        for (int i = 0; i < blockSize; ++i)
        {
            while (position >= 1.0)
            {
                l0 = l1, l1 = l2, l2 = l3, l3 = l4, l4 = ring[2 * next];
                r0 = r1, r1 = r2, r2 = r3, r3 = r4, r4 = ring[2 * next + 1];
                next = next + 1 == ringFrames ? 0 : next + 1;
                position -= 1.0;
            }
            const float t = (float)position;
            const float a = -2.0f - t, b = -1.0f - t, c = -t, d = 1.0f - t, e = 2.0f - t;
            const float w0 = b * c * d * e * (1.0f / 24.0f), w1 = a * c * d * e * (-1.0f / 6.0f),
                        w2 = a * b * d * e * 0.25f, w3 = a * b * c * e * (-1.0f / 6.0f),
                        w4 = a * b * c * d * (1.0f / 24.0f);
            left[i] = w0 * l0 + w1 * l1 + w2 * l2 + w3 * l3 + w4 * l4;
            right[i] = w0 * r0 + w1 * r1 + w2 * r2 + w3 * r3 + w4 * r4;
            position += ratio;
        }
        hl[0] = l0, hl[1] = l1, hl[2] = l2, hl[3] = l3, hl[4] = l4;
        hr[0] = r0, hr[1] = r1, hr[2] = r2, hr[3] = r3, hr[4] = r4;
    }

    static constexpr double ratio = 44100.0 / 48000.0;
    std::vector<float> ring = std::vector<float>(2 * ringFrames);
    size_t next = 0;
    double position = 1.0;
    float hl[5] = {}, hr[5] = {};
    juce::AudioBuffer<float> buffer{2, blockSize};
};

// Thread CPU nanoseconds per block, over `chunks` runs of blocksBetweenRefills blocks; `between` runs untimed.
template <typename Block, typename Between> double cpuNsPerBlock(Block&& block, Between&& between, int chunks)
{
    double spent = 0.0;
    for (int c = 0; c < chunks; ++c)
    {
        between();
        const double start = tavlobench::threadCpuNs();
        for (int b = 0; b < blocksBetweenRefills; ++b)
            block();
        spent += tavlobench::threadCpuNs() - start;
    }
    return spent / (chunks * blocksBetweenRefills);
}

template <typename Floor = MemcpyBlock> void tightLoop(const char* name, uint32_t streamRate, bool talkback)
{
    ConnectedReceiver receiver(streamRate, talkback);
    Floor floor;
    // Warm both paths once before the pairs.
    cpuNsPerBlock([&] { receiver.process(); }, [&] { receiver.refill(); }, 2);
    cpuNsPerBlock([&] { floor.process(); }, [] {}, 2);
    tavlobench::printPairs(
        name, 7, [&] { return cpuNsPerBlock([&] { receiver.process(); }, [&] { receiver.refill(); }, 40); },
        [&] { return cpuNsPerBlock([&] { floor.process(); }, [] {}, 40); });
}

long minorFaultsOfThread()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// What the blocks of one paced run cost the host's thread, block by block.
struct PacedRun
{
    double processCpuNs = 0.0, threadCpuNs = 0.0;
    int blocks = 0, missed = 0;
    double longestBlockCpuNs = 0.0, longestProcessCpuNs = 0.0;
    long faultsInLongest = 0, faults = 0;
};

// Calls block() at a host's pace for `seconds`: a block every 512 / 48000 s, each due one period after the
// previous one was due. A block that ends after the next one is due has missed its deadline.
template <typename Block> PacedRun atHostPace(Block&& block, double seconds)
{
    using Clock = std::chrono::steady_clock;
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>((double)blockSize / hostRate));
    PacedRun run;
    run.blocks = (int)std::ceil(seconds * hostRate / blockSize);
    const double cpuBefore = tavlobench::processCpuNs();
    const double threadBefore = tavlobench::threadCpuNs();
    auto due = Clock::now();
    for (int b = 0; b < run.blocks; ++b)
    {
        const long faultsBefore = minorFaultsOfThread();
        const double processStart = tavlobench::processCpuNs();
        const double blockStart = tavlobench::threadCpuNs();
        block();
        const double blockCpu = tavlobench::threadCpuNs() - blockStart;
        run.longestProcessCpuNs = std::max(run.longestProcessCpuNs, tavlobench::processCpuNs() - processStart);
        const long blockFaults = minorFaultsOfThread() - faultsBefore;
        run.faults += blockFaults;
        if (blockCpu > run.longestBlockCpuNs)
        {
            run.longestBlockCpuNs = blockCpu;
            run.faultsInLongest = blockFaults;
        }
        due += period;
        if (Clock::now() > due)
            ++run.missed;
        std::this_thread::sleep_until(due);
    }
    run.processCpuNs = tavlobench::processCpuNs() - cpuBefore;
    run.threadCpuNs = tavlobench::threadCpuNs() - threadBefore;
    return run;
}

// Share of one core, in percent, that one second of audio costs.
double percentOfCore(const PacedRun& run)
{
    const double audioSeconds = run.blocks * blockSize / hostRate;
    return 100.0 * run.processCpuNs * 1e-9 / audioSeconds;
}

// One instance at a host's pace: each figure sample has an instance of its own, made and settled before the
// second is measured and destroyed after it, so the floor's samples run in a process without it.
void oneInstanceAtHostPace(const char* name, uint32_t streamRate, bool talkback)
{
    // The waits between blocks cost about as much as one instance's work and vary with the machine's load, so
    // many short pairs.
    constexpr double seconds = 1.0;
    tavlobench::printPairs(
        name, 11,
        [&]
        {
            ConnectedReceiver receiver(streamRate, talkback);
            const auto block = [&]
            {
                receiver.feedOneBlock();
                receiver.process();
            };
            atHostPace(block, 0.25);
            return percentOfCore(atHostPace(block, seconds));
        },
        [&]
        {
            MemcpyBlock floor;
            atHostPace([&] { floor.process(); }, 0.25);
            return percentOfCore(atHostPace([&] { floor.process(); }, seconds));
        });
}

void noteRun(const char* what, const std::vector<PacedRun>& runs)
{
    int blocks = 0, missed = 0;
    long faults = 0;
    const PacedRun* worst = &runs.front();
    for (const auto& run : runs)
    {
        blocks += run.blocks;
        missed += run.missed;
        faults += run.faults;
        if (run.longestBlockCpuNs > worst->longestBlockCpuNs)
            worst = &run;
    }
    double longestProcess = 0.0;
    for (const auto& run : runs)
        longestProcess = std::max(longestProcess, run.longestProcessCpuNs);
    tavlobench::printNote(juce::String::formatted("%s: %d of %d block deadlines missed; costliest block %.2f ms "
                                                  "of the host thread's CPU with %ld minor page faults (%.2f per "
                                                  "block); costliest block of the whole process's CPU %.2f ms",
                                                  what, missed, blocks, worst->longestBlockCpuNs * 1e-6,
                                                  worst->faultsInLongest, (double)faults / blocks,
                                                  longestProcess * 1e-6)
                              .toStdString());
}

// A sender in a process of its own (bench_udp_stream_sender), on loopback, pinned to a core of its own when
// TAVLO_BENCH_SENDER_CORE names one; ended when this goes.
class SenderProcess
{
public:
    SenderProcess()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        char* argv[] = {const_cast<char*>(TAVLO_BENCH_SENDER), nullptr};
        if (posix_spawn(&pid, TAVLO_BENCH_SENDER, &actions, nullptr, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (const char* core = std::getenv("TAVLO_BENCH_SENDER_CORE"); core != nullptr && pid > 0)
        {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(std::atoi(core), &set);
            sched_setaffinity(pid, sizeof set, &set);
        }
        if (FILE* out = fdopen(fds[0], "r"))
        {
            if (std::fscanf(out, "PORT %d", &port) != 1)
                port = 0;
            std::fclose(out);
        }
    }

    ~SenderProcess()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }

    int port = 0;

private:
    pid_t pid = -1;
};

// CPU time the kernel has charged to this process's threads of the given name, in nanoseconds.
double cpuNsOfThreadsNamed(const std::string& name)
{
    double total = 0.0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::ifstream comm(task.path() / "comm");
        std::string shown;
        std::getline(comm, shown);
        if (shown != name)
            continue;
        std::ifstream schedstat(task.path() / "schedstat");
        double onCpuNs = 0.0;
        schedstat >> onCpuNs;
        total += onCpuNs;
    }
    return total;
}

// The floor of one instance's packet thread: a plain socket subscribed to the same stream, a blocking recv of
// each datagram and a copy of its samples into a ring of the jitter buffer's size.
class RecvCopyThread
{
public:
    static constexpr const char* threadName = "Floor Recv";

    explicit RecvCopyThread(int senderPort)
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sender.sin_family = AF_INET;
        sender.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sender.sin_port = htons((uint16_t)senderPort);
        sendControl("SUBS\x01", 5);
        thread = std::thread([this] { receive(); });
    }

    ~RecvCopyThread()
    {
        running = false;
        shutdown(fd, SHUT_RD);
        thread.join();
        sendControl("UNSB", 4);
        close(fd);
    }

private:
    void sendControl(const char* bytes, size_t size)
    {
        sendto(fd, bytes, size, 0, reinterpret_cast<const sockaddr*>(&sender), sizeof sender);
    }

    void receive()
    {
        pthread_setname_np(pthread_self(), threadName);
        std::vector<uint8_t> datagram(quorvel::ReceiverEngine::kMaxDatagramBytes);
        size_t position = 0;
        while (running)
        {
            const auto n = recv(fd, datagram.data(), datagram.size(), 0);
            if (n <= 20)
                continue;
            const auto samples = (size_t)n - 20;
            if (position + samples > ring.size())
                position = 0;
            std::memcpy(ring.data() + position, datagram.data() + 20, samples);
            position += samples;
        }
    }

    int fd = -1;
    sockaddr_in sender{};
    std::atomic<bool> running{true};
    std::vector<uint8_t> ring = std::vector<uint8_t>(2 * ringFrames * sizeof(float));
    std::thread thread;
};

// A receiver connected over UDP to the sender process, as a host runs it: its packet thread reads the socket.
struct StreamedReceiver
{
    explicit StreamedReceiver(int senderPort)
    {
        processor = std::make_unique<quorvel::ReceiverProcessor>();
        processor->connectToAddress("127.0.0.1", senderPort, {});
        processor->latency->setValueNotifyingHost(0.25f);
        processor->setRateAndBufferSizeDetails(hostRate, blockSize);
        processor->prepareToPlay(hostRate, blockSize);
    }

    bool playing() const { return processor->engine.state.load() == quorvel::ReceiverEngine::playing; }
    void process() { processor->processBlock(buffer, midi); }

    std::unique_ptr<quorvel::ReceiverProcessor> processor;
    juce::AudioBuffer<float> buffer{2, blockSize};
    juce::MidiBuffer midi;
};

// One sample of the 32-instance figure or its floor: the host thread's CPU (the audio thread), the packet threads'
// and the whole process's, each as a share of one core over the same seconds of audio.
struct ThreadShares
{
    double audio = 0.0, packets = 0.0, process = 0.0;
};

template <typename Block>
ThreadShares measureAtHostPace(Block&& block, const std::string& packetThreadName, std::vector<PacedRun>& runs)
{
    atHostPace(block, 0.5);
    const double packetsBefore = cpuNsOfThreadsNamed(packetThreadName);
    runs.push_back(atHostPace(block, 2.0));
    const double packetsNs = cpuNsOfThreadsNamed(packetThreadName) - packetsBefore;
    const auto& run = runs.back();
    const double audioSeconds = run.blocks * blockSize / hostRate;
    return {100.0 * run.threadCpuNs * 1e-9 / audioSeconds, 100.0 * packetsNs * 1e-9 / audioSeconds, percentOfCore(run)};
}

// 32 instances converting 44.1 -> 48 kHz with talkback from a sender in another process over loopback UDP, all
// played by one host thread at a host's pace. Each figure sample loads its own 32 instances, waits until each
// plays, settles them and then measures. The floor, in the same process without instances: the host thread copies
// the same 32 blocks at the same pace while 32 threads receive and copy the same streams with a blocking recv.
void manyInstancesAtHostPace(int instances)
{
    const SenderProcess sender;
    if (sender.port <= 0)
    {
        tavlobench::printNote("32 instances: the sender process did not start");
        return;
    }
    std::vector<PacedRun> figureRuns, floorRuns;
    std::vector<ThreadShares> figures, floors;
    for (int i = 0; i < tavlobench::minimumPairs; ++i)
    {
        const auto figure = [&]
        {
            std::vector<std::unique_ptr<StreamedReceiver>> receivers;
            for (int r = 0; r < instances; ++r)
                receivers.push_back(std::make_unique<StreamedReceiver>(sender.port));
            const auto blockOfAll = [&]
            {
                for (auto& receiver : receivers)
                    receiver->process();
            };
            while (!std::all_of(receivers.begin(), receivers.end(), [](const auto& r) { return r->playing(); }))
                atHostPace(blockOfAll, 0.1);
            figures.push_back(measureAtHostPace(blockOfAll, quorvel::ReceiverEngine::kThreadName, figureRuns));
        };
        const auto floor = [&]
        {
            std::vector<std::unique_ptr<RecvCopyThread>> receivers;
            for (int r = 0; r < instances; ++r)
                receivers.push_back(std::make_unique<RecvCopyThread>(sender.port));
            std::vector<MemcpyBlock> copies((size_t)instances);
            const auto floorOfAll = [&]
            {
                for (auto& copy : copies)
                    copy.process();
            };
            floors.push_back(measureAtHostPace(floorOfAll, RecvCopyThread::threadName, floorRuns));
        };
        if (i % 2 == 0)
            figure(), floor();
        else
            floor(), figure();
    }
    const auto print = [&](const std::string& name, double ThreadShares::*share)
    {
        for (size_t i = 0; i < figures.size(); ++i)
            std::cout << "pair 32 instances over UDP, 44.1 -> 48 kHz + talkback, " << name << " (% of a core) "
                      << figures[i].*share << " " << floors[i].*share << "\n";
    };
    print("audio thread", &ThreadShares::audio);
    print("packet threads", &ThreadShares::packets);
    print("whole process", &ThreadShares::process);
    noteRun("32 instances", figureRuns);
    noteRun("32 memcpys at the same pace beside 32 recv threads", floorRuns);
}

// The work a stream's first packets cost when they name another rate than the ring was made for (44.1 kHz
// against the 48 kHz it starts with): the packet thread makes and touches a new 2 s ring, one page fault per
// 4 KiB. Measured on this thread for 32 instances at once, as if their packets all arrived in one block.
void firstPacketsOfManyInstances(int instances)
{
    std::vector<std::unique_ptr<ConnectedReceiver>> receivers;
    for (int i = 0; i < instances; ++i)
        receivers.push_back(std::make_unique<ConnectedReceiver>(44100, true, false));
    const long faultsBefore = minorFaultsOfThread();
    const double start = tavlobench::threadCpuNs();
    for (auto& receiver : receivers)
        receiver->feedOneBlock();
    tavlobench::printNote(juce::String::formatted("the first 44.1 kHz packets of 32 instances (packet thread's "
                                                  "work): %.2f ms of CPU, %ld minor page faults",
                                                  (tavlobench::threadCpuNs() - start) * 1e-6,
                                                  minorFaultsOfThread() - faultsBefore)
                              .toStdString());
}

template <typename Processor> double instantiateMs()
{
    juce::AudioBuffer<float> buffer(2, blockSize);
    const double start = tavlobench::wallNs();
    auto processor = std::make_unique<Processor>();
    processorbench::runFirstBlock(*processor, buffer);
    processor.reset();
    return (tavlobench::wallNs() - start) * 1e-6;
}
// The daemon that avahi-netns.sh started, stopped (SIGSTOP) for as long as this lives: present on the bus but
// answering nothing, as a hung daemon.
struct StoppedDaemon
{
    explicit StoppedDaemon(pid_t daemon) : pid(daemon) { kill(pid, SIGSTOP); }
    ~StoppedDaemon() { kill(pid, SIGCONT); }
    pid_t pid;
};

// create -> first block -> destroy while avahi-daemon answers nothing, against the same while it answers.
void instantiateWithStoppedDaemon()
{
    const auto daemon = (pid_t)juce::SystemStats::getEnvironmentVariable("QUORVEL_TEST_AVAHI_PID", "0").getIntValue();
    if (daemon <= 0)
    {
        tavlobench::printNote("no avahi-daemon of our own to stop: the stopped-daemon line is left out");
        return;
    }
    tavlobench::printPairs(
        "create -> first block -> destroy, avahi-daemon stopped (ms)", 7,
        [daemon]
        {
            const StoppedDaemon stopped(daemon);
            return instantiateMs<quorvel::ReceiverProcessor>();
        },
        instantiateMs<quorvel::ReceiverProcessor>);
}
} // namespace

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    processorbench::useSignedInSettings();
    const juce::String only = argc > 1 ? argv[1] : "";
    if (only.isEmpty() || only == "many")
    {
        // First, while no ring has been freed yet that the allocator could hand out again.
        firstPacketsOfManyInstances(32);
        manyInstancesAtHostPace(32);
    }
    if (only.isEmpty() || only == "tight")
    {
        tightLoop("block in a tight loop, direct copy (ns)", 48000, false);
        tightLoop<LagrangeBlock>("block in a tight loop, 44.1 -> 48 kHz + talkback (ns)", 44100, true);
    }
    if (only.isEmpty() || only == "pace")
    {
        oneInstanceAtHostPace("one instance at a host's pace, direct copy (% of a core)", 48000, false);
        oneInstanceAtHostPace("one instance at a host's pace, 44.1 -> 48 kHz + talkback (% of a core)", 44100, true);
    }
    if (only.isEmpty() || only == "stopped")
        instantiateWithStoppedDaemon();
    if (only.isEmpty() || only == "instantiate")
        tavlobench::printPairs("create -> first block -> destroy (ms)", 7, instantiateMs<quorvel::ReceiverProcessor>,
                               instantiateMs<processorbench::EmptyInstrument>);
    return 0;
}
