#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

// Cases that misbehave on purpose, disabled in the suite's own run; the harness_* ctest entries run each alone and
// expect the test main to catch it: a hang ends the binary naming the case, an unreaped child fails the case.

TEST(HarnessProbe, DISABLED_NeverEnds)
{
    std::mutex lock;
    std::condition_variable never;
    std::unique_lock<std::mutex> held(lock);
    never.wait(held, [] { return false; });
}

TEST(HarnessProbe, DISABLED_LeavesAnEndedChildUnreaped)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    // Waits until the child has ended, leaving it unreaped: the check then sees it whatever the machine's load.
    siginfo_t ended{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT), 0);
}
