#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "DesktopScale.h"

#include "DisplayEventsLinux.h"

#include <LifetimeToken.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <optional>
#include <string>

// The toolkit scales each display by the XSETTINGS factor it read, or without one by the display's own pixel
// density; its global scale multiplies that. The global scale is set so that the product is the desktop's scale.
// Changes are heard on a display connection of our own, registered with the message loop: the root window's X
// resources, the XSETTINGS manager's announcement on the root window (a settings daemon that starts or restarts
// after us) and its settings window's property. The toolkit reads the manager only once at start, so the factor
// is read here; its own reader's listeners still tell when the toolkit's display scale changed.
namespace
{
using juce::XWindowSystem;
using juce::XWindowSystemUtilities::XSetting;
using juce::XWindowSystemUtilities::XSettings;

const char* const scalingFactorName = "Gdk/WindowScalingFactor";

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

// The integer setting of that name in an XSETTINGS block: byte order, 3 unused, serial, count, then per setting
// type, unused, name length, name padded to 4 bytes, last-change serial and the value (an integer: 4 bytes).
std::optional<int> integerSetting(const unsigned char* data, size_t size, const juce::String& wanted)
{
    if (size < 12)
        return std::nullopt;
    const bool bigEndian = data[0] == MSBFirst;
    const auto read32 = [&](size_t at)
    { return bigEndian ? juce::ByteOrder::bigEndianInt(data + at) : juce::ByteOrder::littleEndianInt(data + at); };
    const auto read16 = [&](size_t at)
    { return bigEndian ? juce::ByteOrder::bigEndianShort(data + at) : juce::ByteOrder::littleEndianShort(data + at); };
    const auto count = read32(8);
    size_t at = 12;
    for (juce::uint32 i = 0; i < count && at + 4 <= size; ++i)
    {
        const auto type = data[at];
        const size_t nameLength = read16(at + 2);
        const auto nameStart = at + 4;
        const auto afterName = nameStart + ((nameLength + 3) & ~size_t{3});
        if (afterName + 4 > size)
            return std::nullopt;
        const juce::String name(juce::CharPointer_UTF8(reinterpret_cast<const char*>(data + nameStart)),
                                juce::CharPointer_UTF8(reinterpret_cast<const char*>(data + nameStart + nameLength)));
        const auto value = afterName + 4;
        enum
        {
            integerType,
            stringType,
            colourType
        };
        if (type == integerType)
        {
            if (value + 4 > size)
                return std::nullopt;
            if (name == wanted)
                return static_cast<int>(read32(value));
            at = value + 4;
        }
        else if (type == stringType)
        {
            if (value + 4 > size)
                return std::nullopt;
            at = value + 4 + ((read32(value) + 3) & ~juce::uint32{3});
        }
        else if (type == colourType)
            at = value + 8;
        else
            return std::nullopt;
    }
    return std::nullopt;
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

std::optional<double> desktopScale(Display* display, std::optional<int> xsettingsFactor)
{
    if (auto scale = environmentScale())
        return scale;
    if (xsettingsFactor)
        if (auto scale = sensible(*xsettingsFactor))
            return scale;
    return resourceScale(display);
}

// The XSETTINGS manager of the display's screen: the owner of its selection, and the factor it publishes.
class XSettingsManager
{
public:
    explicit XSettingsManager(Display* d)
        : display(d), selection(XInternAtom(d, ("_XSETTINGS_S" + std::to_string(DefaultScreen(d))).c_str(), False)),
          settingsProperty(XInternAtom(d, "_XSETTINGS_SETTINGS", False)),
          managerMessage(XInternAtom(d, "MANAGER", False))
    {
        follow();
    }

    // Whether the event tells of a new manager, a manager gone or a change of its settings.
    bool changedBy(const XEvent& event)
    {
        const bool announced = event.type == ClientMessage && event.xclient.message_type == managerMessage &&
                               static_cast<Atom>(event.xclient.data.l[1]) == selection;
        const bool gone = event.type == DestroyNotify && owner != None && event.xdestroywindow.window == owner;
        const bool settingsChanged = event.type == PropertyNotify && owner != None && event.xproperty.window == owner &&
                                     event.xproperty.atom == settingsProperty;
        if (announced || gone)
            follow();
        return announced || gone || settingsChanged;
    }

    // Read as the manager publishes it now: the toolkit's reader may hear of a change before this connection does.
    std::optional<int> scalingFactor() const
    {
        if (owner == None)
            return std::nullopt;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        std::optional<int> found;
        if (XGetWindowProperty(display, owner, settingsProperty, 0, 65536, False, settingsProperty, &type, &format,
                               &count, &remaining, &data) == Success &&
            data != nullptr && format == 8)
            found = integerSetting(data, count, scalingFactorName);
        if (data != nullptr)
            XFree(data);
        return found;
    }

private:
    // The owner's window is watched for its property and its end; an owner that is already gone again raises an
    // X error the toolkit's handler ignores, and its announcement or none follows.
    void follow()
    {
        owner = XGetSelectionOwner(display, selection);
        if (owner != None)
            XSelectInput(display, owner, PropertyChangeMask | StructureNotifyMask);
        XFlush(display);
    }

    Display* display;
    Atom selection, settingsProperty, managerMessage;
    Window owner = None;
};
} // namespace

struct QuorvelDesktopScaleWatch::Impl : private XSettings::Listener
{
    explicit Impl(std::function<void()> changed) : onChanged(std::move(changed)), display(events.display())
    {
        if (display != nullptr)
        {
            // A new XSETTINGS manager announces itself on the root window to its structure listeners.
            XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask | StructureNotifyMask);
            manager.emplace(display);
            events.listen(
                [this](const XEvent& event)
                {
                    const bool resources = event.type == PropertyNotify && event.xproperty.atom == XA_RESOURCE_MANAGER;
                    return manager->changedBy(event) || resources;
                },
                [this] { applyAndTell(); });
        }
        if (auto* settings = XWindowSystem::getInstance()->getXSettings())
            settings->addListener(this);
        apply();
    }

    ~Impl() override
    {
        if (auto* settings = XWindowSystem::getInstance()->getXSettings())
            settings->removeListener(this);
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
        if (apply())
        {
            resizeWindowsForTheNewScale();
            if (onChanged)
                onChanged();
        }
    }

    // Returns whether the scale the windows are drawn at changed. The toolkit's own scale of a display is read
    // from the display as the toolkit has just worked it out again: it takes the XSETTINGS factor it knows only on
    // some desktops.
    bool apply()
    {
        auto& desktop = juce::Desktop::getInstance();
        const_cast<juce::Displays&>(desktop.getDisplays()).refresh();
        const auto* main = desktop.getDisplays().getPrimaryDisplay();
        if (main == nullptr)
            return false;
        const auto toolkitScale = main->scale / static_cast<double>(desktop.getGlobalScaleFactor());
        const auto factor = manager ? manager->scalingFactor() : std::nullopt;
        const auto wanted = desktopScale(display, factor).value_or(toolkitScale);
        const auto newGlobal = static_cast<float>(wanted / toolkitScale);
        if (!juce::approximatelyEqual(newGlobal, desktop.getGlobalScaleFactor()))
            desktop.setGlobalScaleFactor(newGlobal);
        const auto before = shownScale;
        shownScale = wanted;
        return before > 0.0 && !juce::approximatelyEqual(before, shownScale);
    }

    // A window takes a new display scale only when its bounds change: when the toolkit's own share of the scale
    // changed and the global one did not, a window left where it was would keep its old size in pixels, so each
    // window is given its bounds anew.
    static void resizeWindowsForTheNewScale()
    {
        for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
            if (auto* peer = juce::ComponentPeer::getPeer(i))
            {
                const auto bounds = peer->getBounds();
                peer->setBounds(bounds.withWidth(bounds.getWidth() + 1), false);
                peer->setBounds(bounds, false);
            }
    }

    std::function<void()> onChanged;
    QuorvelDisplayEvents events;
    Display* display;
    std::optional<XSettingsManager> manager;
    double shownScale = 0.0;
    quorvel::LifetimeToken lifetime;
};

QuorvelDesktopScaleWatch::QuorvelDesktopScaleWatch(std::function<void()> onChanged)
    : impl(std::make_unique<Impl>(std::move(onChanged)))
{
}

QuorvelDesktopScaleWatch::~QuorvelDesktopScaleWatch() = default;
