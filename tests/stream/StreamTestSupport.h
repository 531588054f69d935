#pragma once

// Test peers and packet bytes shared by the stream and relay suites.

#include <ReceiverEngine.h>
#include <StreamKey.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace streamtest
{
using Bytes = std::vector<uint8_t>;

struct PacketFields
{
    const char* magic = "AUD0";
    uint8_t version = 1;
    uint8_t channels = 2;
    uint8_t reserved = 0;
    bool sealed = false;
    uint32_t rate = 48000;
    uint32_t sequence = 0;
    int frames = 136;
    float value = 0.5f;
};

inline void putLE(Bytes& b, size_t at, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

inline void append(Bytes& to, const Bytes& from, size_t offset, size_t count)
{
    const auto at = to.size();
    to.resize(at + count);
    std::memcpy(to.data() + at, from.data() + offset, count);
}

inline int samplesPerFrame(const PacketFields& f)
{
    return std::memcmp(f.magic, "TALK", 4) == 0 ? 1 : 2;
}

/** A packet as a sender makes it; sealed ones are made with libsodium's combined-mode encrypt and a random nonce. */
inline Bytes makePacket(const PacketFields& f, const quorvel::StreamKey* key = nullptr)
{
    Bytes header(20, 0);
    std::memcpy(header.data(), f.magic, 4);
    header[4] = f.version;
    header[5] = f.channels;
    header[6] = f.reserved;
    header[7] = f.sealed ? 1 : 0;
    putLE(header, 8, f.rate, 4);
    putLE(header, 12, f.sequence, 4);
    putLE(header, 16, static_cast<uint32_t>(f.frames), 2);

    std::vector<float> samples(static_cast<size_t>(std::max(0, f.frames * samplesPerFrame(f))), f.value);
    Bytes plain(samples.size() * sizeof(float));
    std::memcpy(plain.data(), samples.data(), plain.size());

    Bytes packet = header;
    if (!f.sealed)
    {
        append(packet, plain, 0, plain.size());
        return packet;
    }

    Bytes nonce(24), combined(plain.size() + 16);
    randombytes_buf(nonce.data(), nonce.size());
    unsigned long long combinedLength = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(combined.data(), &combinedLength, plain.data(), plain.size(),
                                               header.data(), 20, nullptr, nonce.data(), key->bytes.data());
    append(packet, nonce, 0, nonce.size());
    append(packet, combined, plain.size(), 16);
    append(packet, combined, 0, plain.size());
    return packet;
}

inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

inline std::string toolPath(const char* name)
{
    return std::string(TAVLO_SOURCE_DIR) + "/tools/" + name;
}

/** A test peer (a Python one from tools/ unless another program is named), started with its stdout on a pipe
    and stopped (by its pid) when this goes. */
class PeerProcess
{
public:
    explicit PeerProcess(std::vector<std::string> arguments, const std::string& program = TAVLO_PYTHON)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv;
        for (auto& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        output = fdopen(fds[0], "r");
    }

    ~PeerProcess()
    {
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            kill(pid, SIGCONT); // a frozen peer only takes the signal once it runs again
            waitpid(pid, nullptr, 0);
        }
        if (output != nullptr)
            fclose(output);
    }

    /** Sends a signal to the peer. */
    void signal(int number) const
    {
        if (pid > 0)
            kill(pid, number);
    }

    /** Waits for the peer to end by itself; its wait status. */
    int finish()
    {
        int status = -1;
        if (pid > 0 && waitpid(pid, &status, 0) == pid)
            pid = -1;
        return status;
    }

    /** The value of the next stdout line that starts with prefix and a space ("PORT 4711" gives "4711"). */
    std::string readValue(const std::string& prefix)
    {
        char line[4096];
        while (output != nullptr && fgets(line, sizeof(line), output) != nullptr)
        {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            if (text.rfind(prefix + " ", 0) == 0)
                return text.substr(prefix.size() + 1);
        }
        return {};
    }

private:
    pid_t pid = -1;
    FILE* output = nullptr;
};

struct LogLine
{
    int ms = 0;
    std::string rest;
};

/** "<ms> <rest>" lines that a peer wrote. */
inline std::vector<LogLine> readLog(const std::string& path)
{
    std::vector<LogLine> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
    {
        const auto space = line.find(' ');
        if (space != std::string::npos)
            lines.push_back({std::stoi(line.substr(0, space)), line.substr(space + 1)});
    }
    return lines;
}

/** Stands in for the host's audio thread: reads 512-frame blocks and talkback at the pace of a 48 kHz device,
    catching up after a late wake-up as a device's callbacks would. */
class AudioReader
{
public:
    explicit AudioReader(quorvel::ReceiverEngine& e) : engine(e), thread([this] { loop(); }) {}

    ~AudioReader()
    {
        running = false;
        thread.join();
    }

    std::atomic<int64_t> framesPlayed{0};
    std::atomic<int64_t> talkbackBlocks{0};
    std::atomic<bool> sawStereoMismatch{false};

private:
    void loop()
    {
        std::vector<float> block(512 * 2);
        std::vector<float> talkback(512);
        const auto start = std::chrono::steady_clock::now();
        int64_t framesAsked = 0;
        while (running)
        {
            const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            while (framesAsked < static_cast<int64_t>(elapsed * 48000.0))
            {
                framesAsked += 512;
                const int count = engine.jitter.read(block.data(), 512);
                for (int i = 0; i < count; ++i)
                    if (block[static_cast<size_t>(i) * 2] != -block[static_cast<size_t>(i) * 2 + 1])
                        sawStereoMismatch = true;
                framesPlayed += count;
                if (engine.readTalkback(talkback.data(), 512))
                    ++talkbackBlocks;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    quorvel::ReceiverEngine& engine;
    std::atomic<bool> running{true};
    std::thread thread;
};

/** A folder of the test's own under the build tree, removed when this goes. Its name starts with the process
    id, so the folders of a run that was killed are removed by the next run. */
class ScratchFolder
{
public:
    ScratchFolder()
    {
        const std::filesystem::path base = std::string(TAVLO_BINARY_DIR) + "/tests/scratch";
        std::filesystem::create_directories(base);
        removeFoldersOfEndedRuns(base);
        auto pattern = (base / (std::to_string(getpid()) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }

    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }

    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string path;

private:
    static void removeFoldersOfEndedRuns(const std::filesystem::path& base)
    {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(base, ignored))
        {
            const auto pid = std::atoi(entry.path().filename().c_str());
            if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH)
                std::filesystem::remove_all(entry.path(), ignored);
        }
    }
};

/** This process's threads: kernel thread id to the name the system shows. */
inline std::map<std::string, std::string> threadsOfThisProcess()
{
    std::map<std::string, std::string> threads;
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored))
    {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        threads[task.path().filename().string()] = name;
    }
    return threads;
}

inline std::string hexOf(const char* text)
{
    std::string hex;
    for (const char* p = text; *p != 0; ++p)
    {
        char two[3];
        std::snprintf(two, sizeof(two), "%02x", static_cast<unsigned char>(*p));
        hex += two;
    }
    return hex;
}
} // namespace streamtest
