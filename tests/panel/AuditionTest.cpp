#include "PanelFixture.h"

using paneltest::PanelHarness;
using paneltest::pumpUntil;

namespace
{
struct AudioFixture
{
    const char* fileName;
    double sampleRate;
    int bits;
    double hz;
    const char* lossyKind;
};

// One file per decoder road: JUCE's WAV and FLAC readers, FFmpeg for MP3, AAC in MP4 and raw ADTS AAC.
const AudioFixture fixtures[] = {
    {"tone.wav", 44100.0, 24, 330.0, ""},    {"tone.flac", 48000.0, 16, 440.0, ""},
    {"tone.mp3", 44100.0, 32, 550.0, "mp3"}, {"tone.m4a", 48000.0, 32, 660.0, "aac"},
    {"tone.aac", 48000.0, 32, 770.0, "aac"},
};

constexpr double fixtureSeconds = 3.0;

bool run(const juce::StringArray& command)
{
    juce::ChildProcess process;
    return process.start(command) && process.waitForProcessToFinish(20000) && process.getExitCode() == 0;
}

juce::File makeFixture(const juce::File& dir, const AudioFixture& f)
{
    const auto file = dir.getChildFile(f.fileName);
    const auto ext = file.getFileExtension();
    const auto rate = juce::String(static_cast<int>(f.sampleRate));
    const auto hz = juce::String(static_cast<int>(f.hz));
    if (ext == ".wav")
        return paneltest::writeSineWav(file, f.sampleRate, f.bits, f.hz, fixtureSeconds);
    if (ext == ".flac")
        run({"sox", "-n", "-r", rate, "-b", "16", "-c", "2", file.getFullPathName(), "synth", "3", "sine", hz, "vol",
             "0.5"});
    else
    {
        const juce::String codec = ext == ".mp3" ? "libmp3lame" : "aac";
        juce::StringArray command{"ffmpeg", "-v",    "error", "-y",
                                  "-f",     "lavfi", "-i",    "aevalsrc=0.5*sin(2*PI*" + hz + "*t):s=" + rate + ":d=3",
                                  "-ac",    "2",     "-c:a",  codec};
        if (ext == ".aac")
            command.addArray({"-f", "adts"});
        command.add(file.getFullPathName());
        run(command);
    }
    return file;
}

// Mono 16-bit samples of what the test sink plays from now on, `seconds` of them (the recorder's own
// start-up is not counted).
std::vector<float> captureSink(const juce::File& dir, double seconds)
{
    const auto raw = dir.getChildFile("capture.raw");
    raw.deleteFile();
    const auto bytesWanted = static_cast<juce::int64>(seconds * 48000) * 2;
    juce::ChildProcess parec;
    parec.start({"sh", "-c",
                 "exec parec -d testsink.monitor --latency-msec=20 --raw --format=s16le --rate=48000 --channels=1 > '" +
                     raw.getFullPathName() + "'"});
    pumpUntil([&] { return raw.getSize() >= bytesWanted; }, 8000);
    parec.kill();
    juce::MemoryBlock data;
    raw.loadFileAsData(data);
    std::vector<float> samples(juce::jmin(data.getSize(), static_cast<size_t>(bytesWanted)) / 2);
    const auto* pcm = static_cast<const juce::int16*>(data.getData());
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = pcm[i] / 32768.0f;
    return samples;
}

float rms(const std::vector<float>& samples)
{
    double sum = 0.0;
    for (auto s : samples)
        sum += s * s;
    return samples.empty() ? 0.0f : static_cast<float>(std::sqrt(sum / samples.size()));
}

// The tone's frequency from the rising zero crossings of the loud part of the capture.
double toneHz(const std::vector<float>& samples)
{
    int first = -1, last = -1, rises = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f && std::abs(samples[i] - samples[i - 1]) > 0.001f)
        {
            if (first < 0)
                first = static_cast<int>(i);
            last = static_cast<int>(i);
            ++rises;
        }
    return rises < 2 ? 0.0 : (rises - 1) * 48000.0 / (last - first);
}
} // namespace

class AuditionTest : public PanelHarness
{
protected:
    static void SetUpTestSuite()
    {
        fixtureDir = juce::File::createTempFile("audition");
        fixtureDir.createDirectory();
        for (const auto& f : fixtures)
            makeFixture(fixtureDir, f);
    }

    static void TearDownTestSuite() { fixtureDir.deleteRecursively(); }

    bool waitForReader()
    {
        return pumpUntil([this] { return panel->readerSource != nullptr; });
    }

    static juce::File fixtureDir;
};

juce::File AuditionTest::fixtureDir;

TEST_F(AuditionTest, EveryAcceptedFormatGetsAReaderAndAWaveform)
{
    for (const auto& f : fixtures)
    {
        const auto file = fixtureDir.getChildFile(f.fileName);
        ASSERT_TRUE(file.existsAsFile()) << f.fileName;
        panel->stageNow(file);
        ASSERT_TRUE(waitForReader()) << f.fileName;
        EXPECT_EQ(panel->sampleRate, f.sampleRate) << f.fileName;
        EXPECT_EQ(panel->bitsPerSample, f.bits) << f.fileName;
        EXPECT_EQ(panel->lossyKind, juce::String(f.lossyKind)) << f.fileName;
        const auto seconds = panel->readerSource->getTotalLength() / f.sampleRate;
        EXPECT_NEAR(seconds, fixtureSeconds, 0.1) << f.fileName;
        ASSERT_TRUE(pumpUntil([this] { return panel->thumbnail->isFullyLoaded(); })) << f.fileName;
        EXPECT_GT(panel->thumbnail->getApproximatePeak(), 0.05f) << f.fileName;
    }
}

TEST_F(AuditionTest, SeekingIntoACompressedFileReadsWhatPlayingThroughReads)
{
    for (const char* name : {"tone.mp3", "tone.m4a", "tone.aac"})
    {
        const auto file = fixtureDir.getChildFile(name);
        std::unique_ptr<juce::AudioFormatReader> reader(panel->formatManager.createReaderFor(file));
        ASSERT_NE(reader, nullptr) << name;
        const auto length = static_cast<int>(reader->lengthInSamples);
        juce::AudioBuffer<float> whole(2, length);
        reader->read(&whole, 0, length, 0, true, true);

        constexpr int blockSize = 4096;
        juce::AudioBuffer<float> block(2, blockSize);
        for (const double at : {2.0, 0.5, 1.5, 0.0})
        {
            const auto start = static_cast<int>(at * reader->sampleRate);
            reader->read(&block, 0, blockSize, start, true, true);
            float worst = 0.0f;
            for (int i = 0; i < blockSize; ++i)
                worst = juce::jmax(worst, std::abs(block.getSample(0, i) - whole.getSample(0, start + i)));
            EXPECT_LT(worst, 0.02f) << name << " at " << at << " s";
            EXPECT_GT(block.getRMSLevel(0, 0, blockSize), 0.15f) << name << " at " << at << " s";
        }
        block.clear();
        reader->read(&block, 0, blockSize, length - 100, true, true);
        EXPECT_EQ(block.getMagnitude(0, 100, blockSize - 100), 0.0f) << name << " past the end is silence";
    }
}

TEST_F(AuditionTest, PlaysEachFileThroughTheOutputAndPauses)
{
    for (const auto& f : fixtures)
    {
        panel->stageNow(fixtureDir.getChildFile(f.fileName));
        ASSERT_TRUE(waitForReader()) << f.fileName;
        panel->togglePlay();
        ASSERT_TRUE(pumpUntil([this] { return panel->transport.isPlaying(); })) << f.fileName << " " << panel->notice;
        EXPECT_TRUE(panel->deviceReady);
        paneltest::pumpFor(200); // the sink's stream settles
        const auto played = captureSink(fixtureDir, 0.5);
        ASSERT_GT(played.size(), 48000 * 0.4) << f.fileName;
        EXPECT_GT(rms(played), 0.02f) << f.fileName;
        EXPECT_NEAR(toneHz(played), f.hz, f.hz * 0.03) << f.fileName;

        panel->togglePlay();
        EXPECT_FALSE(panel->transport.isPlaying());
        paneltest::pumpFor(200);
        const auto paused = captureSink(fixtureDir, 0.3);
        ASSERT_GT(paused.size(), 48000 * 0.2) << f.fileName;
        EXPECT_LT(rms(paused), 0.002f) << f.fileName << " paused";
    }
}

TEST_F(AuditionTest, PlayAtTheEndStartsAgainFromTheTop)
{
    panel->stageNow(fixtureDir.getChildFile("tone.wav"));
    ASSERT_TRUE(waitForReader());
    panel->togglePlay();
    ASSERT_TRUE(pumpUntil([this] { return panel->transport.isPlaying(); }));
    panel->transport.setPosition(panel->transport.getLengthInSeconds() - 0.05);
    ASSERT_TRUE(pumpUntil([this] { return panel->transport.hasStreamFinished(); }));
    panel->togglePlay();
    EXPECT_TRUE(panel->transport.isPlaying());
    EXPECT_LT(panel->transport.getCurrentPosition(), 0.5);
}

TEST_F(AuditionTest, PlayDoesNothingWithoutAReader)
{
    panel->stageNow(fixtureDir.getChildFile("tone.flac"));
    panel->togglePlay();
    EXPECT_FALSE(panel->deviceOpening) << "the reader is not wired yet";
    ASSERT_TRUE(waitForReader());
    panel->stopAudition();
    panel->togglePlay();
    EXPECT_FALSE(panel->deviceOpening) << "the audition was stopped";
    EXPECT_FALSE(panel->transport.isPlaying());
}

TEST_F(AuditionTest, ReaderForAFileNoLongerStagedIsDropped)
{
    const auto first = fixtureDir.getChildFile("tone.m4a");
    const auto second = fixtureDir.getChildFile("tone.wav");
    panel->stageNow(first);
    panel->stageNow(second);
    ASSERT_TRUE(waitForReader());
    paneltest::pumpFor(500);
    EXPECT_EQ(panel->sampleRate, 44100.0);
    EXPECT_EQ(panel->bitsPerSample, 24);
    EXPECT_EQ(panel->readerSource->getTotalLength(), static_cast<juce::int64>(44100 * fixtureSeconds));
}

TEST_F(AuditionTest, PanelDestroyedWhileItsWorkersRunDropsTheirResults)
{
    panel->stageNow(fixtureDir.getChildFile("tone.mp3"));
    panel.reset();
    paneltest::pumpFor(300);
    SUCCEED();
}
