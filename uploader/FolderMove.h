#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>

class BounceWatcher;

/** The one-time move of a bounce root still named "Verdane" to its sibling "tavlo", leaving a relative
    symbolic link at the old place. A journal written and synced before anything changes lets the next run
    finish or undo a move that a crash interrupted at any step. */
namespace quorvel::foldermove
{

enum Result : int
{
    nothingToMove = 0,
    moved = 1,
    interruptedMoveFinished = 2,
    inUse = 3,
    inCloudStorage = 4,
    tavloAlreadyThere = 5,
    stepFailed = 6,
    movedOldNameTaken = 7
};

/** The line the application prints for a result. */
juce::String resultText(int result);

/** The steps of a move, in order, as `Options::afterStep` names them. */
enum class Step
{
    journalWritten,
    renamed,
    linked,
    settingWritten
};

struct Options
{
    juce::File journal;                                  // "folder-move.json" beside the shared settings file
    std::function<bool(const juce::File&)> inUse;        // true while the folder must not be touched
    std::function<bool(const juce::File&)> cloudManaged; // the answer of isCloudManaged; empty: asked by the run
    std::function<void()> beforeMove;                    // once the move is decided, before anything changes
    std::function<void(Step)> afterStep;                 // after each step reached the disk; empty in the program
};

/** "folder-move.json" in the shared settings folder. */
juce::File defaultJournal();

/** The move. `settings` is the shared settings file. */
int migrate(juce::PropertiesFile& settings, const Options& options);

/** Finishes or undoes the move the journal records (0, 2, 6 or 7). */
int recover(juce::PropertiesFile& settings, const Options& options);

/** True when another process of this user has a file at or below the folder open, or (with checkBinaries)
    one of the product family's executables; also when the open-files tool cannot tell. */
bool folderInUse(const juce::File& folder, bool checkBinaries, const std::atomic<bool>* cancelled = nullptr);

/** True when the path names one of the product family's executables. */
bool namesOurBinary(const juce::String& path);

/** True when the folder lies in storage that a sync or cloud service manages. */
bool isCloudManaged(const juce::File& folder);

/** The folders under which cloud services keep their files. */
juce::Array<juce::File> cloudRoots();

/** Writes {"from", "to"} through a temporary file that replaces the journal; synced to the disk. */
bool writeJournal(const juce::File& journal, const juce::File& from, const juce::File& to);

/** Renames without ever replacing an existing target. */
bool renameExclusive(const juce::File& from, const juce::File& to);

/** A symbolic link at oldPath whose content is the new folder's name alone; true when oldPath then
    resolves to a directory. */
bool makeLink(const juce::File& oldPath, const juce::File& newFolder);

/** "bounceFolder" = the folder's full path: re-read, set, save at once. */
void writeSetting(juce::PropertiesFile& settings, const juce::File& folder);

/** The folder whose use `folderIsInUse` will be asked about when a run starts now (the bounce folder when it is named
    "Verdane"), or none when a run would not ask. */
juce::File folderToAskAbout(juce::PropertiesFile& settings);

/** The application's run (its folder-move timer calls it, once the walk and the open-files tool have answered for
    folderToAskAbout): stops the watcher before moving, posts the cloud note once, and when the watcher was
    stopped or an interrupted move was finished, restores the watcher and calls pushBounceState; traces
    "folder-move: <text>". nextRunDelayMs(result) says when to run again. An empty folderIsCloudManaged: the run
    walks the folder itself. */
int runForApplication(juce::PropertiesFile& settings, BounceWatcher& watcher,
                      const std::function<void()>& pushBounceState,
                      const std::function<bool(const juce::File&)>& folderIsInUse,
                      const std::function<bool(const juce::File&)>& folderIsCloudManaged = {});

/** When to run again after a result, in milliseconds; 0: not before the next start of the application. */
int nextRunDelayMs(int result);

} // namespace quorvel::foldermove
