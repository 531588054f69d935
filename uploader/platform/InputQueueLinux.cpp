#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "InputQueue.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>

namespace
{
// How long an event taken into the queue by a round trip may wait at most.
constexpr int lookEveryMs = 50;
} // namespace

struct QuorvelInputQueueWatch::Impl : private juce::Timer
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
        startTimer(lookEveryMs);
    }

    ~Impl() override
    {
        stopTimer();
        if (wakeWindow == None)
            return;
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        XDestroyWindow(display, wakeWindow);
        XFlush(display);
    }

    void timerCallback() override
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        if (XEventsQueued(display, QueuedAlready) == 0)
            return;
        XEvent wake{};
        wake.xclient.type = ClientMessage;
        wake.xclient.window = wakeWindow;
        wake.xclient.message_type = XA_WM_NAME;
        wake.xclient.format = 32;
        XSendEvent(display, wakeWindow, False, NoEventMask, &wake);
        XFlush(display);
    }

    ::Display* const display;
    ::Window wakeWindow = None;
};

QuorvelInputQueueWatch::QuorvelInputQueueWatch() : impl(std::make_unique<Impl>()) {}

QuorvelInputQueueWatch::~QuorvelInputQueueWatch() = default;
