#include "SingleInstance.h"

#include <SharedSettings.h>

#include <juce_events/juce_events.h>

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
constexpr const char* showRequest = "show\n";
constexpr int handOverTimeoutMs = 5000;

int lockFd = -1;
int listenFd = -1;
std::function<void()> secondStartFn;

// $XDG_RUNTIME_DIR, or a private folder of this user's in /tmp when the session sets none.
juce::File runtimeFolder()
{
    const auto runtime = juce::SystemStats::getEnvironmentVariable("XDG_RUNTIME_DIR", {});
    if (runtime.isNotEmpty() && juce::File::isAbsolutePath(runtime) && juce::File(runtime).isDirectory())
        return juce::File(runtime);

    const juce::File fallback("/tmp/tavlo-" + juce::String((int)::getuid()));
    ::mkdir(fallback.getFullPathName().toRawUTF8(), 0700);
    struct stat info = {};
    if (::lstat(fallback.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        return {};
    return fallback;
}

juce::File lockPath()
{
    return quorvelInstanceSocketPath().withFileExtension("lock");
}

bool socketAddressFor(const juce::File& path, sockaddr_un& address)
{
    const auto raw = path.getFullPathName().toStdString();
    if (path == juce::File() || raw.size() >= sizeof(address.sun_path))
        return false;
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, raw.c_str(), raw.size() + 1);
    return true;
}

bool waitFor(int fd, short events, int timeoutMs)
{
    pollfd entry{fd, events, 0};
    return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & events) != 0;
}

// Asks the running copy to show itself; true once it has answered.
bool sendShowRequest(const sockaddr_un& address)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool answered = false;
    if (::connect(fd, (const sockaddr*)&address, sizeof(address)) == 0 &&
        ::send(fd, showRequest, std::strlen(showRequest), MSG_NOSIGNAL) == (ssize_t)std::strlen(showRequest) &&
        waitFor(fd, POLLIN, handOverTimeoutMs))
    {
        char reply = 0;
        answered = ::recv(fd, &reply, 1, 0) == 1;
    }
    ::close(fd);
    return answered;
}

int listenOn(const sockaddr_un& address)
{
    ::unlink(address.sun_path); // a socket left behind by a copy that ended without removing it
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::bind(fd, (const sockaddr*)&address, sizeof(address)) != 0 || ::listen(fd, 8) != 0)
    {
        ::close(fd);
        return -1;
    }
    ::chmod(address.sun_path, 0600);
    return fd;
}

void answerSecondStart(int fd)
{
    const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0)
        return;
    char request[16] = {};
    const bool isShow = waitFor(peer, POLLIN, 1000) && ::recv(peer, request, sizeof(request) - 1, 0) > 0 &&
                        std::strcmp(request, showRequest) == 0;
    if (isShow)
        ::send(peer, "k", 1, MSG_NOSIGNAL);
    ::close(peer);
    if (isShow && secondStartFn)
        secondStartFn();
}
} // namespace

juce::File quorvelInstanceSocketPath()
{
    const auto folder = runtimeFolder();
    if (folder == juce::File())
        return {};
    return folder.getChildFile(quorvel::SharedSettings::folder().getFileName() + ".uploader.sock");
}

bool quorvelHandOverToRunningCopy()
{
    sockaddr_un address;
    if (!socketAddressFor(quorvelInstanceSocketPath(), address))
        return false;

    lockFd = ::open(lockPath().getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0)
        return false;

    // Another copy may still be between taking the claim and listening, or ending after it stopped listening:
    // keep trying both until one of them works.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)handOverTimeoutMs;
    do
    {
        if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0)
        {
            listenFd = listenOn(address);
            return false;
        }
        if (sendShowRequest(address))
            break;
        juce::Thread::sleep(50);
    } while (juce::Time::getMillisecondCounter() < end);

    ::close(lockFd);
    lockFd = -1;
    return true; // a running copy holds the claim, answered or not: still only one copy runs
}

void quorvelListenForSecondStarts(std::function<void()> onSecondStart)
{
    if (listenFd < 0)
        return;
    secondStartFn = std::move(onSecondStart);
    juce::LinuxEventLoop::registerFdCallback(listenFd, answerSecondStart);
}

void quorvelReleaseSingleInstance()
{
    if (listenFd >= 0)
    {
        juce::LinuxEventLoop::unregisterFdCallback(listenFd);
        ::close(listenFd);
        listenFd = -1;
        ::unlink(quorvelInstanceSocketPath().getFullPathName().toRawUTF8());
    }
    secondStartFn = nullptr;
}
