#pragma once

#include <juce_core/juce_core.h>

namespace quorvel
{

/** Opens an address in the user's default browser, detached.

    xdg-open blocks until its handler exits, so it runs in the background, in a process group of its own, behind
    a short-lived shell that returns at once. The address is handed over as an argument, never as part of a
    command line, so an address that came over the network cannot change what runs.
*/
class BrowserLauncher
{
public:
    /** Returns false when the launcher could not be started. */
    static bool open(const juce::String& address);
};

} // namespace quorvel
