// Reads JUCE's own X connection under its lock: one function completes a server round trip, the
// other checks what Xlib has already queued, without touching the socket.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "DisplayEvents.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

namespace inputtest
{
void syncWithDisplay()
{
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    XSync(juce::XWindowSystem::getInstance()->getDisplay(), False);
}

bool displayEventsQueued()
{
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    return XEventsQueued(juce::XWindowSystem::getInstance()->getDisplay(), QueuedAlready) > 0;
}
} // namespace inputtest
