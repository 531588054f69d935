#include "BounceFixture.h"

#include <csignal>
#include <sys/wait.h>

using tavlotest::StandIn;

namespace
{
/** The bounce driver as a child process of its own, killed with SIGKILL when the test says so. */
class Driver
{
public:
    // With `none` the child runs until it exits by itself or the test calls kill(). For the other
    // three the test does not call kill(), yet expects a wait status of SIGKILL.
    enum Death
    {
        none,
        afterLinkRecorded,
        whenAnswered,
        afterFiling
    };

    // The child takes over the environment as it stands at the fork, so the variables have to be
    // set before it.
    Driver(const juce::File& root, Death death)
    {
        const tavlotest::ScopedEnvironment dieAfterLink("BOUNCE_DRIVER_DIE_AFTER_LINK",
                                                        death == afterLinkRecorded ? std::optional<juce::String>("1")
                                                                                   : std::nullopt);
        const tavlotest::ScopedEnvironment dieWhenAnswered(
            "BOUNCE_DRIVER_DIE_WHEN_ANSWERED", death == whenAnswered ? std::optional<juce::String>("1") : std::nullopt);
        const tavlotest::ScopedEnvironment dieAfterFiling(
            "BOUNCE_DRIVER_DIE_AFTER_FILING", death == afterFiling ? std::optional<juce::String>("1") : std::nullopt);
        const tavlotest::ScopedEnvironment announced("BOUNCE_DRIVER_ANNOUNCED",
                                                     root.getSiblingFile("announced.txt").getFullPathName());
        // Built before the fork: a child forked from a process with threads may make only
        // async-signal-safe calls until exec, and building a string can allocate.
        const auto path = root.getFullPathName().toStdString();
        pid = ::fork();
        // When exec fails, _exit ends the child without running the test program's exit handlers;
        // status 127 then fails the tests' check for 0.
        if (pid == 0)
        {
            ::execl(TAVLO_BOUNCE_DRIVER, TAVLO_BOUNCE_DRIVER, path.c_str(), (char*)nullptr);
            ::_exit(127);
        }
    }

    // Ends a child still running when a failed ASSERT leaves the test early.
    ~Driver() { kill(); }

    void kill()
    {
        // The guard matters beyond a second call: kill(-1, SIGKILL) would signal every process
        // this user may signal.
        if (pid > 0)
        {
            ::kill(pid, SIGKILL);
            // SIGKILL takes effect asynchronously; reaping makes sure the old driver is gone
            // before the next one opens the same folder.
            wait();
        }
    }

    /** The wait status once the process ended. */
    int wait()
    {
        // Stays -1 when there is no child left to reap, so a second wait() does not repeat the
        // first status.
        int status = -1;
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
            pid = -1;
        lastStatus = status;
        return status;
    }

    int lastStatus = -1;

private:
    // -1 when no child is there to signal or reap: the fork failed, or wait() has already
    // collected it.
    pid_t pid = -1;
};

// Counts only uploads answered with 200; an upload cut off by a kill is in the log too but adds
// nothing here.
int answeredUploads(const StandIn& standIn)
{
    int answered = 0;
    for (const auto& request : standIn.requestsOn("upload"))
        answered += request.hasProperty("answered") && (int)request["answered"] == 200 ? 1 : 0;
    return answered;
}
} // namespace

class BounceCrash : public bouncetest::BounceFixture
{
protected:
    void SetUp() override
    {
        BounceFixture::SetUp();
        watcher.reset(); // the driver processes run the watcher here
        bounce("crash take.wav", 200000);
    }

    /** Sent once, counted once, announced once and filed, over every run of the driver. */
    void expectSentOnceAndFiled()
    {
        EXPECT_EQ(answeredUploads(*standIn), 1);
        // trimEnd drops the last line break, which would otherwise leave an empty entry. A
        // repeated announcement would read "crash take|crash take".
        juce::StringArray announcements;
        announcements.addLines(root.getSiblingFile("announced.txt").loadFileAsString().trimEnd());
        EXPECT_EQ(announcements.joinIntoString("|"), "crash take");
        EXPECT_FALSE(bounced("crash take.wav").exists());
        EXPECT_EQ(uploaded("crash take.wav").getSize(), 200000);
        EXPECT_FALSE(uploaded("crash take (2).wav").exists());

        // Comes last, once no driver runs any more. This process has sent nothing itself, so the 1
        // is what the drivers left recorded.
        startWatcher(root);
        EXPECT_EQ(watcher->sentCount(), 1);
    }
};

TEST_F(BounceCrash, KilledWhileUploadingTheFileIsSentAgainOnceAtTheNextRun)
{
    // Slow for one request only, so the kill lands during the first upload and the second driver's
    // upload is not held up.
    auto slow = StandIn::Answer::slowReading(20000);
    slow.times = 1;
    standIn->answer("upload", slow);
    {
        Driver first(root, Driver::none);
        // Without this wait the kill could come before the upload had begun, and the test would
        // prove nothing about an interrupted one.
        ASSERT_TRUE(standIn->waitForRequests("upload", 1, 30000));
        first.kill();
    }

    Driver second(root, Driver::none);
    const int status = second.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    expectSentOnceAndFiled();
}

// Killed once the service's answer is in: before the watcher's next tick has seen it, after the watcher
// recorded the link and before it filed the file away, or the instant the file landed in "Uploaded".
TEST_F(BounceCrash, KilledAfterTheLinkArrivedTheFileIsFiledWithoutSendingItAgain)
{
    const std::pair<Driver::Death, const char*> deaths[] = {{Driver::whenAnswered, "before the next tick"},
                                                            {Driver::afterLinkRecorded, "after the link was recorded"},
                                                            {Driver::afterFiling, "the instant it was filed"}};
    for (const auto& [death, when] : deaths)
    {
        SCOPED_TRACE(when);
        // Each case starts from nothing. The watcher that expectSentOnceAndFiled started in the
        // previous case goes before the settings file is deleted, and "Uploaded" is emptied so
        // that an old "crash take.wav" can neither satisfy the checks nor clash with the new one.
        standIn->reset();
        watcher.reset();
        root.getSiblingFile("announced.txt").deleteFile();
        quorvel::SharedSettings::folder().getChildFile("VerdaneBounce.settings").deleteFile();
        root.getChildFile("Uploaded").deleteRecursively();
        root.getChildFile("Uploaded").createDirectory();
        bounced("crash take.wav").deleteFile();
        bounce("crash take.wav", 200000);
        {
            Driver first(root, death);
            const int status = first.wait();
            // A driver that finished normally would have missed its point of death, and the rest
            // of the case would test an ordinary run.
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        }
        // The file is in exactly one of the two places: still in "Bounced" for the first two
        // deaths, already in "Uploaded" for the third.
        EXPECT_NE(bounced("crash take.wav").existsAsFile(), uploaded("crash take.wav").existsAsFile());
        EXPECT_EQ(answeredUploads(*standIn), 1);

        Driver second(root, Driver::none);
        const int status = second.wait();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        // Stricter than the answered count: even a second upload that failed would show here.
        EXPECT_EQ(standIn->requestsOn("upload").size(), 1);
        expectSentOnceAndFiled();
    }
}
