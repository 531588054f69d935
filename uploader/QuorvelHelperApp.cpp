/*
 * Starts the uploader, connects its parts and takes them down again. Start-up builds the settings,
 * client, window and watcher in that order, then joins them with callbacks: the panel's hooks
 * write settings or change the bounce folder, and the watcher's changes go back to the panel. An
 * environment variable can replace the tray run with a diagnostic one. A quit request outside
 * log-out only hides the window, while shutdown dismantles everything and endWithoutDisplay leaves
 * the windows untouched.
 */
#include "QuorvelHelperApp.h"

#include "BounceWatcher.h"
#include "ExpiryChoices.h"
#include "SnapshotMode.h"
#include "Trace.h"
#include "platform/DisplayLoss.h"
#include "platform/DockMode.h"
#include "platform/LoginItem.h"
#include "platform/Notifications.h"
#include "platform/SingleInstance.h"

#include <SharedSettings.h>

namespace
{
bool environmentHas(const char* name)
{
    // A variable that is set but empty still counts as present.
    return std::getenv(name) != nullptr;
}

juce::String environment(const char* name)
{
    return juce::SystemStats::getEnvironmentVariable(name, {});
}

constexpr int folderMoveFirstDelayMs = 5000;
} // namespace

QuorvelHelperApp::QuorvelHelperApp() = default;

QuorvelHelperApp::~QuorvelHelperApp()
{
    // The window's panel and the watcher were built on the client, so both go before it. After
    // shutdown these pointers are already null and the resets do nothing.
    tray.reset();
    inputQueueWatch.reset();
    window.reset();
    desktopScale.reset();
    folderOffer.reset();
    folderChooser.reset();
    watcher.reset();
    client.reset();
}

void QuorvelHelperApp::FolderMoveTimer::timerCallback()
{
    // A JUCE timer repeats until stopped, so each start is good for one attempt. Stopping after
    // the call instead would also cancel a timer started during it.
    stopTimer();
    if (app != nullptr)
        app->tryFolderMove();
}

juce::PropertiesFile* QuorvelHelperApp::userSettings()
{
    return settings.getUserSettings();
}

void QuorvelHelperApp::initialise(const juce::String&)
{
    quorvelInstallSessionQuitHandler();
    quorvelListenForSecondStarts([this] { anotherInstanceStarted({}); });

    qvtrace::startFromEnvironment();

    quorvel::SharedSettings::open(settings);
    client = std::make_unique<quorvel::ListenLaterClient>(settings);

    desktopScale = std::make_unique<QuorvelDesktopScaleWatch>([this] { keepPanelOnScreen(); });
    window = std::make_unique<HelperWindow>(*client);
    inputQueueWatch = std::make_unique<QuorvelInputQueueWatch>();
    quorvelEndInOrderWhenTheDisplayGoes([this] { endWithoutDisplay(); });
    // The window owns the panel; this pointer only borrows it and must not outlive the window.
    panel = dynamic_cast<HelperPanel*>(window->getContentComponent());
    if (panel != nullptr)
    {
        panel->onClose = [this]
        {
            if (window == nullptr)
                return;
            // The position is saved before hiding, since hiding takes the window off the desktop.
            stopAuditionAndRepaint();
            rememberWindowPos();
            window->setVisible(false);
        };
        panel->onMoved = [this] { rememberWindowPos(); };
    }

    // Without a settings file there is no watcher and no folder move, so other code must allow for
    // a null watcher.
    if (userSettings() != nullptr)
    {
        wireWatcher();
        folderMoveTimer.app = this;
        if (!environmentHas("QV_HELPER_SNAP_FACE") && !environmentHas("QUORVEL_HELPER_SNAPSHOT"))
            folderMoveTimer.startTimer(folderMoveFirstDelayMs);
    }

    quorvelInitNotifications(
        [](const juce::String& linkId)
        {
            // The posted message may run late, so it captures only the link id and looks up the
            // app and its client when it runs, dropping the click if either is gone.
            juce::MessageManager::callAsync(
                [linkId]
                {
                    auto* app = dynamic_cast<QuorvelHelperApp*>(juce::JUCEApplicationBase::getInstance());
                    if (app != nullptr && app->client != nullptr)
                        app->client->openStudioInBrowser(linkId);
                });
        });

    if (panel != nullptr)
        wirePanel();

    // The first variable found wins: with both QUORVEL_HELPER_SNAPSHOT and QV_HELPER_ADOPT set,
    // only the snapshot starts.
    if (environmentHas("QUORVEL_HELPER_SNAPSHOT"))
        SnapshotMode::start(*window, panel);
    else if (environmentHas("QV_HELPER_TRAYMENU"))
        runMenuDescriptionMode();
    else if (environmentHas("QV_HELPER_ADOPT"))
        runAdoptMode(environment("QV_HELPER_ADOPT"));
    else if (environmentHas("QV_HELPER_FINDER_SETUP"))
        runFinderSetupMode(environment("QV_HELPER_FINDER_SETUP"));
    else
        startNormally();
}

void QuorvelHelperApp::wireWatcher()
{
    // The caller has already checked that the user settings exist.
    auto& user = *userSettings();
    watcher = std::make_unique<BounceWatcher>(*client, user);
    watcher->expiryDays = user.getIntValue("bounceExpiryDays", 7);
    watcher->burn = user.getBoolValue("bounceBurn", false);
    watcher->pin = user.getValue("bouncePin", {});
    watcher->download = user.getBoolValue("bounceDownload", false);
    watcher->copyLink = user.getBoolValue("bounceCopyLink", false);

    // Bounces wait only while the panel's own upload or link edit runs; the panel retries nothing, so a failed
    // upload or a delivered link on the panel would otherwise hold them until the panel is cleared.
    watcher->canUpload = [this] {
        return (panel == nullptr || !panel->holdsBounces()) && client->state.load() == quorvel::ListenLaterClient::idle;
    };
    watcher->onChanged = [this] { pushBounceState(); };
    watcher->onUploaded = [this](const juce::String& name, const juce::String& link, const juce::String& linkId,
                                 const juce::String& lossyKind) { bounceFileSent(name, link, linkId, lossyKind); };
    // Comes last, so that whatever the restoring sets off finds the defaults and callbacks in
    // place.
    watcher->restoreFromSettings();
}

void QuorvelHelperApp::wirePanel()
{
    panel->onIntroSeen = [this] {
        // decideIntro reads this flag: once it is stored, later starts skip beat one unless
        // QV_HELPER_INTRO is set.
        quorvel::SharedSettings::change(settings, [](juce::PropertiesFile& user) { user.setValue("introSeen", true); });
    };
    panel->onIntroDone = [this] {
        quorvel::SharedSettings::change(settings, [](juce::PropertiesFile& user) { user.setValue("introDone", true); });
    };
    panel->onSetUpBounceFolder = [this] { setUpBounceFolder(); };
    panel->onChooseBounceFolder = [this] { chooseBounceFolder(); };
    panel->onStopWatching = [this] { forgetBounceFolder(); };
    panel->onBounceDefaults = [this](int expiryIdx, juce::String pin, bool allowDownload, bool copyLink)
    { storeBounceDefaults(expiryIdx, pin, allowDownload, copyLink); };

    if (auto* user = userSettings())
    {
        // A stored index outside the four choices is pulled to the nearest end: 7 becomes 3, and
        // -1 becomes 0.
        panel->bounceExpiryIdx = juce::jlimit(0, 3, user->getIntValue("bounceExpiryIdx", kDefaultExpiryIdx));
        panel->bounceAllowDownload = user->getBoolValue("bounceDownload", false);
        panel->bounceCopiesLink = user->getBoolValue("bounceCopyLink", false);
        panel->setTyped(&HelperPanel::settingsPinEditor, user->getValue("bouncePin", {}));
    }
    // The watcher was restored before the panel was wired, so its state is pushed once here
    // instead of waiting for its next change.
    pushBounceState();
}

void QuorvelHelperApp::startNormally()
{
    if (auto* user = userSettings())
        quorvelRegisterLoginItem(*user);
    startTrayIcons();
    quorvelInstallReopenHandler([this] { showFromElsewhere(); });
    decideIntro();
}

void QuorvelHelperApp::decideIntro()
{
    auto* user = userSettings();
    // Without a settings file nothing records that the intro was seen, so each such start counts
    // as a first run.
    const bool firstRun = user == nullptr || !user->getBoolValue("introSeen", false);
    const bool folderSet = watcher != nullptr && watcher->root != juce::File();
    const bool forced = environmentHas("QV_HELPER_INTRO");

    // Uses panel unchecked: both calls sit in branches where it is not null.
    const auto openOnBeat = [this](int beat)
    {
        panel->introBeat = beat;
        panel->settingsOpen = false;
        panel->shownChanged();
        showPanel();
    };

    if (panel != nullptr && (firstRun || forced))
    {
        openOnBeat(1);
        qvtrace::log("intro: FIRST RUN - beat one");
    }
    else if (folderSet || panel == nullptr)
    {
        qvtrace::log("intro: seen, and a folder exists - staying in the menu bar");
    }
    else
    {
        // Reached when the intro was seen but no folder is set, so beat two returns at each start
        // until there is one.
        openOnBeat(2);
        qvtrace::log("intro: no bounce folder - beat two only");
    }
}

void QuorvelHelperApp::shutdown()
{
    // The timer and the query stop first, so neither calls into parts being taken down.
    folderMoveTimer.stopTimer();
    folderInUseQuery.cancel();
    rememberWindowPos();
    watcher.reset();
    statusItem.reset();
    trayDock.reset();
    tray.reset();
    folderOffer.reset();
    folderChooser.reset();
    // Cleared before the window that owns the panel is destroyed.
    panel = nullptr;
    inputQueueWatch.reset();
    window.reset();
    desktopScale.reset();
    client.reset();
    // Held until the end, so that no new copy is let in while this one's watcher still runs.
    quorvelReleaseSingleInstance();
}

// The shut-down order without the windows, whose display is gone.
void QuorvelHelperApp::endWithoutDisplay()
{
    folderMoveTimer.stopTimer();
    folderInUseQuery.cancel();
    rememberWindowPos();
    watcher.reset();
    quorvelReleaseSingleInstance();
}

void QuorvelHelperApp::showPanel()
{
    if (window == nullptr)
        return;
    // A window already shown is only raised, as toggling would hide it.
    if (window->isVisible())
        window->toFront(true);
    else
        togglePanel();
}

void QuorvelHelperApp::showFromElsewhere()
{
    // Must precede showing: the window reads the dock state for its taskbar flag when it is put on
    // the desktop.
    quorvelSetDockVisible(true);
    showPanel();
}

void QuorvelHelperApp::anotherInstanceStarted(const juce::String&)
{
    showFromElsewhere();
}

void QuorvelHelperApp::systemRequestedQuit()
{
    // Only a system log-out ends the program here; other requests, such as Ctrl+Q in the window,
    // stop the audition, hide the window and leave the uploader running.
    if (quorvelQuitIsSystemLogout())
    {
        quit();
        return;
    }
    if (window != nullptr)
    {
        stopAuditionAndRepaint();
        window->setVisible(false);
    }
    quorvelSetDockVisible(false);
}

void QuorvelHelperApp::stopAuditionAndRepaint()
{
    if (panel == nullptr)
        return;
    panel->stopAudition();
    panel->shownChanged();
}
