/*
 * Ties an X connection to JUCE's message loop: once listen() has registered its socket, incoming
 * data runs readEvents(), which empties the queue and reports at most one change per pass.
 */
#include "DisplayEventsLinux.h"

#include <juce_events/juce_events.h>

QuorvelDisplayEvents::QuorvelDisplayEvents() : connection(XOpenDisplay(nullptr)) {}

QuorvelDisplayEvents::~QuorvelDisplayEvents()
{
    if (listening)
        juce::LinuxEventLoop::unregisterFdCallback(ConnectionNumber(connection));
    if (connection != nullptr)
        XCloseDisplay(connection);
}

void QuorvelDisplayEvents::listen(std::function<bool(const XEvent&)> tellsOfChange, std::function<void()> onChanged)
{
    changeTold = std::move(tellsOfChange);
    changed = std::move(onChanged);
    // Requests still in Xlib's output buffer must reach the server now, as the loop only waits for
    // incoming data.
    XFlush(connection);
    if (!listening)
        juce::LinuxEventLoop::registerFdCallback(ConnectionNumber(connection), [this](int) { readEvents(); });
    listening = true;
}

void QuorvelDisplayEvents::readEvents()
{
    bool told = false;
    while (XPending(connection) > 0)
    {
        XEvent event;
        XNextEvent(connection, &event);
        // Every event is handed over, also after one told of a change: a handler may follow what it saw.
        if (changeTold(event))
            told = true;
    }
    if (told && changed)
        changed();
}
