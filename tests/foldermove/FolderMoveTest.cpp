/*
 * Moves a real folder named "Verdane" to "tavlo" beside it and checks what is left on the disk.
 * The fixture builds the folder, the setting that names it and the options; a test changes one of
 * these, runs the move and compares the result code, then the folder, the link, the setting and
 * the journal. Crashes are played out in a separate driver process that is killed after a chosen
 * step and then run again. The remaining tests cover the open-files question, the watcher around a
 * move, and the rules for names, cloud folders and the lock file.
 */
#include <BounceWatcher.h>
#include <FolderInUseQuery.h>
#include <FolderLock.h>
#include <FolderMove.h>
#include <SharedSettings.h>
#include <helpers/MessagePump.h>
#include <helpers/ScopedEnvironment.h>
#include <helpers/TempSettings.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace fm = quorvel::foldermove;

namespace
{
// For the application runs, which take the question as an argument. The fixture's own options
// answer "not in use" without asking anything.
const std::function<bool(const juce::File&)> askTheTool = [](const juce::File& folder)
{ return fm::folderInUse(folder, true); };

// This process's open-files tools, running or ended and never waited for.
juce::StringArray childrenLeft()
{
    juce::StringArray children;
    // Linux keeps one folder per process here, with the process's state and parent in its "stat"
    // file.
    for (const auto& entry : juce::File("/proc").findChildFiles(juce::File::findDirectories, false))
    {
        const auto stat = entry.getChildFile("stat").loadFileAsString();
        // The line reads like "1234 (lsof) Z 77 ...". The name in brackets may itself hold spaces
        // or brackets, so the split starts after the last ")": field 0 is then the state, Z for a
        // zombie, and field 1 the parent's id.
        const auto fields = juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false).trim(), " ", "");
        // A process can end between the listing and the read, and some folders here belong to no
        // process. Their text has too few fields, so the size test must come before the look at
        // field 1.
        if (fields.size() > 2 && fields[1].getIntValue() == ::getpid() && stat.contains("(lsof)"))
            children.add(stat.upToLastOccurrenceOf(")", true, false) + " " + fields[0]);
    }
    return children;
}

// Uses lstat, which looks at the link itself: a link whose target is gone still counts, and a
// missing file gives false.
bool isLink(const juce::File& f)
{
    struct stat info;
    return ::lstat(f.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Gives the target as it is stored, so a relative link stays relative. readlink adds no
// terminating zero, so its result is needed as the length; a failure gives an empty string.
juce::String linkContent(const juce::File& f)
{
    char buffer[4096];
    const auto n = ::readlink(f.getFullPathName().toRawUTF8(), buffer, sizeof buffer);
    return n > 0 ? juce::String::fromUTF8(buffer, (int)n) : juce::String();
}

/** Runs the folder-move driver; returns its wait status. */
int runDriver(std::optional<juce::String> dieAt)
{
    // Set before the fork, so that the driver inherits it.
    const tavlotest::ScopedEnvironment step("FOLDERMOVE_DIE_AT", dieAt);
    const pid_t pid = ::fork();
    // The child does nothing but become the driver. If that fails it leaves through _exit, which
    // skips the exit handlers and buffered output copied from the test process, and 127 tells the
    // failure apart from a result code.
    if (pid == 0)
    {
        ::execl(TAVLO_FOLDERMOVE_DRIVER, TAVLO_FOLDERMOVE_DRIVER, (char*)nullptr);
        ::_exit(127);
    }
    // This is the raw wait status, so callers must take it apart with WIFEXITED, WIFSIGNALED and
    // the like; it is not the exit code.
    int status = -1;
    ::waitpid(pid, &status, 0);
    return status;
}
} // namespace

// Every test starts with a filled "Verdane" folder that the setting names, and nothing called
// "tavlo" beside it. Tests may change the options, and even old and fresh, before they call
// migrate; the two expect methods check against whatever those hold then.
class FolderMove : public ::testing::Test
{
protected:
    void SetUp() override
    {
        quorvel::SharedSettings::open(store);
        // The crash test depends on this place: it looks here for the journal that the driver, a
        // separate process, has written.
        options.journal = fm::defaultJournal();
        // Keeps the open-files tool out of the tests that are not about it.
        options.inUse = [](const juce::File&) { return false; };
        options.beforeMove = [this] { ++beforeMoveCalls; };
        old = settingsHome.configHome().getChildFile("Music/Verdane");
        // Old and new name share one parent folder, which is why the link can hold just the bare
        // name.
        fresh = old.getSiblingFile("tavlo");
        makeBounceRoot(old);
        setSetting(old);
    }

    // The two files have known texts, so a test can follow the content to its new place and not
    // just the folder names.
    void makeBounceRoot(const juce::File& folder)
    {
        for (const auto* sub : {"Bounced", "Uploaded", "References"})
            folder.getChildFile(sub).createDirectory();
        folder.getChildFile("Uploaded/take.wav").replaceWithText("the take");
        folder.getChildFile("Bounced/mix.wav").replaceWithText("the mix");
    }

    void setSetting(const juce::File& folder)
    {
        quorvel::SharedSettings::change(store, [&folder](juce::PropertiesFile& s)
                                        { s.setValue("bounceFolder", folder.getFullPathName()); });
    }

    // Reads through settingsHome and not through the store that setSetting writes with, so a
    // change that was never saved shows up.
    juce::String setting() const { return settingsHome.readFile()["bounceFolder"]; }
    int migrate() { return fm::migrate(*store.getUserSettings(), options); }

    void expectLeftAlone()
    {
        EXPECT_TRUE(old.isDirectory() && !isLink(old));
        EXPECT_EQ(old.getChildFile("Uploaded/take.wav").loadFileAsString(), "the take");
        EXPECT_EQ(setting(), old.getFullPathName());
        EXPECT_FALSE(options.journal.exists());
        // The counter is never reset, so this method can only be used before the first successful
        // move of a test.
        EXPECT_EQ(beforeMoveCalls, 0);
    }

    void expectMoved()
    {
        EXPECT_TRUE(isLink(old));
        // A bare name is looked up in the link's own folder, so the link holds no path that
        // depends on where that folder lies.
        EXPECT_EQ(linkContent(old), "tavlo");
        EXPECT_TRUE(fresh.isDirectory() && !isLink(fresh));
        EXPECT_EQ(fresh.getChildFile("Uploaded/take.wav").loadFileAsString(), "the take");
        EXPECT_EQ(fresh.getChildFile("Bounced/mix.wav").loadFileAsString(), "the mix");
        EXPECT_EQ(old.getChildFile("Bounced/mix.wav").loadFileAsString(), "the mix"); // through the link
        EXPECT_EQ(setting(), fresh.getFullPathName());
        EXPECT_FALSE(options.journal.exists());
        // Neither the journal nor its temporary copy may stay behind, since a journal that is
        // still there stands for a move that has not ended.
        EXPECT_FALSE(options.journal.getSiblingFile("folder-move.json.tmp").exists());
    }

    // Declared before the store, so it is in place when the store is made and is destroyed after
    // it.
    tavlotest::TempSettings settingsHome;
    juce::ApplicationProperties store;
    fm::Options options;
    int beforeMoveCalls = 0;
    juce::File old, fresh;
};

TEST_F(FolderMove, MovesWithALinkAtTheOldPlace)
{
    EXPECT_EQ(migrate(), fm::moved);
    EXPECT_EQ(beforeMoveCalls, 1);
    expectMoved();
    // The lock file keeps its "verdane" name in the moved folder.
    EXPECT_TRUE(fresh.getChildFile("Bounced/.verdane.lock").existsAsFile());
    EXPECT_EQ(migrate(), fm::nothingToMove) << "the setting names tavlo now";
}

TEST_F(FolderMove, CasesThatLeaveTheFolderAlone)
{
    // The loop deletes "Dropbox" below this folder after each case, so the test relies on this
    // being a temporary home.
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    struct Case
    {
        const char* what;
        // May point old and fresh somewhere else, as the Dropbox case does; the checks then follow
        // to the new place.
        std::function<void()> arrange;
        int result;
    };
    // For the dangling link, createSymbolicLink puts the link at its argument and points it at the
    // file it is called on. So fresh leads to "nowhere", which does not exist, and the name must
    // still count as taken.
    const Case cases[] = {
        {"a folder named in lower case", [&] { setSetting(old.getSiblingFile("verdane")); }, fm::nothingToMove},
        {"a missing folder", [&] { old.deleteRecursively(); }, fm::nothingToMove},
        {"a file, not a folder", [&] { old.deleteRecursively(), old.replaceWithText("x"); }, fm::nothingToMove},
        {"a tavlo folder beside it", [&] { fresh.createDirectory(); }, fm::tavloAlreadyThere},
        {"a tavlo file beside it", [&] { fresh.replaceWithText("x"); }, fm::tavloAlreadyThere},
        {"a dangling tavlo link beside it", [&] { fresh.getSiblingFile("nowhere").createSymbolicLink(fresh, true); },
         fm::tavloAlreadyThere},
        {"a folder in the home Dropbox",
         [&]
         {
             old = home.getChildFile("Dropbox/Music/Verdane");
             fresh = old.getSiblingFile("tavlo");
             makeBounceRoot(old);
             setSetting(old);
         },
         fm::inCloudStorage},
        {"a folder below a .dropbox marker",
         [&] { old.getParentDirectory().getParentDirectory().getChildFile(".dropbox").replaceWithText(""); },
         fm::inCloudStorage},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.arrange();
        // Read before the move runs, as it describes the case and not its outcome.
        const bool lowerCase = setting().endsWith("verdane");
        EXPECT_EQ(migrate(), c.result);
        // The cases with nothing to move are left out because expectLeftAlone needs the folder and
        // a setting that names it: two of them have removed the folder, and the lower-case one has
        // changed the setting.
        if (!lowerCase && c.result != fm::nothingToMove)
            expectLeftAlone();
        EXPECT_FALSE(isLink(old));

        // Back to a plain Verdane root for the next case.
        ::unlink(fresh.getFullPathName().toRawUTF8());
        home.getChildFile("Dropbox").deleteRecursively();
        settingsHome.configHome().getChildFile(".dropbox").deleteFile();
        // Also takes away a real "tavlo" folder, which the unlink above cannot remove.
        settingsHome.configHome().getChildFile("Music").deleteRecursively();
        // Set again because a case may have changed them. The folder is rebuilt after that, so
        // that it lands in the usual place.
        old = settingsHome.configHome().getChildFile("Music/Verdane");
        fresh = old.getSiblingFile("tavlo");
        makeBounceRoot(old);
        setSetting(old);
    }
}

TEST_F(FolderMove, OldNameAlreadyALinkToTavloRepointsTheSetting)
{
    // Builds by hand the state after the rename and the link, with the setting still on the old
    // name and no journal. The move has to recognise it from the folder and the link alone.
    ASSERT_TRUE(old.moveFileTo(fresh));
    ASSERT_EQ(::symlink("tavlo", old.getFullPathName().toRawUTF8()), 0);

    EXPECT_EQ(migrate(), fm::interruptedMoveFinished);
    expectMoved();
}

TEST_F(FolderMove, AnotherProcessWithAFileOpenMakesItWait)
{
    // Replaces the fixture's fixed answer, so that the real question is put to the system.
    options.inUse = [](const juce::File& folder) { return fm::folderInUse(folder, true); };
    juce::ChildProcess holder;
    ASSERT_TRUE(holder.start(juce::StringArray{"/usr/bin/python3", "-c",
                                               "import sys, time\nf = open(sys.argv[1])\nprint('ready', flush=True)\n"
                                               "time.sleep(120)",
                                               old.getChildFile("Bounced/mix.wav").getFullPathName()}));
    // The five letters of "ready" are printed only after the file is open, so once they have been
    // read the holder surely has it. The sixth byte keeps the buffer terminated.
    char ready[6] = {};
    ASSERT_EQ(holder.readProcessOutput(ready, 5), 5);

    EXPECT_EQ(migrate(), fm::inUse);
    expectLeftAlone();

    holder.kill();
    // The file is closed only when the process has really ended, so the second attempt has to wait
    // for that.
    holder.waitForProcessToFinish(10000);
    EXPECT_EQ(migrate(), fm::moved);
    expectMoved();
}

// Every attempt runs the open-files tool; each one is waited for, so attempts every minute leave no zombies.
TEST_F(FolderMove, AskingTheOpenFilesToolLeavesNoProcessBehind)
{
    // Tools left over from earlier tests in this process would be counted as well, so the test
    // starts from none.
    ASSERT_TRUE(childrenLeft().isEmpty()) << childrenLeft().joinIntoString(", ");
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_FALSE(fm::folderInUse(old, true));
    EXPECT_TRUE(childrenLeft().isEmpty()) << childrenLeft().joinIntoString(", ");
}

// The application asks on a thread of the query's own and gets the answer on the message thread; a question
// cancelled (the application ending) is never answered.
TEST_F(FolderMove, InUseQueryAnswersOnTheMessageThreadAndIsDroppedWhenCancelled)
{
    fm::FolderInUseQuery query;
    std::optional<bool> answer;
    bool answeredOnMessageThread = false;
    std::optional<bool> cloud;
    const auto ask = [&]
    {
        // Without this the wait after a second question would end at once, on the first one's
        // answer.
        answer.reset();
        return query.ask(old,
                         [&](const juce::File& asked, bool inUse, bool cloudManaged)
                         {
                             EXPECT_EQ(asked, old);
                             answer = inUse;
                             cloud = cloudManaged;
                             answeredOnMessageThread = juce::MessageManager::existsAndIsCurrentThread();
                         });
    };
    ASSERT_TRUE(ask());
    // The answer is delivered by the message loop, which has not been pumped since the first
    // question, so that one is still open here.
    EXPECT_FALSE(query.ask(old, [](const juce::File&, bool, bool) {})) << "one question at a time";
    ASSERT_TRUE(tavlotest::pumpUntil([&] { return answer.has_value(); }, 30000));
    EXPECT_FALSE(*answer);
    EXPECT_FALSE(*cloud);
    EXPECT_TRUE(answeredOnMessageThread);
    EXPECT_FALSE(query.running());

    // The walk up and below the folder is the query's too.
    const auto marker = old.getParentDirectory().getChildFile(".dropbox");
    // Lies in the folder above the asked one, so the answer turns to cloud managed only if the
    // query looks upwards.
    ASSERT_TRUE(marker.create());
    ASSERT_TRUE(ask());
    ASSERT_TRUE(tavlotest::pumpUntil([&] { return answer.has_value(); }, 30000));
    EXPECT_TRUE(*cloud);
    marker.deleteFile();

    bool cancelledAnswered = false;
    // Nothing is pumped between the question and the cancel, so the answer cannot have been
    // delivered before it.
    ASSERT_TRUE(query.ask(old, [&](const juce::File&, bool, bool) { cancelledAnswered = true; }));
    query.cancel();
    EXPECT_FALSE(query.running());
    bool later = false;
    // Messages arrive in the order they were posted. Once this one has run, an answer posted
    // before it would have arrived too, so the test need not wait for a fixed time.
    juce::MessageManager::callAsync([&later] { later = true; });
    ASSERT_TRUE(tavlotest::pumpUntil([&] { return later; }));
    EXPECT_FALSE(cancelledAnswered);
    EXPECT_TRUE(childrenLeft().isEmpty()) << childrenLeft().joinIntoString(", ");
}

TEST_F(FolderMove, FailedStepPutsEverythingBack)
{
    // A plain file stands where the journal's folder should be, so the journal cannot be written
    // and the move fails.
    const auto blocker = settingsHome.configHome().getChildFile("not-a-folder");
    blocker.replaceWithText("x");
    options.journal = blocker.getChildFile("folder-move.json");

    EXPECT_EQ(migrate(), fm::stepFailed);
    EXPECT_TRUE(old.isDirectory() && !isLink(old));
    EXPECT_FALSE(fresh.exists());
    EXPECT_EQ(setting(), old.getFullPathName());
}

TEST_F(FolderMove, OldNameTakenBeforeTheLinkKeepsTheFolderAtTheNewName)
{
    // Between the rename and the link the old name is free. Creating "Bounced" there brings back a
    // real folder of that name, so the link finds its place taken. The content is then at the new
    // name and has to stay there, with the setting following it.
    options.afterStep = [this](fm::Step step)
    {
        if (step == fm::Step::renamed)
            old.getChildFile("Bounced").createDirectory(); // a workstation writes a new bounce there
    };

    EXPECT_EQ(migrate(), fm::movedOldNameTaken);
    EXPECT_TRUE(old.isDirectory() && !isLink(old));
    EXPECT_EQ(fresh.getChildFile("Uploaded/take.wav").loadFileAsString(), "the take");
    EXPECT_EQ(setting(), fresh.getFullPathName());
    EXPECT_FALSE(options.journal.exists());
}

TEST_F(FolderMove, CrashAfterEachStepIsRecoveredAtTheNextRun)
{
    // After the journal alone nothing has been moved, so the next run makes the whole move and
    // says "moved". From the rename on, the next run only has to finish what was begun.
    const struct
    {
        fm::Step step;
        int resultAfter;
    } cases[] = {{fm::Step::journalWritten, fm::moved},
                 {fm::Step::renamed, fm::interruptedMoveFinished},
                 {fm::Step::linked, fm::interruptedMoveFinished},
                 {fm::Step::settingWritten, fm::interruptedMoveFinished}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE((int)c.step);
        const int crashed = runDriver(juce::String((int)c.step));
        // SIGKILL cannot be caught, so the driver had no chance to tidy up. Any other end would
        // mean that it never reached the step.
        ASSERT_TRUE(WIFSIGNALED(crashed) && WTERMSIG(crashed) == SIGKILL) << "status " << crashed;
        EXPECT_TRUE(options.journal.existsAsFile()) << "the journal is on the disk before the step";

        // No step is given, so this run goes to its end and its exit code is the move's result.
        const int next = runDriver(std::nullopt);
        ASSERT_TRUE(WIFEXITED(next));
        EXPECT_EQ(WEXITSTATUS(next), c.resultAfter);
        expectMoved();

        ::unlink(old.getFullPathName().toRawUTF8());
        // The link had to go first, since the folder needs its old name back. With the setting
        // restored, the next step starts from an unmoved folder.
        ASSERT_TRUE(fresh.moveFileTo(old));
        setSetting(old);
    }
}

TEST(FolderMoveRules, ProductFamilyExecutables)
{
    // The file itself has to bear a product name, with its capitals: "tavlo.so" is refused, and so
    // is a sound file named after a product. A program without an extension counts, as "Tavlo
    // Uploader" shows.
    const struct
    {
        const char* path;
        bool ours;
    } cases[] = {
        {"/home/u/.vst3/Tavlo Receiver.vst3/Contents/x86_64-linux/Tavlo Receiver.so", true},
        {"/usr/lib/vst3/QUORVEL.vst3/Contents/x86_64-linux/QUORVEL.so", true},
        {"/opt/tavlo/bin/Tavlo Uploader", true},
        {"/Applications/Tavlo Uploader.app/Contents/MacOS/Tavlo Uploader", true},
        {"/home/u/.vst3/Other Synth.vst3/Contents/x86_64-linux/Other Synth.so", false},
        {"/home/u/Music/Tavlo Receiver.wav", false},
        {"/usr/lib/tavlo.so", false},
    };

    for (const auto& c : cases)
        EXPECT_EQ(fm::namesOurBinary(c.path), c.ours) << c.path;
}

TEST(FolderMoveRules, MoreThanAHundredThousandEntriesCountAsCloudManaged)
{
    tavlotest::TempSettings home;
    const auto folder = home.configHome().getChildFile("Verdane");
    // This folder is an entry too, which is why one file fewer than the limit is made below.
    const auto sub = folder.getChildFile("many");
    ASSERT_TRUE(sub.createDirectory());
    // 99,999 files plus the folder "many": exactly 100,000 entries below.
    for (int i = 0; i < 99999; ++i)
        ::close(::open(sub.getChildFile(juce::String(i)).getFullPathName().toRawUTF8(), O_CREAT | O_WRONLY, 0644));

    // Exactly 100,000 entries are still allowed. The file added next makes 100,001, the first
    // count over the limit.
    EXPECT_FALSE(fm::isCloudManaged(folder));
    ::close(::open(sub.getChildFile("one more").getFullPathName().toRawUTF8(), O_CREAT | O_WRONLY, 0644));
    EXPECT_TRUE(fm::isCloudManaged(folder));
}

TEST_F(FolderMove, ApplicationRunStopsAndRestoresTheWatcherOnTheNewFolder)
{
    quorvel::ListenLaterClient client(store);
    BounceWatcher watcher(client, *store.getUserSettings());
    watcher.setFolder(old);
    ASSERT_TRUE(watcher.watching);
    int pushes = 0;

    // Takes the watcher along, because it has to let go of the old folder before the move and
    // watch the new one afterwards.
    const int result = fm::runForApplication(
        *store.getUserSettings(), watcher, [&pushes] { ++pushes; }, askTheTool);

    EXPECT_EQ(result, fm::moved);
    expectMoved();
    EXPECT_EQ(watcher.root, fresh);
    EXPECT_TRUE(watcher.watching);
    // The callback runs once for a finished move, not once for each step.
    EXPECT_EQ(pushes, 1);
    EXPECT_EQ(fm::nextRunDelayMs(result), 0);
}

TEST_F(FolderMove, ApplicationRunNotesCloudStorageOnceAndSchedulesRetries)
{
    quorvel::ListenLaterClient client(store);
    BounceWatcher watcher(client, *store.getUserSettings());
    // Another marker than ".dropbox", also above the bounce folder, that has to count as cloud
    // storage.
    old.getParentDirectory().getChildFile(".dropbox.cache").createDirectory();

    int pushes = 0;

    EXPECT_EQ(fm::runForApplication(
                  *store.getUserSettings(), watcher, [&pushes] { ++pushes; }, askTheTool),
              fm::inCloudStorage);
    // The note is kept in the settings file, so it outlives this run of the application.
    EXPECT_EQ(settingsHome.readFile()["folderMoveCloudNoted"], "1");
    EXPECT_FALSE(watcher.watching) << "the watcher is not restarted when nothing was moved";
    EXPECT_EQ(pushes, 0) << "nor is the panel told about it";
    expectLeftAlone();

    // Milliseconds: a folder in use is tried again after one minute, a failed step after ten.
    // Cloud storage gives 0, the same as a finished move.
    EXPECT_EQ(fm::nextRunDelayMs(fm::inUse), 60000);
    EXPECT_EQ(fm::nextRunDelayMs(fm::stepFailed), 600000);
    EXPECT_EQ(fm::nextRunDelayMs(fm::inCloudStorage), 0);
}

// The lock file is opened where it lies: a link planted under its name leads nowhere, and nothing is created
// at the link's target.
TEST(FolderLockFile, ALinkInPlaceOfTheLockFileIsNotFollowed)
{
    // Only picks an unused path; the folder is made on the next line. It is emptied by hand at the
    // end because TemporaryFile does not delete a folder that still holds something.
    const juce::TemporaryFile folder;
    ASSERT_TRUE(folder.getFile().createDirectory());
    const auto target = folder.getFile().getChildFile("elsewhere");
    // The link's target does not exist. Opening the lock file through the link with permission to
    // create would make that file, which is what the check on the target looks for.
    ASSERT_TRUE(target.createSymbolicLink(folder.getFile().getChildFile(".verdane.lock"), true));

    const quorvel::FolderLock lock(folder.getFile());

    EXPECT_FALSE(lock.isLocked());
    EXPECT_FALSE(target.exists());
    folder.getFile().deleteRecursively();
}
