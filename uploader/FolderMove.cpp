/*
 * Renames a folder to a sibling name in steps that a later run can finish or undo. migrate() first
 * lets recover() settle a journal left by an earlier run, then tests whether the move may happen,
 * writes the journal, renames the folder, links the old name to it, points the setting at the new
 * place and deletes the journal. Since the journal reaches the disk before the rename and goes
 * last, what stands at its two paths tells recover() how far the move came. runForApplication()
 * wraps this for the program.
 */
#include "FolderMove.h"

#include "BounceWatcher.h"
#include "FolderLock.h"
#include "Trace.h"
#include "platform/Notifications.h"
#include "platform/Sidebar.h"

#include <AtomicFile.h>
#include <SharedSettings.h>
#include <Subprocess.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fts.h>
#include <memory>
#include <stdio.h> // renameat2
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace quorvel::foldermove
{

namespace
{
const char* const bounceFolderKey = "bounceFolder";
const char* const cloudNotedKey = "folderMoveCloudNoted";
const char* const oldName = "Verdane";
const char* const newName = "tavlo";
const char* const openFilesTool = "/usr/bin/lsof";
constexpr int openFilesToolTimeoutMs = 30000;
constexpr size_t openFilesOutputLimit = 64 << 20;
constexpr int maxWalkedEntries = 100000;

// lstat looks at the link itself, while isDirectory() follows it, so a link to a folder passes
// both tests and callers must ask for each.
bool isLink(const juce::File& f)
{
    struct stat info;
    return ::lstat(f.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool existsOrLinks(const juce::File& f)
{
    struct stat info;
    return ::lstat(f.getFullPathName().toRawUTF8(), &info) == 0;
}

bool isDirectory(const juce::File& f)
{
    struct stat info;
    return ::stat(f.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR(info.st_mode);
}

juce::String realPathOf(const juce::File& f)
{
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(f.getFullPathName().toRawUTF8(), nullptr), &std::free);
    return real != nullptr ? juce::String::fromUTF8(real.get()) : f.getFullPathName();
}

using atomicfile::syncFolder;

// The sync makes the removal last: a journal that came back after a crash could have recover()
// point the setting at its folder again.
void deleteJournal(const Options& options)
{
    options.journal.deleteFile();
    syncFolder(options.journal.getParentDirectory());
}

void reached(const Options& options, Step step)
{
    if (options.afterStep)
        options.afterStep(step);
}

// The folder (or its destination) becomes the bounce root: the setting, then the sidebar favourite.
void pointSettingAt(juce::PropertiesFile& settings, const juce::File& folder, const Options& options)
{
    writeSetting(settings, folder);
    reached(options, Step::settingWritten);
    quorvelRefreshSidebarFor(folder.getFullPathName());
}

bool pathIsUnder(const juce::String& path, const juce::String& folder, bool ignoreCase)
{
    const auto same = ignoreCase ? path.equalsIgnoreCase(folder) : path == folder;
    // The slash keeps siblings apart: for the folder /a/b, the path /a/b/x.wav starts with /a/b/
    // but /a/bc/x.wav does not.
    const auto prefix = folder.endsWithChar('/') ? folder : folder + "/";
    return same || (ignoreCase ? path.startsWithIgnoreCase(prefix) : path.startsWith(prefix));
}

bool hasDropboxMarkerAbove(const juce::File& folder)
{
    for (auto f = folder; f.getParentDirectory() != f; f = f.getParentDirectory())
        if (existsOrLinks(f.getChildFile(".dropbox")) || existsOrLinks(f.getChildFile(".dropbox.cache")))
            return true;

    return false;
}

bool hasFileProviderAttribute(const juce::File& folder)
{
    char names[4096];
    const auto length = ::llistxattr(folder.getFullPathName().toRawUTF8(), names, sizeof names);

    // The names lie end to end, each closed by a zero byte: user.a and user.bc give length 15, and
    // i goes 0, 7, 15. A failed listing returns -1, so the loop is skipped and the answer is
    // false.
    for (ssize_t i = 0; i < length; i += (ssize_t)std::strlen(names + i) + 1)
    {
        const juce::String name(names + i);

        if (name.startsWith("com.apple.fileprovider") || name.startsWith("user.com.apple.fileprovider"))
            return true;
    }

    return false;
}

// Linux has no placeholder files, so the walk only bounds the size of what a move would hold still.
bool tooManyEntriesBelow(const juce::File& folder)
{
    const auto path = folder.getFullPathName().toStdString();
    char* roots[] = {const_cast<char*>(path.c_str()), nullptr};
    FTS* walk = ::fts_open(roots, FTS_PHYSICAL | FTS_NOSTAT | FTS_NOCHDIR, nullptr);

    if (walk == nullptr)
        return false;

    int examined = 0;
    bool tooMany = false;

    while (auto* entry = ::fts_read(walk))
    {
        // Level 0 is the folder itself, and fts returns a directory again as FTS_DP after its
        // contents; skipping both counts each entry below once.
        if (entry->fts_level == 0 || entry->fts_info == FTS_DP)
            continue;

        if (++examined > maxWalkedEntries)
        {
            tooMany = true;
            break;
        }
    }

    ::fts_close(walk);
    return tooMany;
}

juce::String journalText(const juce::File& from, const juce::File& to)
{
    return "{\r\n  \"from\": " + juce::JSON::toString(from.getFullPathName()) +
           ",\r\n  \"to\": " + juce::JSON::toString(to.getFullPathName()) + "\r\n}\r\n";
}

juce::String journalMember(const juce::var& journal, const char* name)
{
    const auto value = journal.getProperty(name, {});
    return value.isString() ? value.toString() : juce::String();
}
} // namespace

juce::String resultText(int result)
{
    switch (result)
    {
    case nothingToMove:
        return "nothing to move";
    case moved:
        return "moved, with a link at the old place";
    case interruptedMoveFinished:
        return "an interrupted move was finished";
    case inUse:
        return "in use, will try again";
    case inCloudStorage:
        return "in cloud storage, left as Verdane";
    case tavloAlreadyThere:
        return "an tavlo folder is already there, left as Verdane";
    case stepFailed:
        return "a step failed, left exactly as it was";
    case movedOldNameTaken:
        return "moved, but a new folder appeared at the old place and was left alone";
    default:
        return {};
    }
}

juce::File defaultJournal()
{
    return SharedSettings::folder().getChildFile("folder-move.json");
}

int migrate(juce::PropertiesFile& settings, const Options& options)
{
    SharedSettings::reread(settings);

    // An unfinished move is settled before a new one is considered. When recover() finds nothing
    // to finish, the run goes on as a fresh move.
    if (options.journal.existsAsFile())
        if (const int r = recover(settings, options); r != nothingToMove)
            return r;

    const auto path = settings.getValue(bounceFolderKey);

    if (path.isEmpty() || !juce::File::isAbsolutePath(path))
        return nothingToMove;

    const juce::File old(path);

    if (old.getFileName() != oldName)
        return nothingToMove;

    const auto fresh = old.getSiblingFile(newName);

    // A link at the old name counts as a move already made, with only the setting left to change.
    // This must come before isDirectory(), which would follow the link and take it for a folder
    // still to be moved.
    if (isLink(old))
    {
        if (!isDirectory(fresh))
            return nothingToMove;

        pointSettingAt(settings, fresh, options);
        return interruptedMoveFinished;
    }

    if (!isDirectory(old))
        return nothingToMove;

    // A file or a dangling link blocks the move too. renameExclusive() guards again, in case the
    // name is taken after this test.
    if (existsOrLinks(fresh))
        return tavloAlreadyThere;

    if (options.cloudManaged ? options.cloudManaged(old) : isCloudManaged(old))
        return inCloudStorage;

    if (options.inUse && options.inUse(old))
        return inUse;

    if (options.beforeMove)
        options.beforeMove();

    // flock belongs to the open file, not to its path, so a lock taken here stays in force while
    // the folder above it is renamed. The constructor waits for another holder, so this can block.
    // Returns that skip releaseLocks() drop the locks as the array is destroyed.
    juce::OwnedArray<FolderLock> locks;

    for (const auto* sub : {"Bounced", "Uploaded", "References"})
        if (isDirectory(old.getChildFile(sub)))
            locks.add(new FolderLock(old.getChildFile(sub)));

    const auto releaseLocks = [&locks]
    {
        for (int i = locks.size(); --i >= 0;)
            locks.remove(i);
    };

    if (!writeJournal(options.journal, old, fresh))
        return stepFailed;

    reached(options, Step::journalWritten);

    if (!renameExclusive(old, fresh))
    {
        deleteJournal(options);
        return stepFailed;
    }

    reached(options, Step::renamed);

    if (makeLink(old, fresh))
    {
        reached(options, Step::linked);
        releaseLocks();
        pointSettingAt(settings, fresh, options);
        deleteJournal(options);
        return moved;
    }

    // Without the link, paths that still use the old name would lead nowhere, so the rename is
    // undone. When that fails too, for instance because something new took the old name, the move
    // stands and the setting follows the folder.
    if (renameExclusive(fresh, old))
    {
        deleteJournal(options);
        return stepFailed;
    }

    pointSettingAt(settings, fresh, options);
    deleteJournal(options);
    return movedOldNameTaken;
}

int recover(juce::PropertiesFile& settings, const Options& options)
{
    const auto journal = juce::JSON::parse(options.journal.loadFileAsString());
    const auto fromPath = journalMember(journal, "from");
    const auto toPath = journalMember(journal, "to");

    if (!juce::File::isAbsolutePath(fromPath) || !juce::File::isAbsolutePath(toPath))
    {
        deleteJournal(options);
        return nothingToMove;
    }

    const juce::File from(fromPath), to(toPath);

    if (isLink(from) && isDirectory(to))
    {
        pointSettingAt(settings, to, options);
        deleteJournal(options);
        return interruptedMoveFinished;
    }

    // The run ended between rename and link. The choices are those of migrate(): link, else move
    // back, else keep the new place.
    if (!existsOrLinks(from) && isDirectory(to))
    {
        if (makeLink(from, to))
        {
            pointSettingAt(settings, to, options);
            deleteJournal(options);
            return interruptedMoveFinished;
        }

        if (renameExclusive(to, from))
        {
            deleteJournal(options);
            return stepFailed;
        }

        pointSettingAt(settings, to, options);
        deleteJournal(options);
        return movedOldNameTaken;
    }

    // from is a real directory here, as a link was caught above. It is left alone and the setting
    // goes to the new name; !isLink(to) keeps out a new name that only points elsewhere, perhaps
    // back at from.
    if (isDirectory(to) && !isLink(to) && isDirectory(from))
    {
        pointSettingAt(settings, to, options);
        deleteJournal(options);
        return movedOldNameTaken;
    }

    // This includes a run that ended after the journal but before the rename: the folder is still
    // at the old name, and migrate() can go on to move it now.
    deleteJournal(options);
    return nothingToMove;
}

bool folderInUse(const juce::File& folder, bool checkBinaries, const std::atomic<bool>* cancelled)
{
    const auto ourPid = juce::String((int)::getpid());
    const auto path = folder.getFullPathName();
    // Open files are listed by resolved path, so a folder reached through a link matches only by
    // this one.
    const auto real = realPathOf(folder);

    // With -F pn, lsof prints one field per line: p4711 starts a process and the n lines after it
    // name its files, up to the next p line. The loop below keeps that pid to leave out our own
    // files. -n and -P skip host and port lookups, and -u limits the list to this user.
    const auto lsof = Subprocess::run({openFilesTool, "-nP", "-w", "-F", "pn", "-u", juce::String((int)::getuid())},
                                      openFilesToolTimeoutMs, openFilesOutputLimit, cancelled);
    // A tool that could not start, was stopped or said more than can be read cannot tell: in use.
    if (!lsof.finished || lsof.output.isEmpty() ||
        static_cast<size_t>(lsof.output.getNumBytesAsUTF8()) >= openFilesOutputLimit)
        return true;
    const auto& output = lsof.output;

    juce::String process;

    for (const auto& line : juce::StringArray::fromLines(output))
    {
        if (line.startsWithChar('p'))
            process = line.substring(1);
        else if (line.startsWithChar('n') && process != ourPid)
        {
            const auto name = line.substring(1);

            if (pathIsUnder(name, path, false) || pathIsUnder(name, real, false) ||
                (checkBinaries && namesOurBinary(name)))
                return true;
        }
    }

    return false;
}

bool namesOurBinary(const juce::String& path)
{
    // Where a VST3 host on Linux loads a plug-in's executable from, and the uploader as built and installed.
    static const char* const bundleMarker = ".vst3/Contents/x86_64-linux/";
    static const juce::StringArray bundleNames{"tavlo",   "Tavlo Receiver",  "Verdane Sender", "Verdane Receiver",
                                               "Quorvel", "Quorvel Receiver"};

    // For a path ending in x.vst3/Contents/x86_64-linux/tavlo.so, the text after the marker is
    // tavlo.so and the part before its first dot is tavlo, which is in the list; case is ignored.
    const auto at = path.lastIndexOf(bundleMarker);
    if (at >= 0)
    {
        const auto name = path.substring(at + (int)std::strlen(bundleMarker)).upToFirstOccurrenceOf(".", false, false);
        if (bundleNames.contains(name, true))
            return true;
    }
    return path.endsWithIgnoreCase("/Tavlo Uploader");
}

juce::Array<juce::File> cloudRoots()
{
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    juce::Array<juce::File> roots;

    for (const auto* name : {"Library/CloudStorage", "Library/Mobile Documents", "Dropbox", "Google Drive", "OneDrive",
                             "Box", "iCloudDrive", "pCloud Drive", "Nextcloud", "ownCloud", "pCloudDrive", ".gvfs"})
        roots.add(home.getChildFile(name));

    // Network and cloud accounts that the desktop mounts through gvfs.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const auto runtimeDir = runtime != nullptr && juce::File::isAbsolutePath(runtime)
                                ? juce::File(runtime)
                                : juce::File("/run/user/" + juce::String((int)::getuid()));
    roots.add(runtimeDir.getChildFile("gvfs"));
    return roots;
}

bool isCloudManaged(const juce::File& folder)
{
    const auto real = realPathOf(folder);

    for (const auto& root : cloudRoots())
        if (pathIsUnder(real, realPathOf(root), true))
            return true;

    // The tree is walked only when the quicker tests said no. Too many entries also gives true, so
    // migrate() leaves such a folder in place as if it were in cloud storage.
    return hasDropboxMarkerAbove(folder) || hasFileProviderAttribute(folder) || tooManyEntriesBelow(folder);
}

bool writeJournal(const juce::File& journal, const juce::File& from, const juce::File& to)
{
    if (!journal.getParentDirectory().createDirectory())
        return false;

    atomicfile::removeStrayTemporaries(journal);
    return atomicfile::replace(journal, journalText(from, to).toStdString(), atomicfile::Sync::durable);
}

bool renameExclusive(const juce::File& from, const juce::File& to)
{
    // RENAME_NOREPLACE makes test and rename one atomic step, leaving no gap in which another
    // process could create the target.
    const bool renamed = ::renameat2(AT_FDCWD, from.getFullPathName().toRawUTF8(), AT_FDCWD,
                                     to.getFullPathName().toRawUTF8(), RENAME_NOREPLACE) == 0;

    if (renamed)
        syncFolder(to.getParentDirectory());

    return renamed;
}

bool makeLink(const juce::File& oldPath, const juce::File& newFolder)
{
    // The bare name is resolved from the link's own directory, so the link survives a move of the
    // parent but works only between siblings. symlink never overwrites: an entry already at
    // oldPath stays and gives false.
    if (::symlink(newFolder.getFileName().toRawUTF8(), oldPath.getFullPathName().toRawUTF8()) != 0)
        return false;

    if (isDirectory(oldPath))
    {
        syncFolder(oldPath.getParentDirectory());
        return true;
    }

    // A link of ours that leads nowhere must not hold the old name against moving the folder back.
    ::unlink(oldPath.getFullPathName().toRawUTF8());
    return false;
}

void writeSetting(juce::PropertiesFile& settings, const juce::File& folder)
{
    SharedSettings::change(settings, [&folder](juce::PropertiesFile& s)
                           { s.setValue(bounceFolderKey, folder.getFullPathName()); });
}

juce::File folderToAskAbout(juce::PropertiesFile& settings)
{
    const auto folder = settings.getValue(bounceFolderKey);
    if (folder.isEmpty() || !juce::File::isAbsolutePath(folder) || juce::File(folder).getFileName() != oldName)
        return {};
    return juce::File(folder);
}

int runForApplication(juce::PropertiesFile& settings, BounceWatcher& watcher,
                      const std::function<void()>& pushBounceState,
                      const std::function<bool(const juce::File&)>& folderIsInUse,
                      const std::function<bool(const juce::File&)>& folderIsCloudManaged)
{
    bool watcherStopped = false;
    Options options;
    options.journal = defaultJournal();
    options.inUse = folderIsInUse;
    options.cloudManaged = folderIsCloudManaged;
    // The result alone does not tell whether the watcher was stopped: stepFailed can come from
    // recover(), before this call, or from the move, after it.
    options.beforeMove = [&watcher, &watcherStopped]
    {
        watcher.stop();
        watcherStopped = true;
    };

    const int result = migrate(settings, options);
    qvtrace::log("folder-move: " + resultText(result));

    // migrate() answers inUse before it calls beforeMove, so this run has not stopped the watcher.
    if (result == inUse)
        return result;

    if (result == inCloudStorage && !settings.getBoolValue(cloudNotedKey, false))
    {
        quorvelNotifyNote("your folder keeps the name Verdane",
                          "it's in cloud storage, so tavlo left it where it is. everything works as before.");
        SharedSettings::change(settings, [](juce::PropertiesFile& s) { s.setValue(cloudNotedKey, true); });
    }

    // A finished interrupted move did not stop the watcher but did change the setting, so it has
    // to be read again.
    if (result == interruptedMoveFinished || watcherStopped)
    {
        watcher.restoreFromSettings();

        if (pushBounceState)
            pushBounceState();
    }

    return result;
}

int nextRunDelayMs(int result)
{
    switch (result)
    {
    case inUse:
        return 60000;
    case stepFailed:
        return 600000;
    default:
        return 0;
    }
}

} // namespace quorvel::foldermove
