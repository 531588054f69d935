#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>

// The X11 system tray (XEmbed): follows which tray host owns the screen's tray selection and docks an icon
// window in it. A host may start after the uploader or restart while it runs; each new host announces itself
// and the owner is told, so the icon can be docked again. While no host runs, the docked icon is unmapped
// at once rather than left floating on the desktop. The display work runs on a thread of its own with a
// display connection of its own; the hooks run on the message thread.
struct QuorvelTrayDockHooks
{
    // A tray host is there (true) or went away (false); the first call reports the state found at start.
    std::function<void(bool present)> onHostChanged;
    // The host took the icon window that dock() offered.
    std::function<void()> onDocked;
};

class QuorvelTrayDock
{
public:
    explicit QuorvelTrayDock(QuorvelTrayDockHooks hooks);
    // Joins the thread; no hook runs afterwards.
    ~QuorvelTrayDock();

    // Offers the window (a native window handle) to the current host at the given size; the size is declared
    // before the request, so the host gives the icon its full size.
    void dock(void* nativeWindow, int size);
    // Stops following a window that is about to go away.
    void forget();

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

// Whether the window (a native window handle) is shown inside a tray host: mapped, as a child of a window other
// than the root. Asked on the message thread, over a display connection of its own kept for the process's life:
// a round trip on the toolkit's connection would take the toolkit's pending events off its socket.
bool quorvelTrayIconIsShownInHost(void* nativeWindow);

// Where the window (a native window handle) lies on the screen, in the coordinates windows are placed in;
// empty when it is not shown. Asked on the message thread like the call above.
juce::Rectangle<int> quorvelTrayIconScreenArea(void* nativeWindow);

// The toolkit closes an open pop-up menu whenever a window that holds one of its windows is moved or resized (meant
// for a title bar dragged while a menu is open), and hears of such changes from the root window. A tray host holds
// the icon's window and lays out its icons again whenever one comes or goes, so the icon's menu closed the moment
// it opened whenever the host was making room. The toolkit's connection stops listening on the root window; the
// uploader's windows have no native title bar to drag. Call on the message thread once the first window exists.
void quorvelKeepMenusOpenWhileTrayHostsLayOut();
