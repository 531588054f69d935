/*
 * Connects the bounce folder's watcher to the panel, the settings, the notifications and the file
 * manager. Setting up, choosing and adopting a folder all end in useBounceRoot, which prepares the
 * folder, hands it to the watcher, refreshes the panel and offers the sidebar entry and icon. The
 * watcher holds the live state, and pushBounceState copies it to the panel after a change. Moving
 * the folder takes two steps: tryFolderMove asks whether it is in use, and runFolderMove acts on
 * the answer and sets the timer for another try. The command modes at the end print their result
 * and quit.
 */
#include "QuorvelHelperApp.h"

#include "BounceWatcher.h"
#include "ExpiryChoices.h"
#include "FolderMove.h"
#include "platform/FolderIcon.h"
#include "platform/Notifications.h"
#include "platform/Sidebar.h"
#include "platform/TrayMenu.h"

#include <SharedSettings.h>

#include <iostream>

namespace quorvel::verdanefolder
{
// QUORVEL_MUSIC_DIR when set and not empty, else the user's Music folder (XDG's MUSIC user directory).
juce::File musicDir()
{
    const auto overridden = juce::SystemStats::getEnvironmentVariable("QUORVEL_MUSIC_DIR", {});
    // getChildFile takes an absolute path as it is, so the working directory matters only for a
    // relative override.
    if (overridden.isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile(overridden);
    return juce::File::getSpecialLocation(juce::File::userMusicDirectory);
}
} // namespace quorvel::verdanefolder

namespace
{
constexpr int adoptQuitDelayMs = 400;

// A PIN typed as "12-34" becomes "1234"; text without digits becomes empty.
juce::String digitsOf(const juce::String& text)
{
    return text.retainCharacters("0123456789");
}
} // namespace

void QuorvelHelperApp::pushBounceState()
{
    // While the snapshot face variable is set, the watcher's state must not replace what the panel
    // shows.
    if (panel == nullptr || std::getenv("QV_HELPER_SNAP_FACE") != nullptr)
        return;
    // A default-constructed File stands for no folder; forgetBounceFolder puts the watcher back to
    // it.
    const bool hasRoot = watcher != nullptr && watcher->root != juce::File();
    panel->bounceFolderPath = hasRoot ? watcher->root.getFullPathName() : juce::String();
    panel->watching = watcher != nullptr && watcher->watching;
    panel->sentCount = watcher != nullptr ? watcher->sentCount() : 0;
    panel->shownChanged();
}

void QuorvelHelperApp::useBounceRoot(const juce::File& root)
{
    // If the structure cannot be made, the watcher keeps the folder it had and no offer appears.
    if (watcher == nullptr || !BounceWatcher::ensureStructure(root))
        return;
    watcher->setFolder(root);
    pushBounceState();
    offerFinderSetup(root);
}

void QuorvelHelperApp::setUpBounceFolder()
{
    useBounceRoot(quorvel::verdanefolder::musicDir().getChildFile("tavlo"));
}

void QuorvelHelperApp::chooseBounceFolder()
{
    folderChooser = DesktopDialog::chooseFolder(
        "Where should the tavlo folder live?", juce::File::getSpecialLocation(juce::File::userMusicDirectory),
        window.get(),
        [this](const juce::File& chosen)
        {
            // An empty answer, or one that is not a directory, leaves the present folder in use.
            if (chosen == juce::File() || !chosen.isDirectory())
                return;
            const auto name = chosen.getFileName();
            // A folder already called tavlo or Verdane is used itself, so choosing Music/tavlo
            // does not nest a second one, while choosing Music gives Music/tavlo. The comparison
            // is case-sensitive.
            useBounceRoot(name == "tavlo" || name == "Verdane" ? chosen : chosen.getChildFile("tavlo"));
        });
}

void QuorvelHelperApp::forgetBounceFolder()
{
    if (watcher == nullptr)
        return;
    // The watcher is stopped before its root is emptied; pushBounceState comes last because it
    // reads that root to tell the panel there is no folder.
    watcher->stop();
    watcher->root = juce::File();
    quorvel::SharedSettings::change(settings, [](juce::PropertiesFile& user) { user.removeValue("bounceFolder"); });
    pushBounceState();
}

void QuorvelHelperApp::storeBounceDefaults(int expiryIdx, const juce::String& pin, bool allowDownload, bool copyLink)
{
    if (watcher == nullptr)
        return;
    // Out-of-range input is clamped: -1 picks the first choice and 9 the fourth. kExpiry must
    // therefore hold at least four entries.
    const auto index = juce::jlimit(0, 3, expiryIdx);
    const auto& expiry = kExpiry[(size_t)index];
    watcher->expiryDays = expiry.days;
    watcher->burn = expiry.burnAfterOnePlay;
    // The setting below is written from this stripped value, so the stored PIN and the live one
    // agree.
    watcher->pin = digitsOf(pin);
    watcher->download = allowDownload;
    watcher->copyLink = copyLink;

    quorvel::SharedSettings::change(settings,
                                    [&](juce::PropertiesFile& user)
                                    {
                                        user.setValue("bounceCopyLink", copyLink);
                                        user.setValue("bounceExpiryIdx", index);
                                        user.setValue("bounceExpiryDays", expiry.days);
                                        user.setValue("bounceBurn", expiry.burnAfterOnePlay);
                                        user.setValue("bouncePin", watcher->pin);
                                        user.setValue("bounceDownload", allowDownload);
                                    });
}

juce::String QuorvelHelperApp::bounceExpiryLabel() const
{
    if (watcher == nullptr)
        return "7 days";
    // Burning is tested before the days, because a link that ends after one play is labelled that
    // way whatever its day count.
    if (watcher->burn)
        return "after 1 play";
    if (watcher->expiryDays == 1)
        return "24 hours";
    return juce::String(watcher->expiryDays) + " days";
}

void QuorvelHelperApp::bounceFileSent(const juce::String& name, const juce::String& link, const juce::String& linkId,
                                      const juce::String& lossyKind)
{
    // The watcher must exist here; unlike the other methods, this one reads it without a null
    // check.
    const bool copied = watcher->copyLink;
    if (copied && link.isNotEmpty())
        juce::SystemClipboard::copyTextToClipboard(link);

    // With lossyKind "MP3", copying off and an expiry of 7 days, the body reads "sent as an MP3",
    // a middle dot and "7 days". The dot needs fromUTF8 because a juce::String built from a plain
    // char literal expects ASCII.
    const auto head = lossyKind.isNotEmpty() ? "sent as an " + lossyKind : juce::String("sent");
    const auto separator = juce::String::fromUTF8(" \xc2\xb7 ");
    const auto body = head + separator + (copied ? juce::String("link copied") : bounceExpiryLabel());
    quorvelNotifyUploaded(name, body, link, linkId);
}

void QuorvelHelperApp::offerFinderSetup(const juce::File& folder)
{
    std::cerr << "finder-offer: " << folder.getFullPathName() << std::endl;

    const auto title = "your bounce folder is in " + folder.getParentDirectory().getFileName();
    // Yes adds the folder to the file manager's sidebar itself (GTK bookmarks), so the offer says so.
    const juce::String message = "anything you bounce into Bounced sends itself, then moves to Uploaded so the "
                                 "folder never becomes a junk drawer.\n\nshall we mark it with the tavlo icon and "
                                 "add it to your file manager's sidebar so it is easy to spot?";
    // The callback captures its own copy of the path, so it does not depend on the folder
    // reference outliving this call.
    const auto path = folder.getFullPathName();
    const auto answered = [path](bool yes)
    {
        if (!yes)
            return;
        quorvelAddToFinderSidebar(path);
        quorvelSetFolderIcon(path);
    };
    folderOffer = DesktopDialog::askYesNo(title, message, window.get(), answered);
}

void QuorvelHelperApp::tryFolderMove()
{
    auto* user = userSettings();
    if (user == nullptr || watcher == nullptr)
    {
        // Without settings or a watcher there is nothing to move, so the retries end here.
        folderMoveTimer.stopTimer();
        return;
    }

    // The walk below the folder and the open-files tool answer on a thread of their own; the move itself runs here
    // once they have. A folder they were not asked about counts as in use: the run is tried again later.
    const auto folder = quorvel::foldermove::folderToAskAbout(*user);
    const auto notAsked = [](const juce::File&) { return false; };
    if (folder == juce::File())
    {
        // The run still goes ahead with no folder to ask about, so that its result decides whether
        // the timer goes on.
        runFolderMove([](const juce::File&) { return true; }, notAsked);
        return;
    }
    folderInUseQuery.ask(
        folder,
        [this](const juce::File& asked, bool inUse, bool cloudManaged)
        {
            // The answer holds for the asked folder alone. If A was asked about and is free, A
            // counts as free, but a different folder B counts as in use and as not cloud managed.
            runFolderMove([asked, inUse](const juce::File& moving) { return moving != asked || inUse; },
                          [asked, cloudManaged](const juce::File& moving) { return moving == asked && cloudManaged; });
        });
}

void QuorvelHelperApp::runFolderMove(const std::function<bool(const juce::File&)>& inUse,
                                     const std::function<bool(const juce::File&)>& cloudManaged)
{
    // Checked again because the answer arrives later, when the settings or the watcher may be
    // gone.
    auto* user = userSettings();
    if (user == nullptr || watcher == nullptr)
        return;

    const auto result = quorvel::foldermove::runForApplication(
        *user, *watcher, [this] { pushBounceState(); }, inUse, cloudManaged);

    // A positive delay restarts the timer with that interval; zero or less means no further run is
    // due.
    if (const auto delayMs = quorvel::foldermove::nextRunDelayMs(result); delayMs > 0)
        folderMoveTimer.startTimer(delayMs);
    else
        folderMoveTimer.stopTimer();
}

void QuorvelHelperApp::runMenuDescriptionMode()
{
    std::cout << quorvelDescribeNativeMenu(trayMenuItems()) << std::flush;
    quit();
}

void QuorvelHelperApp::runAdoptMode(const juce::String& value)
{
    if (value == "music")
        setUpBounceFolder();
    else
        useBounceRoot(juce::File::getCurrentWorkingDirectory().getChildFile(value.unquoted()));

    // Read back from the watcher rather than from the argument, so the printed line tells which
    // folder is really in use, even when useBounceRoot turned the new one down.
    const auto root = watcher != nullptr ? watcher->root : juce::File();
    const bool hasRoot = root != juce::File();
    std::cout << "adopt: root=" << root.getFullPathName()
              << " bounced=" << (hasRoot && root.getChildFile("Bounced").isDirectory() ? 1 : 0)
              << " uploaded=" << (hasRoot && root.getChildFile("Uploaded").isDirectory() ? 1 : 0)
              << " watching=" << (watcher != nullptr && watcher->watching ? 1 : 0) << std::endl;
    // The message loop keeps running for the delay before the quit. The lambda captures nothing,
    // so it does not rely on this object.
    juce::Timer::callAfterDelay(adoptQuitDelayMs, [] { juce::JUCEApplicationBase::quit(); });
}

void QuorvelHelperApp::runFinderSetupMode(const juce::String& value)
{
    const auto path = value.unquoted();
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile(path);
    BounceWatcher::ensureStructure(folder);
    // The same two calls as a yes in offerFinderSetup, made without asking; the second runs even
    // if the first fails, and both results are printed as 1 or 0.
    const bool sidebar = quorvelAddToFinderSidebar(folder.getFullPathName());
    const bool icon = quorvelSetFolderIcon(folder.getFullPathName());
    std::cout << "finder-setup: sidebar=" << (sidebar ? 1 : 0) << " icon=" << (icon ? 1 : 0) << " path=" << path
              << std::endl;
    quit();
}
