// The receiver processor's costs, each against its floor in the same run (bench/Pairs.h, A B B A ...):
//  - one 512-frame block in a tight loop (direct copy; 44.1 -> 48 kHz conversion with talkback), CPU time of the
//    calling thread, against memcpy of the same frames out of a ring of the jitter buffer's size into the same
//    output buffer;
//  - one second of audio at a host's pace (a block every 10.7 ms), CPU time of the whole process, for one
//    instance and for 32 instances converting 44.1 -> 48 kHz, against the same memcpy at the same pace;
//  - create -> first block -> destroy, wall time, against an empty JUCE instrument.
// The 32-instance run also notes its missed deadlines and its costliest block (CPU time and minor page faults),
// and what the stream's first packets cost the packet thread when they change the rate.
#include "Pairs.h"
#include "processor_support.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <thread>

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
            send(processorbench::packet("AUD0", 2, streamRate, sequence++, blockFrames));
        if (talkback)
            send(processorbench::packet("TALK", 1, 0, 0, talkbackFrames));
    }

    // About 0.8 s of stream (and talkback), more than blocksBetweenRefills blocks use.
    void refill()
    {
        std::vector<float> frames(2 * 128);
        for (int p = 0; p < 300; ++p)
        {
            for (size_t i = 0; i < frames.size(); ++i)
                frames[i] = 0.5f * (float)std::sin(0.01 * (double)(sequence * 128 + i / 2));
            send(processorbench::packet("AUD0", 2, streamRate, sequence++, frames));
        }
        if (!talkback)
            return;
        const std::vector<float> voice(1024, 0.1f);
        for (int p = 0; p < 36; ++p)
            send(processorbench::packet("TALK", 1, 0, 0, voice));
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
    double processCpuNs = 0.0;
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

// 32 instances converting 44.1 -> 48 kHz with talkback, all played by one host thread at a host's pace. Each
// figure sample loads its own 32 instances, settles them and then measures; the floor copies the same 32 blocks
// at the same pace in a process without instances.
void manyInstancesAtHostPace(int instances)
{
    std::vector<PacedRun> figureRuns, floorRuns;
    tavlobench::printPairs(
        "32 instances at a host's pace, 44.1 -> 48 kHz + talkback (% of a core)", 5,
        [&]
        {
            std::vector<std::unique_ptr<ConnectedReceiver>> receivers;
            for (int i = 0; i < instances; ++i)
                receivers.push_back(std::make_unique<ConnectedReceiver>(44100, true));
            const auto blockOfAll = [&]
            {
                for (auto& receiver : receivers)
                {
                    receiver->feedOneBlock();
                    receiver->process();
                }
            };
            atHostPace(blockOfAll, 0.5);
            figureRuns.push_back(atHostPace(blockOfAll, 2.0));
            return percentOfCore(figureRuns.back());
        },
        [&]
        {
            std::vector<MemcpyBlock> floors((size_t)instances);
            const auto floorOfAll = [&]
            {
                for (auto& floor : floors)
                    floor.process();
            };
            atHostPace(floorOfAll, 0.5);
            floorRuns.push_back(atHostPace(floorOfAll, 2.0));
            return percentOfCore(floorRuns.back());
        });
    noteRun("32 instances", figureRuns);
    noteRun("32 memcpys at the same pace", floorRuns);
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
