#pragma once

#include "Subprocess.h"

namespace quorvel
{

/** Opens an address in the user's default browser (xdg-open), detached.

    xdg-open blocks until its handler exits, which for a browser it started is as long as the browser runs, so
    it is never waited for here. The returned watch says when it ended with an error: no browser could be
    started (none is set, or it refused to run, as Chromium does for root without --no-sandbox).
*/
class BrowserLauncher
{
public:
    /** Null when the opener could not be started at all. */
    static std::unique_ptr<Subprocess::Detached> open(const juce::String& address);
};

} // namespace quorvel
