#pragma once

#include <functional>

// The taskbar entry stands in for a Dock icon: visible means the uploader's windows appear on the taskbar.
// A window asks quorvelDockVisible() for its style when it is placed on the desktop; a change re-places the
// windows already on it. Showing also brings the visible window to the front.
void quorvelSetDockVisible(bool visible);
bool quorvelDockVisible();

// True only while the application handles the quit that a log-out, restart or shut-down sends (SIGTERM).
bool quorvelQuitIsSystemLogout();

// Turns SIGTERM into the application's quit request, asked on the message thread with
// quorvelQuitIsSystemLogout() true. Call once, on the message thread, before the message loop runs.
void quorvelInstallSessionQuitHandler();

// X11 has no reopen event: a second start reaches the running copy as anotherInstanceStarted instead,
// so the function is not kept.
void quorvelInstallReopenHandler(std::function<void()> onReopen);
