/*
 * Finds zombie children by scanning /proc and blames them on the test case that left them. The
 * listener notes the zombies present when a case starts and, when it ends, looks for ones that
 * were not there before. If it finds some, it gives their owners up to five seconds to reap them,
 * then fails the case with their names.
 */
#include "UnreapedChildren.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace tavlotest
{
namespace
{
struct ProcessStatus
{
    std::string name;
    char state = '?';
    long parent = 0;
};

// /proc/<pid>/stat is "pid (name) state ppid ...", where the name itself may hold spaces and parentheses.
bool readStatus(const std::string& pid, ProcessStatus& status)
{
    std::ifstream file("/proc/" + pid + "/stat");
    std::string line;
    // A process can vanish between the listing of /proc and this read; it is then skipped.
    if (!std::getline(file, line))
        return false;
    const auto open = line.find('(');
    // The last parenthesis closes the name: "42 (a) b) Z 7" gives the name "a) b", state Z and
    // parent 7, where the first one would cut the name to "a".
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    status.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    return static_cast<bool>(rest >> status.state >> status.parent);
}
// An owner may reap on a timer of the message thread, which runs while this waits.
void waitBriefly()
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages != nullptr && messages->isThisTheMessageThread())
        messages->runDispatchLoopUntil(50);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
} // namespace

std::vector<std::string> unreapedChildren()
{
    std::vector<std::string> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return found;
    const long self = static_cast<long>(getpid());
    while (const dirent* entry = readdir(proc))
    {
        const std::string pid = entry->d_name;
        // Only the all-digit entries of /proc are processes.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        ProcessStatus status;
        if (readStatus(pid, status) && status.parent == self && status.state == 'Z' && status.name != "gsettings")
            found.push_back(pid + " (" + status.name + ")");
    }
    closedir(proc);
    return found;
}

void UnreapedChildCheck::OnTestStart(const testing::TestInfo&)
{
    atStart = unreapedChildren();
}

void UnreapedChildCheck::OnTestEnd(const testing::TestInfo& test)
{
    const auto newSinceStart = [this]
    {
        auto left = unreapedChildren();
        // Compares the whole "pid (name)" text. A zombie keeps its pid until it is reaped, so an
        // old one cannot be confused with a new child.
        left.erase(std::remove_if(left.begin(), left.end(),
                                  [this](const std::string& child)
                                  { return std::find(atStart.begin(), atStart.end(), child) != atStart.end(); }),
                   left.end());
        return left;
    };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto left = newSinceStart();
    // The first look comes before any waiting, so a case that leaves nothing behind costs no
    // delay.
    while (!left.empty() && std::chrono::steady_clock::now() < giveUp)
    {
        waitBriefly();
        left = newSinceStart();
    }
    if (left.empty())
        return;
    std::string names;
    for (const auto& child : left)
        names += " " + child;
    ADD_FAILURE() << test.test_suite_name() << "." << test.name()
                  << " left ended child processes that nobody waited for:" << names;
}

} // namespace tavlotest
