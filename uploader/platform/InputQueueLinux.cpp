#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "InputQueue.h"

#include <LifetimeToken.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>

#include <atomic>

// Xlib calls the connection's after-function at the end of every call that made a request, once the call has let
// go of the connection. A round trip can have moved events into the queue only inside such a call, so looking at
// the queue there, and only there, finds every event it left waiting, with no timer. The look itself only reads
// the queue's length; the wake is made later on the message thread, outside Xlib.
struct QuorvelInputQueueWatch::Impl
{
    Impl() : display(juce::XWindowSystem::getInstance()->getDisplay())
    {
        if (display == nullptr)
            return;
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        // An input-only window of the toolkit's own connection: an event sent to it comes back on that connection
        // and to nobody else, and the toolkit passes over events for windows it does not know.
        wakeWindow = XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                   0, nullptr);
        XFlush(display);
        current.store(this);
        previousAfter = XSetAfterFunction(display, afterRequest);
    }

    ~Impl()
    {
        if (wakeWindow == None)
            return;
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        XSetAfterFunction(display, previousAfter);
        current.store(nullptr);
        XDestroyWindow(display, wakeWindow);
        XFlush(display);
    }

    static int afterRequest(::Display* connection)
    {
        auto* watch = current.load();
        if (watch == nullptr || connection != watch->display)
            return 0;
        if (watch->previousAfter != nullptr)
            watch->previousAfter(connection);
        if (!watch->waking && QLength(connection) > 0 && !watch->wakePosted.exchange(true))
            watch->lifetime.post([watch] { watch->wakeIfEventsWait(); });
        return 0;
    }

    // On the message thread: when events still wait in the queue, has the server send the connection an event,
    // which makes its socket readable and so wakes the toolkit's reading of the queue.
    void wakeIfEventsWait()
    {
        wakePosted.store(false);
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        if (XEventsQueued(display, QueuedAlready) == 0)
            return;
        waking = true;
        XEvent wake{};
        wake.xclient.type = ClientMessage;
        wake.xclient.window = wakeWindow;
        wake.xclient.message_type = XA_WM_NAME;
        wake.xclient.format = 32;
        XSendEvent(display, wakeWindow, False, NoEventMask, &wake);
        XFlush(display);
        waking = false;
    }

    // The one watch of the process, for the after-function, which Xlib calls without a context.
    static inline std::atomic<Impl*> current{nullptr};

    ::Display* const display;
    ::Window wakeWindow = None;
    int (*previousAfter)(::Display*) = nullptr;
    // Set while the watch's own requests run, so that they do not post another wake.
    std::atomic<bool> waking{false};
    std::atomic<bool> wakePosted{false};
    quorvel::LifetimeToken lifetime;
};

QuorvelInputQueueWatch::QuorvelInputQueueWatch() : impl(std::make_unique<Impl>()) {}

QuorvelInputQueueWatch::~QuorvelInputQueueWatch() = default;
