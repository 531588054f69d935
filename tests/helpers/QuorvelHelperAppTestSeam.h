#pragma once

#include <QuorvelHelperApp.h>

// Reaches the application object's bounce-file hook for tests, without making it public.
struct QuorvelHelperAppTestSeam
{
    static void bounceFileSent(QuorvelHelperApp& app, const juce::String& name, const juce::String& link,
                               const juce::String& linkId, const juce::String& lossyKind)
    {
        app.bounceFileSent(name, link, linkId, lossyKind);
    }
};
