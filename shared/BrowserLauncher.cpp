/*
 * Starts xdg-open with the address as its one argument.
 */
#include "BrowserLauncher.h"

namespace quorvel
{

std::unique_ptr<Subprocess::Detached> BrowserLauncher::open(const juce::String& address)
{
    return Subprocess::startDetached({"xdg-open", address});
}

} // namespace quorvel
