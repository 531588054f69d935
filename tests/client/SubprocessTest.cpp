/*
 * Runs real shell programs through Subprocess and checks what comes back. run() waits for the end
 * and returns a result, start() hands out a child that is polled with ended(), and startDetached()
 * gives an object asked whether the program failed. The tests count this process's children with
 * childrenLeft() before a program is started and compare afterwards, so one that was not waited
 * for shows up. Waits for something that happens later are polled against a 20 s deadline.
 */
#include <Subprocess.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using quorvel::Subprocess;

namespace
{
// This process's children of the kinds the runs here start, running or ended and never waited for. Other tests of
// the suite leave children of their own (the stand-in, a browser's shell): each check compares with a count taken
// before.
int childrenLeft()
{
    // Matched against the command name in /proc, so a program that a new script leaves as a direct
    // child is counted once its name is in this list.
    static const juce::StringArray ours{"sh", "sleep", "cat", "head", "tr", "ls", "tavlo-start"};
    int children = 0;
    for (const auto& entry : juce::File("/proc").findChildFiles(juce::File::findDirectories, false))
    {
        // The line reads like "812 (sleep) S 640 ...". The name may itself hold spaces or
        // brackets, so it is cut from the first "(" to the last ")", and the other fields are
        // split after that last bracket: fields[0] is the state, fields[1] the parent's id.
        const auto stat = entry.getChildFile("stat").loadFileAsString();
        const auto name = stat.fromFirstOccurrenceOf("(", false, false).upToLastOccurrenceOf(")", false, false);
        const auto fields = juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false).trim(), " ", "");
        // A process that ended during the listing gives an empty text and so no fields. One that
        // ended but was not waited for keeps its entry, and is counted.
        if (fields.size() > 2 && fields[1].getIntValue() == ::getpid() && ours.contains(name))
            ++children;
    }
    return children;
}
} // namespace

TEST(Subprocess, RunsToTheEndWithinItsBoundsAndLeavesNothingBehind)
{
    struct Case
    {
        const char* what;
        const char* script;
        int timeoutMs;
        size_t maxOutput;
        bool finished;
        int exitCode;
        const char* output;
    };
    // In the limit case the echo after the pipeline writes once the 10 kept bytes are long full.
    // Exit code 0 therefore shows that the output was still being read then, since a closed pipe
    // would have stopped the shell.
    const Case cases[] = {
        {"both streams, in order", "echo out; echo err >&2; exit 3", 20000, 1024, true, 3, "out\nerr\n"},
        {"reads nothing", "cat; echo read nothing", 20000, 1024, true, 0, "read nothing\n"},
        {"output past the limit is dropped, not blocked on", "head -c 1000000 /dev/zero | tr '\\0' x; echo", 20000, 10,
         true, 0, "xxxxxxxxxx"},
        {"closes its output but runs on", "exec >/dev/null 2>&1; sleep 0.2; exit 5", 20000, 1024, true, 5, ""},
        {"runs past its time and is killed with what it started", "sleep 600 & sleep 600", 300, 1024, false, -1, ""},
    };
    const auto before = childrenLeft();
    for (const auto& c : cases)
    {
        const auto result = Subprocess::run({"/bin/sh", "-c", c.script}, c.timeoutMs, c.maxOutput);
        EXPECT_TRUE(result.started) << c.what;
        EXPECT_EQ(result.finished, c.finished) << c.what;
        EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
        EXPECT_EQ(result.output, c.output) << c.what;
        EXPECT_EQ(childrenLeft(), before) << c.what;
    }

    // No shell stands in between here, so the missing program shows as not started instead of as a
    // shell's exit code.
    EXPECT_FALSE(Subprocess::run({"/nonexistent/tool"}, 1000, 10).started);
}

TEST(Subprocess, CancelEndsTheProgramAtOnce)
{
    const auto before = childrenLeft();
    std::atomic<bool> cancelled{false};
    std::thread canceller(
        [&cancelled]
        {
            juce::Thread::sleep(100);
            cancelled = true;
        });
    // The sleep and the time limit are both ten minutes, which leaves the flag set after 100 ms as
    // the reason for an early return.
    const auto result = Subprocess::run({"/bin/sh", "-c", "sleep 600"}, 600000, 10, &cancelled);
    // Joined before the flag it holds by reference goes away; destroying a thread that is still
    // joinable would end the whole test program.
    canceller.join();
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.finished);
    EXPECT_EQ(childrenLeft(), before);
}

TEST(Subprocess, ChildInheritsNoFilesOfOurs)
{
    const int ours = ::open("/dev/null", O_RDONLY); // not close-on-exec
    // Below 3 it would be one of the standard streams, which the child has anyway, and the list
    // could not tell them apart.
    ASSERT_GE(ours, 3);
    const auto result = Subprocess::run({"/bin/sh", "-c", "ls /proc/self/fd"}, 20000, 1024);
    ::close(ours);
    // The shell's own standard streams, and the folder ls reads.
    EXPECT_EQ(juce::StringArray::fromLines(result.output.trim()), juce::StringArray({"0", "1", "2", "3"}));
}

TEST(Subprocess, DetachedProgramSaysWhenItFailed)
{
    struct Case
    {
        const char* what;
        juce::StringArray command;
        bool failed;
    };
    // The last command still gives an object, not null: that the program could not be found is
    // learned through failed(), like a non-zero exit code.
    const Case cases[] = {
        {"ends well", {"sh", "-c", "exit 0"}, false},
        {"refuses to run", {"sh", "-c", "exit 4"}, true},
        {"is not installed", {"tavlo-no-such-program"}, true},
    };
    const auto before = childrenLeft();
    for (const auto& c : cases)
    {
        auto started = Subprocess::startDetached(c.command);
        ASSERT_NE(started, nullptr) << c.what;
        // The shell that starts it has been waited for; the program is not a child of ours.
        EXPECT_EQ(childrenLeft(), before) << c.what;
        // The failure becomes known some time after startDetached() has returned, so it is polled
        // for.
        if (c.failed)
        {
            const auto end = juce::Time::getMillisecondCounter() + 20000;
            while (!started->failed() && juce::Time::getMillisecondCounter() < end)
                juce::Thread::sleep(5);
        }
        EXPECT_EQ(started->failed(), c.failed) << c.what;
    }
}

TEST(Subprocess, DetachedProgramRunningOnIsNotAFailure)
{
    const auto before = childrenLeft();
    // createTempFile picks a free name without creating the file, so the marker's appearance means
    // the script has got that far. The script gets the path as $0 and reads its group from field 5
    // of its own stat line. It writes to a second name and renames it, so the marker is never seen
    // half written.
    const auto marker = juce::File::createTempFile("detached");
    // The program writes its process group, so that the test can end it.
    auto started = Subprocess::startDetached(
        {"sh", "-c", "cut -d' ' -f5 /proc/$$/stat > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; exec sleep 600",
         marker.getFullPathName()});
    ASSERT_NE(started, nullptr);
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    while (!marker.existsAsFile() && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep(5);
    ASSERT_TRUE(marker.existsAsFile());
    EXPECT_FALSE(started->failed());
    EXPECT_EQ(childrenLeft(), before);
    const auto group = marker.loadFileAsString().trim().getIntValue();
    // A text that is no number reads as 0, and killpg(0) would kill the test's own group. A group
    // of 1 would turn into kill(-1), which goes to all processes we may signal.
    ASSERT_GT(group, 1);
    EXPECT_NE(group, ::getpgrp()) << "out of the signals meant for our process group";
    ::killpg(group, SIGKILL);
    marker.deleteFile();
}

namespace
{
// Looks at a started program until it has ended, as its owner's timer does; false when it did not within 20 s.
bool endsWithin20s(Subprocess::Child& child)
{
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    // The look comes before the clock, so a child that ended during the last sleep still counts as
    // ended in time.
    while (!child.ended())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep(5);
    }
    return true;
}
} // namespace

TEST(Subprocess, StartedProgramIsLookedAtWithoutWaitingAndReapedWhenItEnds)
{
    struct Case
    {
        const char* what;
        const char* script;
        size_t maxOutput;
        int exitCode;
        const char* output;
    };
    // Unlike run(), which returns both streams together, start() keeps standard error out of the
    // output: "warning" is missing from the first expected text.
    const Case cases[] = {
        {"its answer on standard output, its complaints kept out of it", "echo /home/a/b.wav; echo warning >&2; exit 0",
         1024, 0, "/home/a/b.wav\n"},
        {"a refusal", "exit 1", 1024, 1, ""},
        {"output past the limit is dropped, not blocked on", "head -c 1000000 /dev/zero | tr '\\0' x", 10, 0,
         "xxxxxxxxxx"},
        {"reads nothing", "cat; echo read nothing", 1024, 0, "read nothing\n"},
    };
    const auto before = childrenLeft();
    for (const auto& c : cases)
    {
        auto child = Subprocess::start({"/bin/sh", "-c", c.script}, c.maxOutput);
        ASSERT_NE(child, nullptr) << c.what;
        ASSERT_TRUE(endsWithin20s(*child)) << c.what;
        EXPECT_EQ(child->exitCode(), c.exitCode) << c.what;
        EXPECT_EQ(child->output(), c.output) << c.what;
        // The child object still exists here, so the reaping has to come from ended() and not from
        // the destructor.
        EXPECT_EQ(childrenLeft(), before) << c.what;
    }
    // A program that cannot be run gives null, where run() gives a result with started false.
    EXPECT_EQ(Subprocess::start({"/nonexistent/tool"}, 10), nullptr);
}

TEST(Subprocess, StartedProgramThatIsKilledEndsWithWhatItStartedAndIsReaped)
{
    const auto before = childrenLeft();
    auto child = Subprocess::start({"/bin/sh", "-c", "sleep 600 & sleep 600"}, 1024);
    ASSERT_NE(child, nullptr);
    EXPECT_FALSE(child->ended()) << "running: the look does not wait";
    child->kill();
    ASSERT_TRUE(endsWithin20s(*child));
    EXPECT_EQ(child->exitCode(), -1) << "ended by a signal";
    // The background sleep was in the program's group: it is gone too once it has ended (init reaps it).
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    // The count is polled, as processes ended by the kill may take a moment to disappear.
    while (childrenLeft() != before && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep(5);
    EXPECT_EQ(childrenLeft(), before);
}

TEST(Subprocess, StartedProgramDroppedWhileRunningIsKilledAndReaped)
{
    const auto before = childrenLeft();
    auto child = Subprocess::start({"/bin/sh", "-c", "sleep 600"}, 1024);
    ASSERT_NE(child, nullptr);
    child.reset();
    // Checked without polling: the destructor must have killed the program and waited for it by
    // the time reset() returns.
    EXPECT_EQ(childrenLeft(), before);
}
