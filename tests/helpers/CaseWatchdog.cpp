/*
 * Keeps a thread beside the tests that aborts the process when a case outlives its bound. The
 * start of a case sets the deadline and arms the watch, its end disarms it, and each change is
 * made under the one mutex and wakes the thread to look again.
 */
#include "CaseWatchdog.h"

#include <cstdio>
#include <cstdlib>

namespace tavlotest
{

// The thread starts here and uses the other members at once, so it has to stay the last one
// declared.
CaseWatchdog::CaseWatchdog(std::chrono::seconds boundToUse) : bound(boundToUse), watcher([this] { watch(); }) {}

CaseWatchdog::~CaseWatchdog()
{
    stop();
}

std::chrono::seconds CaseWatchdog::boundFromEnvironment()
{
    const char* text = std::getenv("TAVLO_CASE_TIMEOUT");
    if (text == nullptr || *text == '\0')
        return std::chrono::seconds(defaultBoundSeconds);
    return std::chrono::seconds(std::strtol(text, nullptr, 10));
}

void CaseWatchdog::OnTestStart(const testing::TestInfo& test)
{
    if (bound.count() <= 0)
        return;
    const std::lock_guard<std::mutex> guard(lock);
    runningCase = std::string(test.test_suite_name()) + "." + test.name();
    deadline = std::chrono::steady_clock::now() + bound;
    armed = true;
    changed.notify_all();
}

void CaseWatchdog::OnTestEnd(const testing::TestInfo&)
{
    const std::lock_guard<std::mutex> guard(lock);
    armed = false;
    changed.notify_all();
}

void CaseWatchdog::OnTestProgramEnd(const testing::UnitTest&)
{
    stop();
}

// Runs at the program's end and again on destruction; joinable() makes the second call harmless.
// The lock is released before the join, as the thread needs it to leave its wait.
void CaseWatchdog::stop()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        stopping = true;
        changed.notify_all();
    }
    if (watcher.joinable())
        watcher.join();
}

void CaseWatchdog::watch()
{
    std::unique_lock<std::mutex> guard(lock);
    while (!stopping)
    {
        if (!armed)
        {
            changed.wait(guard);
            continue;
        }
        // The deadline is checked again because a new case may have moved it while the thread was
        // waking.
        if (changed.wait_until(guard, deadline) == std::cv_status::timeout && armed && !stopping &&
            std::chrono::steady_clock::now() >= deadline)
        {
            // Written straight to the descriptor's stream and flushed: the process ends on the next line, and the
            // test's own output may hold locks or buffers of a thread that hangs.
            std::fprintf(stderr, "\n[  HUNG    ] %s still running after %lld s; ending the test binary\n",
                         runningCase.c_str(), static_cast<long long>(bound.count()));
            std::fflush(stderr);
            std::abort();
        }
    }
}

} // namespace tavlotest
