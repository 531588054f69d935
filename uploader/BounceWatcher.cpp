#include "BounceWatcher.h"

#include "AudioFileKinds.h"
#include "platform/FileEvents.h"

#include <SharedSettings.h>

#include <algorithm>
#include <cerrno>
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

        destination = uploaded.getChildFile(file.getFileNameWithoutExtension() + " (" + juce::String(n) + ")" +
                                            file.getFileExtension());
    }
}
} // namespace

BounceWatcher::BounceWatcher(quorvel::ListenLaterClient& c, juce::PropertiesFile& s)
    : client(c), settings(s), store(std::make_shared<BounceStore>(storeFile()))
{
}

BounceWatcher::~BounceWatcher()
{
    stopTimer();
    quorvelStopWatching();

    if (store->hasUnsavedChanges())
        saveStateNow();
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
    resumeInterrupted();
    scan();
    changed();
}

void BounceWatcher::stop()
{
    watching = false;
    stopTimer();
    quorvelStopWatching();
    entries.clear();
}

int BounceWatcher::sentCount() const
{
    return store->getInt(sentCountKey, 0);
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
    if (!watching)
        return;

    settleAndQueue();
    pump();
}

void BounceWatcher::scan()
{
    if (!watching || !root.isDirectory())
        return;

    for (const auto& file : bouncedAudioFiles())
    {
        if (file.getFileName().startsWithChar('.'))
            continue;

        const auto id = identify(file);

        if (storedStateIs(id, "done"))
            continue;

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

        const juce::int64 size = info.st_size;
        entry.stableTicks = size > 0 && size == entry.lastSize ? entry.stableTicks + 1 : 0;
        entry.lastSize = size;
    }

    for (const auto& key : gone)
        entries.erase(key);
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

    const auto now = nowMs();
    const auto next =
        std::find_if(entries.begin(), entries.end(),
                     [now](const auto& item)
                     {
                         const auto& e = item.second;
                         return !e.inFlight && e.stableTicks >= readyTicks && (e.retryAtMs == 0 || e.retryAtMs <= now);
                     });

    if (next == entries.end())
        return;

    const auto key = next->first;
    auto& entry = next->second;

    if (entry.file.getSize() > client.maxFileBytes)
    {
        setValue(key, ".state", "toobig");
        setValue(key, ".name", entry.file.getFileName());
        setValue(key, ".born", entry.born);
        saveStateLater();
        entries.erase(next);
        changed();
        return;
    }

    entry.inFlight = true;
    inFlightKey = key;
    inFlightFile = entry.file;
    inFlightBorn = entry.born;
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

    inFlightTicket =
        client.uploadFile(entry.file, entry.file.getFileNameWithoutExtension(), expiryDays, pin, {}, burn, download,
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

        // Only the file that was sent is filed: when its name now belongs to another file (the sent one was
        // deleted or replaced meanwhile), the success is recorded under the sent file's key alone. A symbolic
        // link that was sent is filed all the same when only its target changed, or it would be sent again
        // after every change of the target.
        const auto current = identify(inFlightFile);

        if (current.key == inFlightKey && current.born == inFlightBorn)
        {
            archive(inFlightFile, linkId, true);
        }
        else
        {
            const auto sentLink = identify(inFlightFile, false);

            if (inFlightLink.isNotEmpty() && isLink(inFlightFile) && sentLink.key + "/" + sentLink.born == inFlightLink)
                fileAway(inFlightFile, root.getChildFile("Uploaded"));

            markDone({inFlightKey, inFlightBorn, {}}, inFlightFile.getFileNameWithoutExtension(), link, linkId,
                     lossyOf(inFlightFile), true);
        }

        entries.erase(inFlightKey);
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
    inFlightFile = juce::File();
    changed();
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

void BounceWatcher::resumeInterrupted()
{
    for (const auto& file : bouncedAudioFiles())
    {
        const auto id = identify(file);

        if (storedStateIs(id, "uploaded"))
            archive(file, valueOf(id.key, ".token"), false);
    }
}

void BounceWatcher::archive(const juce::File& file, const juce::String& linkId, bool notify)
{
    const auto id = identify(file);
    const auto link = valueOf(id.key, ".link");

    if (file.existsAsFile())
        fileAway(file, root.getChildFile("Uploaded"));

    markDone(id, file.getFileNameWithoutExtension(), link, linkId, lossyOf(file), notify);
}

void BounceWatcher::markDone(const FileId& id, const juce::String& name, const juce::String& link,
                             const juce::String& linkId, const juce::String& lossyKind, bool notify)
{
    setValue(id.key, ".state", "done");
    setValue(id.key, ".born", id.born);
    store->set(sentCountKey, juce::String(sentCount() + 1));
    saveStateNow();

    if (notify && onUploaded)
        onUploaded(name, link, linkId, lossyKind);
}

juce::Array<juce::File> BounceWatcher::bouncedAudioFiles() const
{
    juce::Array<juce::File> files;

    if (root == juce::File())
        return files;

    for (const auto& entry :
         juce::RangedDirectoryIterator(root.getChildFile("Bounced"), false, "*", juce::File::findFiles))
        if (isAudio(entry.getFile()))
            files.add(entry.getFile());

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

bool BounceWatcher::storedStateIs(const FileId& id, const char* state) const
{
    if (valueOf(id.key, ".state") != state)
        return false;

    // Keys recorded before birth times were kept have none: they keep meaning the file they always meant.
    // Stores of earlier versions recorded the change time where the file system keeps no birth time.
    const auto born = valueOf(id.key, ".born");
    return born.isEmpty() || born == id.born || born == id.changed;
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
