/*
 * Runs the upload panel: it picks a face from the current state, keeps text fields and timer alive
 * only as far as they are needed, and refreshes when something shown has changed. Timer ticks, the
 * client's onChange and coming into view all lead to showWhatChanged(), which fits the window to
 * the face, compares a snapshot with the last one and then starts or stops the timer. Requests
 * such as an upload or a link are kept as flags that timerCallback() acts on once the client is
 * idle. The destructor waits for the workers before it takes the audio chain apart.
 */
#include "HelperPanel.h"

#include "AudioFileKinds.h"
#include "ExpiryChoices.h"
#include "FFmpegAudioFormat.h"
#include "PanelLayout.h"

#include <GlyphSizing.h>
#include <SharedSettings.h>

#include <cstdlib>
#include <tuple>

namespace
{
const juce::Colour kLight(0xffe2e1db);
const juce::Colour kOrange(0xffe29646);

constexpr int thumbnailSamplesPerPoint = 512;
} // namespace

// A worker may go ahead only after true and must then call end() once; when closeAndWait() has
// begun, false turns new ones away.
bool HelperPanel::Workers::begin()
{
    const std::lock_guard<std::mutex> guard(lock);
    if (closed)
        return false;
    ++running;
    return true;
}

void HelperPanel::Workers::end()
{
    const std::lock_guard<std::mutex> guard(lock);
    --running;
    // Notifying under the lock keeps closeAndWait() from returning, and the object from being
    // destroyed, while the condition variable is still in use here.
    idle.notify_all();
}

bool HelperPanel::Workers::closing()
{
    const std::lock_guard<std::mutex> guard(lock);
    return closed;
}

// closed is set before the wait, so the count can only fall from here on. A worker that called
// this between begin() and end() would wait for itself.
void HelperPanel::Workers::closeAndWait()
{
    std::unique_lock<std::mutex> guard(lock);
    closed = true;
    idle.wait(guard, [this] { return running == 0; });
}

HelperPanel::HelperPanel(quorvel::ListenLaterClient& clientToUse) : client(clientToUse)
{
    using namespace quorvel::ui;
    // The typefaces and their measured ratios come first because makeEditors() builds its fonts
    // from them through wordsFont().
    wordsTypeface = createWordsTypeface();
    numbersTypeface = createNumbersTypeface();
    wordsXRatio = measureGlyphHeight(wordsTypeface, glyphs::xSample, 0.55f);
    numbersDigitRatio = measureGlyphHeight(numbersTypeface, glyphs::digitSample, 0.73f);
    numbersXRatio = measureGlyphHeight(numbersTypeface, glyphs::xSample, 0.55f);

    makeEditors();

    menuLook = DarkMenu::create(wordsTypeface, wordsXRatio);

    setOpaque(false);
    formatManager.registerBasicFormats();
    formatManager.registerFormat(new FFmpegAudioFormat(), false);

    setSize(windowWidth, windowHeightOf(currentFace()));
    if (const char* demoState = std::getenv("QV_HELPER_SNAP_FACE"))
        applyDemoState(juce::String::fromUTF8(demoState));
    // Set before refreshIdentity(), so that its answer finds the panel listening.
    client.onChange = [this] { showWhatChanged(); };
    client.refreshIdentity();
}

HelperPanel::~HelperPanel()
{
    // The callback captures this, so it goes first; then the workers are awaited while the members
    // they may use still exist. The transport does not own readerSource, so it is detached before
    // that is deleted.
    client.onChange = nullptr;
    workers.closeAndWait();
    transport.stop();
    transport.setSource(nullptr);
    readerSource.reset();
    if (deviceReady)
    {
        deviceManager.removeAudioCallback(&player);
        player.setSource(nullptr);
        deviceReady = false;
    }
}

void HelperPanel::makeEditors()
{
    using namespace quorvel::ui;
    const auto editorFont = wordsFont(glyphs::wordsXHeight * uploader::panelScale);
    makeEditor(nameEditor, editorFont);
    makeEditor(messageEditor, editorFont).setInputRestrictions(140);
    makeEditor(pinEditor, editorFont).setInputRestrictions(4, "0123456789");
    makeEditor(settingsPinEditor, editorFont).setInputRestrictions(4, "0123456789");
    settingsPinEditor->setVisible(false);
    settingsPinEditor->onFocusLost = [this] { pushBounceDefaults(); };
}

// Pairs each editor with its place in FieldsKept as a pointer to member, so one loop can save or
// restore them all. Whatever is not one of the first three counts as the settings PIN.
juce::String HelperPanel::FieldsKept::*HelperPanel::keptFor(EditorSlot slot)
{
    if (slot == &HelperPanel::nameEditor)
        return &FieldsKept::name;
    if (slot == &HelperPanel::messageEditor)
        return &FieldsKept::message;
    if (slot == &HelperPanel::pinEditor)
        return &FieldsKept::pin;
    return &FieldsKept::settingsPin;
}

bool HelperPanel::fieldsOnView() const
{
    if (getParentComponent() == nullptr)
        return true;
    const auto face = currentFace();
    return isShowing() && (face == Face::Full || face == Face::Settings);
}

// Between calls, either the editors exist or fieldsKept holds their contents, not both. typed(),
// setTyped() and the enabled state look at fieldsKept first, so their callers need not know which
// is in force.
void HelperPanel::keepEditorsOnlyWhileOnView()
{
    const bool letGo = !fieldsOnView();
    if (letGo && !fieldsKept.has_value())
    {
        FieldsKept kept;
        for (auto slot : {&HelperPanel::nameEditor, &HelperPanel::messageEditor, &HelperPanel::pinEditor,
                          &HelperPanel::settingsPinEditor})
            kept.*keptFor(slot) = (this->*slot)->getText();
        kept.enabled = nameEditor->isEnabled();
        fieldsKept = kept;
        nameEditor.reset();
        messageEditor.reset();
        pinEditor.reset();
        settingsPinEditor.reset();
    }
    else if (!letGo && fieldsKept.has_value())
    {
        // Copied out and cleared first, because setFieldsEnabled() would otherwise write to
        // fieldsKept and leave the new editors as they are.
        const auto kept = *fieldsKept;
        fieldsKept.reset();
        makeEditors();
        for (auto slot : {&HelperPanel::nameEditor, &HelperPanel::messageEditor, &HelperPanel::pinEditor,
                          &HelperPanel::settingsPinEditor})
            (this->*slot)->setText(kept.*keptFor(slot), juce::dontSendNotification);
        nameEditor->setCaretPosition(0);
        setFieldsEnabled(kept.enabled);
    }
}

juce::String HelperPanel::typed(EditorSlot slot) const
{
    if (fieldsKept.has_value())
        return (*fieldsKept).*keptFor(slot);
    return (this->*slot)->getText();
}

void HelperPanel::setTyped(EditorSlot slot, const juce::String& text)
{
    if (fieldsKept.has_value())
        (*fieldsKept).*keptFor(slot) = text;
    else
        (this->*slot)->setText(text, juce::dontSendNotification);
}

void HelperPanel::setFieldsEnabled(bool enabled)
{
    if (fieldsKept.has_value())
        fieldsKept->enabled = enabled;
    else
        for (auto* editor : {nameEditor.get(), messageEditor.get(), pinEditor.get()})
            editor->setEnabled(enabled);
}

bool HelperPanel::fieldsEnabled() const
{
    return fieldsKept.has_value() ? fieldsKept->enabled : nameEditor->isEnabled();
}

juce::TextEditor& HelperPanel::makeEditor(std::unique_ptr<juce::TextEditor>& editor, const juce::Font& font)
{
    editor = std::make_unique<juce::TextEditor>();
    editor->setFont(font);
    editor->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    editor->setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    editor->setColour(juce::TextEditor::textColourId, kLight);
    editor->setColour(juce::CaretComponent::caretColourId, kLight);
    editor->setColour(juce::TextEditor::highlightColourId, kOrange.withAlpha(0.35f));
    editor->setJustification(juce::Justification::centredLeft);
    editor->setIndents(0, 0);
    editor->setBorder({0, 0, 0, 0});
    editor->onTextChange = [this] { repaint(); };
    addAndMakeVisible(*editor);
    return *editor;
}

juce::Font HelperPanel::wordsFont(float xHeight) const
{
    return quorvel::ui::fontForInkHeight(wordsTypeface, wordsXRatio, xHeight);
}

// The order decides when several states hold: with a file staged and the settings open the face is
// a settings one, and Full returns when they close. introActive lets the intro show without a
// sign-in.
HelperPanel::Face HelperPanel::currentFace() const
{
    if (!signedInShown() && !introActive)
        return Face::SignedOut;
    if (introBeat == 1)
        return Face::Intro1;
    if (introBeat == 2)
        return Face::Intro2;
    if (settingsOpen)
        return bounceFolderPath.isNotEmpty() ? Face::Settings : Face::SettingsEmpty;
    if (staged.existsAsFile() || demoStaged)
        return Face::Full;
    return Face::Idle;
}

int HelperPanel::plateHeightOf(Face face)
{
    using namespace uploader;
    switch (face)
    {
    case Face::Idle:
        return plateIdlePx;
    case Face::Full:
        return plateFullPx;
    case Face::SignedOut:
    case Face::Intro2:
        return plateSignInPx;
    case Face::Intro1:
        return plateIntro1Px;
    case Face::Settings:
        return plateSettingsPx;
    case Face::SettingsEmpty:
        return plateSettingsEmptyPx;
    }
    return plateIdlePx;
}

int HelperPanel::windowHeightOf(Face face)
{
    return plateHeightOf(face) + 36;
}

bool HelperPanel::signedInShown() const
{
    return quorvel::SharedSettings::loadedToken(client.properties).isNotEmpty() || demoStaged || demoSignedIn;
}

bool HelperPanel::isAccepted(const juce::String& path)
{
    return audiofiles::isAccepted(path);
}

void HelperPanel::resetAll()
{
    stopAudition();
    if (thumbnail != nullptr)
        thumbnail->clear();
    client.clearResult(uploadTicket);
    staged = juce::File();
    linkRequested = uploadPending = sent = false;
    notice = {};
    // The settings PIN is left out: it belongs to the bounce defaults, not to the staged file.
    for (auto slot : {&HelperPanel::nameEditor, &HelperPanel::messageEditor, &HelperPanel::pinEditor})
        setTyped(slot, {});
    setFieldsEnabled(true);
    expiryIdx = kDefaultExpiryIdx;
    allowDownload = dlConfirmOpen = false;
}

void HelperPanel::endIntro(bool setUp)
{
    if (introBeat == 0)
        return;
    // Cleared before the callbacks, so a second call, even from inside one, does nothing.
    introBeat = 0;
    if (onIntroSeen)
        onIntroSeen();
    if (setUp && onIntroDone)
        onIntroDone();
    shownChanged();
}

void HelperPanel::pushBounceDefaults()
{
    if (onBounceDefaults)
        onBounceDefaults(bounceExpiryIdx, typed(&HelperPanel::settingsPinEditor), bounceAllowDownload,
                         bounceCopiesLink);
}

juce::AudioThumbnail& HelperPanel::waveform()
{
    // Made on first use; movingParts() and somethingMoves() test for null instead of creating it.
    // The thumbnail refers to the cache, so the cache is made first.
    if (thumbnail == nullptr)
    {
        thumbCache = std::make_unique<juce::AudioThumbnailCache>(2);
        thumbnail = std::make_unique<juce::AudioThumbnail>(thumbnailSamplesPerPoint, formatManager, *thumbCache);
    }
    return *thumbnail;
}

void HelperPanel::timerCallback()
{
    if (copiedFlash > 0)
        --copiedFlash;

    // One reading of the client's state decides the deferred upload, the cancel and the link delivery.
    const bool idle = client.state.load() == quorvel::ListenLaterClient::idle;
    if (uploadPending && idle && quorvel::SharedSettings::loadedToken(client.properties).isNotEmpty())
    {
        uploadPending = false;
        startUpload();
    }
    // A cancel waits for the client to be idle, so the staged file and the result are not cleared
    // under a running upload.
    if (idle && cancelRequested)
    {
        cancelRequested = false;
        staged = juce::File();
        client.clearResult(uploadTicket);
    }
    deliverLinkIfAnswered(idle);
    showWhatChanged();
}

void HelperPanel::showWhatChanged()
{
    followFaceHeight();
    if (const auto parts = movingParts(); !(parts == shownParts))
    {
        shownParts = parts;
        shownChanged();
    }
    tickOnlyWhileNeeded();
}

HelperPanel::MovingParts HelperPanel::movingParts() const
{
    MovingParts parts;
    parts.clientState = client.state.load();
    // Rounded to thousandths: 0.4237 and 0.4241 both give 424, so such a small step causes no
    // refresh.
    parts.progressPermille = juce::roundToInt(1000.0f * client.uploadProgress->load());
    parts.copiedShown = copiedFlash > 0;
    parts.statusText = client.statusText;
    parts.linkUrl = client.linkUrl;
    parts.email = client.email;
    parts.name = client.name;
    parts.avatar = client.avatar;
    parts.auditionSeconds = transport.getCurrentPosition();
    parts.playing = transport.isPlaying();
    parts.waveformSamples = thumbnail != nullptr ? thumbnail->getNumSamplesFinished() : 0;
    parts.face = currentFace();
    return parts;
}

bool HelperPanel::MovingParts::operator==(const MovingParts& other) const
{
    // A field added to MovingParts must also be listed here, or a change in it alone goes
    // unnoticed by showWhatChanged().
    const auto tied = [](const MovingParts& p)
    {
        return std::tie(p.clientState, p.progressPermille, p.copiedShown, p.statusText, p.linkUrl, p.email, p.name,
                        p.avatar, p.auditionSeconds, p.playing, p.waveformSamples, p.face);
    };
    return tied(*this) == tied(other);
}

// A panel that comes into view shows what changed while it was hidden.
void HelperPanel::parentHierarchyChanged()
{
    layOutShown();
    if (isShowing())
        showWhatChanged();
    else
        tickOnlyWhileNeeded();
}

bool HelperPanel::somethingMoves() const
{
    const bool waveformLoading = thumbnail != nullptr && !thumbnail->isFullyLoaded();
    return client.state.load() != quorvel::ListenLaterClient::idle || transport.isPlaying() || waveformLoading ||
           copiedFlash > 0;
}

bool HelperPanel::requestWaits() const
{
    return uploadPending || cancelRequested || linkRequested;
}

// A hidden panel keeps a tick that runs while a request waits, so that what the user started before hiding it
// finishes.
void HelperPanel::tickOnlyWhileNeeded()
{
    // In view with something moving or waiting, the tick starts; with nothing left to do, it
    // stops; hidden with a request waiting, it is left as it is. The isTimerRunning() test matters
    // because starting again would reset the countdown, and frequent calls could keep putting the
    // tick off.
    if (isShowing() && (somethingMoves() || requestWaits()))
    {
        if (!isTimerRunning())
            startTimerHz(timerHz);
    }
    else if (!requestWaits())
    {
        stopTimer();
    }
}

void HelperPanel::followFaceHeight()
{
    auto* top = getTopLevelComponent();
    const auto height = windowHeightOf(currentFace());
    // Setting the size can come back here through resized(); the height test ends that loop, as
    // the second call finds the height already right. A panel outside a window is its own top
    // level and is left alone.
    if (top != nullptr && top != this && top->getHeight() != height)
        top->setSize(windowWidth, height);
}

void HelperPanel::deliverLinkIfAnswered(bool idle)
{
    if (!idle || !linkRequested)
        return;
    // Cleared whatever the outcome, so each request is answered once. A status text ends it
    // without a link being copied or the fields locked.
    linkRequested = false;
    if (client.statusText.isNotEmpty())
        return;
    sent = true;
    deliveredLink = client.linkUrl;
    setFieldsEnabled(false);
    copyLink();
}

// The window is sized from outside too (the display's scale changing under it): it keeps its face's height.
void HelperPanel::resized()
{
    followFaceHeight();
    layOutShown();
}
