#pragma once

#include <X11/Xlib.h>

#include <functional>

// A display connection of the uploader's own whose events are read on the message loop, for the watches that
// follow what other programs change on the display (the desktop's scale, the compositor). Used by the Linux
// layer's own files only. Lives on the message thread.
class QuorvelDisplayEvents
{
public:
    // Opens a connection to the program's display; display() is null when none can be opened.
    QuorvelDisplayEvents();
    ~QuorvelDisplayEvents();
    QuorvelDisplayEvents(const QuorvelDisplayEvents&) = delete;
    QuorvelDisplayEvents& operator=(const QuorvelDisplayEvents&) = delete;

    Display* display() const { return connection; }

    // Reads the connection whenever the server sends it something: each event waiting is handed to `tellsOfChange`,
    // and `onChanged` runs once after them when any of them told of a change. Needs an open connection.
    void listen(std::function<bool(const XEvent&)> tellsOfChange, std::function<void()> onChanged);

private:
    void readEvents();

    Display* const connection;
    std::function<bool(const XEvent&)> changeTold;
    std::function<void()> changed;
    bool listening = false;
};
