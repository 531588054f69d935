// Clicks while the display holds every other client's requests, as a busy server or a slow connection does to
// a program that has just asked the server something: the click's events reach that program ahead of the
// answer it waits for.
//
//     click_while_held <button>
//
// Holds the display (a server grab) for a while so that a question the program asks meanwhile (the uploader's
// tooltip asks where the pointer is several times a second) waits, clicks at the pointer, and lets go. Exit
// status 0 unless the display is missing or XTEST is not there.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{
// Long enough to take in several of the tooltip's questions.
constexpr useconds_t holdMicroseconds = 400000;
} // namespace

int main(int argc, char** argv)
{
    const unsigned button = argc > 1 ? (unsigned)std::atoi(argv[1]) : 1u;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        std::fprintf(stderr, "click_while_held: no display\n");
        return 1;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor))
    {
        std::fprintf(stderr, "click_while_held: no XTEST\n");
        return 1;
    }
    XGrabServer(display);
    XSync(display, False);
    usleep(holdMicroseconds);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
    XUngrabServer(display);
    XCloseDisplay(display);
    return 0;
}
