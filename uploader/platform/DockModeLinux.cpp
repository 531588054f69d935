/*
 * Keeps the taskbar flag and carries SIGTERM to the message thread through a pipe. The signal
 * handler writes one byte, which makes the read end readable; the loop's callback then empties the
 * pipe and asks the application to quit, with the log-out flag raised for that call.
 */
#include "DockMode.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
bool dockVisible = false;
bool handlingSessionQuit = false;
int sessionQuitPipe[2] = {-1, -1};

// The one thing done inside the signal handler: wake the message thread.
void onTerminateSignal(int)
{
    const auto savedErrno = errno;
    const char byte = 1;
    // The write end does not block: a full pipe drops the byte, and those already in it still wake
    // the loop.
    [[maybe_unused]] const auto written = ::write(sessionQuitPipe[1], &byte, 1);
    errno = savedErrno;
}

void drain(int fd)
{
    char bytes[64];
    // An empty pipe makes read() return -1, so signals that piled up end as one quit request.
    while (::read(fd, bytes, sizeof(bytes)) > 0)
    {
    }
}
} // namespace

void quorvelSetDockVisible(bool visible)
{
    const bool changed = dockVisible != visible;
    // Set before the loop, since windows ask for the flag while addToDesktop() places them again.
    dockVisible = visible;

    for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
    {
        auto* window = juce::TopLevelWindow::getTopLevelWindow(i);
        if (changed && window->isOnDesktop())
            window->addToDesktop();
        if (visible && window->isVisible())
            window->toFront(true);
    }
}

bool quorvelDockVisible()
{
    return dockVisible;
}

bool quorvelQuitIsSystemLogout()
{
    return handlingSessionQuit;
}

void quorvelInstallSessionQuitHandler()
{
    // The pipe must exist before the handler that writes to it.
    if (sessionQuitPipe[0] >= 0 || ::pipe2(sessionQuitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    struct sigaction action = {};
    action.sa_handler = onTerminateSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);

    juce::LinuxEventLoop::registerFdCallback(sessionQuitPipe[0],
                                             [](int fd)
                                             {
                                                 drain(fd);
                                                 if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 {
                                                     handlingSessionQuit = true;
                                                     app->systemRequestedQuit();
                                                     handlingSessionQuit = false;
                                                 }
                                             });
}

void quorvelInstallReopenHandler(std::function<void()>) {}
