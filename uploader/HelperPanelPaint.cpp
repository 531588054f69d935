#include "HelperPanel.h"

#include "ExpiryChoices.h"

#include <GlyphSizing.h>
#include <TavloLook.h>

// A plain rendition of each face: the plate, the logo, and the face's words and keys as lines of text.
// It lays out the hit areas the clicks below use.
namespace
{
const juce::Colour kPlate(0xff24241f);
const juce::Colour kLight(0xffe2e1db);
const juce::Colour kGrey(0xff969591);
const juce::Colour kOrange(0xffe46f40);
constexpr float plateInset = 18.0f;
constexpr float lineHeight = 24.0f;

bool hits(const juce::Rectangle<float>& area, juce::Point<float> point)
{
    return area.getWidth() > 0 && area.getHeight() > 0 && point.x >= area.getX() && point.x < area.getRight() &&
           point.y >= area.getY() && point.y < area.getBottom();
}
} // namespace

void HelperPanel::drawLine(juce::Graphics& g, const juce::String& text, juce::Rectangle<float>& area,
                           juce::Colour colour)
{
    const auto row = area.removeFromTop(lineHeight);
    g.setColour(colour);
    g.drawText(text, row, juce::Justification::centredLeft, true);
    drawnWords.push_back({text, g.getCurrentFont().getTypefaceName(), colour.toDisplayString(false), "plate"});
}

void HelperPanel::paint(juce::Graphics& g)
{
    drawnWords.clear();
    for (auto* area : {&introNextHit,    &introSetUpHit,   &introLaterHit,   &setUpFolderHit,
                       &changeFolderHit, &stopWatchingHit, &bounceExpiryHit, &bounceDownloadsHit,
                       &copyLinkHit,     &dropHit,         &cancelHit,       &expiryHit,
                       &downloadsHit,    &goHit,           &sendAnotherHit,  &signInHit,
                       &shareHit,        &waveHit,         &playHit,         &copyHit})
        *area = {};

    const auto plate = getLocalBounds().toFloat().reduced(plateInset);
    g.setColour(kPlate);
    g.fillRoundedRectangle(plate, 14.0f);

    auto body = plate.reduced(20.0f, 14.0f);
    headerHit = body.removeFromTop(36.0f);
    quorvel::ui::drawTavloLogoIn(g, headerHit.withWidth(110.0f), kLight);
    closeHit = headerHit.withLeft(headerHit.getRight() - 36.0f);
    g.setColour(kGrey);
    g.drawText("x", closeHit, juce::Justification::centred);

    g.setFont(wordsFont(quorvel::ui::glyphs::wordsXHeight * 1.1f));
    drawFace(g, body);
}

void HelperPanel::drawFace(juce::Graphics& g, juce::Rectangle<float> body)
{
    const auto face = currentFace();
    for (auto* editor : {nameEditor.get(), messageEditor.get(), pinEditor.get()})
        editor->setVisible(face == Face::Full && !menuOpen && !dlConfirmOpen);
    settingsPinEditor->setVisible(false);

    auto keyLine = [&](const juce::String& text, juce::Rectangle<float>& hit, juce::Colour colour)
    {
        hit = body.withHeight(lineHeight);
        drawLine(g, text, body, colour);
    };

    switch (face)
    {
    case Face::SignedOut:
        drawLine(g, "sign in to make listen links", body, kLight);
        keyLine("sign in", signInHit, kOrange);
        if (client.statusText.isNotEmpty())
            drawLine(g, client.statusText, body, kGrey);
        break;
    case Face::Intro1:
    case Face::Intro2:
    case Face::Settings:
    case Face::SettingsEmpty:
        drawLine(g, "bounce folder settings come with the full panel", body, kGrey);
        break;
    case Face::Idle:
        keyLine(dragOver ? "let go to send it" : "drop a bounce here, or click to choose", dropHit, kLight);
        break;
    case Face::Full:
    {
        drawLine(g, staged.getFileName(), body, kLight);
        if (deviceOpening)
            drawLine(g, "starting audio...", body, kGrey);
        else if (sampleRate > 0)
            drawLine(g,
                     juce::String(sampleRate / 1000.0, 1) + " khz " + juce::String(bitsPerSample) + " bit " + lossyKind,
                     body, kGrey);
        if (uploadingShown())
            keyLine("cancel  " + uploadTimeSlot(client.uploadProgress->load()), cancelHit, kOrange);
        else
        {
            keyLine(transport.isPlaying() ? "pause" : "play", playHit, kLight);
            if (uploadPending)
                drawLine(g, "waiting for sign-in", body, kGrey);
        }
        body.setTop(juce::jmax(body.getY(), static_cast<float>(pinEditor->getBottom()) + 6.0f));
        expiryHit = body.withHeight(lineHeight);
        drawLine(g, juce::String("expires: ") + kExpiry[static_cast<size_t>(expiryIdx)].label, body, kLight);
        if (sent)
        {
            keyLine(copiedFlash > 0 ? juce::String("link copied") : linkShown(), copyHit, kOrange);
            keyLine("share link", shareHit, kLight);
            keyLine("send another", sendAnotherHit, kLight);
        }
        else if (canGo())
            keyLine("get your link", goHit, kOrange);
        if (client.statusText.isNotEmpty())
            drawLine(g, client.statusText, body, kGrey);
        break;
    }
    }
    if (notice.isNotEmpty())
        drawLine(g, notice, body, kOrange);
}

void HelperPanel::mouseUp(const juce::MouseEvent& event)
{
    const auto at = event.position;
    if (hits(closeHit, at))
    {
        if (onClose)
            onClose();
    }
    else if (hits(signInHit, at))
        client.signIn();
    else if (hits(dropHit, at))
        chooseFile();
    else if (hits(cancelHit, at))
    {
        cancelRequested = true;
        client.cancelSave();
    }
    else if (hits(playHit, at))
        togglePlay();
    else if (hits(expiryHit, at) && !sent)
        expiryIdx = (expiryIdx + 1) % static_cast<int>(kExpiry.size());
    else if (hits(goHit, at) && canGo())
        goTap();
    else if (hits(copyHit, at))
        copyLink();
    else if (hits(shareHit, at))
        shareLink();
    else if (hits(sendAnotherHit, at))
        resetAll();
    repaint();
}
