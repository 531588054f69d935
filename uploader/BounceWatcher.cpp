#include "BounceWatcher.h"

#include "AudioFileKinds.h"
#include "platform/FileEvents.h"

#include <SharedSettings.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h> // renameat2
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int tickMs = 1000;
constexpr int saveDelayMs = 3000;
constexpr int readyTicks = 3;
constexpr int stuckAttempts = 6;

const char* const bounceFolderKey = "bounceFolder";
const char* const sentCountKey = "sentCount";

// The name a file is shown and titled by: its name without extension, U+FFFD for bytes that are not UTF-8.
juce::String shownNameOf(const juce::File& file)
{
    return audiofiles::shownForm(audiofiles::nameWithoutExtension(file));
}

juce::File storeFile()
{
    return quorvel::SharedSettings::folder().getChildFile("VerdaneBounce.settings");
}

juce::String timeText(const juce::String& prefix, const statx_timestamp& time)
{
    return prefix + juce::String(time.tv_sec) + "." + juce::String(time.tv_nsec);
}

bool isLink(const juce::File& file)
{
    struct stat info;
    return ::lstat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK(info.st_mode);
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

// Moves without ever replacing a file that appeared at the destination meanwhile.
bool moveWithoutReplacing(const juce::File& from, const juce::File& to)
{
    return ::renameat2(AT_FDCWD, from.getFullPathName().toRawUTF8(), AT_FDCWD, to.getFullPathName().toRawUTF8(),
                       RENAME_NOREPLACE) == 0;
}

// "take.wav", then "take (2).wav", "take (3).wav", ... for the first name not yet taken.
bool fileAway(const juce::File& file, const juce::File& uploaded)
{
    auto destination = uploaded.getChildFile(file.getFileName());

    for (int n = 2;; ++n)
    {
        if (!destination.exists())
        {
            if (moveWithoutReplacing(file, destination))
                return true;

            if (errno != EEXIST)
                return false;
        }

        destination = uploaded.getChildFile(audiofiles::nameWithoutExtension(file) + " (" + juce::String(n) + ")" +
                                            audiofiles::extensionOf(file));
    }
}
} // namespace

BounceWatcher::BounceWatcher(quorvel::ListenLaterClient& c, juce::PropertiesFile& s)
    : client(c), settings(s), reading(std::async(std::launch::async,
                                                 [file = storeFile()]
                                                 {
                                                     ReadStore read{std::make_shared<BounceStore>(file), {}};
                                                     read.linkedKeys = read.store->keysInState({"uploaded"});
                                                     return read;
                                                 }))
{
}

BounceWatcher::~BounceWatcher()
{
    stopTimer();
    quorvelStopWatching();

    // A store still being read is waited for: no worker of the watcher outlives it.
    if (reading.valid())
        reading.wait();

    if (store != nullptr && store->hasUnsavedChanges())
        saveStateNow();
}

// Takes the store into use once the worker has read it; the start that came before it resumes and scans now.
bool BounceWatcher::storeInUse()
{
    if (store != nullptr)
        return true;

    if (!reading.valid() || reading.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return false;

    auto read = reading.get();
    store = std::move(read.store);
    linkedAtStart = std::move(read.linkedKeys);

    if (resumePending)
    {
        resumePending = false;
        resumeAndScan();
    }

    return true;
}

void BounceWatcher::resumeAndScan()
{
    resumeInterrupted();
    scan();
    changed();
}

bool BounceWatcher::ensureStructure(const juce::File& folder)
{
    const auto bounced = folder.getChildFile("Bounced");

    if (!bounced.createDirectory() || !bounced.isDirectory())
        return false;

    const auto uploaded = folder.getChildFile("Uploaded");
    return uploaded.createDirectory() && uploaded.isDirectory();
}

void BounceWatcher::setFolder(const juce::File& folder)
{
    stop();

    if (!folder.isDirectory() || !ensureStructure(folder))
        return;

    root = folder;
    quorvel::SharedSettings::change(settings, [&folder](juce::PropertiesFile& s)
                                    { s.setValue(bounceFolderKey, folder.getFullPathName()); });
    start();
}

void BounceWatcher::restoreFromSettings()
{
    const auto path = settings.getValue(bounceFolderKey);

    if (path.isEmpty() || !juce::File::isAbsolutePath(path) || !juce::File(path).isDirectory())
        return;

    root = juce::File(path);

    if (ensureStructure(root))
        start();
}

void BounceWatcher::start()
{
    watching = quorvelStartWatching(root.getChildFile("Bounced").getFullPathName(), [this] { scan(); });
    startTimer(tickMs);
    resumePending = true;

    if (storeInUse())
    {
        resumePending = false;
        resumeAndScan();
    }
    else
    {
        changed();
    }
}

void BounceWatcher::stop()
{
    watching = false;
    resumePending = false;
    stopTimer();
    quorvelStopWatching();
    entries.clear();
}

int BounceWatcher::sentCount() const
{
    return store != nullptr ? store->getInt(sentCountKey, 0) : 0;
}

bool BounceWatcher::isAudio(const juce::File& file)
{
    return audiofiles::isAccepted(file.getFullPathName());
}

juce::String BounceWatcher::lossyOf(const juce::File& file)
{
    return audiofiles::lossyKindOf(file);
}

void BounceWatcher::timerCallback()
{
    if (!storeInUse() || !watching)
        return;

    settleAndQueue();
    pump();
}

void BounceWatcher::scan()
{
    if (!watching || store == nullptr || !root.isDirectory())
        return;

    for (const auto& file : bouncedAudioFiles())
    {
        if (file.getFileName().startsWithChar('.'))
            continue;

        const auto id = identify(file);
        const auto state = storedStateOf(id);

        if (state == "done")
            continue;

        // Sent, but not filed yet: the file was away when its link came (its folder renamed meanwhile).
        if (id.key != inFlightKey && (state == "sent" || state == "uploaded"))
        {
            if (state == "uploaded")
                announce(id.key, id.born, file.getFileName(), valueOf(id.key, ".link"), valueOf(id.key, ".token"));

            fileSent(file, id.key);
            continue;
        }

        // A known key still naming the same file keeps its entry; a key whose inode now belongs to another
        // file (the old one was deleted) starts over, unless that upload is running.
        if (const auto known = entries.find(id.key); known != entries.end())
            if (known->second.inFlight || (known->second.file == file && known->second.born == id.born))
                continue;

        Entry entry;
        entry.file = file;
        entry.born = id.born;
        entries[id.key] = entry;
    }
}

void BounceWatcher::settleAndQueue()
{
    juce::StringArray gone;

    for (auto& [key, entry] : entries)
    {
        if (entry.inFlight)
            continue;

        // One stat per file: it tells both whether the file is still there as a regular file and its size.
        struct stat info;
        const bool found = ::stat(entry.file.getFullPathName().toRawUTF8(), &info) == 0;

        if (!found && errno != ENOENT && errno != ENOTDIR)
        {
            entry.stableTicks = 0;
            entry.lastSize = -1;
            continue;
        }

        if (!found || !S_ISREG(info.st_mode))
        {
            gone.add(key);
            continue;
        }

        const bool materialised = !(info.st_size > 0 && info.st_blocks == 0);

        if (!materialised)
        {
            entry.stableTicks = 0;
            entry.lastSize = -1;
            continue;
        }

        // Settled: the same positive size and the same modification time, so a header patched in place after
        // a pause counts as a change too.
        const juce::int64 size = info.st_size;
        const juce::int64 modifiedNs = (juce::int64)info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec;
        const bool same = size > 0 && size == entry.lastSize && modifiedNs == entry.lastModifiedNs;
        entry.stableTicks = same ? entry.stableTicks + 1 : 0;
        entry.lastSize = size;
        entry.lastModifiedNs = modifiedNs;
    }

    for (const auto& key : gone)
        entries.erase(key);
}

// Records the waiting file's end in the store and stops watching it.
void BounceWatcher::retireWithState(const juce::String& key, const juce::String& state)
{
    const auto found = entries.find(key);
    setValue(key, ".state", state);
    setValue(key, ".name", found->second.file.getFileName());
    setValue(key, ".born", found->second.born);
    saveStateLater();
    entries.erase(found);
    changed();
}

void BounceWatcher::pump()
{
    if (inFlightKey.isNotEmpty())
    {
        checkInFlight();
        return;
    }

    if (canUpload && !canUpload())
        return;

    if (client.state.load() != quorvel::ListenLaterClient::idle)
        return;

    if (settings.getValue(quorvel::SharedSettings::tokenKey).isEmpty())
        return;

    // Settled is not yet ready: the first settled file that no one holds open for writing goes. The others are
    // asked again at the next tick (one lease per settled file, and only for the files before the one that goes).
    const auto now = nowMs();
    const auto next =
        std::find_if(entries.begin(), entries.end(),
                     [now](auto& item)
                     {
                         auto& e = item.second;
                         if (e.inFlight || e.stableTicks < readyTicks || (e.retryAtMs != 0 && e.retryAtMs > now))
                             return false;
                         if (!heldOpenForWriting(e.file))
                             return true;
                         e.stableTicks = readyTicks - 1;
                         return false;
                     });

    if (next == entries.end())
        return;

    const auto key = next->first;
    auto& entry = next->second;

    if (entry.file.getSize() > client.maxFileBytes)
    {
        retireWithState(key, "toobig");
        return;
    }

    if (sentBeforeAsItsCopyInUploaded(entry.file))
    {
        juce::Logger::writeToLog("bounce " + entry.file.getFullPathName() +
                                 " was sent before (its copy is in Uploaded; the store had lost its record): not sent "
                                 "again");
        retireWithState(key, "done");
        return;
    }

    entry.inFlight = true;
    inFlightKey = key;
    inFlightFile = entry.file;
    inFlightBorn = entry.born;
    inFlightContent = contentOf(entry.file);
    inFlightLink.clear();

    if (isLink(entry.file))
    {
        const auto link = identify(entry.file, false);
        inFlightLink = link.key + "/" + link.born;
    }

    setValue(key, ".state", "uploading");
    setValue(key, ".name", entry.file.getFileName());
    setValue(key, ".born", entry.born);
    saveStateNow();

    inFlightTicket = client.uploadFile(entry.file, shownNameOf(entry.file), expiryDays, pin, {}, burn, download,
                                       [sharedStore = store, key](const juce::String& link, const juce::String& linkId)
                                       { recordLink(*sharedStore, key, link, linkId); });
    changed();
}

void BounceWatcher::checkInFlight()
{
    // Only this upload's own result counts: the panel may have cancelled it and started its own meanwhile.
    if (client.isUploading(inFlightTicket))
        return;

    const auto* result = client.resultOf(inFlightTicket);
    const auto link = result != nullptr && result->ok ? result->url : juce::String();
    const auto linkId = result != nullptr && result->ok ? result->token : juce::String();

    if (link.isNotEmpty())
    {
        // Normally recorded already, the moment the answer arrived.
        recordLink(*store, inFlightKey, link, linkId);
        delayedSave.stopTimer();

        if (afterUploadedRecorded)
            afterUploadedRecorded();

        const auto current = identify(inFlightFile);
        const bool sameFile = current.key == inFlightKey && current.born == inFlightBorn;

        // Written to while it was sent (rewritten in place, patched, appended to): what the service stored may
        // be a mix of two versions, so it is no success; the file settles and goes again.
        if (sameFile && contentOf(inFlightFile) != inFlightContent)
            recordChangedDuringUpload();
        else
            concludeSent(sameFile, link, linkId);
    }
    else if (result != nullptr && result->cancelled)
    {
        sendAgainLater();
    }
    else
    {
        recordFailure();
    }

    client.clearResult(inFlightTicket);
    inFlightTicket = 0;
    inFlightKey.clear();
    inFlightBorn.clear();
    inFlightLink.clear();
    inFlightContent = {};
    inFlightFile = juce::File();
    changed();
}

// Only the file that was sent is filed: when its name now belongs to another file (the sent one was deleted or
// replaced meanwhile), the success is recorded under the sent file's key alone. A symbolic link that was sent is
// filed all the same when only its target changed, or it would be sent again after every change of the target.
// A sent file that is not where it was (its folder renamed away) stays "sent" and is filed when a scan finds it.
void BounceWatcher::concludeSent(bool sameFile, const juce::String& link, const juce::String& linkId)
{
    announce(inFlightKey, inFlightBorn, inFlightFile.getFileName(), link, linkId);

    if (sameFile)
    {
        fileSent(inFlightFile, inFlightKey);
    }
    else if (inFlightLink.isNotEmpty() && isLink(inFlightFile))
    {
        const auto sentLink = identify(inFlightFile, false);

        if (sentLink.key + "/" + sentLink.born == inFlightLink)
            fileSent(inFlightFile, inFlightKey);
    }

    entries.erase(inFlightKey);
}

// A cancelled upload (a file staged on the panel takes the client) is no failure of the file's: it waits for
// the client again, without a back-off.
void BounceWatcher::sendAgainLater()
{
    const auto found = entries.find(inFlightKey);

    if (found == entries.end())
        return;

    found->second.inFlight = false;
    found->second.stableTicks = readyTicks;
}

void BounceWatcher::recordFailure()
{
    const auto found = entries.find(inFlightKey);

    if (found == entries.end())
        return;

    auto& entry = found->second;
    entry.inFlight = false;
    entry.stableTicks = readyTicks;
    entry.attempts += 1;
    const auto waitSeconds = std::min(5 * (1 << std::min(entry.attempts, 6)), 300);
    entry.retryAtMs = nowMs() + 1000 * (juce::int64)waitSeconds;
    const bool stuck = entry.attempts >= stuckAttempts;
    setValue(inFlightKey, ".state", stuck ? "stuck" : "retry");
    saveStateLater();

    if (stuck)
        entries.erase(found);
}

// A link that arrived before the last run ended, but was never counted and announced (the run was killed in
// between), is counted and announced now; the file itself is filed by the scan that follows, wherever the run
// had left it.
// The link the service made is not announced: it holds bytes of two versions. The "uploaded" record it left is
// replaced at once, or the next start would count it as sent.
void BounceWatcher::recordChangedDuringUpload()
{
    juce::Logger::writeToLog("bounce " + inFlightFile.getFullPathName() +
                             " changed while it was sent; it is sent again once it has settled");
    setValue(inFlightKey, ".state", "retry");
    recordFailure();
    saveStateNow();

    if (const auto found = entries.find(inFlightKey); found != entries.end())
    {
        found->second.stableTicks = 0;
        found->second.lastSize = -1;
    }
}

void BounceWatcher::resumeInterrupted()
{
    // The first resume takes the keys the worker found while it read the store; a later start looks again.
    const auto linked = firstResume ? std::move(linkedAtStart) : store->keysInState({"uploaded"});
    linkedAtStart.clear();
    firstResume = false;

    for (const auto& key : linked)
        if (key != inFlightKey && valueOf(key, ".state") == "uploaded")
            announce(key, valueOf(key, ".born"), valueOf(key, ".name"), valueOf(key, ".link"), valueOf(key, ".token"));
}

// Counted and announced once: the count and the "sent" state reach the disk together, before the announcement.
void BounceWatcher::announce(const juce::String& key, const juce::String& born, const juce::String& fileName,
                             const juce::String& link, const juce::String& linkId)
{
    setValue(key, ".state", "sent");
    setValue(key, ".born", born);
    store->set(sentCountKey, juce::String(sentCount() + 1));
    saveStateNow();

    const auto file = juce::File::createFileWithoutCheckingPath("/" + fileName);

    if (onUploaded)
        onUploaded(shownNameOf(file), link, linkId, lossyOf(file));
}

// A sent file moved into "Uploaded" is done; a file that cannot be moved stays "sent" and is tried again by the
// next scan.
void BounceWatcher::fileSent(const juce::File& file, const juce::String& key)
{
    if (!fileAway(file, root.getChildFile("Uploaded")))
        return;

    if (afterFiled)
        afterFiled();

    setValue(key, ".state", "done");
    saveStateLater();
}

// After a damaged store lost records: a bounce whose same-named copy in "Uploaded" holds the same bytes was sent.
bool BounceWatcher::sentBeforeAsItsCopyInUploaded(const juce::File& file) const
{
    if (store->damageReport().isEmpty())
        return false;

    const auto copy = root.getChildFile("Uploaded").getChildFile(file.getFileName());
    return copy.existsAsFile() && copy.getSize() == file.getSize() && sameBytes(copy, file);
}

// One readdir of "Bounced": the folder entry tells files from folders, so a plain file costs no stat here (the
// scan's identify is its one stat); symbolic links and entries the file system leaves untyped are followed.
juce::Array<juce::File> BounceWatcher::bouncedAudioFiles() const
{
    juce::Array<juce::File> files;

    if (root == juce::File())
        return files;

    const auto folder = root.getChildFile("Bounced").getFullPathName();
    DIR* listing = ::opendir(folder.toRawUTF8());

    if (listing == nullptr)
        return files;

    while (const auto* entry = ::readdir(listing))
    {
        if (entry->d_type == DT_DIR)
            continue;

        // The name's bytes as they are: a name that is not valid UTF-8 still names its file.
        const auto file = juce::File::createFileWithoutCheckingPath(
            folder + "/" + juce::String(juce::CharPointer_UTF8(entry->d_name)));

        if (isAudio(file) && (entry->d_type == DT_REG || file.existsAsFile()))
            files.add(file);
    }

    ::closedir(listing);
    return files;
}

BounceWatcher::FileId BounceWatcher::identify(const juce::File& file, bool followLinks)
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

BounceWatcher::Content BounceWatcher::contentOf(const juce::File& file)
{
    struct stat info;

    if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};

    return {(juce::uint64)info.st_ino, (juce::int64)info.st_size,
            (juce::int64)info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec};
}

juce::String BounceWatcher::storedStateOf(const FileId& id) const
{
    const auto state = valueOf(id.key, ".state");

    if (state.isEmpty())
        return {};

    // Keys recorded before birth times were kept have none: they keep meaning the file they always meant.
    // Stores of earlier versions recorded the change time where the file system keeps no birth time.
    const auto born = valueOf(id.key, ".born");
    return born.isEmpty() || born == id.born || born == id.changed ? state : juce::String();
}

void BounceWatcher::recordLink(BounceStore& store, const juce::String& key, const juce::String& link,
                               const juce::String& linkId)
{
    store.set(key + ".state", "uploaded");
    store.set(key + ".token", linkId);
    store.set(key + ".link", link);
    store.save();
}

juce::String BounceWatcher::valueOf(const juce::String& key, const char* suffix) const
{
    return store->get(key + suffix);
}

void BounceWatcher::setValue(const juce::String& key, const char* suffix, const juce::String& value)
{
    store->set(key + suffix, value);
}

void BounceWatcher::saveStateNow()
{
    delayedSave.stopTimer();
    store->save();
}

void BounceWatcher::saveStateLater()
{
    delayedSave.startTimer(saveDelayMs);
}

void BounceWatcher::DelayedSave::timerCallback()
{
    stopTimer();
    watcher.saveStateNow();
}

juce::int64 BounceWatcher::nowMs() const
{
    return clock ? clock() : juce::Time::currentTimeMillis();
}

void BounceWatcher::changed()
{
    if (onChanged)
        onChanged();
}
