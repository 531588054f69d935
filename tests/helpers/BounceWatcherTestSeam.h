#pragma once

#include <BounceWatcher.h>

/** Test-only access to the bounce watcher: its tick and scan driven by the test, its clock, a hook between
    recording a link and filing the file, and what it holds for a file. The programs never use it.

    tick() and scan() are whole: they wait for the worker's job and apply its result before they return, as the
    posted result would (which then finds nothing left to take). startTick() and startScan() only start it. */
struct BounceWatcherTestSeam
{
    /** Stops the watcher's own tick, so only the test's calls to tick() advance it, and waits until the worker
        has read the store and the watcher has taken it into use (resuming and scanning when it was started). */
    static void takeOverTicks(BounceWatcher& w)
    {
        stopOwnTicks(w);
        waitForStore(w);
    }

    static void waitForStore(BounceWatcher& w)
    {
        waitUntilStoreRead(w);
        adoptStore(w);
        finishWork(w);
    }

    /** The worker's part alone, and the message thread's step that takes its result into use. */
    static void waitUntilStoreRead(BounceWatcher& w)
    {
        if (w.reading.valid())
            w.reading.wait();
    }
    static void adoptStore(BounceWatcher& w) { w.storeInUse(); }

    static bool storeRead(BounceWatcher& w) { return w.store != nullptr; }
    static bool ticking(BounceWatcher& w) { return w.isTimerRunning(); }
    /** Stops the watcher's own tick, and nothing else. */
    static void stopOwnTicks(BounceWatcher& w)
    {
        w.ownTicks = false;
        w.stopTimer();
    }
    static void tick(BounceWatcher& w)
    {
        finishWork(w);
        w.timerCallback();
        finishWork(w);
    }
    static void scan(BounceWatcher& w)
    {
        finishWork(w);
        w.scan();
        finishWork(w);
    }

    /** The message thread's parts alone: the job is started, and its result taken by the posted message. */
    static void startTick(BounceWatcher& w) { w.timerCallback(); }
    static void startScan(BounceWatcher& w) { w.scan(); }
    static bool working(BounceWatcher& w) { return w.working.valid(); }

    /** Waits for the worker's jobs and applies their results, until none is running or wanted. */
    static void finishWork(BounceWatcher& w)
    {
        while (w.working.valid())
        {
            w.working.wait();
            w.collectWork();
        }
    }

    /** The message thread's step that applies the ended job's result (the bench times it alone). */
    static void waitForWork(BounceWatcher& w)
    {
        if (w.working.valid())
            w.working.wait();
    }
    static void collectWork(BounceWatcher& w) { w.collectWork(); }

    static void setClock(BounceWatcher& w, std::function<juce::int64()> clock) { w.clock = std::move(clock); }
    static void setAfterUploadedRecorded(BounceWatcher& w, std::function<void()> hook)
    {
        w.afterUploadedRecorded = std::move(hook);
    }

    static void setAfterFiled(BounceWatcher& w, std::function<void()> hook) { w.afterFiled = std::move(hook); }

    static juce::String keyOf(const juce::File& file) { return bouncechecks::identify(file).key; }
    static juce::String stored(BounceWatcher& w, const juce::String& key, const char* suffix)
    {
        return w.valueOf(key, suffix);
    }

    static bool waiting(BounceWatcher& w, const juce::String& key) { return w.entries.count(key) != 0; }
    static juce::int64 retryAtMs(BounceWatcher& w, const juce::String& key) { return w.entries.at(key).retryAtMs; }
    static juce::int64 lastSize(BounceWatcher& w, const juce::String& key)
    {
        return w.entries.at(key).settling.lastSize;
    }
    static int stableTicks(BounceWatcher& w, const juce::String& key) { return w.entries.at(key).settling.stableTicks; }
    static juce::File storeFile(BounceWatcher& w) { return w.store->file; }
    static bool inFlight(BounceWatcher& w) { return w.inFlightKey.isNotEmpty(); }
};
