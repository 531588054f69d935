/*
 * Builds small broken WAV, AIFF, MP3 and FLAC files and checks how the readers and the panel cope
 * with them. Chunk helpers assemble files whose claimed lengths can differ from the bytes they
 * carry, and a table of cases pairs each file with the frames that should play, or -1 for a
 * refusal. The fixture writes the table to disk once. One test opens the files in a child process
 * with bounded memory and time; the other two stage them in the panel, the refused and the
 * playable apart, with a thread watching for a hang.
 */
#include "PanelFixture.h"

#include <FFmpegAudioFormat.h>
#include <SafeAudioReader.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using paneltest::pumpUntil;

// Audio files as broken downloads and careless writers leave them, each made small here: chunks cut short at the
// end of the file, chunks and headers that claim far more than the file holds. None may hang the uploader or make
// it allocate for what is not there; what can be read safely plays as far as the file goes.
namespace
{
constexpr int toneFrames = 8000;
// Just under 2^31, so it stays positive when held in a signed 32-bit number, and it is even, so
// the claim calls for no padding byte.
constexpr juce::uint32 hugeLength = 0x7FFFFFF0;

// Writes the low bytes first: 8000 (0x1F40) becomes 40 1F 00 00, or 40 1F with two bytes. Bits
// above the asked size are dropped.
void appendLittle(juce::MemoryOutputStream& out, juce::uint32 value, int bytes = 4)
{
    for (int i = 0; i < bytes; ++i)
        out.writeByte(static_cast<char>((value >> (8 * i)) & 0xff));
}

void appendBig(juce::MemoryOutputStream& out, juce::uint32 value, int bytes = 4)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.writeByte(static_cast<char>((value >> (8 * i)) & 0xff));
}

// One chunk: its name, the length it claims, and the bytes it really carries (padded to even).
struct Chunk
{
    const char* id;
    juce::uint32 claimed;
    juce::MemoryBlock body;
};

// A chunk that claims what it carries. The size is read before the body is moved because a braced
// list is evaluated from left to right; in another order it could be the size of an emptied block.
Chunk chunk(const char* id, juce::MemoryBlock body)
{
    return {id, static_cast<juce::uint32>(body.getSize()), std::move(body)};
}

Chunk claiming(const char* id, juce::uint32 claimed, juce::MemoryBlock body)
{
    return {id, claimed, std::move(body)};
}

juce::MemoryBlock toneBytes(bool bigEndian)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < toneFrames; ++i)
    {
        // The tone peaks at 12000 of 32768, about 0.37, which the panel test's 0.2 limit relies
        // on. Casting through 16 bits keeps a negative sample's two's complement form: -2 goes out
        // as the value 0xFFFE.
        const auto sample = static_cast<juce::uint32>(static_cast<juce::uint16>(
            static_cast<juce::int16>(12000 * std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * i / 8000.0))));
        bigEndian ? appendBig(out, sample, 2) : appendLittle(out, sample, 2);
    }
    return out.getMemoryBlock();
}

juce::MemoryBlock waveFormat()
{
    juce::MemoryOutputStream out;
    appendLittle(out, 1, 2);  // PCM
    appendLittle(out, 1, 2);  // mono
    appendLittle(out, 8000);  // frames per second
    appendLittle(out, 16000); // bytes per second
    appendLittle(out, 2, 2);  // bytes per frame
    appendLittle(out, 16, 2); // bits
    return out.getMemoryBlock();
}

// Cue texts: one label, one note.
juce::MemoryBlock cueTexts()
{
    // 52 bytes in all: 4 for the list type, then 24 for each text (8 of header, 4 of cue number,
    // 12 of letters and zeros). The cuts in the table are counted from these sizes.
    juce::MemoryOutputStream out;
    out.write("adtl", 4);
    for (const char* id : {"labl", "note"})
    {
        out.write(id, 4);
        appendLittle(out, 4 + 12);
        appendLittle(out, 1);
        out.write("verse one\0\0\0", 12);
    }
    return out.getMemoryBlock();
}

// The claimed length is written from the chunk, while the body and its padding follow its real
// size. cutTo shortens the finished bytes, so the RIFF header goes on claiming the uncut length; 0
// leaves the file whole.
juce::MemoryBlock wave(const std::vector<Chunk>& chunks, size_t cutTo = 0)
{
    juce::MemoryOutputStream body;
    body.write("WAVE", 4);
    for (const auto& c : chunks)
    {
        body.write(c.id, 4);
        appendLittle(body, c.claimed);
        body.write(c.body.getData(), c.body.getSize());
        if ((c.body.getSize() & 1) != 0)
            body.writeByte(0);
    }
    juce::MemoryOutputStream file;
    file.write("RIFF", 4);
    appendLittle(file, static_cast<juce::uint32>(body.getDataSize()));
    file << body.getMemoryBlock();
    auto bytes = file.getMemoryBlock();
    if (cutTo > 0)
        bytes.setSize(cutTo);
    return bytes;
}

juce::MemoryBlock aiff(const std::vector<Chunk>& chunks)
{
    juce::MemoryOutputStream body;
    body.write("AIFF", 4);
    for (const auto& c : chunks)
    {
        body.write(c.id, 4);
        appendBig(body, c.claimed);
        body.write(c.body.getData(), c.body.getSize());
        if ((c.body.getSize() & 1) != 0)
            body.writeByte(0);
    }
    juce::MemoryOutputStream file;
    file.write("FORM", 4);
    appendBig(file, static_cast<juce::uint32>(body.getDataSize()));
    file << body.getMemoryBlock();
    return file.getMemoryBlock();
}

juce::MemoryBlock aiffCommon()
{
    juce::MemoryOutputStream out;
    appendBig(out, 1, 2);       // mono
    appendBig(out, toneFrames); // frames
    appendBig(out, 16, 2);      // bits
    const unsigned char rate8000[10] = {0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0};
    out.write(rate8000, 10);
    return out.getMemoryBlock();
}

juce::MemoryBlock aiffSound()
{
    juce::MemoryOutputStream out;
    appendBig(out, 0); // offset
    appendBig(out, 0); // block size
    out << toneBytes(true);
    return out.getMemoryBlock();
}

juce::MemoryBlock zeros(size_t size)
{
    return juce::MemoryBlock(size, true);
}

bool run(const juce::StringArray& command)
{
    juce::ChildProcess process;
    // Flags of 0 leave the tool's output uncaptured, so no unread pipe can fill up and stall it.
    return process.start(command, 0) && process.waitForProcessToFinish(30000) && process.getExitCode() == 0;
}

// An MP3 whose Xing header says it has 0xFFFFFFFF frames: encoded by ffmpeg, then the count rewritten.
juce::MemoryBlock mp3ClaimingEndlessFrames(const juce::File& dir)
{
    const auto file = dir.getChildFile("encoded.mp3");
    run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=1", "-c:a", "libmp3lame", "-b:a", "64k",
         file.getFullPathName()});
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    file.deleteFile();
    auto* data = static_cast<unsigned char*>(bytes.getData());
    // The tag's place depends on the frame it sits in, so the start of the file is searched. Its
    // flags are the four bytes after the tag and the count the next four; the at + 12 limit keeps
    // both inside the block.
    for (size_t at = 0; at + 12 < bytes.getSize() && at < 4096; ++at)
        if (std::memcmp(data + at, "Xing", 4) == 0 || std::memcmp(data + at, "Info", 4) == 0)
        {
            data[at + 7] |= 1; // the frame count is present
            std::memset(data + at + 8, 0xff, 4);
            return bytes;
        }
    return {};
}

// A FLAC whose stream information says it holds 2^36 - 1 samples.
juce::MemoryBlock flacClaimingEndlessSamples(const juce::File& dir)
{
    const auto file = dir.getChildFile("encoded.flac");
    run({"sox", "-n", "-r", "8000", "-b", "16", "-c", "1", file.getFullPathName(), "synth", "1", "sine", "440"});
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    file.deleteFile();
    if (bytes.getSize() < 42)
        return {};
    auto* data = static_cast<unsigned char*>(bytes.getData());
    data[8 + 13] |= 0x0f; // the stream information's total sample count: its top four bits, then four bytes
    std::memset(data + 8 + 14, 0xff, 4);
    return bytes;
}

struct DamagedFile
{
    const char* name;
    std::function<juce::MemoryBlock(const juce::File& dir)> make;
    juce::int64 framesPlayed; // -1: refused, nothing is read
};

const std::vector<DamagedFile>& damagedFiles()
{
    static const std::vector<DamagedFile> files = {
        {"sound then cue texts cut short by the end of the file.wav",
         [](const juce::File&)
         {
             auto sound =
                 wave({chunk("fmt ", waveFormat()), chunk("data", toneBytes(false)), chunk("LIST", cueTexts())});
             // The text list is 60 bytes with its header. Losing 34 leaves 26: 8 of list header, 4
             // of type, 8 of label header, 4 of cue number and 2 letters. The sound before it is
             // whole, so all 8000 frames play.
             sound.setSize(sound.getSize() - 34); // inside the label, the first of the two texts
             return sound;
         },
         toneFrames},
        {"cue texts cut short before any sound.wav",
         [](const juce::File&) {
             // 12 bytes of RIFF header, 24 of format chunk and 30 of the list, which ends 6
             // characters into the label. No sound follows, so the file is refused.
             return wave({chunk("fmt ", waveFormat()), chunk("LIST", cueTexts())}, 12 + 24 + 30);
         },
         -1},
        {"sampler chunk claiming 2 GB before the sound.wav",
         [](const juce::File&)
         {
             // The false length reaches past the sound, so a reader that goes by it has no data
             // chunk to find; the case expects a refusal.
             return wave({chunk("fmt ", waveFormat()), claiming("smpl", hugeLength, zeros(36)),
                          chunk("data", toneBytes(false))});
         },
         -1},
        {"cue chunk claiming 2 GB after the sound.wav",
         [](const juce::File&)
         {
             return wave({chunk("fmt ", waveFormat()), chunk("data", toneBytes(false)),
                          claiming("cue ", hugeLength, zeros(28))});
         },
         toneFrames},
        {"sound claiming 2 GB of frames.wav",
         [](const juce::File&) {
             return wave({chunk("fmt ", waveFormat()), claiming("data", hugeLength, toneBytes(false))});
         },
         toneFrames},
        {"instrument chunk claiming 2 GB after the sound.aiff",
         [](const juce::File&) {
             return aiff(
                 {chunk("COMM", aiffCommon()), chunk("SSND", aiffSound()), claiming("INST", hugeLength, zeros(20))});
         },
         toneFrames},
        {"Xing header claiming 0xFFFFFFFF frames.mp3", mp3ClaimingEndlessFrames, -1},
        {"stream information claiming 2^36 samples.flac", flacClaimingEndlessSamples, -1},
    };
    return files;
}

struct Opened
{
    bool finished = false;
    juce::String how; // when not finished: what became of the reading
    juce::int64 frames = -1;
};

// Opens the file with the uploader's formats in a child process with a bounded address space and a bounded
// time, and reads it to its end, so a reader that loops forever or allocates without end fails this case in
// seconds instead of taking the suite with it. The frames read are counted, -1 when no reader was made.
Opened openInBoundedChild(const juce::File& file)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {false, "no pipe", -1};
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(pipeFds[0]);
        rlimit memory{};
        ::getrlimit(RLIMIT_AS, &memory);
        // The address-space limit counts what is mapped already, and the child inherits the
        // parent's mappings. The first number in statm is that size in pages, so the limit becomes
        // it plus 1 GiB: 100000 pages of 4096 bytes give 409600000 + 1073741824. If statm cannot
        // be read, pages is 0 and the limit is 1 GiB in total.
        long pages = 0;
        if (auto* statm = std::fopen("/proc/self/statm", "r"))
        {
            if (std::fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        memory.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (1u << 30);
        ::setrlimit(RLIMIT_AS, &memory);
        ::alarm(20);

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        formats.registerFormat(new FFmpegAudioFormat(), false);
        juce::int64 frames = -1;
        if (auto reader = SafeAudioReader::open(formats, file))
        {
            juce::AudioBuffer<float> block(static_cast<int>(juce::jmin(2u, reader->numChannels)), 4096);
            for (frames = 0; frames < reader->lengthInSamples; frames += block.getNumSamples())
                reader->read(&block, 0, block.getNumSamples(), frames, true, block.getNumChannels() > 1);
            // The loop steps by 4096, so for 8000 frames it stops at 8192; the reader's own length
            // is what the parent needs. An empty but readable file would give 0, apart from the -1
            // of a refusal.
            frames = reader->lengthInSamples;
        }
        // _exit leaves out the exit handlers and static destructors, which belong to the parent
        // whose state was copied.
        const auto written = ::write(pipeFds[1], &frames, sizeof frames);
        ::_exit(written == sizeof frames ? 0 : 1);
    }
    ::close(pipeFds[1]);
    Opened opened;
    pollfd entry{pipeFds[0], POLLIN, 0};
    // 30 s outlasts the child's 20 s alarm, so a child stuck reading is ended by its own alarm and
    // the status can say so. A child that dies closes the last write end, since the parent closed
    // its copy above; poll then wakes and read returns 0 bytes, which leaves finished false.
    if (child > 0 && ::poll(&entry, 1, 30000) == 1 &&
        ::read(pipeFds[0], &opened.frames, sizeof opened.frames) == sizeof opened.frames)
        opened.finished = true;
    ::close(pipeFds[0]);
    if (child > 0)
    {
        // waitpid has no time limit, so a child that has not answered is killed first; one that
        // has answered is about to exit.
        if (!opened.finished)
            ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFSIGNALED(status))
            opened.how = WTERMSIG(status) == SIGALRM
                             ? "still reading after 20 s"
                             : "ended by signal " + juce::String(WTERMSIG(status)) + " (out of its 1 GB of memory?)";
    }
    return opened;
}

// Ends the whole test run, naming the case, when the message thread stays blocked: a panel that hangs on a file
// fails in seconds instead of holding the suite until its time-out.
class MessageThreadWatch
{
public:
    explicit MessageThreadWatch(juce::String caseName)
        : watcher(
              [this, name = std::move(caseName)]
              {
                  std::unique_lock<std::mutex> hold(lock);
                  if (!finished.wait_for(hold, std::chrono::seconds(60), [this] { return done; }))
                  {
                      std::fprintf(stderr, "FAILED: the message thread hung on %s\n", name.toRawUTF8());
                      std::_Exit(1);
                  }
              })
    {
    }

    // Setting done under the lock keeps the notice from falling between the watcher's check and
    // its sleep; the join then keeps the members alive until the thread has left them.
    ~MessageThreadWatch()
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            done = true;
        }
        finished.notify_all();
        watcher.join();
    }

private:
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    // Must stay the last member: members are built in the order declared, so the lock, the
    // condition and the flag exist before the thread that uses them starts.
    std::thread watcher;
};

class DamagedAudioTest : public paneltest::PanelTest
{
protected:
    static void SetUpTestSuite()
    {
        PanelTest::SetUpTestSuite();
        dir = juce::File::createTempFile("damaged");
        dir.createDirectory();
        for (const auto& damaged : damagedFiles())
        {
            const auto bytes = damaged.make(dir);
            dir.getChildFile(damaged.name).replaceWithData(bytes.getData(), bytes.getSize());
        }
    }

    static void TearDownTestSuite()
    {
        dir.deleteRecursively();
        PanelTest::TearDownTestSuite();
    }

    static juce::File dir;
};

juce::File DamagedAudioTest::dir;
} // namespace

TEST_F(DamagedAudioTest, ReadsOnlyWhatTheFileHoldsAndRefusesWhatItCannotReadSafely)
{
    for (const auto& damaged : damagedFiles())
    {
        const auto file = dir.getChildFile(damaged.name);
        ASSERT_GT(file.getSize(), 0) << damaged.name << ": the fixture was not made";
        const auto opened = openInBoundedChild(file);
        EXPECT_TRUE(opened.finished) << damaged.name << ": " << opened.how;
        if (opened.finished)
        {
            EXPECT_EQ(opened.frames, damaged.framesPlayed) << damaged.name;
        }
    }
}

TEST_F(DamagedAudioTest, PanelSaysItCannotReadTheFileAndTheUploadGoesOn)
{
    signIn();
    for (const auto& damaged : damagedFiles())
    {
        if (damaged.framesPlayed >= 0)
            continue;
        // Made anew for each file, so the 60 s count from the start of that case and end with it.
        const MessageThreadWatch watch(damaged.name);
        const auto file = dir.getChildFile(damaged.name);
        panel->stageNow(file);
        ASSERT_TRUE(pumpUntil([this] { return panel->auditionUnreadable; }, 20000)) << damaged.name;
        EXPECT_EQ(panel->notice, HelperPanel::unreadableAudioNotice) << damaged.name;
        EXPECT_EQ(panel->thumbnail->getTotalLength(), 0.0) << damaged.name;
        ASSERT_TRUE(waitIdle()) << damaged.name;
        EXPECT_TRUE(client->linkUrl.isNotEmpty()) << damaged.name << ": " << client->statusText;
    }
}

TEST_F(DamagedAudioTest, PanelPlaysAndDrawsWhatADamagedFileHolds)
{
    for (const auto& damaged : damagedFiles())
    {
        if (damaged.framesPlayed < 0)
            continue;
        const MessageThreadWatch watch(damaged.name);
        panel->stageNow(dir.getChildFile(damaged.name));
        ASSERT_TRUE(pumpUntil([this] { return panel->readerSource != nullptr; }, 20000)) << damaged.name;
        EXPECT_EQ(panel->readerSource->getTotalLength(), damaged.framesPlayed) << damaged.name;
        ASSERT_TRUE(pumpUntil([this] { return panel->thumbnail->isFullyLoaded(); }, 20000)) << damaged.name;
        // 8000 frames at 8000 per second are 1 s, however long the header says the sound is.
        EXPECT_NEAR(panel->thumbnail->getTotalLength(), damaged.framesPlayed / 8000.0, 0.01) << damaged.name;
        EXPECT_GT(panel->thumbnail->getApproximatePeak(), 0.2f) << damaged.name;
    }
}
