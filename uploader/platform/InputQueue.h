#pragma once

#include <memory>

// Keeps input from waiting unseen on the display connection. The toolkit reads the connection's events when its
// socket turns readable. A round trip made on the message thread outside that reading (asking where the pointer
// is, as the tooltip does several times a second and a pop-up menu while it is open) takes every event that came
// before its reply off the socket into the connection's queue, where it waits until the server sends something
// more: a click made at that moment did nothing until the mouse moved. The watch looks at the queue right after
// every request the connection makes and, when events wait there, has the server send the connection an event of
// its own, which wakes the toolkit's reading: it costs nothing while nothing talks to the display. Make it once the
// first window exists; it lives on the message thread.
class QuorvelInputQueueWatch
{
public:
    QuorvelInputQueueWatch();
    ~QuorvelInputQueueWatch();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
