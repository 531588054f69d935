#pragma once

#include "BounceChecks.h"
#include "BounceStore.h"

#include <LifetimeToken.h>
#include <ListenLaterClient.h>
#include <WorkerPool.h>

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <variant>
#include <vector>

struct BounceWatcherTestSeam;

/** Sends every audio file bounced into root/"Bounced" to the service, one at a time, once it has stopped
    changing, is really on the disk and no one holds it open for writing, then files it into root/"Uploaded". A
    file written to while it was sent counts as failed and goes again, so the service keeps what was finished.

    A file's states: "uploading", "uploaded" (the link arrived), "sent" (counted and announced, not yet filed: its
    folder may be away), "done" (filed); and "retry", "stuck", "toobig". Each sent file is counted and announced
    once, also across a crash: a link recorded by a run that ended before it counted it is counted at the next
    start, and a "sent" file is filed by whichever scan finds it.

    A state store of its own ("VerdaneBounce.settings" beside the shared settings file, private to this user)
    records each file's progress under its key, "f" followed by its inode number, so a file whose upload
    succeeded just before the application ended is filed away at the next start and never sent twice. The
    link is stored the moment the service's answer arrives. Linux reuses inode numbers soon after a file is
    deleted, so each key also records the file's birth time: a key whose recorded birth differs from the
    file's names a new file. Where the file system keeps no birth time, the size and modification time stand
    in for it (a change of owner or mode, which alters the change time, leaves them alone).

    The message thread only decides and records: what asks the file system (the listing of "Bounced", the stat
    of each waiting file at each tick, the read lease, the facts about the file sent) runs on the watcher's own
    worker, one job at a time, and its result is applied on the message thread. A tick or scan that comes while
    a job runs waits for it (each kind at most once), so no two views of the folder are ever applied out of
    order. The upload itself runs on the client's pool. */
class BounceWatcher : private juce::Timer
{
public:
    /** Both must outlive the watcher. `settings` is the shared settings file, the copy the client loaded. */
    BounceWatcher(quorvel::ListenLaterClient& client, juce::PropertiesFile& settings);

    /** Stops the timer and the file-system watch; pending store changes are saved. */
    ~BounceWatcher() override;

    /** Creates folder/"Bounced" (with missing parents), then folder/"Uploaded". True when both exist. */
    static bool ensureStructure(const juce::File& folder);

    /** Stops, then, when the folder exists and its structure can be made: watches it and stores it as
        "bounceFolder". Otherwise the watcher stays stopped and nothing else changes. */
    void setFolder(const juce::File& folder);

    /** Watches the folder that "bounceFolder" names in the loaded settings, when it exists and its structure
        can be made. Neither stops nor forgets entries first. */
    void restoreFromSettings();

    /** Watches root/"Bounced", files away what an earlier run left uploaded, scans; the one-second tick runs while
        the store is being read, a file settles or an upload is in flight. */
    void start();

    /** Watching off, tick off, file-system watch off, entries forgotten. An upload still running is concluded
        once the watcher runs again. */
    void stop();

    /** How many files were sent and filed away, as the state store counts them. */
    int sentCount() const;

    /** The accepted-audio-files rule and the lossy kind ("mp3", "aac" or empty). */
    static bool isAudio(const juce::File& file);
    static juce::String lossyOf(const juce::File& file);

    // The bounce defaults, written by the application; they apply to the next file sent.
    int expiryDays = 7;
    bool burn = false;
    juce::String pin;
    bool download = false;
    bool copyLink = false; // carried for the application, which copies the link of a sent file

    /** The application's upload gate; empty means allowed. */
    std::function<bool()> canUpload;

    /** A file was sent and filed away: name without extension, link URL, link id, lossy kind. */
    std::function<void(const juce::String& name, const juce::String& link, const juce::String& linkId,
                       const juce::String& lossyKind)>
        onUploaded;

    /** Something the panel shows may have changed. */
    std::function<void()> onChanged;

    juce::File root;       // the watched root; none while no folder is chosen
    bool watching = false; // the file-system watch is running

private:
    friend struct BounceWatcherTestSeam;

    struct Entry
    {
        juce::File file;
        juce::String born;
        bouncechecks::Settling settling;
        int attempts = 0;
        juce::int64 retryAtMs = 0;
        bool inFlight = false;
    };

    /** The store as a worker read it, with the files whose link had arrived when the last run ended. */
    struct ReadStore
    {
        std::shared_ptr<BounceStore> store;
        std::vector<juce::String> linkedKeys;
    };

    /** Saves the store's changes 3000 ms after the last one, keeping the file private. */
    class DelayedSave : public juce::Timer
    {
    public:
        explicit DelayedSave(BounceWatcher& w) : watcher(w) {}
        void timerCallback() override;

    private:
        BounceWatcher& watcher;
    };

    /** What the worker's job found: a listing of "Bounced", or a tick's settling. */
    using Outcome = std::variant<std::vector<bouncechecks::Found>, bouncechecks::TickResult>;

    void timerCallback() override;
    void tickOnlyWhileWorkWaits();
    bool storeInUse();
    void resumeAndScan();
    void scan();
    void startWantedWork();
    void startWork(std::function<Outcome()> job);
    void collectWork();
    void startScan();
    void startTick();
    void applyScan(const std::vector<bouncechecks::Found>& found);
    void applyTick(const bouncechecks::TickResult& result);
    void applySettling(const std::vector<bouncechecks::Waiting>& waiting);
    void pump(const bouncechecks::TickResult& result);
    bool gateOpen() const;
    void retireWithState(const juce::String& key, const juce::String& state);
    void checkInFlight(const bouncechecks::SentNow& now);
    void resumeInterrupted();
    void concludeSent(bool sameFile, const bouncechecks::SentNow& now, const juce::String& link,
                      const juce::String& linkId);
    void announce(const juce::String& key, const juce::String& born, const juce::String& fileName,
                  const juce::String& link, const juce::String& linkId);
    void fileSent(const juce::File& file, const juce::String& key);
    void recordFailure();
    void recordChangedDuringUpload();
    void sendAgainLater();
    static void recordLink(BounceStore& store, const juce::String& key, const juce::String& link,
                           const juce::String& linkId);
    juce::String valueOf(const juce::String& key, const char* suffix) const;
    void setValue(const juce::String& key, const char* suffix, const juce::String& value);
    void saveStateNow();
    void saveStateLater();
    juce::int64 nowMs() const;
    void changed();

    quorvel::ListenLaterClient& client;
    juce::PropertiesFile& settings;
    // Read on a worker (a long history takes a few hundred milliseconds); null until it is read, and until then
    // the watcher watches but sends nothing. Shared with the running upload, which records its link from the
    // client's pool.
    std::future<ReadStore> reading;
    std::shared_ptr<BounceStore> store;
    std::vector<juce::String> linkedAtStart; // the read store's "uploaded" keys, for the first resume
    bool resumePending = false;              // started before the store was read
    bool firstResume = true;                 // linkedAtStart is still what the worker found
    DelayedSave delayedSave{*this};
    juce::File inFlightFile;
    juce::String inFlightKey;
    juce::String inFlightBorn;
    juce::String inFlightLink;             // key and birth of the symbolic link itself when the file sent is one
    bouncechecks::Content inFlightContent; // the file as it was when its upload started
    int inFlightTicket = 0;                // the client's ticket for the running upload; 0 when the client refused it
    std::map<juce::String, Entry> entries; // juce::String orders by code point: "f10" before "f9"

    // The worker's job, one at a time; its result is taken on the message thread (posted, or by the seam). A job
    // of an earlier generation (the watcher stopped or started again meanwhile) is dropped when it ends.
    quorvel::LifetimeToken lifetime; // a result posted for a watcher that has gone is dropped
    quorvel::WorkerPool worker{1, "bounce checks"};
    std::future<Outcome> working;
    int generation = 0;
    int workGeneration = 0;
    bool scanWanted = false;
    bool tickWanted = false;

    bool ownTicks = true;                        // false while a test drives the ticks itself
    std::function<juce::int64()> clock;          // wall-clock milliseconds; replaced only by tests
    std::function<void()> afterUploadedRecorded; // tests only: runs between recording a link and filing
    std::function<void()> afterFiled;            // tests only: runs the moment a sent file landed in "Uploaded"

    JUCE_DECLARE_NON_COPYABLE(BounceWatcher)
};
