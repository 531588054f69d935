#include "BrowserLauncher.h"

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace quorvel
{

bool BrowserLauncher::open(const juce::String& address)
{
    static constexpr const char* script = "xdg-open \"$1\" </dev/null >/dev/null 2>&1 &";
    juce::String addressCopy(address);
    const char* argv[] = {"/bin/sh", "-c", script, "tavlo-open", addressCopy.toRawUTF8(), nullptr};

    // The browser may live on for long: it must not inherit this process's sockets (the sign-in listener
    // would stay bound in it) or files, so everything but the standard streams is closed in the child.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // A process group of its own keeps the browser out of signals meant for this program's group (a terminal's
    // Ctrl-C). Not a session of its own: the kernel gives each new session a scheduling group of its own
    // (autogroup), and on a busy machine such a newly woken group was seen to get no processor time for minutes,
    // so the browser did not appear.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    pid_t shell = 0;
    const int spawned = posix_spawn(&shell, "/bin/sh", &actions, &attributes, const_cast<char**>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);

    if (spawned != 0)
        return false;

    // The shell only starts the opener in the background and exits, so this wait is short.
    int status = 0;

    while (waitpid(shell, &status, 0) < 0 && errno == EINTR)
    {
    }

    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace quorvel
