#include "DisplayAreas.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

// JUCE 7 reports each display's user area as its whole area on X11, and sees only real outputs, not the
// monitors a desktop sets up with RandR 1.5. The monitors come from RandR; the area the window manager
// leaves free of panels is the root window's _NET_WORKAREA, clipped to each monitor. Both are in the screen's
// pixels, and are given in the toolkit's scaled coordinates, which windows are placed in.
namespace
{
struct DisplayCloser
{
    void operator()(Display* display) const { XCloseDisplay(display); }
};

juce::Rectangle<int> workArea(Display* display, Window root)
{
    const Atom atom = XInternAtom(display, "_NET_WORKAREA", True);
    if (atom == None)
        return {};
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    juce::Rectangle<int> area;
    if (XGetWindowProperty(display, root, atom, 0, 4, False, XA_CARDINAL, &type, &format, &count, &remaining, &data) ==
            Success &&
        data != nullptr && format == 32 && count >= 4)
    {
        const auto* values = reinterpret_cast<const long*>(data);
        area = {(int)values[0], (int)values[1], (int)values[2], (int)values[3]};
    }
    if (data != nullptr)
        XFree(data);
    return area;
}

std::vector<juce::Rectangle<int>> randrMonitors(Display* display, Window root)
{
    std::vector<juce::Rectangle<int>> monitors;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor) ||
        major * 100 + minor < 105)
        return monitors;
    int count = 0;
    if (auto* info = XRRGetMonitors(display, root, False, &count))
    {
        for (int i = 0; i < count; ++i)
        {
            const juce::Rectangle<int> area{info[i].x, info[i].y, info[i].width, info[i].height};
            if (info[i].primary)
                monitors.insert(monitors.begin(), area);
            else
                monitors.push_back(area);
        }
        XRRFreeMonitors(info);
    }
    return monitors;
}

std::vector<juce::Rectangle<int>> juceDisplays()
{
    std::vector<juce::Rectangle<int>> areas;
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    for (const auto& display : displays.displays)
        areas.push_back(displays.logicalToPhysical(display.totalArea, &display));
    return areas;
}

juce::Rectangle<int> placementArea(juce::Rectangle<int> screenPixels, const juce::Displays::Display* display)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto global = juce::Desktop::getInstance().getGlobalScaleFactor();
    return (displays.physicalToLogical(screenPixels.toFloat(), display) / global).toNearestInt();
}

// A monitor's area and part of it at that monitor's scale.
QuorvelDisplayArea scaled(juce::Rectangle<int> monitor, juce::Rectangle<int> user)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(monitor.getCentre(), true);
    return {placementArea(monitor, display), placementArea(user, display)};
}
} // namespace

std::vector<QuorvelDisplayArea> quorvelDisplayAreas()
{
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (display == nullptr)
        return {};

    const auto root = DefaultRootWindow(display.get());
    auto monitors = randrMonitors(display.get(), root);
    if (monitors.empty())
        monitors = juceDisplays();

    const auto free = workArea(display.get(), root);
    std::vector<QuorvelDisplayArea> areas;
    for (const auto& monitor : monitors)
    {
        const auto user = free.isEmpty() ? monitor : monitor.getIntersection(free);
        areas.push_back(scaled(monitor, user.isEmpty() ? monitor : user));
    }
    return areas;
}

juce::Rectangle<int> quorvelPlacementArea(juce::Rectangle<int> screenPixels)
{
    return placementArea(screenPixels, nullptr);
}
