// A minimal XDND drag source for tests: drags files (as a text/uri-list) onto one X window at one point
// of the screen, as a file manager would, and drops them there when the window accepts.
//
//     xdnd_source <window id> <root x> <root y> <file>...
//
// Prints "accepted" and then "finished" when the window took the drop, or "refused" when it never
// accepted the drag (the source then leaves). Exit status 0 unless the display or the window is missing,
// or the conversation stalls.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/select.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
constexpr long xdndVersion = 3; // the newest version JUCE's X11 windows take
constexpr int maxPositionRounds = 10;

int dataRequestsAnswered = 0;
constexpr int answerTimeoutMs = 30000;
// A pointer held still over a window sends nothing more; one that moves sends positions. JUCE reads its window's
// events when its connection has news, so a message that an earlier round trip already took off the socket waits
// until the next one arrives: after this long without an answer the pointer moves on by a pixel.
constexpr int nudgeAfterMs = 500;

struct Atoms
{
    Atom aware, enter, position, status, drop, leave, finished, selection, actionCopy, uriList;
};

Atoms internAtoms(Display* display)
{
    auto atom = [display](const char* name) { return XInternAtom(display, name, False); };
    return {atom("XdndAware"),      atom("XdndEnter"),    atom("XdndPosition"), atom("XdndStatus"),
            atom("XdndDrop"),       atom("XdndLeave"),    atom("XdndFinished"), atom("XdndSelection"),
            atom("XdndActionCopy"), atom("text/uri-list")};
}

std::string uriOf(const char* path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char* c = path; *c != 0; ++c)
    {
        const auto byte = static_cast<unsigned char>(*c);
        if (std::isalnum(byte) || std::strchr("/-._~", byte) != nullptr)
            uri += static_cast<char>(byte);
        else
        {
            uri += '%';
            uri += hex[byte >> 4];
            uri += hex[byte & 15];
        }
    }
    return uri;
}

void sendMessage(Display* display, Window target, Atom type, long l0, long l1, long l2, long l3, long l4)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
}

// Hands the file list to the window that asks for the drag's data.
void answerSelectionRequest(Display* display, const XSelectionRequestEvent& request, const std::string& data,
                            const Atoms& atoms)
{
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    if (request.selection == atoms.selection && request.property != None)
    {
        XChangeProperty(display, request.requestor, request.property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
        reply.xselection.property = request.property;
        ++dataRequestsAnswered;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
}

// Waits for the next client message of the given type, answering data requests meanwhile.
bool awaitMessage(Display* display, Atom type, const std::string& data, const Atoms& atoms, XClientMessageEvent& out,
                  int timeoutMs = answerTimeoutMs)
{
    const int fd = ConnectionNumber(display);
    for (;;)
    {
        while (XPending(display) > 0)
        {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionRequest)
                answerSelectionRequest(display, event.xselectionrequest, data, atoms);
            else if (event.type == ClientMessage && event.xclient.message_type == type)
            {
                out = event.xclient;
                return true;
            }
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        if (select(fd + 1, &readable, nullptr, nullptr, &timeout) <= 0)
            return false;
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 5)
    {
        std::fprintf(stderr, "usage: %s <window id> <root x> <root y> <file>...\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 2;
    const auto atoms = internAtoms(display);
    const auto target = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
    const long x = std::atol(argv[2]), y = std::atol(argv[3]);
    std::string data;
    for (int i = 4; i < argc; ++i)
        data += uriOf(argv[i]) + "\r\n";

    const Window source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, atoms.selection, source, CurrentTime);
    const auto src = static_cast<long>(source);

    sendMessage(display, target, atoms.enter, src, xdndVersion << 24, static_cast<long>(atoms.uriList), 0, 0);
    // As a pointer moving over the window would, send positions one pixel apart until the window has read
    // the file list and accepted a position after that.
    bool accepted = false;
    int answeredRounds = 0;
    int silentMs = 0;
    for (int round = 0; answeredRounds < maxPositionRounds; ++round)
    {
        const bool listRead = dataRequestsAnswered > 0;
        sendMessage(display, target, atoms.position, src, 0, ((x + round % maxPositionRounds) << 16) | y, CurrentTime,
                    static_cast<long>(atoms.actionCopy));
        XClientMessageEvent status{};
        if (!awaitMessage(display, atoms.status, data, atoms, status, nudgeAfterMs))
        {
            silentMs += nudgeAfterMs;
            if (silentMs >= answerTimeoutMs)
            {
                std::fprintf(stderr, "no XdndStatus from the window\n");
                return 1;
            }
            continue;
        }
        silentMs = 0;
        ++answeredRounds;
        accepted = (status.data.l[1] & 1) != 0;
        if (accepted && listRead)
            break;
    }
    if (!accepted)
    {
        sendMessage(display, target, atoms.leave, src, 0, 0, 0, 0);
        std::printf("refused\n");
        XCloseDisplay(display);
        return 0;
    }
    std::printf("accepted\n");
    std::fflush(stdout);
    sendMessage(display, target, atoms.drop, src, 0, CurrentTime, 0, 0);
    XClientMessageEvent finished{};
    if (!awaitMessage(display, atoms.finished, data, atoms, finished))
    {
        std::fprintf(stderr, "no XdndFinished from the window\n");
        return 1;
    }
    std::printf("finished\n");
    XCloseDisplay(display);
    return 0;
}
