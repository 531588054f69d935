#include "BounceWatcher.h"

#include "AudioFileKinds.h"
#include "platform/FileEvents.h"

#include <SharedSettings.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h> // renameat2

namespace
{
constexpr int tickMs = 1000;
constexpr int saveDelayMs = 3000;
using bouncechecks::readyTicks;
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

    // A job still running returns before its worker ends; a result already posted is dropped with the token.
    worker.stop();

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
    ++generation;
    scanWanted = tickWanted = false;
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
    tickOnlyWhileWorkWaits();
}

void BounceWatcher::stop()
{
    watching = false;
    ++generation;
    scanWanted = tickWanted = false;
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
    if (storeInUse() && watching)
    {
        tickWanted = true;
        startWantedWork();
    }
    tickOnlyWhileWorkWaits();
}

// The tick takes the store into use once it is read, settles the waiting files and sees the upload in flight
// end. With none of that to do the watcher sleeps: a file bounced into the folder wakes it through its scan.
void BounceWatcher::tickOnlyWhileWorkWaits()
{
    const bool workWaits = store == nullptr || (watching && (!entries.empty() || inFlightKey.isNotEmpty()));
    if (!ownTicks || !workWaits)
        stopTimer();
    else if (!isTimerRunning())
        startTimer(tickMs);
}

void BounceWatcher::scan()
{
    if (!watching || store == nullptr)
        return;

    scanWanted = true;
    startWantedWork();
}

// One job at a time: a scan before a tick, so a tick settles the files the scan found.
void BounceWatcher::startWantedWork()
{
    if (working.valid() || !watching || store == nullptr)
        return;

    if (scanWanted)
    {
        scanWanted = false;
        startScan();
    }
    else if (tickWanted)
    {
        tickWanted = false;
        startTick();
    }
}

void BounceWatcher::startWork(std::function<Outcome()> job)
{
    auto task = std::make_shared<std::packaged_task<Outcome()>>(std::move(job));
    working = task->get_future();
    workGeneration = generation;
    worker.addJob(
        [this, task, back = lifetime.poster()]
        {
            (*task)();
            back.post([this] { collectWork(); });
        });
}

// Takes the ended job's result: applied when the watcher has not been stopped or started again since the job began.
void BounceWatcher::collectWork()
{
    if (!working.valid() || working.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;

    auto outcome = working.get();

    if (workGeneration == generation && watching)
    {
        if (const auto* found = std::get_if<std::vector<bouncechecks::Found>>(&outcome))
            applyScan(*found);
        else
            applyTick(std::get<bouncechecks::TickResult>(outcome));
    }

    // Ten thousand files' names are freed where they were made, not here.
    worker.addJob([spent = std::make_shared<Outcome>(std::move(outcome))] {});
    startWantedWork();
    tickOnlyWhileWorkWaits();
}

// The worker leaves out what the entries already stand for, so a scan after one new bounce applies one file.
void BounceWatcher::startScan()
{
    bouncechecks::ScanRequest request;
    request.root = root;
    request.inFlightKey = inFlightKey;
    request.known.reserve(entries.size());

    for (const auto& [key, entry] : entries)
        request.known.push_back({key, entry.file, entry.born, entry.inFlight});

    startWork([request = std::move(request), store = store]
              { return Outcome(bouncechecks::listBounced(request, *store)); });
}

void BounceWatcher::applyScan(const std::vector<bouncechecks::Found>& found)
{
    // Both in key order: each file's entry is found by walking the map once.
    auto at = entries.begin();

    for (const auto& [file, id, state] : found)
    {
        // Sent, but not filed yet: the file was away when its link came (its folder renamed meanwhile).
        if (id.key != inFlightKey && (state == "sent" || state == "uploaded"))
        {
            if (state == "uploaded")
                announce(id.key, id.born, file.getFileName(), valueOf(id.key, ".link"), valueOf(id.key, ".token"));

            fileSent(file, id.key);
            continue;
        }

        while (at != entries.end() && at->first < id.key)
            ++at;

        Entry entry;
        entry.file = file;
        entry.born = id.born;

        // A known key still naming the same file keeps its entry; a key whose inode now belongs to another
        // file (the old one was deleted) starts over, unless that upload is running.
        if (at != entries.end() && at->first == id.key)
        {
            if (!at->second.inFlight && !(at->second.file == file && at->second.born == id.born))
                at->second = entry;
        }
        else
        {
            at = entries.emplace_hint(at, id.key, entry);
        }
    }
}

// The tick's stats and leases go to the worker with what each waiting file looked like; the upload that ended is
// examined there too, as it is now.
void BounceWatcher::startTick()
{
    bouncechecks::TickRequest request;
    request.waiting.reserve(entries.size());

    for (const auto& [key, entry] : entries)
        if (!entry.inFlight)
            request.waiting.push_back({key, entry.file, entry.settling, entry.retryAtMs, false});

    request.nowMs = nowMs();
    request.mayPick = inFlightKey.isEmpty() && gateOpen();
    request.uploaded = root.getChildFile("Uploaded");
    request.storeDamaged = request.mayPick && store->damageReport().isNotEmpty();

    if (inFlightKey.isNotEmpty() && !client.isUploading(inFlightTicket))
        request.sent = inFlightFile;

    // Nothing waits and nothing has ended: the worker sleeps on.
    if (request.waiting.empty() && !request.sent.has_value())
        return;

    startWork([request = std::move(request)]() mutable { return Outcome(bouncechecks::tick(std::move(request))); });
}

void BounceWatcher::applyTick(const bouncechecks::TickResult& result)
{
    applySettling(result.waiting);

    if (inFlightKey.isNotEmpty())
    {
        if (result.sent.has_value())
            checkInFlight(*result.sent);
        return;
    }

    pump(result);
}

void BounceWatcher::applySettling(const std::vector<bouncechecks::Waiting>& waiting)
{
    auto at = entries.begin();

    for (const auto& w : waiting)
    {
        while (at != entries.end() && at->first < w.key)
            ++at;

        if (at == entries.end() || at->first != w.key || at->second.inFlight || at->second.file != w.file)
            continue;

        if (w.gone)
        {
            at = entries.erase(at);
            continue;
        }

        at->second.settling = w.settling;
    }
}

bool BounceWatcher::gateOpen() const
{
    return (!canUpload || canUpload()) && client.state.load() == quorvel::ListenLaterClient::idle &&
           settings.getValue(quorvel::SharedSettings::tokenKey).isNotEmpty();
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

void BounceWatcher::pump(const bouncechecks::TickResult& result)
{
    if (!result.pick.has_value() || !gateOpen())
        return;

    const auto& pick = *result.pick;
    const auto& picked = result.waiting[pick.index];
    const auto found = entries.find(picked.key);

    if (found == entries.end() || found->second.inFlight || found->second.file != picked.file)
        return;

    const auto key = found->first;
    auto& entry = found->second;

    if (pick.content.size > client.maxFileBytes)
    {
        retireWithState(key, "toobig");
        return;
    }

    if (pick.sentBeforeAsCopy)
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
    inFlightContent = pick.content;
    inFlightLink = pick.linkIdentity;

    setValue(key, ".state", "uploading");
    setValue(key, ".name", entry.file.getFileName());
    setValue(key, ".born", entry.born);
    saveStateNow();

    inFlightTicket = client.uploadFile(entry.file, shownNameOf(entry.file), expiryDays, pin, {}, burn, download,
                                       [sharedStore = store, key](const juce::String& link, const juce::String& linkId)
                                       { recordLink(*sharedStore, key, link, linkId); });
    changed();
}

// `now` is the sent file as the worker found it after the upload had ended. Only this upload's own result counts:
// the panel may have cancelled it and started its own meanwhile.
void BounceWatcher::checkInFlight(const bouncechecks::SentNow& now)
{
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

        const bool sameFile = now.id.key == inFlightKey && now.id.born == inFlightBorn;

        // Written to while it was sent (rewritten in place, patched, appended to): what the service stored may
        // be a mix of two versions, so it is no success; the file settles and goes again.
        if (sameFile && now.content != inFlightContent)
            recordChangedDuringUpload();
        else
            concludeSent(sameFile, now, link, linkId);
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
void BounceWatcher::concludeSent(bool sameFile, const bouncechecks::SentNow& now, const juce::String& link,
                                 const juce::String& linkId)
{
    announce(inFlightKey, inFlightBorn, inFlightFile.getFileName(), link, linkId);

    if (sameFile)
    {
        fileSent(inFlightFile, inFlightKey);
    }
    else if (inFlightLink.isNotEmpty() && now.linkIdentity == inFlightLink)
    {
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
    found->second.settling.stableTicks = readyTicks;
}

void BounceWatcher::recordFailure()
{
    const auto found = entries.find(inFlightKey);

    if (found == entries.end())
        return;

    auto& entry = found->second;
    entry.inFlight = false;
    entry.settling.stableTicks = readyTicks;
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
        found->second.settling.stableTicks = 0;
        found->second.settling.lastSize = -1;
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
