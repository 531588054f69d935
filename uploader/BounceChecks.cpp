#include "BounceChecks.h"

#include "AudioFileKinds.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bouncechecks
{
namespace
{
juce::String timeText(const juce::String& prefix, const statx_timestamp& time)
{
    return prefix + juce::String(time.tv_sec) + "." + juce::String(time.tv_nsec);
}

// True when some process holds the file open for writing: the workstation is still writing it, however long it
// pauses. The kernel grants a read lease only while no one has the file open for writing; the lease is let go at
// once. Where no lease can be had at all (a file of another user, a file system without leases), false: the
// settled size and time decide alone then.
bool heldOpenForWriting(const juce::File& file)
{
    // Non-blocking: an open that would wait for another holder's lease says the file is in use.
    const int descriptor = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (descriptor < 0)
        return errno == EWOULDBLOCK;

    // A writer opening the file in the moment the lease is held breaks it with a signal to this process; the
    // signal is one whose default is to be ignored.
    ::fcntl(descriptor, F_SETSIG, SIGURG);
    bool held = false;

    if (::fcntl(descriptor, F_SETLEASE, F_RDLCK) == 0)
        ::fcntl(descriptor, F_SETLEASE, F_UNLCK);
    else
        held = errno == EAGAIN;

    ::close(descriptor);
    return held;
}

// One stat per file: it tells both whether the file is still there as a regular file and its size.
void settle(const juce::File& file, Settling& settling, bool& gone)
{
    struct stat info;
    const bool found = ::stat(file.getFullPathName().toRawUTF8(), &info) == 0;

    if (!found && errno != ENOENT && errno != ENOTDIR)
    {
        settling.stableTicks = 0;
        settling.lastSize = -1;
        return;
    }

    if (!found || !S_ISREG(info.st_mode))
    {
        gone = true;
        return;
    }

    if (info.st_size > 0 && info.st_blocks == 0) // not materialised: its bytes are not on the disk yet
    {
        settling.stableTicks = 0;
        settling.lastSize = -1;
        return;
    }

    // Settled: the same positive size and the same modification time, so a header patched in place after a pause
    // counts as a change too.
    const juce::int64 size = info.st_size;
    const juce::int64 modifiedNs = (juce::int64)info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec;
    const bool same = size > 0 && size == settling.lastSize && modifiedNs == settling.lastModifiedNs;
    settling.stableTicks = same ? settling.stableTicks + 1 : 0;
    settling.lastSize = size;
    settling.lastModifiedNs = modifiedNs;
}

// The same bytes: compared piece by piece, so two different files part early.
bool sameBytes(const juce::File& a, const juce::File& b)
{
    juce::FileInputStream first(a), second(b);

    if (!first.openedOk() || !second.openedOk() || first.getTotalLength() != second.getTotalLength())
        return false;

    juce::HeapBlock<char> one(1 << 16), other(1 << 16);

    for (;;)
    {
        const auto read = first.read(one, 1 << 16);

        if (read != second.read(other, 1 << 16) || read < 0)
            return false;

        if (read == 0)
            return true;

        if (std::memcmp(one, other, (size_t)read) != 0)
            return false;
    }
}

// Settled is not yet ready: the first settled file that no one holds open for writing goes. The others are asked
// again at the next tick (one lease per settled file, and only for the files before the one that goes).
std::optional<Pick> pickFirstReady(std::vector<Waiting>& waiting, const TickRequest& request)
{
    for (size_t i = 0; i < waiting.size(); ++i)
    {
        auto& w = waiting[i];

        if (w.gone || w.settling.stableTicks < readyTicks || (w.retryAtMs != 0 && w.retryAtMs > request.nowMs))
            continue;

        if (heldOpenForWriting(w.file))
        {
            w.settling.stableTicks = readyTicks - 1;
            continue;
        }

        Pick pick;
        pick.index = i;
        pick.content = contentOf(w.file);
        pick.linkIdentity = linkIdentityOf(w.file);

        if (request.storeDamaged)
        {
            const auto copy = request.uploaded.getChildFile(w.file.getFileName());
            pick.sentBeforeAsCopy =
                copy.existsAsFile() && copy.getSize() == w.file.getSize() && sameBytes(copy, w.file);
        }

        return pick;
    }

    return std::nullopt;
}

// Both in key order: each file's entry is found by walking the known entries once.
std::vector<Found> withoutKnown(std::vector<Found> found, const ScanRequest& request)
{
    auto known = request.known.begin();
    std::vector<Found> toActOn;

    for (auto& f : found)
    {
        while (known != request.known.end() && known->key < f.id.key)
            ++known;

        const bool sentNotFiled = f.id.key != request.inFlightKey && (f.state == "sent" || f.state == "uploaded");
        const bool standsFor = known != request.known.end() && known->key == f.id.key &&
                               (known->inFlight || (known->file == f.file && known->born == f.id.born));

        if (sentNotFiled || !standsFor)
            toActOn.push_back(std::move(f));
    }

    return toActOn;
}
} // namespace

FileId identify(const juce::File& file, bool followLinks)
{
    struct statx info;
    const int flags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;

    if (::statx(AT_FDCWD, file.getFullPathName().toRawUTF8(), flags,
                STATX_INO | STATX_SIZE | STATX_BTIME | STATX_MTIME | STATX_CTIME, &info) != 0)
        return {"f0", {}, {}};

    const auto born = (info.stx_mask & STATX_BTIME) != 0
                          ? timeText("b", info.stx_btime)
                          : timeText("m" + juce::String((juce::int64)info.stx_size) + "/", info.stx_mtime);
    return {"f" + juce::String((juce::uint64)info.stx_ino), born, timeText("c", info.stx_ctime)};
}

Content contentOf(const juce::File& file)
{
    struct stat info;

    if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};

    return {(juce::uint64)info.st_ino, (juce::int64)info.st_size,
            (juce::int64)info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec};
}

bool isLink(const juce::File& file)
{
    struct stat info;
    return ::lstat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK(info.st_mode);
}

juce::String linkIdentityOf(const juce::File& file)
{
    if (!isLink(file))
        return {};

    const auto link = identify(file, false);
    return link.key + "/" + link.born;
}

juce::String storedStateOf(const BounceStore& store, const FileId& id)
{
    const auto state = store.get(id.key + ".state");

    if (state.isEmpty())
        return {};

    // Keys recorded before birth times were kept have none: they keep meaning the file they always meant.
    // Stores of earlier versions recorded the change time where the file system keeps no birth time.
    const auto born = store.get(id.key + ".born");
    return born.isEmpty() || born == id.born || born == id.changed ? state : juce::String();
}

// One readdir of "Bounced": the folder entry tells files from folders, so a plain file costs one stat (its
// identity); symbolic links and entries the file system leaves untyped are followed.
std::vector<Found> listBounced(const ScanRequest& request, const BounceStore& store)
{
    std::vector<Found> found;

    if (request.root == juce::File())
        return found;

    const auto folder = request.root.getChildFile("Bounced").getFullPathName();
    DIR* listing = ::opendir(folder.toRawUTF8());

    if (listing == nullptr)
        return found;

    while (const auto* entry = ::readdir(listing))
    {
        if (entry->d_type == DT_DIR || entry->d_name[0] == '.')
            continue;

        // The name's bytes as they are: a name that is not valid UTF-8 still names its file.
        const auto file = juce::File::createFileWithoutCheckingPath(
            folder + "/" + juce::String(juce::CharPointer_UTF8(entry->d_name)));

        if (!audiofiles::isAccepted(file.getFullPathName()) || (entry->d_type != DT_REG && !file.existsAsFile()))
            continue;

        const auto id = identify(file);
        auto state = storedStateOf(store, id);

        if (state != "done")
            found.push_back({file, id, std::move(state)});
    }

    ::closedir(listing);
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.id.key < b.id.key; });
    return withoutKnown(std::move(found), request);
}

TickResult tick(TickRequest request)
{
    TickResult result;

    for (auto& waiting : request.waiting)
        settle(waiting.file, waiting.settling, waiting.gone);

    if (request.mayPick)
        result.pick = pickFirstReady(request.waiting, request);

    if (request.sent.has_value())
        result.sent = SentNow{identify(*request.sent), contentOf(*request.sent), linkIdentityOf(*request.sent)};

    result.waiting = std::move(request.waiting);
    return result;
}

} // namespace bouncechecks
