#pragma once

#include "ScopedEnvironment.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <sys/types.h>
#include <vector>

namespace tavlotest
{

/** Catches what a program opens in the "default browser": makes a test handler the default for http and
    https (an x-scheme-handler default in the current XDG_CONFIG_HOME and a private XDG_DATA_HOME) and points
    BROWSER at it, so xdg-open hands every address to the handler. XDG_CURRENT_DESKTOP says "X-Generic", so
    xdg-open does not probe for a desktop over D-Bus and X11 first (slow and uneven under Xvfb). An xdg-open of the
    catcher's own, first on PATH, hands the address to the handler at once. The handler records the
   address and, in the chromium mode, also loads it in headless Chromium (its profile inside the catcher's folder),
   which follows redirects and scripts like a user's browser. On destruction the environment is restored and every
   process the handler started is ended. */
class BrowserCatcher
{
public:
    enum class Mode
    {
        record,
        headlessChromium,
        refusing // records the address and ends with status 4, as Chromium does when run as root without
                 // --no-sandbox
    };

    explicit BrowserCatcher(Mode mode = Mode::record);
    ~BrowserCatcher();

    /** Every address opened so far, oldest first. */
    juce::StringArray opened() const;

    /** Pumps the message loop until `count` addresses were opened or the time is up. */
    bool waitForOpened(int count, int timeoutMs = 60000) const;

    /** How many sockets the handler found open when it started, over every address opened. */
    int socketsInherited() const;

    /** The process group the handler ran in, for every address opened. */
    std::vector<pid_t> processGroups() const;

private:
    juce::File groupsFile() const; // the process group of every handler run, one a line

    juce::File folder;
    juce::File mimeApps;
    juce::String previousMimeApps;
    bool hadMimeApps = false;
    std::vector<std::unique_ptr<ScopedEnvironment>> environment;

    JUCE_DECLARE_NON_COPYABLE(BrowserCatcher)
};

} // namespace tavlotest
