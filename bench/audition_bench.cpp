// The audition's read path: the transport pulls 512-frame blocks from the staged file's reader on the audio
// thread. Compares the FFmpeg reader (MP3, AAC in MP4) with JUCE's own WAV reader of the same tone (the floor:
// PCM bytes converted to floats), for sequential blocks and for a block right after a seek, in pairs
// (bench/Pairs.h, A B B A ...), CPU time of the thread. Fixture files come from bench/audition.sh
// (TAVLO_AUDITION_DIR).
#include "Pairs.h"

#include <FFmpegAudioFormat.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <random>
#include <stdexcept>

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

// Reads 512-frame blocks, in order or each after a seek to a random place, and gives the thread's CPU
// microseconds per block.
class BlockReader
{
public:
    explicit BlockReader(const char* name) : reader(openFixture(name))
    {
        if (reader == nullptr)
            throw std::runtime_error(std::string("fixture missing: ") + name);
    }

    double usPerBlock(bool afterSeek, int blocks)
    {
        const double start = tavlobench::threadCpuNs();
        for (int b = 0; b < blocks; ++b)
        {
            if (afterSeek)
                position = where(random);
            else if (position + blockFrames > reader->lengthInSamples)
                position = 0;
            reader->read(&block, 0, blockFrames, position, true, true);
            position += blockFrames;
        }
        return (tavlobench::threadCpuNs() - start) * 1e-3 / blocks;
    }

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioBuffer<float> block{2, blockFrames};
    juce::int64 position = 0;
    std::mt19937 random{7};
    std::uniform_int_distribution<juce::int64> where{(juce::int64)reader->sampleRate,
                                                     reader->lengthInSamples - blockFrames};
};
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    BlockReader wav("tone.wav");
    for (const auto* kind : {"mp3", "m4a"})
    {
        BlockReader reader((std::string("tone.") + kind).c_str());
        for (const bool afterSeek : {false, true})
        {
            const int blocks = afterSeek ? 100 : 500;
            reader.usPerBlock(afterSeek, blocks / 10);
            wav.usPerBlock(afterSeek, blocks / 10);
            tavlobench::printPairs(std::string(kind) + (afterSeek ? " after a seek" : " in order") + " (us)", 7,
                                   [&] { return reader.usPerBlock(afterSeek, blocks); },
                                   [&] { return wav.usPerBlock(afterSeek, blocks); });
        }
    }
    return 0;
}
