#pragma once

#include <functional>

// Losing the display (log-out, a crashed X server) ends the program. Xlib would end it with exit() from inside
// the call that met the loss, running the static destructors under threads that still run. Instead, endInOrder
// runs there (it must not use the display) and the process then ends with status 0.
// Call once the application's first window exists, on the thread that runs endInOrder (the message thread).
void quorvelEndInOrderWhenTheDisplayGoes(std::function<void()> endInOrder);
