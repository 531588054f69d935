/*
 * Takes one audio file from choosing it to handing out its link. Chosen files pass through stage,
 * which may ask about lossy formats, to stageNow, which resets the panel for the file and either
 * uploads at once or leaves the upload pending. Once a link exists, goTap sends the fields as they
 * then stand, and copyLink and shareLink both use whatever linkShown picks. uploadTicket ties the
 * client's results to the staged file, because the same client also sends bounces.
 */
#include "HelperPanel.h"

#include "AudioFileKinds.h"
#include "ExpiryChoices.h"
#include "Trace.h"
#include "platform/DesktopDialog.h"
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
    // Bounces usually live in the Music folder (XDG user dirs).
    const auto music = juce::File::getSpecialLocation(juce::File::userMusicDirectory);
    const auto stageChosen = lifetime.guard(
        [this](const juce::File& chosen)
        {
            if (chosen.existsAsFile())
                stage(chosen);
        });
    dialog = DesktopDialog::chooseFile("choose a bounce", music, audiofiles::chooserPatterns(), this, stageChosen);
}

void HelperPanel::stage(const juce::File& file)
{
    if (!audiofiles::isRegularFile(file))
    {
        notice = notAudioNotice;
        shownChanged();
        return;
    }
    // An empty kind means there is nothing to ask. Otherwise nothing is staged until the answer is
    // yes, so the earlier file and its upload stay untouched while the question is open.
    const auto kind = audiofiles::lossyKindOf(file);
    if (kind.isEmpty())
    {
        stageNow(file);
        return;
    }
    const auto answered = lifetime.guard(
        [this, file](bool yes)
        {
            if (yes)
                stageNow(file);
            else
                chooseFile();
        });
    const auto title = "you're uploading an " + kind;
    const juce::String question = "it's not 2010, do you have a better quality file, or shall we just go with this?";
    dialog = DesktopDialog::askYesNo(title, question, this, answered);
}

void HelperPanel::stageNow(const juce::File& file)
{
    const qvtrace::Span span("stageNow(" + file.getFileName() + " " + juce::String(file.getSize() / 1024) + "kb)");
    endIntro(true);
    // Checked before any state is reset, so a file that is too large leaves the previous one
    // staged. A file of exactly maxFileBytes passes.
    if (file.getSize() > client.maxFileBytes)
    {
        notice = "that file is over " + juce::String(client.maxFileBytes / 1048576) + " mb.";
        shownChanged();
        return;
    }
    notice = {};
    // Must read linkRequested before it is cleared below. A save that runs after the link was
    // requested is left to finish, and the busy client then makes the new upload wait.
    if (client.state.load() == quorvel::ListenLaterClient::saving && !linkRequested)
        client.cancelSave();
    // uploadTicket keeps its old number until startUpload, so an old failed result left here would
    // make uploadingShown return false for the new file.
    client.clearResult(uploadTicket);

    // wireReader compares its file with this one and drops readers that arrive late for an earlier
    // file. The expiry choice is not reset and carries over.
    staged = file;
    // A cancel that has not completed yet belongs to the upload just cancelled: its completion must not drop
    // this file, nor the upload that starts for it once the client is idle.
    sent = linkRequested = allowDownload = dlConfirmOpen = cancelRequested = false;
    loadAudition(file);

    setTyped(&HelperPanel::nameEditor, file.getFileNameWithoutExtension());
    if (nameEditor != nullptr)
        nameEditor->setCaretPosition(0);
    setTyped(&HelperPanel::messageEditor, {});
    setTyped(&HelperPanel::pinEditor, {});
    setFieldsEnabled(true);

    const bool signedIn = quorvel::SharedSettings::loadedToken(client.properties).isNotEmpty();
    // The fields are filled by now, as startUpload reads them. A pending upload reads them only
    // when it starts, so it includes what was typed meanwhile.
    uploadPending = !signedIn || client.state.load() != quorvel::ListenLaterClient::idle;
    if (!uploadPending)
        startUpload();
    shownChanged();
}

void HelperPanel::startUpload()
{
    const qvtrace::Span span("startUpload");
    const auto& expiry = kExpiry[static_cast<size_t>(expiryIdx)];
    uploadTicket = client.uploadFile(staged, typed(&HelperPanel::nameEditor).trim(), expiry.days,
                                     typed(&HelperPanel::pinEditor).trim(), typed(&HelperPanel::messageEditor).trim(),
                                     expiry.burnAfterOnePlay, allowDownload);
}

bool HelperPanel::uploadingShown() const
{
    // A bounce sent while the panel shows its delivered link or its failed upload is not the panel's upload.
    const auto* own = uploadTicket != 0 ? client.resultOf(uploadTicket) : nullptr;
    // Example: the panel's upload failed and a bounce is now uploading. The client is busy, but
    // own->ok is false, so the panel shows no upload.
    const bool showsItsOwnEnd = sent || (own != nullptr && !own->ok);
    return (client.state.load() != quorvel::ListenLaterClient::idle && !linkRequested && !showsItsOwnEnd) ||
           demoUploading;
}

bool HelperPanel::holdsBounces() const
{
    if (uploadPending || linkRequested)
        return true;

    if (uploadTicket == 0 || sent)
        return false;

    if (client.isUploading(uploadTicket))
        return true;

    // The link is made and waits for "get your link", which needs the client's fields as the upload left them.
    const auto* result = client.resultOf(uploadTicket);
    return result != nullptr && result->ok;
}

bool HelperPanel::canGo() const
{
    return (client.linkUrl.isNotEmpty() || demoStaged) && !linkRequested &&
           client.state.load() == quorvel::ListenLaterClient::idle;
}

void HelperPanel::goTap()
{
    linkRequested = true;
    auto title = typed(&HelperPanel::nameEditor).trim();
    if (title.isEmpty())
        title = staged.getFileNameWithoutExtension();
    const auto message = typed(&HelperPanel::messageEditor).trim();
    const auto pin = typed(&HelperPanel::pinEditor).trim();
    const auto& expiry = kExpiry[static_cast<size_t>(expiryIdx)];
    // A link that burns after one play is sent with 0 days, whatever its table entry holds.
    const auto days = expiry.burnAfterOnePlay ? 0 : expiry.days;
    client.applyLinkEdits(title, message, pin, pin.isNotEmpty(), days, expiry.burnAfterOnePlay, allowDownload);
    shownChanged();
}

void HelperPanel::copyLink()
{
    events.add("copied");
    if (std::getenv("QV_HELPER_NO_CLIPBOARD") == nullptr)
        juce::SystemClipboard::copyTextToClipboard(linkShown());
    // 45 ticks at 15 Hz last about three seconds; copying again restarts the count.
    copiedFlash = copiedFlashTicks;
    shownChanged();
}

juce::String HelperPanel::linkShown() const
{
    if (sent && deliveredLink.isNotEmpty())
        return deliveredLink;
    if (demoStaged && client.linkUrl.isEmpty())
        return demoLink;
    return client.linkUrl;
}

void HelperPanel::shareLink()
{
    // Copying comes first, so the notice that the link was copied fits when no share sheet opens.
    copyLink();
    events.add("share menu");
    if (std::getenv("QUORVEL_HELPER_SNAPSHOT") != nullptr)
        return;
    if (!quorvelShowShareSheet(linkShown(), *this, shareHit.toNearestInt()))
    {
        notice = sharingUnavailableNotice;
        shownChanged();
    }
}
