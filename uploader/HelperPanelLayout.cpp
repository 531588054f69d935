/*
 * Works out from the panel's state where it can be clicked and where its editors stand.
 * shownChanged is the call to make after a change of state: it settles the height, lays out,
 * repaints and adjusts the ticking, in that order. layOutShown empties the areas and lets the
 * header, the face and the open overlays fill in theirs, so an area with a size is a live one.
 * Overlays add their areas without clearing those of the face, which is why the input has to test
 * the overlays first. The box and label helpers at the end are shared with the painting, so what
 * is drawn and what is hit are measured alike.
 */
#include "HelperPanel.h"

#include "PanelLayout.h"

#include <GlyphSizing.h>
#include <TavloLook.h>

// The panel's layout: every hit area the input reads and the text editors' places and visibility, for the face and
// overlays shown now. It runs when the panel is sized and whenever what it shows changes, never inside a paint, so a
// click or a drag that comes before the first paint (a quick user, a window just mapped) finds its areas. The boxes
// come from the same measures the painting draws with.
namespace
{
using namespace uploader;

constexpr int alignLeft = -1, alignRight = 1;
// The x-height of ordinary words in plate units. wordBox uses it as half the height of a line.
constexpr float wordSize = quorvel::ui::glyphs::wordsXHeight;

juce::Rectangle<float> between(float left, float top, float right, float bottom)
{
    return {left, top, right - left, bottom - top};
}

bool hasArea(juce::Rectangle<float> r)
{
    return r.getWidth() > 0.0f && r.getHeight() > 0.0f;
}
} // namespace

// The height is followed before the areas are laid out because some of them, the confirm card for
// one, are placed from the plate's height.
void HelperPanel::shownChanged()
{
    followFaceHeight();
    layOutShown();
    repaint();
    tickOnlyWhileNeeded();
}

void HelperPanel::layOutShown()
{
    keepEditorsOnlyWhileOnView();
    const auto face = currentFace();
    // Emptied on every pass so that nothing of the last face or overlay stays clickable. The four
    // header areas are absent because layOutHeader assigns each of them itself. An area added to a
    // face belongs in this list.
    for (auto* area : {&introNextHit,    &introSetUpHit,   &introLaterHit,   &setUpFolderHit,
                       &changeFolderHit, &stopWatchingHit, &bounceExpiryHit, &bounceDownloadsHit,
                       &copyLinkHit,     &dropHit,         &cancelHit,       &expiryHit,
                       &downloadsHit,    &goHit,           &sendAnotherHit,  &signInHit,
                       &shareHit,        &waveHit,         &playHit,         &copyHit,
                       &menuAccountHit,  &menuStudioHit,   &menuSettingsHit, &menuSignOutHit,
                       &menuQuitHit,     &confirmCardHit,  &confirmYesHit,   &confirmNoHit})
        *area = {};

    // The editors are dereferenced below without a null test, so this relies on all four existing
    // whenever fieldsKept is empty.
    if (!fieldsKept.has_value())
    {
        for (const auto& [editor, field] :
             {std::pair{nameEditor.get(), r_full_name}, std::pair{messageEditor.get(), r_full_message},
              std::pair{pinEditor.get(), r_full_pin}})
            placeEditor(*editor, field.x, field.y, field.w, field.h, sent);
        // The settings pin is never locked, while the three fields of the Full face turn grey once
        // the track is sent.
        placeEditor(*settingsPinEditor, r_settings_pin.x, r_settings_pin.y, r_settings_pin.w, r_settings_pin.h, false);
        showEditorsFor(face);
    }

    layOutHeader(face);
    layOutFace(face);
    if (menuOpen)
        layOutMenu();
    if (dlConfirmOpen)
        layOutDlConfirm(face);
}

// Child components are drawn over their parent's painting and take clicks of their own, so an
// editor left visible would show through an overlay. While they are hidden, fieldText paints their
// text in their place.
void HelperPanel::showEditorsFor(Face face)
{
    const bool noOverlay = !menuOpen && !dlConfirmOpen;
    for (auto* editor : {nameEditor.get(), messageEditor.get(), pinEditor.get()})
        editor->setVisible(face == Face::Full && noOverlay);
    settingsPinEditor->setVisible(face == Face::Settings && noOverlay);
}

void HelperPanel::layOutHeader(Face face)
{
    const auto keyBox = menuKeyBox.toRect();
    const auto settingsWord = wordBox("settings", settingsWordRight, headerMidY, alignRight);
    // The key and the word "settings" beside it make one area, so a click on either opens the
    // menu.
    menuKeyHit = plateToPanel(hasArea(settingsWord) ? keyBox.getUnion(settingsWord) : keyBox);
    headerHit = plateToPanel({0.0f, 0.0f, plateWidth, headerBottom});
    // Both are cleared and one is set again: the settings faces have "back" where the others have
    // the cross, so the two are never live together.
    backHit = {};
    closeHit = {};
    if (face == Face::Settings || face == Face::SettingsEmpty)
        backHit = plateToPanel(
            between(20.709f, 16.0f, wordBox("back", 31.709f, headerMidY, alignLeft).getRight() + 3.0f, 34.0f));
    else
        closeHit = plateToPanel(closeBox.toRect());
}

void HelperPanel::layOutFace(Face face)
{
    // The labels and heights passed here have to match those in the paint methods. An orange key's
    // area grows with its label, so a text changed in one place alone leaves the area too short or
    // too long.
    switch (face)
    {
    case Face::Idle:
        dropHit = plateToPanel(dropGlass.toRect());
        break;
    case Face::Full:
        layOutFull();
        break;
    case Face::SignedOut:
        signInHit = plateToPanel(orangeKeyBox(signInKeyY, signInKeyLabel()));
        break;
    case Face::Intro1:
        dropHit = plateToPanel(dropGlass.toRect());
        introNextHit = plateToPanel(orangeKeyBox(introNextKeyY, "next"));
        break;
    case Face::Intro2:
        introSetUpHit = plateToPanel(orangeKeyBox(signInKeyY, "set up bounce folder"));
        introLaterHit = plateToPanel(wordBox("maybe later", labelLeft, signInKeyY, alignLeft).expanded(3.0f, 0.0f));
        break;
    case Face::Settings:
        layOutSettings();
        break;
    case Face::SettingsEmpty:
        setUpFolderHit = plateToPanel(orangeKeyBox(bounceKeyY, "set up bounce folder"));
        break;
    }
}

void HelperPanel::layOutFull()
{
    // Once the link is out, the glass, the share key and "send another" are live; the rows, the
    // waveform and the transport tag keep their empty areas.
    if (sent)
    {
        copyHit = plateToPanel(linkGlass.toRect());
        shareHit = plateToPanel(orangeKeyBox(fullBottomY, "share link"));
        sendAnotherHit = plateToPanel(wordBox("send another", labelLeft, fullBottomY, alignLeft).expanded(3.0f, 0.0f));
        return;
    }
    // Cancel and play are the same tag on the glass. The line after this gives the box to one of
    // them by uploadingShown, the test transportKeyLabel uses too, so the word shown and the
    // action agree.
    if (waveformClickable())
        waveHit = plateToPanel(waveBox.toRect());
    (uploadingShown() ? cancelHit : playHit) = plateToPanel(tagBox(transportKeyLabel(), glassTextRight, 151.664f));
    expiryHit = plateToPanel(rowWellAt(fullExpiryY).toRect());
    downloadsHit = plateToPanel(rowWellAt(fullDownloadsY).toRect());
    goHit = plateToPanel(orangeKeyBox(fullBottomY, goKeyLabel()));
}

void HelperPanel::layOutSettings()
{
    changeFolderHit = plateToPanel(tagBox("change", changeTagRight, folderLineY));
    // Without a watched folder the words are not drawn and the area stays empty.
    if (watching)
        stopWatchingHit =
            plateToPanel(wordBox("stop watching", stopWatchingRight, settingsStateY, alignRight).expanded(3.0f, 0.0f));
    bounceExpiryHit = plateToPanel(rowWellAt(settingsExpiryY).toRect());
    bounceDownloadsHit = plateToPanel(rowWellAt(settingsDownloadsY).toRect());
    copyLinkHit = plateToPanel(rowWellAt(settingsCopyLinkY).toRect());
}

void HelperPanel::layOutMenu()
{
    // Must be the same test and the same 53 units as in paintMenu, or the rows are clicked beside
    // their words. The quit row starts at 155 without an account and at 208 with one.
    const bool accountLook = signedInShown() && !demoSignedOutMenu;
    const float extra = accountLook ? 53.0f : 0.0f;
    menuAccountHit = plateToPanel({108.0f, 46.0f, 200.0f, 42.0f});
    menuStudioHit = plateToPanel({108.0f, 93.0f, 200.0f, 22.0f});
    if (accountLook)
    {
        menuSettingsHit = plateToPanel({108.0f, 124.0f, 200.0f, 22.0f});
        menuSignOutHit = plateToPanel({108.0f, 146.0f, 200.0f, 22.0f});
    }
    if (offersQuit)
        menuQuitHit = plateToPanel({108.0f, 155.0f + extra, 200.0f, 22.0f});
}

void HelperPanel::layOutDlConfirm(Face face)
{
    // The height comes in pixels and is divided back into plate units. The card is 104 high and
    // centred: on a plate of 300 units it starts at 98. paintDlConfirm repeats this arithmetic.
    const auto plateUnits = static_cast<float>(plateHeightOf(face)) / panelScale;
    const auto top = (plateUnits - 104.0f) / 2.0f;
    confirmCardHit = plateToPanel({42.0f, top, 236.0f, 104.0f});
    const auto yes = tagBox(confirmKeyLabel(), 266.0f, top + 86.0f);
    confirmYesHit = plateToPanel(yes);
    // "cancel" is placed from the left edge of the tag, whose width depends on its label, so the
    // two keep their distance for both wordings. The 2 takes off the margin that tagBox adds.
    const auto tagLeft = yes.getX() + 2.0f;
    confirmNoHit = plateToPanel(wordBox("cancel", tagLeft - 14.0f, top + 86.0f, alignRight).expanded(4.0f, 0.0f));
}

float HelperPanel::wordsWidth(const juce::String& text) const
{
    // Laid out at the origin since just the width counts. The range from 0 to -1 means all glyphs,
    // and true keeps spaces in the measure.
    juce::GlyphArrangement glyphs;
    quorvel::ui::addLineOfText(glyphs, wordsFont(wordSize), text, 0.0f, 0.0f);
    return glyphs.getBoundingBox(0, -1, true).getWidth();
}

juce::Rectangle<float> HelperPanel::wordBox(const juce::String& text, float x, float y, int align) const
{
    if (text.isEmpty())
        return {};
    // x is the left edge, the middle or the right edge by align: with x 100 and a width of 30 the
    // box starts at 100, 85 or 70. y is the middle of the line. word returns the same box for text
    // drawn uncondensed at this size.
    const auto width = wordsWidth(text);
    const auto left = align < 0 ? x : (align == 0 ? x - width / 2.0f : x - width);
    return {left, y - wordSize, width, 2.0f * wordSize};
}

juce::Rectangle<float> HelperPanel::orangeKeyBox(float cy, const juce::String& label) const
{
    const auto labelBox = wordBox(label, orangeLabelRight, cy, alignRight);
    const auto box = orangeKeyBoxAt(cy).toRect();
    // The label stands outside the key's picture, so the union makes the words clickable too. With
    // an empty label the picture's box is used alone.
    return hasArea(labelBox) ? box.getUnion(labelBox) : box;
}

juce::Rectangle<float> HelperPanel::tagBox(const juce::String& label, float right, float middle) const
{
    // The box runs 2 units past the right edge given: a label 20 wide with its edge at 266 starts
    // at 238 and ends at 268.
    const auto width = wordsWidth(label);
    return {right - width - 8.0f, middle - 8.65f, width + 10.0f, 17.3f};
}

juce::String HelperPanel::signInKeyLabel() const
{
    // The painting and the layout both call these label methods, so the text measured for an area
    // is the text on show.
    return client.state.load() != quorvel::ListenLaterClient::idle ? "signing in - check your browser" : "sign in";
}

juce::String HelperPanel::transportKeyLabel() const
{
    return uploadingShown() ? "cancel" : (transport.isPlaying() ? "pause" : "play");
}

juce::String HelperPanel::goKeyLabel() const
{
    return linkRequested ? "getting your link..." : "get your link";
}

juce::String HelperPanel::confirmKeyLabel() const
{
    // Names what the click will do, so it follows dlPending and not the setting still in force.
    return dlPending ? "allow downloads" : "turn off downloads";
}

// The waveform seeks the audition once it comes from the staged file, and not while the file uploads.
bool HelperPanel::waveformClickable() const
{
    // A thumbnail has a length of zero until it has a source, so the placeholder waveform is drawn
    // but cannot be clicked.
    return !auditionUnreadable && thumbnail != nullptr && thumbnail->getTotalLength() > 0.0 && !uploadingShown();
}
