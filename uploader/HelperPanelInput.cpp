/*
 * Turns mouse events, file drags and menu picks into changes of the panel's state and calls to the
 * client. mouseUp does the acting: it ends a key press or window drag first, then offers the point
 * to the confirm card, the account menu, the close and menu keys, and last to the handler of the
 * current face. The hit areas are members that the layout code fills, so a handler that changes
 * what is shown calls shownChanged to lay them out again. Drop-down picks arrive later: a handler
 * opens the menu through showDropDown and returns, and the callback applies the choice once the
 * menu closes.
 */
#include "HelperPanel.h"

#include "ExpiryChoices.h"

#include <SharedSettings.h>

// The panel's input: what a click does on each hit area of the face and overlay shown, the pointer,
// the window drag by the header, file drops and the pop-up menus. Everything runs on the message thread.
namespace
{
// Counted in screen pixels between press and release: a hand that slips by 3 still makes a click,
// from 4 on the press has become a window drag.
constexpr float dragThreshold = 4.0f;

// An area without width or height is never hit, which is how the layout switches an area off. The
// right and bottom edges lie outside, so two areas that touch cannot both take a point: with x 10
// and width 20, 10 is a hit and 30 is not.
bool hits(const juce::Rectangle<float>& area, juce::Point<float> point)
{
    return area.getWidth() > 0 && area.getHeight() > 0 && point.x >= area.getX() && point.x < area.getRight() &&
           point.y >= area.getY() && point.y < area.getBottom();
}

bool hitsAny(std::initializer_list<const juce::Rectangle<float>*> areas, juce::Point<float> point)
{
    for (const auto* area : areas)
        if (hits(*area, point))
            return true;
    return false;
}
} // namespace

// The staged file may have gone from the disk while nothing happened on the panel.
void HelperPanel::mouseEnter(const juce::MouseEvent&)
{
    showWhatChanged();
}

void HelperPanel::mouseMove(const juce::MouseEvent& event)
{
    // The hand shows just where a click would find an area, so this has to follow the same order
    // of overlays as mouseUp.
    setMouseCursor(overLiveArea(event.position) ? juce::MouseCursor::PointingHandCursor
                                                : juce::MouseCursor::NormalCursor);
}

// One list serves all faces because the layout empties the areas that the current face does not
// use. An area added to a face must be added here too, or it works without showing the hand.
bool HelperPanel::overLiveArea(juce::Point<float> at) const
{
    // The card's own body is left out: a click there changes nothing, so the pointer stays an
    // arrow.
    if (dlConfirmOpen)
        return hitsAny({&confirmYesHit, &confirmNoHit}, at);
    // The areas of the face stay filled under an open menu, so returning here keeps them from
    // answering through it.
    if (menuOpen)
        return hitsAny({&menuAccountHit, &menuStudioHit, &menuSettingsHit, &menuSignOutHit, &menuQuitHit, &menuKeyHit},
                       at);
    return hitsAny({&menuKeyHit,      &closeHit,
                    &backHit,         &dropHit,
                    &cancelHit,       &playHit,
                    &waveHit,         &copyHit,
                    &goHit,           &sendAnotherHit,
                    &shareHit,        &expiryHit,
                    &downloadsHit,    &signInHit,
                    &introNextHit,    &introSetUpHit,
                    &introLaterHit,   &setUpFolderHit,
                    &changeFolderHit, &stopWatchingHit,
                    &bounceExpiryHit, &bounceDownloadsHit,
                    &copyLinkHit},
                   at);
}

void HelperPanel::mouseDown(const juce::MouseEvent& event)
{
    const auto at = event.position;
    dragMoved = false;
    // The header area spans the keys that lie in it, so they are taken out here: a press on one of
    // them must stay a click even if the pointer slips. Under an open overlay the header does not
    // drag at all.
    dragArmed = !menuOpen && !dlConfirmOpen && hits(headerHit, at) && !hitsAny({&backHit, &menuKeyHit, &closeHit}, at);
    auto* top = getTopLevelComponent();
    // When the panel is itself the top-level component there is no window around it to move.
    // mouseDrag tests the same, so dragMoved stays false and the release is handled as a click.
    if (dragArmed && top != this)
        dragger.startDraggingComponent(top, event);
    if (hits(menuKeyHit, at))
    {
        // Held until the release so that paintHeader shows the key pressed; the menu itself opens
        // in mouseUp.
        menuKeyPressed = true;
        shownChanged();
    }
}

void HelperPanel::mouseDrag(const juce::MouseEvent& event)
{
    auto* top = getTopLevelComponent();
    if (!dragArmed || top == this)
        return;
    // Measured on the screen: the panel travels with the window, so its own coordinates barely change.
    if (event.getScreenPosition().toFloat().getDistanceFrom(event.getMouseDownScreenPosition().toFloat()) >=
        dragThreshold)
        dragMoved = true;
    // The window follows from the first movement on. The threshold above decides just how the
    // release is read, and once passed it stays passed, even if the pointer comes back to where it
    // started.
    dragger.dragComponent(top, event, nullptr);
}

void HelperPanel::mouseUp(const juce::MouseEvent& event)
{
    const auto at = event.position;
    // Tested before everything else and without regard to where the pointer is now, so a key
    // pressed and then left does not stay down.
    if (menuKeyPressed)
    {
        menuKeyPressed = false;
        shownChanged();
    }
    if (dragArmed)
    {
        // Disarmed whether or not the window moved. After a real move the release is used up by
        // the return below; otherwise a drag that ends over a hit area would click it. A press
        // that hardly moved goes on as an ordinary click.
        dragArmed = false;
        if (dragMoved)
        {
            dragMoved = false;
            if (onMoved)
                onMoved();
            return;
        }
    }
    // The overlays come before the face because its areas are still filled beneath them. The card
    // comes before the menu, the same order as in overLiveArea.
    if (dlConfirmOpen)
        return clickConfirmCard(at);
    if (menuOpen)
        return clickAccountMenu(at);

    if (hits(closeHit, at))
    {
        // Closing during the intro counts as having seen it: introBeat goes back to 0 and
        // onIntroSeen runs before onClose.
        if (introBeat != 0)
        {
            introBeat = 0;
            if (onIntroSeen)
                onIntroSeen();
            shownChanged();
        }
        if (onClose)
            onClose();
        return;
    }
    if (hits(menuKeyHit, at))
    {
        // This line just opens the menu. While it is open, clickAccountMenu gets the click first
        // and closes it, so a second click on the key works as a toggle.
        menuOpen = true;
        shownChanged();
        return;
    }

    // There is no default label, so a compiler can warn when a new Face value has no case here.
    switch (currentFace())
    {
    case Face::Intro1:
    case Face::Intro2:
        return clickIntro(at);
    case Face::Settings:
    case Face::SettingsEmpty:
        return clickSettings(at);
    case Face::SignedOut:
    case Face::Idle:
    case Face::Full:
        return clickFace(at);
    }
}

void HelperPanel::clickConfirmCard(juce::Point<float> at)
{
    // dlPending holds the wanted setting while the card is open, and allowDownload takes it over
    // here alone. With downloads off and "on" picked, dlPending is true and allowDownload false
    // until this key is clicked. Cancel or a click outside the card closes it and leaves the
    // setting; a click on the card's body leaves it open.
    if (hits(confirmYesHit, at))
    {
        allowDownload = dlPending;
        dlConfirmOpen = false;
    }
    else if (hits(confirmNoHit, at) || !hits(confirmCardHit, at))
        dlConfirmOpen = false;
    shownChanged();
}

void HelperPanel::clickAccountMenu(juce::Point<float> at)
{
    const bool hasToken = quorvel::SharedSettings::loadedToken(client.properties).isNotEmpty();
    // Cleared before any row is looked at, so every click closes the menu, including one that hits
    // no row.
    menuOpen = false;
    if (hits(menuAccountHit, at))
    {
        // The top row has two uses: with a stored token it opens the studio, without one it starts
        // a sign-in. The idle test keeps a second click from starting another sign-in while the
        // client is busy.
        if (hasToken)
            client.openStudioInBrowser({});
        else if (client.state.load() == quorvel::ListenLaterClient::idle)
            client.signIn();
    }
    else if (hits(menuStudioHit, at))
        client.openStudioInBrowser({});
    else if (hits(menuSettingsHit, at))
        settingsOpen = true;
    else if (hits(menuSignOutHit, at))
    {
        client.signOut();
        resetAll();
    }
    else if (hits(menuQuitHit, at) && onQuit)
        return onQuit();
    // The quit row leaves before this, so the panel is not touched after onQuit. Without an onQuit
    // callback that row ends here and just closes the menu.
    shownChanged();
}

void HelperPanel::clickIntro(juce::Point<float> at)
{
    if (hits(introNextHit, at))
    {
        // The second beat follows the first, and the intro is reported as seen already at this
        // step, not when the second beat is answered.
        introBeat = 2;
        if (onIntroSeen)
            onIntroSeen();
        shownChanged();
    }
    else if (hits(introSetUpHit, at))
    {
        // The intro is ended before the callback runs, so whatever the callback shows next finds
        // the panel past it.
        endIntro(true);
        if (onSetUpBounceFolder)
            onSetUpBounceFolder();
    }
    else if (hits(introLaterHit, at))
        endIntro(false);
    else if (hits(dropHit, at))
        chooseFile();
}

void HelperPanel::clickSettings(juce::Point<float> at)
{
    // Taken by value into the callbacks below. They run after this method has returned, when a
    // reference to this local would be dangling.
    const auto pushAndRepaint = [this]
    {
        pushBounceDefaults();
        shownChanged();
    };
    if (hits(backHit, at))
    {
        // Leaving the settings pushes the defaults once more, before settingsOpen is cleared. The
        // other controls push at the moment of the pick.
        pushBounceDefaults();
        settingsOpen = false;
        if (settingsPinEditor != nullptr)
            settingsPinEditor->setVisible(false);
        shownChanged();
    }
    else if (hits(setUpFolderHit, at))
    {
        if (onSetUpBounceFolder)
            onSetUpBounceFolder();
    }
    else if (hits(changeFolderHit, at))
    {
        if (onChooseBounceFolder)
            onChooseBounceFolder();
    }
    else if (hits(stopWatchingHit, at))
    {
        if (onStopWatching)
            onStopWatching();
    }
    else if (hits(bounceDownloadsHit, at))
        showChoice(bounceDownloadsHit, "off - listen only", "anyone with the link can download", bounceAllowDownload,
                   [this, pushAndRepaint](bool choice)
                   {
                       bounceAllowDownload = choice;
                       pushAndRepaint();
                   });
    else if (hits(copyLinkHit, at))
        showChoice(copyLinkHit, "off - notification only", "on - copied when sent", bounceCopiesLink,
                   [this, pushAndRepaint](bool choice)
                   {
                       bounceCopiesLink = choice;
                       pushAndRepaint();
                   });
    else if (hits(bounceExpiryHit, at))
    {
        juce::PopupMenu menu;
        menu.setLookAndFeel(menuLook.get());
        // Item ids are the index plus one because JUCE reports a dismissed menu as 0. The third
        // choice has index 2 and id 3, and the callback turns 3 back into 2.
        for (int i = 0; i < static_cast<int>(kExpiry.size()); ++i)
            menu.addItem(i + 1, juce::String(kExpiry[static_cast<size_t>(i)].label).toLowerCase(), true,
                         i == bounceExpiryIdx);
        showDropDown(menu, bounceExpiryHit,
                     [this](int id)
                     {
                         bounceExpiryIdx = id - 1;
                         pushBounceDefaults();
                         shownChanged();
                     });
    }
}

// Serves three faces with one chain of tests. That works because the areas a face does not have
// are empty, so a sign-in click cannot happen on the Full face, for example.
void HelperPanel::clickFace(juce::Point<float> at)
{
    const bool idle = client.state.load() == quorvel::ListenLaterClient::idle;
    if (hits(signInHit, at))
    {
        // A click while the client is busy starts nothing but is still used up here.
        if (idle)
            client.signIn();
        shownChanged();
        return;
    }
    if (hits(dropHit, at))
        return chooseFile();
    // Cancelling applies while the client is busy and the link has not been asked for. If either
    // fails, the click goes on to the tests below.
    if (hits(cancelHit, at) && !idle && !linkRequested)
    {
        client.cancelSave();
        cancelRequested = true;
        shownChanged();
        return;
    }
    if (hits(playHit, at))
    {
        togglePlay();
        shownChanged();
        return;
    }
    const auto length = transport.getLengthInSeconds();
    // The share of the width becomes the share of the length: a click three quarters along a track
    // of 200 s goes to 150 s. hits has already ruled out a zero width, so the division holds, and
    // the limit keeps rounding from leaving the track.
    if (hits(waveHit, at) && readerSource != nullptr && length > 0.0)
    {
        transport.setPosition(
            length * juce::jlimit(0.0, 1.0, static_cast<double>((at.x - waveHit.getX()) / waveHit.getWidth())));
        shownChanged();
        return;
    }
    // After sending, the rows are fixed: these three actions are all that is left, and the return
    // keeps the click from the choices below.
    if (sent)
    {
        if (hits(sendAnotherHit, at))
        {
            resetAll();
            shownChanged();
        }
        else if (hits(shareHit, at))
            shareLink();
        else if (hits(copyHit, at))
            copyLink();
        return;
    }
    // The key's area is laid out even when it is drawn as unavailable, so canGo decides whether a
    // click on it counts.
    if (hits(expiryHit, at))
        showExpiryMenu();
    else if (hits(downloadsHit, at))
        showChoice(downloadsHit, "off - listen only", "anyone with the link can download", allowDownload,
                   [this](bool choice)
                   {
                       // Changing who may download always passes through the confirm card.
                       if (choice == allowDownload)
                           return;
                       // The pick is parked and the card opened; clickConfirmCard finishes the
                       // change.
                       dlPending = choice;
                       dlConfirmOpen = true;
                       shownChanged();
                   });
    else if (hits(goHit, at) && canGo())
        goTap();
}

juce::PopupMenu::Options HelperPanel::popupOptionsAt(juce::Rectangle<float> area)
{
    // JUCE places a menu by whole screen pixels, so position and size are rounded first and then
    // moved from panel to screen coordinates.
    const juce::Rectangle<int> whole(juce::roundToInt(area.getX()), juce::roundToInt(area.getY()),
                                     juce::roundToInt(area.getWidth()), juce::roundToInt(area.getHeight()));
    return juce::PopupMenu::Options().withTargetComponent(this).withTargetScreenArea(localAreaToGlobal(whole));
}

// The menu's window takes the keyboard focus while it is open, and when it closes the window manager gives the
// focus to a window of its choosing: the field that had it gets it back, so the user's typing goes on there.
void HelperPanel::showDropDown(juce::PopupMenu& menu, juce::Rectangle<float> area, std::function<void(int)> picked)
{
    // The field is one of the panel's, and may still go before the menu closes.
    juce::Component::SafePointer<juce::Component> focused(juce::Component::getCurrentlyFocusedComponent());
    // Focus held outside the panel, in another window for instance, is not ours to give back, so
    // it is forgotten here.
    if (focused != nullptr && !isParentOf(focused))
        focused = nullptr;
    // This returns at once and the callback runs when the menu closes, so picked is moved into it.
    // The focus goes back before picked runs, because picked may change the face and hide the
    // field; a field no longer showing is left alone.
    menu.showMenuAsync(popupOptionsAt(area), lifetime.guard(
                                                 [focused, picked = std::move(picked)](int id)
                                                 {
                                                     if (focused != nullptr && focused->isShowing())
                                                         focused->grabKeyboardFocus();
                                                     // Zero means that the menu was dismissed. Filtering
                                                     // it here lets the callers subtract one from the id,
                                                     // or read it as yes or no, without a test of their
                                                     // own.
                                                     if (id != 0)
                                                         picked(id);
                                                 }));
}

// A yes-or-no menu with the current value ticked. Id 1 is off and 2 is on, and since a dismissal
// does not reach the callback, false means that "off" was really picked. Picking the ticked row
// calls chosen as well.
void HelperPanel::showChoice(juce::Rectangle<float> area, const juce::String& offLabel, const juce::String& onLabel,
                             bool current, std::function<void(bool)> chosen)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(menuLook.get());
    menu.addItem(1, offLabel, true, !current);
    menu.addItem(2, onLabel, true, current);
    showDropDown(menu, area, [chosen = std::move(chosen)](int id) { chosen(id == 2); });
}

void HelperPanel::showExpiryMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(menuLook.get());
    for (int i = 0; i < static_cast<int>(kExpiry.size()); ++i)
    {
        // A separator takes no id, so the items after it still map back to their index in kExpiry.
        if (kExpiry[static_cast<size_t>(i)].burnAfterOnePlay)
            menu.addSeparator();
        menu.addItem(i + 1, kExpiry[static_cast<size_t>(i)].label, true, i == expiryIdx);
    }
    showDropDown(menu, expiryHit,
                 [this](int id)
                 {
                     expiryIdx = id - 1;
                     shownChanged();
                 });
}

// Every file drag is taken, and one of several files only gets no drop state: JUCE remembers the component
// under a drop that no target wanted and then offers the next drag over it to nobody, so refusing a drag of
// two files here would make the panel deaf to the single file dropped after it.
bool HelperPanel::isInterestedInFileDrag(const juce::StringArray& files)
{
    return !files.isEmpty();
}

void HelperPanel::fileDragEnter(const juce::StringArray& files, int, int)
{
    // False for several files, so the face does not promise an upload that filesDropped would not
    // start.
    dragOver = files.size() == 1;
    shownChanged();
}

void HelperPanel::fileDragExit(const juce::StringArray&)
{
    dragOver = false;
    shownChanged();
}

void HelperPanel::filesDropped(const juce::StringArray& files, int, int)
{
    // Cleared first, whatever was dropped, so the "let go" text cannot stay behind. A drop of
    // several files then changes nothing more; a single one is staged or answered with a notice.
    dragOver = false;
    if (files.size() == 1)
    {
        if (isAccepted(files[0]))
            stage(juce::File(files[0]));
        else
            notice = notAudioNotice;
    }
    shownChanged();
}
