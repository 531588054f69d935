#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavlotest
{

/** This process's children that have ended and were never waited for (zombies), as "pid (name)".

    Left out: "gsettings", which the toolkit itself starts to read the desktop's scale factor when it lists the
    displays, and waits for only 200 ms; on a busy machine it is left unreaped there, out of this project's reach. */
std::vector<std::string> unreapedChildren();

/** Fails a case that leaves an ended child process behind that nobody waited for.

    Every child process a case starts, through the code under test or the test's own helpers, is waited for by
    its owner; one that is not stays a zombie for the rest of the run. An owner that reaps on another thread or
    on a timer gets a few seconds (the message loop running) to do so before the case fails. */
class UnreapedChildCheck : public testing::EmptyTestEventListener
{
public:
    void OnTestStart(const testing::TestInfo& test) override;
    void OnTestEnd(const testing::TestInfo& test) override;

private:
    std::vector<std::string> atStart; // blamed on the case that left them, not again on every later one
};

} // namespace tavlotest
