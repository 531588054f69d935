#pragma once

#include <BounceWatcher.h>
#include <QuorvelHelperApp.h>
#include <SharedSettings.h>

// Gives tests an application object with its settings store, client and bounce watcher, as start-up makes
// them, without the window, the tray or a message loop of its own, and reaches its bounce-file hook.
struct QuorvelHelperAppTestSeam
{
    static void makeBounceParts(QuorvelHelperApp& app)
    {
        quorvel::SharedSettings::open(app.settings);
        app.client = std::make_unique<quorvel::ListenLaterClient>(app.settings);
        app.watcher = std::make_unique<BounceWatcher>(*app.client, *app.settings.getUserSettings());
    }

    static BounceWatcher& watcher(QuorvelHelperApp& app) { return *app.watcher; }

    static void bounceFileSent(QuorvelHelperApp& app, const juce::String& name, const juce::String& link,
                               const juce::String& linkId, const juce::String& lossyKind)
    {
        app.bounceFileSent(name, link, linkId, lossyKind);
    }
};
