#include "BounceFixture.h"

#include <helpers/MessagePump.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using bouncetest::BounceFixture;

namespace
{
bool isMountPoint(const juce::File& folder)
{
    struct stat inside, parent;
    return ::stat(folder.getFullPathName().toRawUTF8(), &inside) == 0 &&
           ::stat(folder.getParentDirectory().getFullPathName().toRawUTF8(), &parent) == 0 &&
           inside.st_dev != parent.st_dev;
}
} // namespace

/** A bounce root whose "Bounced" lies on a file system where every stat of "held.wav" waits for a gate file. */
class BounceOnHeldFileSystem : public BounceFixture
{
protected:
    void SetUp() override
    {
        BounceFixture::SetUp();
        watcher.reset();
        heldRoot = root.getSiblingFile("held root");
        bouncedOnHeld = heldRoot.getChildFile("Bounced");
        ASSERT_TRUE(bouncedOnHeld.createDirectory());
        gate = root.getSiblingFile("gate");
        gateHeld = root.getSiblingFile("gate.held");
        ASSERT_TRUE(gate.create());

        fileSystem = ::fork();
        if (fileSystem == 0)
        {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM); // a test killed midway takes its file system with it
            ::execl(TAVLO_HELD_STAT_FS, TAVLO_HELD_STAT_FS, gate.getFullPathName().toRawUTF8(),
                    bouncedOnHeld.getFullPathName().toRawUTF8(), (char*)nullptr);
            ::_exit(127);
        }
        ASSERT_TRUE(tavlotest::pumpUntil([this] { return isMountPoint(bouncedOnHeld); }, 20000));
    }

    void TearDown() override
    {
        gate.create(); // whatever still waits on the file system goes on
        watcher.reset();
        if (fileSystem > 0)
        {
            ::kill(fileSystem, SIGTERM);
            ::waitpid(fileSystem, nullptr, 0);
        }
        ::umount2(bouncedOnHeld.getFullPathName().toRawUTF8(), MNT_DETACH);
        heldRoot.deleteRecursively();
        BounceFixture::TearDown();
    }

    /** Closes the gate and runs `start`; true when, while the file system held a stat, a marker posted to the
        message thread after `start` returned was handled. Work that waits for the gate on the message thread
        never lets the marker through: after 20 s another thread opens the gate, so such a run ends, and fails. */
    bool messageThreadAnswersWhileAStatIsHeld(const std::function<void()>& start)
    {
        gate.deleteFile();
        gateHeld.deleteFile();
        std::mutex lock;
        std::condition_variable answered;
        bool released = false;
        std::thread fallback(
            [&]
            {
                std::unique_lock<std::mutex> guard(lock);
                answered.wait_for(guard, std::chrono::seconds(20), [&] { return released; });
                gate.create();
            });

        start();
        auto handled = std::make_shared<std::atomic<bool>>(false);
        juce::MessageManager::callAsync([handled] { *handled = true; });
        const bool whileHeld =
            tavlotest::pumpUntil([&] { return *handled && gateHeld.exists(); }, 20000) && !gate.exists();

        {
            const std::lock_guard<std::mutex> guard(lock);
            released = true;
        }
        answered.notify_all();
        fallback.join();
        return whileHeld;
    }

    bool resultsArrived()
    {
        return tavlotest::pumpUntil([this] { return !BounceWatcherTestSeam::working(*watcher); }, 20000);
    }

    juce::File heldRoot, bouncedOnHeld, gate, gateHeld;
    pid_t fileSystem = -1;
};

// The scan and the tick wait on the file system on the watcher's worker; ticks that come meanwhile wait their turn as
// one.
TEST_F(BounceOnHeldFileSystem, ScanAndTickWaitOnTheFileSystemOffTheMessageThreadAndTheirResultsArrive)
{
    EXPECT_TRUE(messageThreadAnswersWhileAStatIsHeld(
        [this]
        {
            watcher = std::make_unique<BounceWatcher>(*client, *store.getUserSettings());
            watcher->setFolder(heldRoot);
            BounceWatcherTestSeam::stopOwnTicks(*watcher);
            BounceWatcherTestSeam::waitUntilStoreRead(*watcher);
            BounceWatcherTestSeam::adoptStore(*watcher); // resumes and scans
            for (int i = 0; i < 3; ++i)
                BounceWatcherTestSeam::startTick(*watcher); // wait for the scan, as one tick
        }))
        << "the scan held the message thread";
    ASSERT_TRUE(resultsArrived());
    const auto take = BounceWatcherTestSeam::keyOf(bouncedOnHeld.getChildFile("take.wav"));
    const auto held = BounceWatcherTestSeam::keyOf(bouncedOnHeld.getChildFile("held.wav"));
    ASSERT_TRUE(BounceWatcherTestSeam::waiting(*watcher, take));
    ASSERT_TRUE(BounceWatcherTestSeam::waiting(*watcher, held));
    // The ticks that came while the scan ran did not overlap it: one tick ran after it, over what it found.
    EXPECT_EQ(BounceWatcherTestSeam::lastSize(*watcher, held), 4000);
    EXPECT_EQ(BounceWatcherTestSeam::stableTicks(*watcher, held), 0);

    EXPECT_TRUE(messageThreadAnswersWhileAStatIsHeld([this] { BounceWatcherTestSeam::startTick(*watcher); }))
        << "the tick held the message thread";
    ASSERT_TRUE(resultsArrived());
    EXPECT_EQ(BounceWatcherTestSeam::stableTicks(*watcher, take), 1);
    EXPECT_EQ(BounceWatcherTestSeam::stableTicks(*watcher, held), 1);
}
