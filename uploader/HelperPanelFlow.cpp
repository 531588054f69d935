#include "HelperPanel.h"

#include "AudioFileKinds.h"
#include "ExpiryChoices.h"
#include "Trace.h"
#include "platform/ShareSheet.h"

#include <SharedSettings.h>

#include <cstdlib>

namespace
{
// The listen link shown in the demo states, which have no real upload.
const juce::String demoLink = QUORVEL_WEB_BASE "/l/demo7Kq2";
} // namespace

void HelperPanel::chooseFile()
{
    // Bounces usually live in the Music folder (XDG user dirs); the desktop's own dialog shows when one
    // is installed (zenity or kdialog).
    chooser = std::make_unique<juce::FileChooser>("choose a bounce",
                                                  juce::File::getSpecialLocation(juce::File::userMusicDirectory),
                                                  audiofiles::chooserPatterns(), true);
    juce::Component::SafePointer<HelperPanel> safe(this);
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                         [safe](const juce::FileChooser& dialog)
                         {
                             const auto chosen = dialog.getResult();
                             if (safe != nullptr && chosen.existsAsFile())
                                 safe->stage(chosen);
                         });
}

void HelperPanel::stage(const juce::File& file)
{
    if (!audiofiles::isRegularFile(file))
    {
        notice = notAudioNotice;
        repaint();
        return;
    }
    const auto kind = audiofiles::lossyKindOf(file);
    if (kind.isEmpty())
    {
        stageNow(file);
        return;
    }
    juce::Component::SafePointer<HelperPanel> safe(this);
    juce::NativeMessageBox::showYesNoBox(
        juce::MessageBoxIconType::NoIcon, "you're uploading an " + kind,
        "it's not 2010, do you have a better quality file, or shall we just go with this?", nullptr,
        juce::ModalCallbackFunction::create(
            [safe, file](int answer)
            {
                if (safe == nullptr)
                    return;
                if (answer != 0)
                    safe->stageNow(file);
                else
                    safe->chooseFile();
            }));
}

void HelperPanel::stageNow(const juce::File& file)
{
    const qvtrace::Span span("stageNow(" + file.getFileName() + " " + juce::String(file.getSize() / 1024) + "kb)");
    endIntro(true);
    if (file.getSize() > client.maxFileBytes)
    {
        notice = "that file is over " + juce::String(client.maxFileBytes / 1048576) + " mb.";
        repaint();
        return;
    }
    notice = {};
    if (client.state.load() == quorvel::ListenLaterClient::saving && !linkRequested)
        client.cancelSave();
    client.clearResult();

    staged = file;
    // A cancel that has not completed yet belongs to the upload just cancelled: its completion must not drop
    // this file, nor the upload that starts for it once the client is idle.
    sent = linkRequested = allowDownload = dlConfirmOpen = cancelRequested = false;
    loadAudition(file);

    nameEditor->setText(file.getFileNameWithoutExtension(), juce::dontSendNotification);
    nameEditor->setCaretPosition(0);
    messageEditor->setText({}, juce::dontSendNotification);
    pinEditor->setText({}, juce::dontSendNotification);
    for (auto* editor : {nameEditor.get(), messageEditor.get(), pinEditor.get()})
        editor->setEnabled(true);

    const bool signedIn = quorvel::SharedSettings::loadedToken(client.properties).isNotEmpty();
    uploadPending = !signedIn || client.state.load() != quorvel::ListenLaterClient::idle;
    if (!uploadPending)
        startUpload();
    repaint();
}

void HelperPanel::startUpload()
{
    const qvtrace::Span span("startUpload");
    const auto& expiry = kExpiry[static_cast<size_t>(expiryIdx)];
    client.uploadFile(staged, nameEditor->getText().trim(), expiry.days, pinEditor->getText().trim(),
                      messageEditor->getText().trim(), expiry.burnAfterOnePlay, allowDownload);
}

bool HelperPanel::uploadingShown() const
{
    return (client.state.load() != quorvel::ListenLaterClient::idle && !linkRequested) || demoUploading;
}

bool HelperPanel::canGo() const
{
    return (client.linkUrl.isNotEmpty() || demoStaged) && !linkRequested &&
           client.state.load() == quorvel::ListenLaterClient::idle;
}

void HelperPanel::goTap()
{
    linkRequested = true;
    auto title = nameEditor->getText().trim();
    if (title.isEmpty())
        title = staged.getFileNameWithoutExtension();
    const auto message = messageEditor->getText().trim();
    const auto pin = pinEditor->getText().trim();
    const auto& expiry = kExpiry[static_cast<size_t>(expiryIdx)];
    const auto days = expiry.burnAfterOnePlay ? 0 : expiry.days;
    client.applyLinkEdits(title, message, pin, pin.isNotEmpty(), days, expiry.burnAfterOnePlay, allowDownload);
    repaint();
}

void HelperPanel::copyLink()
{
    events.add("copied");
    if (std::getenv("QV_HELPER_NO_CLIPBOARD") == nullptr)
        juce::SystemClipboard::copyTextToClipboard(linkShown());
    copiedFlash = copiedFlashTicks;
    repaint();
}

juce::String HelperPanel::linkShown() const
{
    if (demoStaged && client.linkUrl.isEmpty())
        return demoLink;
    return client.linkUrl;
}

void HelperPanel::shareLink()
{
    copyLink();
    events.add("share menu");
    if (std::getenv("QUORVEL_HELPER_SNAPSHOT") != nullptr)
        return;
    if (!quorvelShowShareSheet(linkShown(), *this, shareHit.toNearestInt()))
    {
        notice = sharingUnavailableNotice;
        repaint();
    }
}
