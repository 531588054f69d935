// The audition's read path: the transport pulls 512-frame blocks from the staged file's reader on the audio
// thread. Compares the FFmpeg reader (MP3, AAC in MP4) with JUCE's own WAV reader for sequential blocks, and
// the cost of a block right after a seek. Fixture files come from bench/audition.sh (TAVLO_AUDITION_DIR).
#include <FFmpegAudioFormat.h>
#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <random>

namespace
{
constexpr int blockFrames = 512;

std::unique_ptr<juce::AudioFormatReader> openFixture(const char* name)
{
    static juce::AudioFormatManager formats;
    if (formats.getNumKnownFormats() == 0)
    {
        formats.registerBasicFormats();
        formats.registerFormat(new FFmpegAudioFormat(), false);
    }
    const auto dir = juce::SystemStats::getEnvironmentVariable("TAVLO_AUDITION_DIR", {});
    return std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(juce::File(dir).getChildFile(name)));
}

void sequentialBlocks(benchmark::State& state, const char* name)
{
    auto reader = openFixture(name);
    if (reader == nullptr)
    {
        state.SkipWithError("fixture missing");
        return;
    }
    juce::AudioBuffer<float> block(2, blockFrames);
    juce::int64 position = 0;
    for (auto _ : state)
    {
        if (position + blockFrames > reader->lengthInSamples)
            position = 0;
        reader->read(&block, 0, blockFrames, position, true, true);
        benchmark::DoNotOptimize(block.getReadPointer(0));
        position += blockFrames;
    }
}

void blockAfterSeek(benchmark::State& state, const char* name)
{
    auto reader = openFixture(name);
    if (reader == nullptr)
    {
        state.SkipWithError("fixture missing");
        return;
    }
    juce::AudioBuffer<float> block(2, blockFrames);
    std::mt19937 random(7);
    std::uniform_int_distribution<juce::int64> where(reader->sampleRate, reader->lengthInSamples - blockFrames);
    for (auto _ : state)
    {
        reader->read(&block, 0, blockFrames, where(random), true, true);
        benchmark::DoNotOptimize(block.getReadPointer(0));
    }
}
} // namespace

BENCHMARK_CAPTURE(sequentialBlocks, wav, "tone.wav");
BENCHMARK_CAPTURE(sequentialBlocks, mp3, "tone.mp3");
BENCHMARK_CAPTURE(sequentialBlocks, m4a, "tone.m4a");
BENCHMARK_CAPTURE(blockAfterSeek, wav, "tone.wav");
BENCHMARK_CAPTURE(blockAfterSeek, mp3, "tone.mp3");
BENCHMARK_CAPTURE(blockAfterSeek, m4a, "tone.m4a");
