// Logs, in the order the server carries them out, every client's writes of a window's size hints and every
// move of a window into another: what a tray host that reads the hints at any moment could have seen.
//
//     size_hints_log
//
// Prints "ready" once recording runs, then one line per request, window ids in decimal as xdotool gives them:
//     reparent <window> <new parent>
//     hints <window> <flags in hex> <minimum width> <minimum height>
// It runs until killed. Exit status 1 when the display or its RECORD extension is missing.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{
uint32_t wordAt(const unsigned char* bytes, size_t offset)
{
    uint32_t word = 0;
    std::memcpy(&word, bytes + offset, sizeof word);
    return word;
}

void logReparent(const unsigned char* request)
{
    xReparentWindowReq fields{};
    std::memcpy(&fields, request, sizeof fields);
    std::printf("reparent %lu %lu\n", (unsigned long)fields.window, (unsigned long)fields.parent);
}

// WM_SIZE_HINTS: flags, then x, y, width, height (unused), then the minimum width and height.
void logSizeHints(const unsigned char* request, size_t length)
{
    xChangePropertyReq fields{};
    std::memcpy(&fields, request, sizeof fields);
    if (fields.property != XA_WM_NORMAL_HINTS || fields.format != 32 || fields.nUnits < 7 ||
        length < sz_xChangePropertyReq + 7 * 4)
        return;
    const auto* hints = request + sz_xChangePropertyReq;
    std::printf("hints %lu %x %u %u\n", (unsigned long)fields.window, wordAt(hints, 0), wordAt(hints, 20),
                wordAt(hints, 24));
}

void onRecorded(XPointer, XRecordInterceptData* data)
{
    if (data->category == XRecordStartOfData)
        std::printf("ready\n");
    if (data->category == XRecordFromClient && data->data != nullptr)
    {
        const size_t length = (size_t)data->data_len * 4;
        if (data->data[0] == X_ReparentWindow && length >= sz_xReparentWindowReq)
            logReparent(data->data);
        else if (data->data[0] == X_ChangeProperty && length >= sz_xChangePropertyReq)
            logSizeHints(data->data, length);
    }
    std::fflush(stdout);
    XRecordFreeData(data);
}
} // namespace

int main()
{
    Display* control = XOpenDisplay(nullptr);
    Display* recording = XOpenDisplay(nullptr);
    int major = 0, minor = 0;
    if (control == nullptr || recording == nullptr || !XRecordQueryVersion(control, &major, &minor))
    {
        std::fprintf(stderr, "size_hints_log: no display or no RECORD extension\n");
        return 1;
    }
    XRecordRange* ranges[] = {XRecordAllocRange(), XRecordAllocRange()};
    ranges[0]->core_requests.first = ranges[0]->core_requests.last = X_ReparentWindow;
    ranges[1]->core_requests.first = ranges[1]->core_requests.last = X_ChangeProperty;
    XRecordClientSpec clients = XRecordAllClients;
    const XRecordContext context = XRecordCreateContext(control, 0, &clients, 1, ranges, 2);
    for (auto* range : ranges)
        XFree(range);
    XSync(control, False);
    if (context == 0 || !XRecordEnableContext(recording, context, onRecorded, nullptr))
    {
        std::fprintf(stderr, "size_hints_log: recording did not start\n");
        return 1;
    }
    return 0;
}
