#pragma once

#include <functional>

// Losing the display (log-out, a crashed X server) ends the program. Xlib would end it with exit() from inside
// the call that met the loss, running the static destructors under threads that still run. Instead, endInOrder
// runs there (it must not use the display) and the process then ends with status 0.
// Call once the application's first window exists, on the thread that runs endInOrder (the message thread).
void quorvelEndInOrderWhenTheDisplayGoes(std::function<void()> endInOrder);

// For a connection of another thread (the tray's), opened by that thread: when the display goes, calls on it
// fail and return instead of ending the process, so the thread runs on to its own end and whoever waits for it
// (the shut-down) is not held. Call right after opening the connection.
void quorvelOutliveDisplayLoss(void* display);
