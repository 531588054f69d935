#include "SingleInstance.h"

#include <SharedSettings.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
constexpr const char* showRequest = "show\n";
constexpr int handOverTimeoutMs = 5000;
// How long a start waits for a copy that holds the claim without answering; a copy ends well within it.
constexpr int waitForSilentCopyMs = 60000;

constexpr size_t maxWaitingPeers = 16;

int lockFd = -1;
int listenFd = -1;
std::function<void()> secondStartFn;

// Connections whose request has not fully arrived, oldest first, with what they sent so far. Each is read when
// the event loop finds it readable, so a connection that sends nothing never holds up the message thread; the
// oldest is dropped when too many wait.
struct WaitingPeer
{
    int fd;
    std::string received;
};
std::vector<WaitingPeer> waitingPeers;

// Why the fallback folder cannot hold the socket, or empty when it can.
juce::String unsuitableFallback(const juce::File& folder)
{
    struct stat info = {};
    if (::lstat(folder.getFullPathName().toRawUTF8(), &info) != 0)
        return "it cannot be made (" + juce::String(std::strerror(errno)) + ")";
    if (!S_ISDIR(info.st_mode))
        return "it is not a folder";
    if (info.st_uid != ::getuid())
        return "it belongs to another user (uid " + juce::String((int)info.st_uid) + ")";
    if ((info.st_mode & 077) != 0)
    {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", (unsigned)(info.st_mode & 0777));
        return "others may use it (mode " + juce::String(mode) + ")";
    }
    return {};
}

// $XDG_RUNTIME_DIR, or a private folder of this user's in /tmp when the session sets none.
juce::File runtimeFolder(bool explainRefusal = false)
{
    const auto runtime = juce::SystemStats::getEnvironmentVariable("XDG_RUNTIME_DIR", {});
    if (runtime.isNotEmpty() && juce::File::isAbsolutePath(runtime) && juce::File(runtime).isDirectory())
        return juce::File(runtime);

    const juce::File fallback("/tmp/tavlo-" + juce::String((int)::getuid()));
    ::mkdir(fallback.getFullPathName().toRawUTF8(), 0700);
    if (const auto why = unsuitableFallback(fallback); why.isNotEmpty())
    {
        if (explainRefusal)
            std::cerr << "single instance: no guard - XDG_RUNTIME_DIR is not set and " << fallback.getFullPathName()
                      << " cannot hold the socket: " << why << std::endl;
        return {};
    }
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

void dropPeer(int fd)
{
    juce::LinuxEventLoop::unregisterFdCallback(fd);
    ::close(fd);
    waitingPeers.erase(std::remove_if(waitingPeers.begin(), waitingPeers.end(),
                                      [fd](const WaitingPeer& peer) { return peer.fd == fd; }),
                       waitingPeers.end());
}

// Reads what the peer has sent; a whole show request is answered, anything else ends the connection.
void readFromPeer(int fd)
{
    const auto peer = std::find_if(waitingPeers.begin(), waitingPeers.end(),
                                   [fd](const WaitingPeer& waiting) { return waiting.fd == fd; });
    if (peer == waitingPeers.end())
        return;

    char buffer[16];
    const auto length = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (length < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (length > 0)
        peer->received.append(buffer, (size_t)length);

    const std::string request(showRequest);
    const bool isShow = peer->received == request;
    if (length > 0 && !isShow && request.compare(0, peer->received.size(), peer->received) == 0)
        return; // the rest of the request is still on its way

    if (isShow)
        ::send(fd, "k", 1, MSG_NOSIGNAL);
    dropPeer(fd);
    if (isShow && secondStartFn)
        secondStartFn();
}

void acceptSecondStart(int fd)
{
    const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (peer < 0)
        return;
    if (waitingPeers.size() >= maxWaitingPeers)
        dropPeer(waitingPeers.front().fd);
    waitingPeers.push_back({peer, {}});
    juce::LinuxEventLoop::registerFdCallback(peer, readFromPeer);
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
    const auto folder = runtimeFolder(true);
    const auto path = folder == juce::File() ? juce::File() : quorvelInstanceSocketPath();
    if (!socketAddressFor(path, address))
        return false;

    lockFd = ::open(lockPath().getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0)
        return false;

    // A copy that holds the claim but does not answer is between taking the claim and listening, or ending
    // after it stopped listening: wait until it answers or lets go of the claim, so that a start while the
    // last copy ends runs once it has ended.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)waitForSilentCopyMs;
    bool told = false;
    do
    {
        if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0)
        {
            listenFd = listenOn(address);
            return false;
        }
        if (sendShowRequest(address))
        {
            ::close(lockFd);
            lockFd = -1;
            return true;
        }
        if (!std::exchange(told, true))
            std::cerr << "single instance: another copy is starting or ending - waiting for it" << std::endl;
        juce::Thread::sleep(50);
    } while (juce::Time::getMillisecondCounter() < end);

    std::cerr << "single instance: another copy holds the claim and does not answer - not starting" << std::endl;
    ::close(lockFd);
    lockFd = -1;
    return true; // still only one copy runs
}

void quorvelListenForSecondStarts(std::function<void()> onSecondStart)
{
    if (listenFd < 0)
        return;
    secondStartFn = std::move(onSecondStart);
    juce::LinuxEventLoop::registerFdCallback(listenFd, acceptSecondStart);
}

void quorvelReleaseSingleInstance()
{
    while (!waitingPeers.empty())
        dropPeer(waitingPeers.front().fd);
    if (listenFd >= 0)
    {
        juce::LinuxEventLoop::unregisterFdCallback(listenFd);
        ::close(listenFd);
        listenFd = -1;
        ::unlink(quorvelInstanceSocketPath().getFullPathName().toRawUTF8());
    }
    secondStartFn = nullptr;
}
