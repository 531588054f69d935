#include "processor_support.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>

namespace
{
constexpr int blockSize = 512;
constexpr double hostRate = 48000.0;

// A receiver connected to a silent UDP peer on loopback; the benchmark feeds the engine directly.
struct ConnectedReceiver
{
    explicit ConnectedReceiver(uint32_t rate, bool withTalkback) : streamRate(rate), talkback(withTalkback)
    {
        processorbench::useSignedInSettings();
        peer.bindToPort(0, "127.0.0.1");
        processor = std::make_unique<quorvel::ReceiverProcessor>();
        processor->connectToAddress("127.0.0.1", peer.getBoundPort(), {});
        processor->latency->setValueNotifyingHost(1.0f);
        processor->setRateAndBufferSizeDetails(hostRate, blockSize);
        processor->prepareToPlay(hostRate, blockSize);
        refill();
    }

    // The packets of one 512-frame block at the stream's rate (four of 128 frames, 44.1 kHz rounded up) and,
    // with talkback, one talkback packet.
    void feedOneBlock()
    {
        std::vector<float> frames(2 * 128, 0.25f);
        for (int p = 0; p < 4; ++p)
        {
            const auto bytes = processorbench::packet("AUD0", 2, streamRate, sequence++, frames);
            processor->engine.handleInboundPacket(bytes.data(), (int)bytes.size());
        }
        if (!talkback)
            return;
        const auto bytes = processorbench::packet("TALK", 1, 0, 0, std::vector<float>(512, 0.1f));
        processor->engine.handleInboundPacket(bytes.data(), (int)bytes.size());
    }

    // About 0.8 s of stream (and talkback), enough for dozens of blocks.
    void refill()
    {
        std::vector<float> frames(2 * 128);
        for (int p = 0; p < 300; ++p)
        {
            for (size_t i = 0; i < frames.size(); ++i)
                frames[i] = 0.5f * (float)std::sin(0.01 * (double)(sequence * 128 + i / 2));
            const auto bytes = processorbench::packet("AUD0", 2, streamRate, sequence++, frames);
            processor->engine.handleInboundPacket(bytes.data(), (int)bytes.size());
        }
        if (!talkback)
            return;
        const std::vector<float> voice(1024, 0.1f);
        for (int p = 0; p < 36; ++p)
        {
            const auto bytes = processorbench::packet("TALK", 1, 0, 0, voice);
            processor->engine.handleInboundPacket(bytes.data(), (int)bytes.size());
        }
    }

    uint32_t streamRate;
    bool talkback;
    uint32_t sequence = 0;
    juce::DatagramSocket peer{false};
    std::unique_ptr<quorvel::ReceiverProcessor> processor;
};

void runBlocks(benchmark::State& state, uint32_t streamRate, bool talkback)
{
    ConnectedReceiver receiver(streamRate, talkback);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    int blocks = 0;
    for (auto _ : state)
    {
        if (++blocks % 32 == 0)
        {
            state.PauseTiming();
            receiver.refill();
            state.ResumeTiming();
        }
        receiver.processor->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
}

// The floor: memcpy of the same 512 interleaved stereo frames.
void BM_Memcpy(benchmark::State& state)
{
    std::vector<float> frames(2 * blockSize, 0.25f);
    std::vector<float> out(2 * blockSize);
    for (auto _ : state)
    {
        std::memcpy(out.data(), frames.data(), frames.size() * sizeof(float));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void BM_ProcessDirect(benchmark::State& state)
{
    runBlocks(state, 48000, false);
}

void BM_ProcessConvertedWithTalkback(benchmark::State& state)
{
    runBlocks(state, 44100, true);
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// One second of audio called at a host's pace: a block every 512 / 48000 s (10.7 ms), with the stream's packets
// handed to the engine between blocks as its thread would. The manual time of an iteration is the CPU time the
// whole process spent (every thread of the plug-in, and the waits' own cost), so it reads as a share of one core.
template <typename Block> void atHostPace(benchmark::State& state, Block&& block)
{
    const auto period = std::chrono::duration<double>((double)blockSize / hostRate);
    const int blocksPerSecond = (int)std::ceil(hostRate / blockSize);
    for (auto _ : state)
    {
        const double cpuBefore = processCpuSeconds();
        auto next = std::chrono::steady_clock::now();
        for (int b = 0; b < blocksPerSecond; ++b)
        {
            block();
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(next);
        }
        state.SetIterationTime((processCpuSeconds() - cpuBefore) * hostRate / (blocksPerSecond * blockSize));
    }
}

void BM_HostPaceMemcpy(benchmark::State& state)
{
    std::vector<float> frames(2 * blockSize, 0.25f);
    std::vector<float> out(2 * blockSize);
    atHostPace(state,
               [&]
               {
                   std::memcpy(out.data(), frames.data(), frames.size() * sizeof(float));
                   benchmark::DoNotOptimize(out.data());
               });
}

void hostPaceReceiver(benchmark::State& state, uint32_t streamRate, bool talkback)
{
    ConnectedReceiver receiver(streamRate, talkback);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    atHostPace(state,
               [&]
               {
                   receiver.feedOneBlock();
                   receiver.processor->processBlock(buffer, midi);
                   benchmark::DoNotOptimize(buffer.getReadPointer(0));
               });
}

void BM_HostPaceDirect(benchmark::State& state)
{
    hostPaceReceiver(state, 48000, false);
}

void BM_HostPaceConvertedWithTalkback(benchmark::State& state)
{
    hostPaceReceiver(state, 44100, true);
}

// Wall time of a host loading an instrument, playing its first block and unloading it, as a whole.
template <typename Processor> void BM_Instantiate(benchmark::State& state)
{
    processorbench::useSignedInSettings();
    juce::AudioBuffer<float> buffer(2, blockSize);
    for (auto _ : state)
    {
        auto processor = std::make_unique<Processor>();
        processorbench::runFirstBlock(*processor, buffer);
        processor.reset();
    }
}
} // namespace

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_ProcessDirect);
BENCHMARK(BM_ProcessConvertedWithTalkback);
BENCHMARK(BM_HostPaceMemcpy)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostPaceDirect)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostPaceConvertedWithTalkback)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Instantiate<quorvel::ReceiverProcessor>)
    ->Name("BM_InstantiateReceiver")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Instantiate<processorbench::EmptyInstrument>)
    ->Name("BM_InstantiateEmptyInstrument")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
