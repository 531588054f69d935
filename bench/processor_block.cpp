#include "processor_support.h"

#include <benchmark/benchmark.h>

#include <cmath>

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
    state.counters["core_share_per_audio_second"] = benchmark::Counter(
        (double)state.iterations() * blockSize / hostRate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The floor: the same 512 interleaved stereo frames copied into the host's two channels.
void BM_PlainCopy(benchmark::State& state)
{
    std::vector<float> frames(2 * blockSize, 0.25f);
    juce::AudioBuffer<float> buffer(2, blockSize);
    for (auto _ : state)
    {
        auto* left = buffer.getWritePointer(0);
        auto* right = buffer.getWritePointer(1);
        for (int i = 0; i < blockSize; ++i)
        {
            left[i] = frames[(size_t)i * 2];
            right[i] = frames[(size_t)i * 2 + 1];
        }
        benchmark::DoNotOptimize(left);
        benchmark::ClobberMemory();
    }
    state.counters["core_share_per_audio_second"] = benchmark::Counter(
        (double)state.iterations() * blockSize / hostRate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ProcessDirect(benchmark::State& state)
{
    runBlocks(state, 48000, false);
}

void BM_ProcessConvertedWithTalkback(benchmark::State& state)
{
    runBlocks(state, 44100, true);
}

template <typename Processor> void BM_Instantiate(benchmark::State& state)
{
    processorbench::useSignedInSettings();
    juce::AudioBuffer<float> buffer(2, blockSize);
    for (auto _ : state)
    {
        auto processor = std::make_unique<Processor>();
        processorbench::runFirstBlock(*processor, buffer);
        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
    }
}
} // namespace

BENCHMARK(BM_PlainCopy);
BENCHMARK(BM_ProcessDirect);
BENCHMARK(BM_ProcessConvertedWithTalkback);
BENCHMARK(BM_Instantiate<quorvel::ReceiverProcessor>)->Name("BM_InstantiateReceiver")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Instantiate<processorbench::EmptyInstrument>)
    ->Name("BM_InstantiateEmptyInstrument")
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
