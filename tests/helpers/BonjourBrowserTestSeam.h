#pragma once

#include <BonjourBrowser.h>

namespace quorvel
{

/** Test-only access to discovery's progress, so a test waits for the event that proves an absence instead of a
    fixed time. Set the hook before start(); it runs on the discovery thread. The programs never use it. */
struct BonjourBrowserTestSeam
{
    static void onServiceSettled(BonjourBrowser& browser, std::function<void(const juce::String&)> hook)
    {
        browser.onServiceSettled = std::move(hook);
    }

    static int failedStarts(const BonjourBrowser& browser) { return browser.failedStarts.load(); }
};

} // namespace quorvel
