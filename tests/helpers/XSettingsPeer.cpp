// An XSETTINGS manager of the least kind, as a desktop's settings daemon is one: owns the screen's _XSETTINGS_S0
// selection and publishes one integer setting, Gdk/WindowScalingFactor.
//
//     xsettings_peer <factor>
//
// Prints "ready" once the setting is published; then each number read on its standard input becomes the new
// factor (published with a new serial, as a settings daemon changes it), answered by "set <factor>". Runs until
// its input ends or it is killed. Exit status 1 without a display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
void append(std::vector<unsigned char>& bytes, const void* data, size_t size)
{
    const auto* begin = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), begin, begin + size);
}

// The XSETTINGS wire format in the machine's byte order: byte order, 3 unused, serial, count, then each
// setting: type (0 integer), unused, name length, name padded to 4 bytes, last-change serial, value.
std::vector<unsigned char> settingsBlock(uint32_t serial, int32_t factor)
{
    const std::string name = "Gdk/WindowScalingFactor";
    std::vector<unsigned char> bytes;
    const uint16_t one = 1;
    const unsigned char order = *reinterpret_cast<const unsigned char*>(&one) == 1 ? LSBFirst : MSBFirst;
    const unsigned char header[4] = {order, 0, 0, 0};
    append(bytes, header, 4);
    const uint32_t count = 1;
    append(bytes, &serial, 4);
    append(bytes, &count, 4);
    const unsigned char type[2] = {0, 0};
    append(bytes, type, 2);
    const auto length = static_cast<uint16_t>(name.size());
    append(bytes, &length, 2);
    append(bytes, name.data(), name.size());
    bytes.resize(bytes.size() + (4 - name.size() % 4) % 4, 0);
    append(bytes, &serial, 4);
    append(bytes, &factor, 4);
    return bytes;
}

void publish(Display* display, Window window, Atom settings, uint32_t serial, int32_t factor)
{
    const auto block = settingsBlock(serial, factor);
    XChangeProperty(display, window, settings, settings, 8, PropModeReplace, block.data(),
                    static_cast<int>(block.size()));
    XFlush(display);
}
} // namespace

int main(int argc, char** argv)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr || argc < 2)
        return 1;
    const auto root = DefaultRootWindow(display);
    const Window window = XCreateSimpleWindow(display, root, -1, -1, 1, 1, 0, 0, 0);
    const Atom settings = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
    const Atom selection =
        XInternAtom(display, ("_XSETTINGS_S" + std::to_string(DefaultScreen(display))).c_str(), False);
    uint32_t serial = 1;
    publish(display, window, settings, serial, std::atoi(argv[1]));
    XSetSelectionOwner(display, selection, window, CurrentTime);

    // Clients learn of a new manager from a MANAGER message on the root window.
    XClientMessageEvent manager{};
    manager.type = ClientMessage;
    manager.window = root;
    manager.message_type = XInternAtom(display, "MANAGER", False);
    manager.format = 32;
    manager.data.l[0] = CurrentTime;
    manager.data.l[1] = static_cast<long>(selection);
    manager.data.l[2] = static_cast<long>(window);
    XSendEvent(display, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&manager));
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);

    int factor = 0;
    while (std::scanf("%d", &factor) == 1)
    {
        publish(display, window, settings, ++serial, factor);
        std::printf("set %d\n", factor);
        std::fflush(stdout);
    }
    XCloseDisplay(display);
    return 0;
}
