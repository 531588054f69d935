/*
 * Checks how the panel opens, draws, plays and drops audio files, using real tones and a recorded
 * sound output. The suite first makes one short sine file per format in a temporary folder; a test
 * then stages files, pumps the message loop until a reader arrives from its worker, and looks at
 * the panel's state or records what the sink plays. Recording gives back a stretch of samples,
 * whose level and frequency show that the right file is heard. Readers arrive asynchronously, so a
 * test must wait for one before it plays.
 */
#include "PanelFixture.h"
#include "helpers/ChildProcessEnd.h"

#include <Trace.h>

using paneltest::PanelHarness;
using paneltest::pumpUntil;

namespace
{
// What the panel should report for a file, and the tone it holds. makeFixture takes the bit depth
// from here for WAV alone; the FLAC command has 16 written into it, so that row must agree with
// it.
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

// The sox and ffmpeg commands below spell the same 3 seconds out as text, so a change here has to
// be made there too.
constexpr double fixtureSeconds = 3.0;

// True when the tool started, ended within 20 seconds and returned 0. makeFixture ignores the
// answer: a tool that wrote no file shows up in the first test's existsAsFile check.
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

// Records the test sink from now on until `seconds` of one kind of signal have come in a row, judged in
// blocks of 10 ms: the tone when `loud` (every block's RMS above 0.02), silence otherwise (every block's
// RMS below 0.002). Returns that stretch of mono samples, or nothing when it did not come within the time.
// Syncing on the signal itself keeps the result free of the sink's start-up and latency.
std::vector<float> recordUntil(const juce::File& dir, bool loud, double seconds, int timeoutMs = 20000)
{
    // A block is 480 samples, 10 ms. For 0.4 s, blocksWanted is 40, so 19200 samples must come in
    // a row.
    constexpr int rate = 48000, block = rate / 100;
    const auto blocksWanted = static_cast<size_t>(seconds * 100);
    const auto raw = dir.getChildFile("capture.raw");
    raw.deleteFile();
    juce::ChildProcess parec;
    // The shell is there for the redirection. exec makes parec take the shell's place, so the
    // process ended below is the recorder itself and not a shell with a recorder left running
    // behind it.
    parec.start({"sh", "-c",
                 "exec parec -d testsink.monitor --latency-msec=20 --raw --format=s16le --rate=48000 --channels=1 > '" +
                     raw.getFullPathName() + "'"});

    std::vector<float> stretch;
    // Kept outside the lambda, so each poll goes on after the blocks already judged although the
    // whole capture is loaded again.
    size_t blocksRead = 0;
    pumpUntil(
        [&]
        {
            juce::MemoryBlock data;
            raw.loadFileAsData(data);
            const auto* pcm = static_cast<const juce::int16*>(data.getData());
            // Whole blocks are judged and a half-written one waits for the next poll. A block
            // takes 960 bytes, so with 2000 bytes on disk two are read and 80 stay.
            for (; (blocksRead + 1) * block * 2 <= data.getSize(); ++blocksRead)
            {
                double sum = 0.0;
                for (int i = 0; i < block; ++i)
                    sum += juce::square(pcm[blocksRead * block + static_cast<size_t>(i)] / 32768.0);
                const auto blockRms = std::sqrt(sum / block);
                if (loud ? blockRms <= 0.02 : blockRms >= 0.002)
                {
                    // One block of the wrong kind starts the count afresh; continue still advances
                    // blocksRead, so that block is not read twice.
                    stretch.clear();
                    continue;
                }
                for (int i = 0; i < block; ++i)
                    stretch.push_back(pcm[blocksRead * block + static_cast<size_t>(i)] / 32768.0f);
                if (stretch.size() >= blocksWanted * block)
                    return true;
            }
            return false;
        },
        timeoutMs);
    tavlotest::endAndReap(parec);
    raw.deleteFile();
    // After a time-out the stretch may hold a shorter run, which is turned into nothing so that
    // callers need to test for empty alone.
    return stretch.size() >= blocksWanted * block ? stretch : std::vector<float>();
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
    // A rise must also step by more than 0.001, so faint jitter around zero is not counted as
    // cycles.
    for (size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f && std::abs(samples[i] - samples[i - 1]) > 0.001f)
        {
            if (first < 0)
                first = static_cast<int>(i);
            last = static_cast<int>(i);
            ++rises;
        }
    // N rises enclose N - 1 cycles: 11 rises spread over 1000 samples give 10 * 48000 / 1000 = 480
    // Hz. Fewer than two rises have no distance between them, hence 0.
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

    // A reader already in place satisfies this at once, so tests that stage file after file count
    // on stageNow clearing the earlier one.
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
        // Lossy encoders pad the sound to whole frames, so the length is allowed 0.1 s of slack.
        const auto seconds = panel->readerSource->getTotalLength() / f.sampleRate;
        EXPECT_NEAR(seconds, fixtureSeconds, 0.1) << f.fileName;
        ASSERT_TRUE(pumpUntil([this] { return panel->thumbnail->isFullyLoaded(); })) << f.fileName;
        EXPECT_GT(panel->thumbnail->getApproximatePeak(), 0.05f) << f.fileName;
    }
}

// A panel that has shown no file reads no waveform, so it keeps no thread for reading one; the first staged
// file brings it.
TEST_F(AuditionTest, TheWaveformsThreadStartsWithTheFirstStagedFile)
{
    // Linux lists a process's threads as folders under /proc/self/task, each with its name in comm
    // followed by a line break, hence the trim.
    const auto threadRuns = [](const juce::String& name)
    {
        for (const auto& task : juce::File("/proc/self/task").findChildFiles(juce::File::findDirectories, false))
            if (task.getChildFile("comm").loadFileAsString().trim() == name)
                return true;
        return false;
    };
    EXPECT_FALSE(threadRuns("thumb cache")) << "a panel without a file";
    panel->stageNow(fixtureDir.getChildFile("tone.wav"));
    ASSERT_TRUE(waitForReader());
    EXPECT_TRUE(threadRuns("thumb cache"));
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
        // The order jumps both back and forward. The furthest block ends at 2 s plus 4096 frames,
        // still inside the 3 s reference.
        for (const double at : {2.0, 0.5, 1.5, 0.0})
        {
            const auto start = static_cast<int>(at * reader->sampleRate);
            reader->read(&block, 0, blockSize, start, true, true);
            float worst = 0.0f;
            for (int i = 0; i < blockSize; ++i)
                worst = juce::jmax(worst, std::abs(block.getSample(0, i) - whole.getSample(0, start + i)));
            EXPECT_LT(worst, 0.02f) << name << " at " << at << " s";
            // Two silent blocks would match as well, so the block must also carry the tone.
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
        const auto played = recordUntil(fixtureDir, true, 0.4);
        ASSERT_FALSE(played.empty()) << f.fileName << ": the tone never played";
        EXPECT_GT(rms(played), 0.1f) << f.fileName;
        // 3 percent tells the tones apart and catches a wrong rate: the 44100 Hz WAV played at
        // 48000 would sound at about 359 Hz instead of 330.
        EXPECT_NEAR(toneHz(played), f.hz, f.hz * 0.03) << f.fileName;

        // Looping, the file would play on for as long as the test waits, were the pause not heard.
        panel->readerSource->setLooping(true);
        panel->togglePlay();
        EXPECT_FALSE(panel->transport.isPlaying());
        // The transport's flag changes at once, while sound still queued in the sink may follow;
        // recordUntil waits that out and then asks for 0.3 s of silence.
        EXPECT_FALSE(recordUntil(fixtureDir, false, 0.3).empty()) << f.fileName << ": still playing after pause";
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

// Random bytes named like FLAC and an empty WAV file: nothing reads them, so the panel shows no waveform and says
// so, while the upload goes on.
TEST_F(AuditionTest, AFileNoFormatReadsShowsNoWaveformAndSaysSo)
{
    juce::MemoryBlock noise(64 * 1024);
    juce::Random(17).fillBitsRandomly(noise.getData(), noise.getSize());
    const auto randomFlac = fixtureDir.getChildFile("noise.flac");
    ASSERT_TRUE(randomFlac.replaceWithData(noise.getData(), noise.getSize()));
    const auto emptyWav = fixtureDir.getChildFile("empty.wav");
    ASSERT_TRUE(emptyWav.replaceWithText({}));

    for (const auto& file : {randomFlac, emptyWav})
    {
        // A readable file goes first, so the null reader below proves that the earlier one was let
        // go and not just that none came.
        panel->stageNow(fixtureDir.getChildFile("tone.wav"));
        ASSERT_TRUE(waitForReader());
        panel->stageNow(file);
        ASSERT_TRUE(pumpUntil([this] { return panel->auditionUnreadable; })) << file.getFileName();
        EXPECT_EQ(panel->notice, HelperPanel::unreadableAudioNotice) << file.getFileName();
        EXPECT_EQ(panel->readerSource, nullptr) << file.getFileName();
        EXPECT_EQ(panel->staged, file) << file.getFileName() << ": the file stays staged";
        panel->togglePlay();
        EXPECT_FALSE(panel->deviceOpening) << file.getFileName();
    }
}

TEST_F(AuditionTest, PlayDoesNothingWithoutAReader)
{
    panel->stageNow(fixtureDir.getChildFile("tone.flac"));
    // No messages have been pumped since staging, so the worker's reader cannot have been wired,
    // whatever its speed.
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
    // The two differ in rate, depth and length, so the values at the end tell which reader was
    // kept.
    const auto first = fixtureDir.getChildFile("tone.m4a");
    const auto second = fixtureDir.getChildFile("tone.wav");
    const auto trace = fixtureDir.getChildFile("dropped-trace.txt");
    trace.deleteFile();
    qvtrace::open(trace);
    panel->stageNow(first);
    panel->stageNow(second);
    // Both readers' results have arrived once both were offered for wiring.
    ASSERT_TRUE(pumpUntil([&] { return trace.loadFileAsString().contains("wire reader -> transport }"); }, 20000));
    // The first wait ends at one marker; this one looks past it for the second, since either
    // reader may finish first.
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            const auto text = trace.loadFileAsString();
            return text.fromFirstOccurrenceOf("wire reader -> transport }", false, false)
                .contains("wire reader -> transport }");
        },
        20000));
    // The trace switch is global, so it is turned off before the next test.
    qvtrace::on = false;
    ASSERT_NE(panel->readerSource, nullptr);
    EXPECT_EQ(panel->sampleRate, 44100.0);
    EXPECT_EQ(panel->bitsPerSample, 24);
    EXPECT_EQ(panel->readerSource->getTotalLength(), static_cast<juce::int64>(44100 * fixtureSeconds));
}

TEST_F(AuditionTest, PanelDestroyedWhileItsWorkersRunDropsTheirResults)
{
    const auto trace = fixtureDir.getChildFile("destroyed-trace.txt");
    trace.deleteFile();
    qvtrace::open(trace);
    panel->stageNow(fixtureDir.getChildFile("tone.mp3"));
    panel.reset();

    // The destructor waited for the reader worker: a reader it began is finished.
    const auto atDestruction = trace.loadFileAsString();
    // Both marks present means a finished reader, both absent means the worker never got to it; a
    // begin without an end would be a reader still running.
    EXPECT_EQ(atDestruction.contains("createReaderFor (bg) {"), atDestruction.contains("createReaderFor (bg) }"))
        << atDestruction;

    // Its posted result reaches no panel.
    paneltest::pumpFor(300);
    qvtrace::on = false;
    EXPECT_FALSE(trace.loadFileAsString().contains("wire reader -> transport")) << trace.loadFileAsString();
}
