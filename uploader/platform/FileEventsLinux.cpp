#include "FileEvents.h"

#include <LifetimeToken.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// inotify is not recursive: every folder below the watched one gets a watch of its own, and a folder that
// appears is listed right after its watch is added, since files may have landed in it before. Every event
// that can make a file appear counts as a change: a name created (a new file, a hard or symbolic link), a
// completed write, a file moved in. A queue overflow means events were lost, so it counts as a change and
// every watch is set up afresh. A watch belongs to a folder, not to its path: when the watched folder is
// deleted or moved away, a watch on its parent waits for a folder of that name to come back and the watches
// are set up afresh on it. Changes are gathered for half a second, then one call is posted to the message
// thread.
namespace
{
constexpr int batchMs = 500;
constexpr uint32_t watchMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MOVE_SELF;
constexpr uint32_t parentMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

class Watch
{
public:
    Watch(int inotifyFd, int wakeFd, const std::string& rootPath) : fd(inotifyFd), wake(wakeFd), root(rootPath)
    {
        const auto folder = juce::File(rootPath);
        rootName = folder.getFileName().toStdString();
        parentWd = ::inotify_add_watch(fd, folder.getParentDirectory().getFullPathName().toRawUTF8(), parentMask);
    }

    // Only the watches go: the inotify instance is the process's own and stays open (see processInotify).
    ~Watch()
    {
        for (const auto& [wd, path] : folders)
            ::inotify_rm_watch(fd, wd);

        if (parentWd >= 0)
            ::inotify_rm_watch(fd, parentWd);

        ::close(wake);
    }

    bool addTree(const std::string& path)
    {
        const int wd = ::inotify_add_watch(fd, path.c_str(), watchMask | IN_ONLYDIR);

        if (wd < 0)
            return false;

        folders[wd] = path;

        for (const auto& child : subfoldersOf(path))
            addTree(child);

        return true;
    }

    // The folders directly inside, links not followed. The entry's type says which they are, so a folder full of
    // files (a bounce folder holds thousands) costs no stat per file; only entries of unknown type are examined.
    static std::vector<std::string> subfoldersOf(const std::string& path)
    {
        std::vector<std::string> found;
        DIR* listing = ::opendir(path.c_str());

        if (listing == nullptr)
            return found;

        while (const auto* entry = ::readdir(listing))
        {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;

            const auto child = path + "/" + entry->d_name;
            struct stat info;

            if (entry->d_type == DT_DIR ||
                (entry->d_type == DT_UNKNOWN && ::lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode)))
                found.push_back(child);
        }

        ::closedir(listing);
        return found;
    }

    void run(std::function<void()> deliver)
    {
        bool pending = false;
        auto dueAt = juce::Time::getMillisecondCounter();

        for (;;)
        {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            const int waitMs =
                pending ? (int)std::max<juce::int64>(0, (juce::int64)dueAt - juce::Time::getMillisecondCounter()) : -1;

            if (::poll(fds, 2, waitMs) < 0 && errno != EINTR)
                return;

            if ((fds[1].revents & POLLIN) != 0)
                return;

            if ((fds[0].revents & POLLIN) != 0)
            {
                busy = true; // before the read empties the kernel's queue, so the quiet check never sees a gap
                if (readEvents() && !pending)
                {
                    pending = true;
                    dueAt = juce::Time::getMillisecondCounter() + (juce::uint32)batchMs;
                }
            }

            if (pending && juce::Time::getMillisecondCounter() >= dueAt)
            {
                pending = false;
                deliver();
            }

            if (!pending)
                busy = false;
        }
    }

    const int fd;
    const int wake;
    std::atomic<bool> busy{false}; // events read and not yet delivered as a batch

private:
    // Reads what the kernel queued; true when any of it counts as a change.
    bool readEvents()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        bool changed = false;

        for (;;)
        {
            const auto length = ::read(fd, buffer, sizeof buffer);

            if (length <= 0)
                return changed;

            for (const char* p = buffer; p < buffer + length;)
            {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                changed = handle(*event) || changed;
                p += sizeof(inotify_event) + event->len;
            }
        }
    }

    bool handle(const inotify_event& event)
    {
        if ((event.mask & IN_Q_OVERFLOW) != 0)
        {
            rewatch();
            return true;
        }

        if (event.wd == parentWd)
            return handleInParent(event);

        if ((event.mask & IN_IGNORED) != 0)
        {
            folders.erase(event.wd);
            return false;
        }

        // The watched folder moved away: its watches would follow it to its new place.
        if ((event.mask & IN_MOVE_SELF) != 0 && folders.count(event.wd) != 0 && folders[event.wd] == root)
        {
            rewatch();
            return true;
        }

        const auto folder = folders.find(event.wd);

        if ((event.mask & IN_ISDIR) != 0 && (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0 && folder != folders.end() &&
            event.len > 0)
        {
            addTree(folder->second + "/" + event.name);
            return true;
        }

        return (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE)) != 0;
    }

    // The watched folder's name appeared in its parent: the folder is back (re-created or moved back).
    bool handleInParent(const inotify_event& event)
    {
        if ((event.mask & IN_IGNORED) != 0)
        {
            parentWd = -1;
            return false;
        }

        if (event.len == 0 || rootName != event.name || (event.mask & (IN_CREATE | IN_MOVED_TO)) == 0)
            return false;

        rewatch();
        return true;
    }

    void rewatch()
    {
        for (const auto& [wd, path] : folders)
            ::inotify_rm_watch(fd, wd);

        folders.clear();
        addTree(root);
    }

    std::string root;
    std::string rootName;
    int parentWd = -1;
    std::map<int, std::string> folders; // watch descriptor -> folder; touched by the watch thread only
};

// A batch is posted through the running watch's lifetime token: one posted by a watch that has since stopped
// (or been replaced) is dropped.
struct Running
{
    std::unique_ptr<Watch> watch;
    std::thread thread;
    std::function<void()> onChange;
    quorvel::LifetimeToken lifetime;
};

// The process's one inotify instance, made at the first watch and kept until the process ends. Closing an
// instance that held watches waits in the kernel for the watches' teardown, which on a busy machine took seconds
// (5-12 s seen): a watch that stops or moves to another folder would freeze the message thread that long.
// Removing a watch does not wait, so a stopped watch only removes its own.
int processInotify()
{
    static const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return fd;
}

// Drops what the kernel queued for watches that are gone, so a new watch starts from a quiet instance.
void drainStaleEvents(int fd)
{
    alignas(inotify_event) char buffer[16 * 1024];

    while (::read(fd, buffer, sizeof buffer) > 0)
    {
    }
}

// The one watch of the process, touched on the message thread only.
std::unique_ptr<Running> gRunning;
} // namespace

bool quorvelStartWatching(const juce::String& path, std::function<void()> onChange)
{
    quorvelStopWatching();

    if (path.isEmpty() || !juce::File::isAbsolutePath(path) || !juce::File(path).isDirectory())
        return false;

    const int fd = processInotify();

    if (fd < 0)
        return false;

    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

    if (wake < 0)
        return false;

    drainStaleEvents(fd);

    auto watch = std::make_unique<Watch>(fd, wake, path.toStdString());

    if (!watch->addTree(path.toStdString()))
        return false;

    auto running = std::make_unique<Running>();
    running->watch = std::move(watch);
    running->onChange = std::move(onChange);
    running->thread = std::thread(
        [r = running.get()]
        {
            r->watch->run(
                [r]
                {
                    r->lifetime.post(
                        [r]
                        {
                            auto fn = r->onChange; // the call may start or stop the watch
                            if (fn)
                                fn();
                        });
                });
        });
    gRunning = std::move(running);
    return true;
}

bool quorvelWatchIsQuiet()
{
    if (gRunning == nullptr)
        return true;

    int unread = 0;
    return !gRunning->watch->busy.load() && ::ioctl(gRunning->watch->fd, FIONREAD, &unread) == 0 && unread == 0 &&
           !gRunning->watch->busy.load();
}

void quorvelStopWatching()
{
    if (gRunning == nullptr)
        return;

    const uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(gRunning->watch->wake, &one, sizeof one);
    gRunning->thread.join();
    gRunning.reset();
}
