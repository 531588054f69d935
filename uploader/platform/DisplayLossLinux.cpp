#include "DisplayLoss.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
std::function<void()> gEndInOrder;
pthread_t gEndingThread;

std::mutex gOutlivingLock;
std::vector<Display*> gOutliving;

bool outlives(Display* display)
{
    const std::lock_guard<std::mutex> guard(gOutlivingLock);
    return std::find(gOutliving.begin(), gOutliving.end(), display) != gOutliving.end();
}

// Xlib calls this after the error handler returned; returning from it leaves the connection dead and lets the
// call that met the loss return.
void carryOn(Display*, void*) {}

// The ending belongs to the thread that registered it, whose own connection meets the loss too. A connection of
// another thread that was made to outlive the loss returns to its thread (the shut-down may be waiting for it);
// any other thread waits here for the process to end, as returning would let Xlib end the process itself.
int displayWentAway(Display* display)
{
    if (!pthread_equal(pthread_self(), gEndingThread))
    {
        if (outlives(display))
            return 0;
        for (;;)
            ::pause();
    }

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

void quorvelOutliveDisplayLoss(void* display)
{
    auto* connection = static_cast<Display*>(display);
    XSetIOErrorExitHandler(connection, carryOn, nullptr);
    const std::lock_guard<std::mutex> guard(gOutlivingLock);
    gOutliving.push_back(connection);
}
