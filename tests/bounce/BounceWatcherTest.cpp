#include "BounceFixture.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using bouncetest::BounceFixture;
using tavlotest::StandIn;

namespace
{
juce::String fieldValue(const juce::var& request, const char* name)
{
    return StandIn::field(request, name)["value"].toString();
}

ino_t inodeOf(const juce::File& file)
{
    struct stat info;
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}
} // namespace

TEST_F(BounceFixture, GrowingBounceIsSentOnceAfterItStopsGrowingWithTheBounceDefaults)
{
    watcher->expiryDays = 3;
    watcher->burn = false;
    watcher->pin = "2468";
    watcher->download = true;

    const auto file = bounced("mix v2.mp3");
    for (int chunk = 0; chunk < 6; ++chunk)
    {
        append(file, 3000 * (chunk + 1));
        scanAndTick(1);
        EXPECT_EQ(uploads(), 0) << "sent while still growing, after chunk " << chunk;
    }

    tick(2);
    ASSERT_EQ(client->state.load(), quorvel::ListenLaterClient::idle) << "picked before three steady ticks";
    tick();
    ASSERT_TRUE(standIn->waitForRequests("upload", 1));
    concludeUpload();
    tick(5);

    ASSERT_EQ(uploads(), 1);
    const auto request = standIn->requestsOn("upload")[0];
    EXPECT_EQ(fieldValue(request, "title"), "mix v2");
    EXPECT_EQ(fieldValue(request, "expiry"), "3");
    EXPECT_EQ(fieldValue(request, "pin"), "2468");
    EXPECT_EQ(fieldValue(request, "burn"), "");
    EXPECT_EQ(fieldValue(request, "download"), "1");
    EXPECT_EQ((juce::int64)StandIn::field(request, "file")["size"], 63000);

    EXPECT_FALSE(file.exists());
    EXPECT_TRUE(uploaded("mix v2.mp3").existsAsFile());
    EXPECT_EQ(watcher->sentCount(), 1);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].name, "mix v2");
    EXPECT_TRUE(sent[0].link.startsWith(StandIn::baseUrl() + "/l/"));
    EXPECT_TRUE(sent[0].link.endsWith(sent[0].id));
    EXPECT_EQ(sent[0].lossy, "mp3");
}

// With nothing waiting to settle and nothing being sent the watcher's own tick sleeps; a bounce wakes it through
// the folder's events, and once that file is sent and filed it sleeps again.
TEST_F(BounceFixture, OwnTickRunsOnlyWhileABounceWaitsOrIsBeingSent)
{
    watcher.reset();
    watcher = std::make_unique<BounceWatcher>(*client, *store.getUserSettings());
    watcher->setFolder(root);
    const auto ticking = [this] { return BounceWatcherTestSeam::ticking(*watcher); };
    ASSERT_TRUE(tavlotest::pumpUntil([this] { return BounceWatcherTestSeam::storeRead(*watcher); }, 20000));
    EXPECT_TRUE(tavlotest::pumpUntil([&] { return !ticking(); }, 20000)) << "idle, the tick ran on";

    bounce("night drive.wav");
    EXPECT_TRUE(tavlotest::pumpUntil(ticking, 20000)) << "the new bounce did not wake the tick";
    ASSERT_TRUE(tavlotest::pumpUntil([this] { return uploaded("night drive.wav").existsAsFile(); }, 60000))
        << "the bounce was not sent";
    EXPECT_TRUE(tavlotest::pumpUntil([&] { return !ticking(); }, 20000)) << "sent and filed, the tick ran on";
    EXPECT_EQ(uploads(), 1);
}

TEST_F(BounceFixture, FilesThatAreNotFinishedAudioBouncesAreNeverSent)
{
    bounce("empty.wav", 0);
    const auto sparse = bounced("sparse.wav");
    ASSERT_TRUE(sparse.create());
    ASSERT_EQ(::truncate(sparse.getFullPathName().toRawUTF8(), 1 << 20), 0);
    bounce(".hidden.wav");
    bounce("notes.txt");
    ASSERT_TRUE(bounced("stems").createDirectory());
    append(bounced("stems").getChildFile("kick.wav"), 4000);
    // Named like audio, but no regular file: never picked, so never handed to anything that reads it as audio.
    const auto folderLikeAudio = bounced("take.wav");
    ASSERT_TRUE(folderLikeAudio.createDirectory());
    append(folderLikeAudio.getChildFile("inner.txt"), 100);
    const auto pipeLikeAudio = bounced("pipe.flac");
    ASSERT_EQ(::mkfifo(pipeLikeAudio.getFullPathName().toRawUTF8(), 0600), 0);

    scanAndTick(8);

    EXPECT_EQ(uploads(), 0);
    EXPECT_EQ(client->state.load(), quorvel::ListenLaterClient::idle);
    EXPECT_EQ(watcher->sentCount(), 0);
    for (const auto& notRegular : {folderLikeAudio, pipeLikeAudio})
        EXPECT_EQ(BounceWatcherTestSeam::stored(*watcher, BounceWatcherTestSeam::keyOf(notRegular), ".state"), "")
            << notRegular.getFileName() << " was picked for sending";
}

TEST_F(BounceFixture, TwoBouncesAreSentOneAtATimeInKeyOrder)
{
    const auto a = bounce("a.wav");
    const auto b = bounce("b.wav");
    const auto first = BounceWatcherTestSeam::keyOf(a) < BounceWatcherTestSeam::keyOf(b) ? "a.wav" : "b.wav";

    auto slowFirst = StandIn::Answer::slow(1500);
    slowFirst.times = 1;
    standIn->answer("upload", slowFirst);

    scanAndTick(4);
    ASSERT_TRUE(standIn->waitForRequests("upload", 1));
    tick(3); // the first is in flight: nothing else starts meanwhile
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(uploads(), 1);

    tick(); // concludes the first
    tick(); // starts the second
    ASSERT_TRUE(standIn->waitForRequests("upload", 2));
    concludeUpload();

    const auto requests = standIn->requestsOn("upload");
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(StandIn::field(requests[0], "file")["filename"].toString(), first);
    EXPECT_TRUE(uploaded("a.wav").existsAsFile());
    EXPECT_TRUE(uploaded("b.wav").existsAsFile());
    EXPECT_EQ(watcher->sentCount(), 2);
}

TEST_F(BounceFixture, NameTakenInUploadedGetsTheNextFreeNumber)
{
    uploaded("take.wav").replaceWithText("first take");
    uploaded("take (2).wav").replaceWithText("second take");
    bounce("take.wav", 5000);

    scanAndTick(4);
    concludeUpload();

    EXPECT_EQ(uploaded("take.wav").loadFileAsString(), "first take");
    EXPECT_EQ(uploaded("take (2).wav").loadFileAsString(), "second take");
    EXPECT_EQ(uploaded("take (3).wav").getSize(), 5000);
    EXPECT_FALSE(bounced("take.wav").exists());
}

TEST_F(BounceFixture, FailedUploadsBackOffThenTheSixthMarksTheFileStuck)
{
    standIn->answer("upload", StandIn::Answer::withStatus(500, R"({"message":"down"})"));
    juce::int64 now = 1'000'000;
    BounceWatcherTestSeam::setClock(*watcher, [&now] { return now; });
    const auto file = bounce("retry.wav");
    const auto key = BounceWatcherTestSeam::keyOf(file);

    scanAndTick(4);
    const juce::int64 expectedWaits[] = {10, 20, 40, 80, 160};

    for (int failure = 1; failure <= 6; ++failure)
    {
        ASSERT_TRUE(standIn->waitForRequests("upload", failure)) << "attempt " << failure;
        concludeUpload();
        EXPECT_EQ(BounceWatcherTestSeam::stored(*watcher, key, ".state"), failure < 6 ? "retry" : "stuck");

        if (failure == 6)
            break;

        const auto retryAt = BounceWatcherTestSeam::retryAtMs(*watcher, key);
        EXPECT_EQ(retryAt - now, expectedWaits[failure - 1] * 1000) << "after failure " << failure;
        now = retryAt - 1;
        tick();
        EXPECT_EQ(uploads(), failure) << "retried before the wait was over";
        now = retryAt;
        tick();
    }

    EXPECT_FALSE(BounceWatcherTestSeam::waiting(*watcher, key));
    now += 3'600'000;
    tick(5);
    EXPECT_EQ(uploads(), 6);

    // The next event batch starts a stuck file over.
    standIn->reset();
    scanAndTick(4);
    ASSERT_TRUE(standIn->waitForRequests("upload", 1));
    concludeUpload();
    EXPECT_TRUE(uploaded("retry.wav").existsAsFile());
}

TEST_F(BounceFixture, UploadGateHoldsBouncesWhileThePanelHasAStagedFile)
{
    const auto staged = makeFile("staged.wav", 1000);
    watcher->canUpload = [&staged] { return !staged.existsAsFile(); };
    bounce("held.wav");

    scanAndTick(8);
    EXPECT_EQ(uploads(), 0);

    ASSERT_TRUE(staged.deleteFile());
    tick();
    ASSERT_TRUE(standIn->waitForRequests("upload", 1));
    concludeUpload();
    EXPECT_TRUE(uploaded("held.wav").existsAsFile());
}

TEST_F(BounceFixture, BounceWithoutSignInSettlesButIsNotSent)
{
    quorvel::SharedSettings::change(store, [](juce::PropertiesFile& s) { s.removeValue("listenLaterToken"); });
    const auto file = bounce("later.wav");

    scanAndTick(6);
    EXPECT_EQ(uploads(), 0);
    EXPECT_EQ(BounceWatcherTestSeam::stored(*watcher, BounceWatcherTestSeam::keyOf(file), ".state"), "");
}

// ext4 hands a freed inode number to a later file in the same folder: a new bounce that gets the number of a
// file already sent and deleted must not inherit its "done".
TEST_F(BounceFixture, NewBounceOnAReusedInodeIsSent)
{
    bounce("first.wav");
    scanAndTick(4);
    concludeUpload();
    const auto archived = uploaded("first.wav");
    const auto oldInode = inodeOf(archived);
    ASSERT_TRUE(archived.deleteFile());

    // Partial files are not audio, so the watcher ignores them until one with the old number is renamed.
    juce::Array<juce::File> partials;
    juce::File reused;
    for (int i = 0; i < 20000 && reused == juce::File(); ++i)
    {
        const auto candidate = bounce("second-" + juce::String(i) + ".part", 100);
        if (inodeOf(candidate) == oldInode)
            reused = candidate;
        else
            partials.add(candidate);
    }
    for (const auto& partial : partials)
        partial.deleteFile();
    ASSERT_NE(reused, juce::File()) << "no inode number came back";
    const auto second = reused.withFileExtension(".wav");
    ASSERT_TRUE(reused.moveFileTo(second));
    append(second, 4000);

    scanAndTick(4);
    ASSERT_TRUE(standIn->waitForRequests("upload", 2));
    concludeUpload();
    EXPECT_TRUE(uploaded(second.getFileName()).existsAsFile());
    EXPECT_EQ(watcher->sentCount(), 2);
}

TEST_F(BounceFixture, StateStoreIsPrivateAndReadBackByTheNextRun)
{
    bounce("kept.wav");
    scanAndTick(4);
    concludeUpload();
    const auto storeFile = BounceWatcherTestSeam::storeFile(*watcher);

    struct stat fileInfo, folderInfo;
    ASSERT_EQ(::stat(storeFile.getFullPathName().toRawUTF8(), &fileInfo), 0);
    ASSERT_EQ(::stat(storeFile.getParentDirectory().getFullPathName().toRawUTF8(), &folderInfo), 0);
    EXPECT_EQ(fileInfo.st_mode & 0777, 0600u);
    EXPECT_EQ(folderInfo.st_mode & 0777, 0700u);
    EXPECT_EQ(storeFile.getParentDirectory(), quorvel::SharedSettings::folder());

    // Another run reads the store as the file holds it now.
    watcher.reset();
    juce::PropertiesFile edited(storeFile, juce::PropertiesFile::Options());
    edited.removeValue("sentCount");
    ASSERT_TRUE(edited.save());
    startWatcher(root);
    EXPECT_EQ(watcher->sentCount(), 0);
    bounce("kept.wav"); // same name, new file
    scanAndTick(4);
    concludeUpload();
    EXPECT_EQ(uploads(), 2);
    EXPECT_TRUE(uploaded("kept (2).wav").existsAsFile());
}

// While a bounce uploads, the workstation deletes it, or writes a new take under the same name: the link is
// still announced and counted, and a new take is never filed away unsent in the old one's place.
TEST_F(BounceFixture, BounceDeletedOrReplacedDuringItsUpload)
{
    for (const bool replaced : {false, true})
    {
        SCOPED_TRACE(replaced ? "replaced" : "deleted");
        standIn->reset();
        sent.clear();
        auto slow = StandIn::Answer::slow(1500);
        slow.times = 1;
        standIn->answer("upload", slow);
        const auto file = bounce(replaced ? "replaced.wav" : "deleted.wav", 3000);
        const auto countBefore = watcher->sentCount();

        scanAndTick(4);
        ASSERT_TRUE(standIn->waitForRequests("upload", 1));
        ASSERT_TRUE(file.deleteFile());
        if (replaced)
            append(file, 5000);
        concludeUpload();

        EXPECT_EQ(watcher->sentCount(), countBefore + 1);
        ASSERT_EQ(sent.size(), 1);
        EXPECT_TRUE(sent[0].link.isNotEmpty());
        EXPECT_FALSE(uploaded(file.getFileName()).exists()) << "nothing of that name was filed yet";

        if (replaced)
        {
            EXPECT_EQ(file.getSize(), 5000);
            scanAndTick(4);
            ASSERT_TRUE(standIn->waitForRequests("upload", 2));
            concludeUpload();
            EXPECT_EQ(uploaded(file.getFileName()).getSize(), 5000);
        }
    }
}

namespace
{
/** A file system that keeps no birth times (ramfs), mounted on a folder of the test's own while it exists. The
    suite runs in a mount namespace of its own, so the mount ends with it even when the suite is killed. */
class MountWithoutBirthTimes
{
public:
    explicit MountWithoutBirthTimes(const juce::File& folder) : path(folder)
    {
        path.createDirectory();
        mounted = ::mount("tavlo-ramfs", path.getFullPathName().toRawUTF8(), "ramfs", 0, "mode=0755") == 0;
    }

    ~MountWithoutBirthTimes()
    {
        if (mounted)
            ::umount2(path.getFullPathName().toRawUTF8(), MNT_DETACH);
        path.deleteRecursively();
    }

    const juce::File path;
    bool mounted = false;
};

bool keepsBirthTime(const juce::File& file)
{
    struct statx info;
    return ::statx(AT_FDCWD, file.getFullPathName().toRawUTF8(), 0, STATX_BTIME, &info) == 0 &&
           (info.stx_mask & STATX_BTIME) != 0;
}

juce::String changeTimeOf(const juce::File& file)
{
    struct stat info;
    ::stat(file.getFullPathName().toRawUTF8(), &info);
    return "c" + juce::String(info.st_ctim.tv_sec) + "." + juce::String(info.st_ctim.tv_nsec);
}
} // namespace

// Where the file system keeps no birth time, a change of mode while the bounce uploads (a sync tool, the
// workstation) leaves it the same file: sent once and filed away. A store from an earlier version, which
// recorded the change time there, still knows its files.
TEST_F(BounceFixture, FileSystemWithoutBirthTimesSendsEachBounceOnce)
{
    MountWithoutBirthTimes noBirth(root.getSiblingFile("no-birth"));
    ASSERT_TRUE(noBirth.mounted) << "ramfs: " << std::strerror(errno);
    watcher.reset();
    startWatcher(noBirth.path.getChildFile("tavlo"));
    const auto file = bounce("chmod take.wav");
    ASSERT_FALSE(keepsBirthTime(file));

    scanAndTick(4);
    ASSERT_TRUE(standIn->waitForRequests("upload", 1));
    ASSERT_EQ(::chmod(file.getFullPathName().toRawUTF8(), 0600), 0);
    concludeUpload();
    scanAndTick(5);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(uploads(), 1);
    EXPECT_TRUE(uploaded("chmod take.wav").existsAsFile());
    EXPECT_EQ(watcher->sentCount(), 1);

    const auto earlier = bounce("earlier take.wav");
    const auto storeFile = BounceWatcherTestSeam::storeFile(*watcher);
    const auto key = BounceWatcherTestSeam::keyOf(earlier);
    watcher.reset();
    {
        juce::PropertiesFile olderStore(storeFile, juce::PropertiesFile::Options());
        olderStore.setValue(key + ".state", "done");
        olderStore.setValue(key + ".born", changeTimeOf(earlier));
        ASSERT_TRUE(olderStore.save());
    }
    startWatcher(root);
    scanAndTick(5);
    EXPECT_FALSE(BounceWatcherTestSeam::waiting(*watcher, key));
    EXPECT_EQ(uploads(), 1);
    watcher.reset(); // before the file system goes
}

// Every way a file can appear in "Bounced" is noticed by the file events alone (no scan of the test's own),
// also after "Bounced" was deleted and made again, or moved away and back.
TEST_F(BounceFixture, FileEventsNoticeEveryWayAFileAppears)
{
    using tavlotest::pumpUntil;
    const auto elsewhere = root.getChildFile("elsewhere");
    ASSERT_TRUE(elsewhere.createDirectory());
    const auto folder = root.getChildFile("Bounced");

    struct Case
    {
        const char* what;
        std::function<juce::File(const juce::String& name)> appear;
    };
    const std::vector<Case> cases{
        {"written", [&](const juce::String& name) { return bounce(name); }},
        {"hard link",
         [&](const juce::String& name)
         {
             const auto original = elsewhere.getChildFile(name);
             append(original, 4000);
             ::link(original.getFullPathName().toRawUTF8(), bounced(name).getFullPathName().toRawUTF8());
             return bounced(name);
         }},
        {"symbolic link",
         [&](const juce::String& name)
         {
             const auto target = elsewhere.getChildFile(name);
             append(target, 4000);
             ::symlink(target.getFullPathName().toRawUTF8(), bounced(name).getFullPathName().toRawUTF8());
             return bounced(name);
         }},
        {"written after Bounced was made again",
         [&](const juce::String& name)
         {
             folder.deleteRecursively();
             folder.createDirectory();
             return bounce(name);
         }},
        {"hard link after Bounced was moved away and back",
         [&](const juce::String& name)
         {
             const auto away = root.getChildFile("away");
             folder.moveFileTo(away);
             away.moveFileTo(folder);
             const auto original = elsewhere.getChildFile(name);
             append(original, 4000);
             ::link(original.getFullPathName().toRawUTF8(), bounced(name).getFullPathName().toRawUTF8());
             return bounced(name);
         }},
    };

    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto file = c.appear("appeared " + juce::String(++n) + ".wav");
        ASSERT_TRUE(file.existsAsFile());
        const auto key = BounceWatcherTestSeam::keyOf(file);
        EXPECT_TRUE(pumpUntil([&] { return BounceWatcherTestSeam::waiting(*watcher, key); }));
        EXPECT_TRUE(watcher->watching);
    }
}

// A symbolic link in "Bounced" whose target is replaced while it uploads (a link to a file that a program
// keeps saving) is sent once: the link itself is filed away.
TEST_F(BounceFixture, SymbolicLinkWhoseTargetChangesIsSentOnce)
{
    const auto target = root.getChildFile("elsewhere").getChildFile("saved.wav");
    ASSERT_TRUE(target.getParentDirectory().createDirectory());
    append(target, 4000);
    const auto link = bounced("linked.wav");
    ASSERT_EQ(::symlink(target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    auto slow = StandIn::Answer::slow(1500);
    slow.times = 1;
    standIn->answer("upload", slow);

    scanAndTick(4);
    ASSERT_TRUE(standIn->waitForRequests("upload", 1));
    const auto saved = target.getSiblingFile("saved.tmp");
    append(saved, 5000);
    ASSERT_TRUE(saved.moveFileTo(target)); // a new file behind the link
    concludeUpload();
    scanAndTick(5);
    ASSERT_TRUE(waitUntilIdle());

    EXPECT_EQ(uploads(), 1);
    EXPECT_FALSE(link.existsAsFile());
    EXPECT_TRUE(uploaded("linked.wav").isSymbolicLink());
    EXPECT_EQ(watcher->sentCount(), 1);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent[0].link.isNotEmpty());
}
