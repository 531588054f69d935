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
    Driver(const juce::File& root, bool dieAfterLink)
    {
        const tavlotest::ScopedEnvironment die("BOUNCE_DRIVER_DIE_AFTER_LINK",
                                               dieAfterLink ? std::optional<juce::String>("1") : std::nullopt);
        const auto path = root.getFullPathName().toStdString();
        pid = ::fork();
        if (pid == 0)
        {
            ::execl(TAVLO_BOUNCE_DRIVER, TAVLO_BOUNCE_DRIVER, path.c_str(), (char*)nullptr);
            ::_exit(127);
        }
    }

    ~Driver() { kill(); }

    void kill()
    {
        if (pid > 0)
        {
            ::kill(pid, SIGKILL);
            wait();
        }
    }

    /** The wait status once the process ended. */
    int wait()
    {
        int status = -1;
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
            pid = -1;
        lastStatus = status;
        return status;
    }

    int lastStatus = -1;

private:
    pid_t pid = -1;
};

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

    void expectSentOnceAndFiled()
    {
        EXPECT_EQ(answeredUploads(*standIn), 1);
        EXPECT_FALSE(bounced("crash take.wav").exists());
        EXPECT_EQ(uploaded("crash take.wav").getSize(), 200000);
        EXPECT_FALSE(uploaded("crash take (2).wav").exists());

        startWatcher(root);
        EXPECT_EQ(watcher->sentCount(), 1);
    }
};

TEST_F(BounceCrash, KilledWhileUploadingTheFileIsSentAgainOnceAtTheNextRun)
{
    auto slow = StandIn::Answer::slowReading(20000);
    slow.times = 1;
    standIn->answer("upload", slow);
    {
        Driver first(root, false);
        ASSERT_TRUE(standIn->waitForRequests("upload", 1, 30000));
        first.kill();
    }

    Driver second(root, false);
    const int status = second.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    expectSentOnceAndFiled();
}

TEST_F(BounceCrash, KilledAfterTheLinkArrivedTheFileIsFiledWithoutSendingItAgain)
{
    {
        Driver first(root, true);
        const int status = first.wait();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    }
    ASSERT_TRUE(bounced("crash take.wav").existsAsFile());
    EXPECT_EQ(answeredUploads(*standIn), 1);

    Driver second(root, false);
    const int status = second.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(standIn->requestsOn("upload").size(), 1);
    expectSentOnceAndFiled();
}
