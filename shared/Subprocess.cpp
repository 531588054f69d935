#include "Subprocess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quorvel
{

namespace
{
constexpr int cancelCheckMs = 50;

enum class Errors
{
    withOutput, // standard error goes where standard output goes
    ours        // standard error stays this process's
};

// Starts path with argv; its standard output goes to outputFd (or /dev/null when -1).
pid_t spawn(const char* path, const std::vector<const char*>& argv, int outputFd, Errors errors = Errors::withOutput)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (errors == Errors::withOutput)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // Not a session of its own: the kernel gives each new session a scheduling group of its own (autogroup),
    // and on a busy machine such a newly woken group was seen to get no processor time for minutes. The child
    // starts with every signal at its default and none blocked, whatever this process does with them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<const char*> terminated(argv);
    terminated.push_back(nullptr);
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, path, &actions, &attributes, const_cast<char* const*>(terminated.data()), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
}

int waitFor(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return status;
}

// The child's status once it has ended, without waiting; false while it runs.
bool endedBy(pid_t child, int& status)
{
    int result = 0;
    do
        result = ::waitpid(child, &status, WNOHANG);
    while (result < 0 && errno == EINTR);
    return result == child;
}

bool timeIsUp(double deadlineMs, const std::atomic<bool>* cancelled)
{
    return juce::Time::getMillisecondCounterHiRes() >= deadlineMs || (cancelled != nullptr && cancelled->load());
}

int exitCodeOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The command's words, and the argument list that points into them.
struct Arguments
{
    explicit Arguments(const juce::StringArray& command)
    {
        for (const auto& word : command)
            words.push_back(word.toStdString());
        for (const auto& word : words)
            argv.push_back(word.c_str());
    }

    std::vector<std::string> words;
    std::vector<const char*> argv;
};
} // namespace

Subprocess::Result Subprocess::run(const juce::StringArray& command, int timeoutMs, size_t maxOutputBytes,
                                   const std::atomic<bool>* cancelled)
{
    Result result;
    if (command.isEmpty())
        return result;

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;

    const Arguments arguments(command);
    const pid_t child = spawn(arguments.argv.front(), arguments.argv, pipeFds[1]);
    ::close(pipeFds[1]);
    if (child < 0)
    {
        ::close(pipeFds[0]);
        return result;
    }
    result.started = true;

    const auto deadlineMs = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    juce::MemoryOutputStream output;
    bool open = true;
    while (open && !timeIsUp(deadlineMs, cancelled))
    {
        pollfd entry{pipeFds[0], POLLIN, 0};
        if (::poll(&entry, 1, cancelCheckMs) <= 0)
            continue;
        char buffer[8192];
        const auto got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got > 0 && output.getDataSize() < maxOutputBytes)
            output.write(buffer, juce::jmin(static_cast<size_t>(got), maxOutputBytes - output.getDataSize()));
        open = got > 0 || (got < 0 && errno == EINTR);
    }
    ::close(pipeFds[0]);

    // The output may end before the program does (it closed its streams): it still gets the rest of the time.
    int status = 0;
    bool ended = endedBy(child, status);
    while (!ended && !timeIsUp(deadlineMs, cancelled))
    {
        juce::Thread::sleep(5);
        ended = endedBy(child, status);
    }
    if (!ended)
    {
        ::kill(-child, SIGKILL);
        waitFor(child);
        return result;
    }

    result.finished = true;
    result.exitCode = exitCodeOf(status);
    result.output =
        juce::String::fromUTF8(static_cast<const char*>(output.getData()), static_cast<int>(output.getDataSize()));
    return result;
}

std::unique_ptr<Subprocess::Child> Subprocess::start(const juce::StringArray& command, size_t maxOutputBytes)
{
    if (command.isEmpty())
        return nullptr;

    // Only our end is non-blocking: the program writes as it always does.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return nullptr;
    ::fcntl(pipeFds[0], F_SETFL, ::fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);

    const Arguments arguments(command);
    const pid_t child = spawn(arguments.argv.front(), arguments.argv, pipeFds[1], Errors::ours);
    ::close(pipeFds[1]);
    if (child < 0)
    {
        ::close(pipeFds[0]);
        return nullptr;
    }
    return std::make_unique<Child>(child, pipeFds[0], maxOutputBytes);
}

Subprocess::Child::Child(pid_t id, int fd, size_t maxBytes) : processId(id), outputFd(fd), maxOutputBytes(maxBytes) {}

Subprocess::Child::~Child()
{
    if (!reaped)
    {
        kill();
        waitFor(processId);
    }
    ::close(outputFd);
}

bool Subprocess::Child::ended()
{
    if (reaped)
        return true;
    readOutput();
    int ending = 0;
    if (!endedBy(processId, ending))
        return false;
    reaped = true;
    status = exitCodeOf(ending);
    // What it wrote just before it ended.
    readOutput();
    return true;
}

void Subprocess::Child::kill()
{
    // A process that has ended but is not yet reaped keeps its group's number, so this never reaches another's.
    if (!reaped)
        ::kill(-processId, SIGKILL);
}

juce::String Subprocess::Child::output() const
{
    return juce::String::fromUTF8(static_cast<const char*>(written.getData()), static_cast<int>(written.getDataSize()));
}

void Subprocess::Child::readOutput()
{
    char buffer[8192];
    for (;;)
    {
        const auto got = ::read(outputFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        if (written.getDataSize() < maxOutputBytes)
            written.write(buffer, juce::jmin(static_cast<size_t>(got), maxOutputBytes - written.getDataSize()));
    }
}

Subprocess::Detached::Detached(int fd) : statusFd(fd) {}

Subprocess::Detached::~Detached()
{
    ::close(statusFd);
}

bool Subprocess::Detached::failed()
{
    if (ended)
        return endedWithError;
    pollfd entry{statusFd, POLLIN, 0};
    if (::poll(&entry, 1, 0) <= 0)
        return false;
    char text[16] = {};
    const auto got = ::read(statusFd, text, sizeof text - 1);
    if (got < 0 && errno == EINTR)
        return false;
    ended = true;
    // No status at all: the shell that watched the program was itself ended, which says nothing of the program.
    endedWithError = got > 0 && std::atoi(text) != 0;
    return endedWithError;
}

std::unique_ptr<Subprocess::Detached> Subprocess::startDetached(const juce::StringArray& command)
{
    // The shell starts the program in the background and returns at once, so it is waited for here at once;
    // the program is then a child of the system. When the program ends, the background shell writes its exit
    // status on the pipe that `failed` reads. The command's words are handed over as arguments, never as part
    // of the script, so an address that came over the network cannot change what runs.
    static constexpr const char* script = "( \"$@\" </dev/null >/dev/null 2>&1; echo $? ) &";
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return nullptr;

    juce::StringArray shellCommand{"/bin/sh", "-c", script, "tavlo-start"};
    shellCommand.addArray(command);
    const Arguments arguments(shellCommand);
    const pid_t shell = spawn("/bin/sh", arguments.argv, pipeFds[1]);
    ::close(pipeFds[1]);
    if (shell < 0)
    {
        ::close(pipeFds[0]);
        return nullptr;
    }
    waitFor(shell);
    return std::make_unique<Detached>(pipeFds[0]);
}

} // namespace quorvel
