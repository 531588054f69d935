#pragma once

#include "BounceStore.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** What the bounce watcher asks of the file system: the listing of "Bounced" with each file's identity and stored
    state, the settling of the files it waits on, the read lease of settled ones and the facts about the file that
    goes or has just been sent. All of it stats, lists or opens files, so the watcher runs it on its worker; none
    of it touches the watcher, whose message thread applies each result. */
namespace bouncechecks
{
/** Ticks with the same positive size and modification time before a file is settled. */
constexpr int readyTicks = 3;

/** The identity a file's progress is stored under. */
struct FileId
{
    juce::String key;     // "f" + inode, "f0" when the path cannot be examined
    juce::String born;    // "b" + birth time, or "m" + size and modification time where there is no birth time
    juce::String changed; // "c" + change time: what stores of earlier versions recorded as "born"
};

/** What a file's bytes are as the file system tells: a write anywhere in the file changes its modification time,
    a rewrite under a new file its inode. */
struct Content
{
    juce::uint64 inode = 0;
    juce::int64 size = -1;
    juce::int64 modifiedNs = -1;

    bool operator==(const Content& other) const
    {
        return inode == other.inode && size == other.size && modifiedNs == other.modifiedNs;
    }
    bool operator!=(const Content& other) const { return !(*this == other); }
};

FileId identify(const juce::File& file, bool followLinks = true);
Content contentOf(const juce::File& file);
bool isLink(const juce::File& file);

/** "key/born" of a symbolic link itself; empty when the file is no link. */
juce::String linkIdentityOf(const juce::File& file);

/** The state the store holds for this very file; empty for none, or for an earlier file on the same inode. */
juce::String storedStateOf(const BounceStore& store, const FileId& id);

/** An audio file directly inside "Bounced" that is not hidden and not "done", as a scan found it. */
struct Found
{
    juce::File file;
    FileId id;
    juce::String state;
};

/** A file the watcher already waits on or sends, as a scan began. */
struct Known
{
    juce::String key;
    juce::File file;
    juce::String born;
    bool inFlight = false;
};

/** What the watcher hands its worker at a scan. */
struct ScanRequest
{
    juce::File root;
    std::vector<Known> known; // in key order
    juce::String inFlightKey;
};

/** The audio files of root/"Bounced" (one readdir; symbolic links to files followed) that the watcher has to act
    on, sorted by key, in listing order among files of the same key; none when the folder is not there. Left out:
    files a known entry already stands for (the same file, or the one in flight), unless they are sent and not
    yet filed. */
std::vector<Found> listBounced(const ScanRequest& request, const BounceStore& store);

/** How far a waiting file has settled. */
struct Settling
{
    juce::int64 lastSize = -1;       // size seen at the last tick; -1: not yet measured
    juce::int64 lastModifiedNs = -1; // modification time seen at the last tick
    int stableTicks = 0;             // consecutive ticks with the same positive size and time
};

/** A file the watcher waits on, as it stood before a tick and, after the tick, as the tick left it. */
struct Waiting
{
    juce::String key;
    juce::File file;
    Settling settling;
    juce::int64 retryAtMs = 0;
    bool gone = false; // no longer a regular file in "Bounced"
};

/** What the watcher hands its worker at a tick. */
struct TickRequest
{
    std::vector<Waiting> waiting; // in key order; the file in flight is left out
    juce::int64 nowMs = 0;
    bool mayPick = false;           // the gate was open: the first settled file no one writes is picked
    juce::File uploaded;            // root/"Uploaded", for the check after a damaged store
    bool storeDamaged = false;      // compare a picked file with its same-named copy in "Uploaded"
    std::optional<juce::File> sent; // the file whose upload has ended, to be examined as it is now
};

/** The file that goes, as the worker found it. */
struct Pick
{
    size_t index = 0; // into TickResult::waiting
    Content content;
    juce::String linkIdentity;     // of the symbolic link itself when the file picked is one
    bool sentBeforeAsCopy = false; // a copy with the same name and bytes lies in "Uploaded"
};

/** The file whose upload has ended, as it is now. */
struct SentNow
{
    FileId id;
    Content content;
    juce::String linkIdentity;
};

struct TickResult
{
    std::vector<Waiting> waiting;
    std::optional<Pick> pick;
    std::optional<SentNow> sent;
};

/** One stat per waiting file (settled: the same positive size and modification time, on the disk), then, when it
    may pick, the read lease of settled files in key order up to the first that no one holds open for writing. */
TickResult tick(TickRequest request);
} // namespace bouncechecks
