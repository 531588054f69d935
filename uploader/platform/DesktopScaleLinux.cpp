#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "DesktopScale.h"

#include <LifetimeToken.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <optional>

// The toolkit scales each display by the XSETTINGS factor, or without one by the display's own pixel density;
// its global scale multiplies that. The global scale is set so that the product is the desktop's scale.
// Changes are heard on a display connection of our own (the root window's X resources, registered with the
// message loop) and from the toolkit's own XSETTINGS reader, whose listeners run on the message thread.
namespace
{
using juce::XWindowSystem;
using juce::XWindowSystemUtilities::XSetting;
using juce::XWindowSystemUtilities::XSettings;

// Scales outside this range are taken for a setting made in error.
constexpr double smallestScale = 0.5, largestScale = 8.0;

std::optional<double> sensible(double scale)
{
    if (scale >= smallestScale && scale <= largestScale)
        return scale;
    return std::nullopt;
}

std::optional<double> environmentScale()
{
    const char* value = std::getenv("GDK_SCALE");
    if (value == nullptr)
        return std::nullopt;
    return sensible(juce::String(value).trim().getIntValue());
}

std::optional<double> xsettingsScale()
{
    auto* settings = XWindowSystem::getInstance()->getXSettings();
    if (settings == nullptr)
        return std::nullopt;
    const auto setting = settings->getSetting(XWindowSystem::getWindowScalingFactorSettingName());
    if (!setting.isValid())
        return std::nullopt;
    return sensible(setting.integerValue);
}

// The root window's RESOURCE_MANAGER property, as xrdb writes it ("Xft.dpi:\t192" lines).
juce::String resources(Display* display)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    juce::String text;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, 0, 65536, False, XA_STRING, &type,
                           &format, &count, &remaining, &data) == Success &&
        data != nullptr && format == 8)
        text = juce::String::fromUTF8(reinterpret_cast<const char*>(data), static_cast<int>(count));
    if (data != nullptr)
        XFree(data);
    return text;
}

std::optional<double> resourceScale(Display* display)
{
    if (display == nullptr)
        return std::nullopt;
    for (const auto& line : juce::StringArray::fromLines(resources(display)))
        if (line.upToFirstOccurrenceOf(":", false, false).trim() == "Xft.dpi")
            return sensible(line.fromFirstOccurrenceOf(":", false, false).trim().getDoubleValue() / 96.0);
    return std::nullopt;
}

std::optional<double> desktopScale(Display* display)
{
    if (auto scale = environmentScale())
        return scale;
    if (auto scale = xsettingsScale())
        return scale;
    return resourceScale(display);
}
} // namespace

struct QuorvelDesktopScaleWatch::Impl : private XSettings::Listener
{
    explicit Impl(std::function<void()> changed) : onChanged(std::move(changed)), display(XOpenDisplay(nullptr))
    {
        if (display != nullptr)
        {
            XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
            XFlush(display);
            juce::LinuxEventLoop::registerFdCallback(ConnectionNumber(display), [this](int) { readEvents(); });
        }
        if (auto* settings = XWindowSystem::getInstance()->getXSettings())
            settings->addListener(this);
        apply();
    }

    ~Impl() override
    {
        if (auto* settings = XWindowSystem::getInstance()->getXSettings())
            settings->removeListener(this);
        if (display != nullptr)
        {
            juce::LinuxEventLoop::unregisterFdCallback(ConnectionNumber(display));
            XCloseDisplay(display);
        }
    }

    void readEvents()
    {
        bool resourcesChanged = false;
        while (XPending(display) > 0)
        {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == PropertyNotify && event.xproperty.atom == XA_RESOURCE_MANAGER)
                resourcesChanged = true;
        }
        if (resourcesChanged)
            applyAndTell();
    }

    // The toolkit updates its displays for the same setting in its own listener; the scale is worked out once
    // every listener has run.
    void settingChanged(const XSetting& setting) override
    {
        if (setting.name == XWindowSystem::getWindowScalingFactorSettingName())
            lifetime.post([this] { applyAndTell(); });
    }

    void applyAndTell()
    {
        if (apply() && onChanged)
            onChanged();
    }

    // Returns whether the toolkit's scale changed. The toolkit's own scale of a display is read from the display
    // as the toolkit has just worked it out again: it takes the XSETTINGS factor only on some desktops.
    bool apply()
    {
        auto& desktop = juce::Desktop::getInstance();
        const_cast<juce::Displays&>(desktop.getDisplays()).refresh();
        const auto* main = desktop.getDisplays().getPrimaryDisplay();
        if (main == nullptr)
            return false;
        const auto toolkitScale = main->scale / static_cast<double>(desktop.getGlobalScaleFactor());
        const auto wanted = desktopScale(display).value_or(toolkitScale);
        const auto newGlobal = static_cast<float>(wanted / toolkitScale);
        if (juce::approximatelyEqual(newGlobal, desktop.getGlobalScaleFactor()))
            return false;
        desktop.setGlobalScaleFactor(newGlobal);
        return true;
    }

    std::function<void()> onChanged;
    Display* display;
    quorvel::LifetimeToken lifetime;
};

QuorvelDesktopScaleWatch::QuorvelDesktopScaleWatch(std::function<void()> onChanged)
    : impl(std::make_unique<Impl>(std::move(onChanged)))
{
}

QuorvelDesktopScaleWatch::~QuorvelDesktopScaleWatch() = default;
