#include "DisplayLoss.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <pthread.h>
#include <utility>
#include <unistd.h>

namespace
{
std::function<void()> gEndInOrder;
pthread_t gEndingThread;

// Xlib ends the process when this handler returns, so it does not return.
// Other threads have X connections of their own (the tray's docking thread): when the server goes, they may meet
// the loss first. The ending belongs to the thread that registered it, whose own connection meets the loss too;
// any other thread waits here for the process to end.
int displayWentAway(Display*)
{
    if (!pthread_equal(pthread_self(), gEndingThread))
        for (;;)
            ::pause();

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
    gEndingThread = pthread_self();
    XSetIOErrorHandler(displayWentAway);
}
