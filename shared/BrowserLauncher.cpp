#include "BrowserLauncher.h"

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace quorvel
{

bool BrowserLauncher::open (const juce::String& address)
{
    static constexpr const char* script = "setsid xdg-open \"$1\" </dev/null >/dev/null 2>&1 &";
    juce::String addressCopy (address);
    const char* argv[] = { "/bin/sh", "-c", script, "tavlo-open", addressCopy.toRawUTF8(), nullptr };

    pid_t shell = 0;

    if (posix_spawn (&shell, "/bin/sh", nullptr, nullptr, const_cast<char**> (argv), environ) != 0)
        return false;

    // The shell only starts the opener in the background and exits, so this wait is short.
    int status = 0;

    while (waitpid (shell, &status, 0) < 0 && errno == EINTR)
    {
    }

    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

} // namespace quorvel
