#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "TrayDock.h"

#include "DisplayAreas.h"
#include "DisplayLoss.h"

#include <LifetimeToken.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <mutex>
#include <thread>

// Threads: one thread owns a display connection of its own and waits (poll) on it and on an eventfd that the
// message thread writes to after queueing a command (dock, forget, stop) under the lock. Reports go to the
// message thread through the dock's lifetime token, so none runs once the dock has been destroyed (the
// destructor joins the thread first). A tray host announces itself with a MANAGER client message on
// the root window when it takes the _NET_SYSTEM_TRAY_S<n> selection; its end shows as the destruction of the
// selection owner's window.
namespace
{
constexpr long requestDock = 0; // SYSTEM_TRAY_REQUEST_DOCK
constexpr long xembedMapped = 1;
} // namespace

struct QuorvelTrayDock::Impl
{
    explicit Impl(QuorvelTrayDockHooks hooksToCall)
        : hooks(std::move(hooksToCall)), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        worker = std::thread([this] { run(); });
    }

    ~Impl()
    {
        {
            const std::lock_guard<std::mutex> guard(lock);
            stopping = true;
        }
        poke();
        worker.join();
        ::close(wake);
    }

    void queueDock(Window window, int size)
    {
        {
            const std::lock_guard<std::mutex> guard(lock);
            wanted = window;
            wantedSize = size;
            dockAsked = true;
        }
        poke();
    }

    void queueForget()
    {
        {
            const std::lock_guard<std::mutex> guard(lock);
            wanted = None;
            dockAsked = true;
        }
        poke();
    }

    void poke() const
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
    }

    void run()
    {
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
        {
            reportHost(false);
            waitUntilStopped();
            return;
        }
        quorvelOutliveDisplayLoss(display);
        const int screen = DefaultScreen(display);
        root = RootWindow(display, screen);
        const auto selectionName = "_NET_SYSTEM_TRAY_S" + juce::String(screen);
        selection = XInternAtom(display, selectionName.toRawUTF8(), False);
        manager = XInternAtom(display, "MANAGER", False);
        opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
        xembedInfo = XInternAtom(display, "_XEMBED_INFO", False);

        XSelectInput(display, root, StructureNotifyMask);
        XGrabServer(display);
        followOwner(XGetSelectionOwner(display, selection));
        XUngrabServer(display);
        XFlush(display);
        reportHost(owner != None);

        while (waitForWork())
            while (XPending(display) > 0)
            {
                XEvent event;
                XNextEvent(display, &event);
                handle(event);
            }
        XCloseDisplay(display);
    }

    // Returns false once the owner asked to stop; carries out a queued command first.
    bool waitForWork()
    {
        if (XPending(display) > 0)
            return true;
        pollfd fds[] = {{ConnectionNumber(display), POLLIN, 0}, {wake, POLLIN, 0}};
        ::poll(fds, 2, -1);
        uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(wake, &count, sizeof count);

        Window window = None;
        int size = 0;
        bool asked = false;
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (stopping)
                return false;
            std::swap(asked, dockAsked);
            window = wanted;
            size = wantedSize;
        }
        if (asked)
            takeIcon(window, size);
        return true;
    }

    void waitUntilStopped()
    {
        for (;;)
        {
            pollfd fd{wake, POLLIN, 0};
            ::poll(&fd, 1, -1);
            uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(wake, &count, sizeof count);
            const std::lock_guard<std::mutex> guard(lock);
            if (stopping)
                return;
        }
    }

    void followOwner(Window newOwner)
    {
        owner = newOwner;
        if (owner != None)
            XSelectInput(display, owner, StructureNotifyMask);
    }

    void takeIcon(Window window, int size)
    {
        if (icon != None && icon != window)
            XSelectInput(display, icon, NoEventMask);
        icon = window;
        iconSize = size;
        if (icon != None)
        {
            XSelectInput(display, icon, StructureNotifyMask | PropertyChangeMask);
            declareIcon();
            if (owner != None)
                askToDock();
        }
        XFlush(display);
    }

    // The host reads the icon's size hints when it embeds it: a window without them is given 1 pixel.
    void declareIcon() const
    {
        XSizeHints hints{};
        hints.flags = PMinSize | PBaseSize;
        hints.min_width = hints.base_width = iconSize;
        hints.min_height = hints.base_height = iconSize;
        XSetWMNormalHints(display, icon, &hints);
        const long info[] = {0, xembedMapped};
        XChangeProperty(display, icon, xembedInfo, xembedInfo, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(info), 2);
    }

    void askToDock() const
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = owner;
        event.xclient.message_type = opcode;
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = requestDock;
        event.xclient.data.l[2] = (long)icon;
        XSendEvent(display, owner, False, NoEventMask, &event);
    }

    void handle(const XEvent& event)
    {
        if (event.type == ClientMessage && event.xclient.window == root && event.xclient.message_type == manager &&
            (Atom)event.xclient.data.l[1] == selection)
            return hostArrived((Window)event.xclient.data.l[2]);
        if (event.type == DestroyNotify && event.xdestroywindow.window == owner && owner != None)
            return hostLeft();
        if (event.type == DestroyNotify && event.xdestroywindow.window == icon)
            icon = None;
        if (event.type == ReparentNotify && event.xreparent.window == icon && icon != None)
            iconMoved(event.xreparent.parent);
        if (event.type == PropertyNotify && event.xproperty.window == icon && icon != None &&
            event.xproperty.atom == XA_WM_NORMAL_HINTS && !sizeDeclared())
        {
            declareIcon();
            XFlush(display);
        }
    }

    // The toolkit writes the window's size hints whenever it sets the window's bounds, without a minimum
    // size; a host that measures the icon then gives it 1 pixel. The declaration is made again each time.
    bool sizeDeclared() const
    {
        XSizeHints hints{};
        long supplied = 0;
        return XGetWMNormalHints(display, icon, &hints, &supplied) != 0 && (hints.flags & PMinSize) != 0 &&
               hints.min_width == iconSize && hints.min_height == iconSize;
    }

    void hostArrived(Window newOwner)
    {
        if (newOwner == owner)
            return;
        followOwner(newOwner);
        XFlush(display);
        reportHost(true);
    }

    void hostLeft()
    {
        owner = None;
        hideIcon();
        reportHost(false);
    }

    void iconMoved(Window parent)
    {
        if (parent == root)
            return hideIcon();
        // Declaring the size again makes the host measure the docked icon again, and the resize gives it that
        // size where the host had already laid it out smaller.
        declareIcon();
        XResizeWindow(display, icon, (unsigned)iconSize, (unsigned)iconSize);
        XFlush(display);
        post(
            [](const QuorvelTrayDockHooks& h)
            {
                if (h.onDocked)
                    h.onDocked();
            });
    }

    // A host that ends hands its icons back to the root window, where they would float.
    void hideIcon() const
    {
        if (icon == None)
            return;
        XUnmapWindow(display, icon);
        XFlush(display);
    }

    void reportHost(bool present) const
    {
        post(
            [present](const QuorvelTrayDockHooks& h)
            {
                if (h.onHostChanged)
                    h.onHostChanged(present);
            });
    }

    void post(std::function<void(const QuorvelTrayDockHooks&)> call) const
    {
        lifetime.post([this, call = std::move(call)] { call(hooks); });
    }

    const QuorvelTrayDockHooks hooks;
    quorvel::LifetimeToken lifetime;
    const int wake;
    std::mutex lock;
    bool stopping = false, dockAsked = false;
    Window wanted = None;
    int wantedSize = 0;

    Display* display = nullptr;
    Window root = None, owner = None, icon = None;
    int iconSize = 0;
    Atom selection = None, manager = None, opcode = None, xembedInfo = None;
    std::thread worker;
};

QuorvelTrayDock::QuorvelTrayDock(QuorvelTrayDockHooks hooks) : impl(std::make_unique<Impl>(std::move(hooks))) {}

QuorvelTrayDock::~QuorvelTrayDock() = default;

void QuorvelTrayDock::dock(void* nativeWindow, int size)
{
    impl->queueDock((Window)(juce::pointer_sized_uint)nativeWindow, size);
}

void QuorvelTrayDock::forget()
{
    impl->queueForget();
}

namespace
{
Display* messageThreadConnection()
{
    static Display* const display = XOpenDisplay(nullptr);
    return display;
}
} // namespace

bool quorvelTrayIconIsShownInHost(void* nativeWindow)
{
    auto* const display = messageThreadConnection();
    const auto window = (Window)(juce::pointer_sized_uint)nativeWindow;
    if (display == nullptr || window == None)
        return false;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable)
        return false;
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return false;
    if (children != nullptr)
        XFree(children);
    return parent != None && parent != root;
}

juce::Rectangle<int> quorvelTrayIconScreenArea(void* nativeWindow)
{
    auto* const display = messageThreadConnection();
    const auto window = (Window)(juce::pointer_sized_uint)nativeWindow;
    if (!quorvelTrayIconIsShownInHost(nativeWindow))
        return {};
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    Window child = None;
    if (XGetWindowAttributes(display, window, &attributes) == 0 ||
        !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
        return {};
    return quorvelPlacementArea({x, y, attributes.width, attributes.height});
}

void quorvelKeepMenusOpenWhileTrayHostsLayOut()
{
    auto* const display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    XSelectInput(display, DefaultRootWindow(display), NoEventMask);
    XFlush(display);
}
