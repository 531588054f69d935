#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tavlotest
{

/** Ends the test binary when one case runs longer than its bound, after printing the case's full name.

    A case that hangs (a loop that never meets its condition, a wait for an event that never comes) would
    otherwise run until ctest's time-out for the whole suite, which names no case. The bound is generous
    (a loaded two-core machine stays far inside it) and comes from TAVLO_CASE_TIMEOUT (seconds; 0 turns the
    watchdog off, e.g. under a debugger), which the suite's ctest entry sets when its cases need longer. */
class CaseWatchdog : public testing::EmptyTestEventListener
{
public:
    static constexpr int defaultBoundSeconds = 120;

    explicit CaseWatchdog(std::chrono::seconds bound);
    ~CaseWatchdog() override;

    /** The bound TAVLO_CASE_TIMEOUT asks for, or the default. */
    static std::chrono::seconds boundFromEnvironment();

    void OnTestStart(const testing::TestInfo& test) override;
    void OnTestEnd(const testing::TestInfo& test) override;
    void OnTestProgramEnd(const testing::UnitTest&) override;

private:
    void watch();
    void stop();

    const std::chrono::seconds bound;
    std::mutex lock;
    std::condition_variable changed;
    std::string runningCase;
    std::chrono::steady_clock::time_point deadline;
    bool armed = false;
    bool stopping = false;
    std::thread watcher;
};

} // namespace tavlotest
