#include "WindowClip.h"

#include "DisplayEventsLinux.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include <cmath>
#include <vector>

namespace
{
// A connection of our own to the display JUCE shows the window on, kept for the process's life: the window is
// clipped and its input limited each time it is shown or resized.
Display* connection()
{
    static Display* const display = XOpenDisplay(nullptr);
    return display;
}

// The rows of a rounded rectangle as one rectangle each within the corners, and one for the straight middle.
std::vector<XRectangle> roundedRows(juce::Rectangle<int> area, int radius)
{
    std::vector<XRectangle> rows;
    const auto add = [&rows](int x, int y, int w, int h)
    {
        if (w > 0 && h > 0)
            rows.push_back({static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(w),
                            static_cast<unsigned short>(h)});
    };
    radius = juce::jlimit(0, juce::jmin(area.getWidth(), area.getHeight()) / 2, radius);
    for (int row = 0; row < radius; ++row)
    {
        const auto fromCentre = static_cast<double>(radius) - row - 0.5;
        const auto inset = radius - static_cast<int>(std::lround(std::sqrt(radius * radius - fromCentre * fromCentre)));
        add(area.getX() + inset, area.getY() + row, area.getWidth() - 2 * inset, 1);
        add(area.getX() + inset, area.getBottom() - 1 - row, area.getWidth() - 2 * inset, 1);
    }
    add(area.getX(), area.getY() + radius, area.getWidth(), area.getHeight() - 2 * radius);
    return rows;
}

Atom compositorSelection(Display* display)
{
    const auto name = "_NET_WM_CM_S" + juce::String(DefaultScreen(display));
    return XInternAtom(display, name.toRawUTF8(), False);
}
} // namespace

bool quorvelCompositorRunning()
{
    auto* display = connection();
    if (display == nullptr)
        return false;
    return XGetSelectionOwner(display, compositorSelection(display)) != None;
}

// The watch has a connection of its own, so that the message loop hears of its events on its own socket: a new
// owner of the selection, or the owner's window or client gone.
struct QuorvelCompositorWatch::Impl
{
    explicit Impl(std::function<void()> onChange)
    {
        auto* display = events.display();
        int eventBase = 0, errorBase = 0;
        if (display == nullptr || !XFixesQueryExtension(display, &eventBase, &errorBase))
            return;
        XFixesSelectSelectionInput(display, DefaultRootWindow(display), compositorSelection(display),
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        events.listen([eventBase](const XEvent& event) { return event.type == eventBase + XFixesSelectionNotify; },
                      std::move(onChange));
    }

    QuorvelDisplayEvents events;
};

QuorvelCompositorWatch::QuorvelCompositorWatch(std::function<void()> onChange)
    : impl(std::make_unique<Impl>(std::move(onChange)))
{
}

QuorvelCompositorWatch::~QuorvelCompositorWatch() = default;

namespace
{
// Sets one of the window's shapes (what is drawn, or where clicks land) to a rounded rectangle in component
// pixels; an empty rectangle gives the shape back to the whole window.
void shapeWindow(juce::Component& window, int kind, juce::Rectangle<int> area, int cornerRadius)
{
    auto* display = connection();
    auto* peer = window.getPeer();
    if (display == nullptr || peer == nullptr)
        return;
    const auto id = static_cast<Window>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
    int eventBase = 0, errorBase = 0;
    if (!XShapeQueryExtension(display, &eventBase, &errorBase))
        return;
    if (area.isEmpty())
        XShapeCombineMask(display, id, kind, 0, 0, None, ShapeSet);
    else
    {
        const auto scale = peer->getPlatformScaleFactor() * window.getDesktopScaleFactor();
        auto rows =
            roundedRows((area.toDouble() * scale).toNearestInt(), static_cast<int>(std::lround(cornerRadius * scale)));
        XShapeCombineRectangles(display, id, kind, 0, 0, rows.data(), static_cast<int>(rows.size()), ShapeSet,
                                Unsorted);
    }
    XFlush(display);
}
} // namespace

void quorvelClipWindow(juce::Component& window, juce::Rectangle<int> visible, int cornerRadius)
{
    shapeWindow(window, ShapeBounding, visible, cornerRadius);
}

void quorvelLimitWindowInput(juce::Component& window, juce::Rectangle<int> clickable, int cornerRadius)
{
    shapeWindow(window, ShapeInput, clickable, cornerRadius);
}
