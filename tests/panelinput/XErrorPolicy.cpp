#include "ShownPanel.h"

#include <X11/Xlib.h>

namespace inputtest
{
namespace
{
int letErrorPass(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

// The uploader, a JUCE application, runs with JUCE's X error handler, which lets an error pass (such as an
// answer sent to a drag source that has already gone). A test binary is no JUCE application and would keep
// Xlib's default handler, which ends the process; the tests run with the program's policy.
void letXErrorsPass()
{
    XSetErrorHandler(letErrorPass);
}
} // namespace inputtest
