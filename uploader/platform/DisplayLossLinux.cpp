#include "DisplayLoss.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <utility>
#include <unistd.h>

namespace
{
std::function<void()> gEndInOrder;

// Xlib ends the process when this handler returns, so it does not return.
int displayWentAway(Display*)
{
    std::fprintf(stderr, "display: the connection to the X server is gone - ending\n");
    if (auto endInOrder = std::exchange(gEndInOrder, nullptr))
        endInOrder();
    std::fflush(nullptr);
    ::_exit(0);
}
} // namespace

void quorvelEndInOrderWhenTheDisplayGoes(std::function<void()> endInOrder)
{
    gEndInOrder = std::move(endInOrder);
    XSetIOErrorHandler(displayWentAway);
}
