#include "PanelFixture.h"

#include <Trace.h>
#include <helpers/ScopedEnvironment.h>

#include <filesystem>
#include <optional>

using paneltest::PanelTest;
using paneltest::pumpUntil;
using Face = HelperPanel::Face;
using State = quorvel::ListenLaterClient::State;

namespace
{
// resize_file needs an existing file, hence the create, which leaves one that is already there as
// it is. No data is written, so a file just over 500 mb costs little where the file system keeps
// holes. Called again for the same path it only changes the length, as big.wav does between the
// two cases.
juce::File sparseFile(const juce::File& file, juce::int64 size)
{
    file.create();
    std::filesystem::resize_file(file.getFullPathName().toStdString(), static_cast<std::uintmax_t>(size));
    return file;
}

juce::String uploadField(const juce::var& request, const char* name)
{
    return tavlotest::StandIn::field(request, name)["value"].toString();
}

// The words one paint of the panel drew.
juce::StringArray drawnTexts(HelperPanel& panel)
{
    // Painting into an image is finished when the call returns, so no window or message loop is
    // needed. The pixels are thrown away; the words are what the paint left in drawnWords.
    juce::Image image(juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    juce::Graphics g(image);
    panel.paintEntireComponent(g, false);
    juce::StringArray texts;
    for (const auto& word : panel.drawnWords)
        texts.add(word.text);
    return texts;
}
} // namespace

// A refused file must leave the earlier one whole: its staged file, link and name stay, and the
// client starts nothing.
TEST_F(PanelTest, FileOverTheLimitOnlyShowsTheNotice)
{
    signIn();
    const auto first = audioFile("first.wav");
    stageAndWaitForLink(first);
    const auto link = client->linkUrl;
    int seen = 0, done = 0;
    panel->onIntroSeen = [&] { ++seen; };
    panel->onIntroDone = [&] { ++done; };
    panel->introBeat = 1;

    struct Case
    {
        juce::int64 limit;
        juce::int64 size;
        const char* notice;
    };
    // Each size is one byte over its limit. The second limit is 1000 bytes more than 3 mb, so the
    // notice has to give it in whole megabytes: 3146728 bytes read as 3 mb.
    const Case cases[] = {
        {quorvel::ListenLaterClient::defaultMaxFileBytes, quorvel::ListenLaterClient::defaultMaxFileBytes + 1,
         "that file is over 500 mb."},
        {3 * 1048576 + 1000, 3 * 1048576 + 1001, "that file is over 3 mb."},
    };
    for (const auto& c : cases)
    {
        client->maxFileBytes = c.limit;
        panel->stageNow(sparseFile(folder.getFile().getChildFile("big.wav"), c.size));
        EXPECT_EQ(panel->notice, c.notice);
        EXPECT_EQ(panel->staged, first);
        EXPECT_EQ(client->linkUrl, link);
        EXPECT_EQ(client->state.load(), State::idle);
        EXPECT_EQ(panel->nameEditor->getText(), "first");
    }
    EXPECT_EQ(seen, 1) << "the intro ends even for a refused file";
    EXPECT_EQ(done, 1);

    client->maxFileBytes = 3 * 1048576;
    const auto exact = audioFile("exact.wav");
    // With the limit equal to the file's own size the file passes, so only a larger one is
    // refused.
    client->maxFileBytes = exact.getSize();
    panel->stageNow(exact);
    EXPECT_EQ(panel->notice, "");
    EXPECT_EQ(panel->staged, exact);
    waitIdle();
}

// stageNow finds the client still saving, so it can only ask for the cancel and note the new file;
// that file's upload has to wait for a tick that finds the client idle.
TEST_F(PanelTest, StagingWhileAnUploadRunsCancelsItAndStartsOverOnceIdle)
{
    signIn();
    standIn->answer("upload", tavlotest::StandIn::Answer::slow(4000));
    panel->stageNow(audioFile("first.wav", 2.0));
    ASSERT_EQ(client->state.load(), State::saving);
    // The first request must have arrived before the reset below. If it came later, it would be
    // counted with the second upload and the count of 1 would fail.
    ASSERT_TRUE(standIn->waitForRequests("upload", 1));

    // Forgets the first upload's request along with the slow answer, so the second file's upload
    // stands at index 0.
    standIn->reset();
    const auto second = audioFile("second.wav");
    panel->stageNow(second);
    EXPECT_TRUE(client->cancelRequested.load());
    EXPECT_TRUE(panel->uploadPending) << "the client still winds the first upload down";
    EXPECT_EQ(panel->staged, second);

    ASSERT_TRUE(waitIdle());
    tick();
    EXPECT_FALSE(panel->uploadPending);
    EXPECT_EQ(client->state.load(), State::saving);
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(client->linkUrl.isNotEmpty()) << client->statusText;
    const auto uploads = standIn->requestsOn("upload");
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(uploadField(uploads[0], "title"), "second");
}

// A link edit shows as State::saving just as an upload does, so stageNow has to tell the two
// apart: it cancels an upload for the old file but lets an edit run to its end.
TEST_F(PanelTest, StagingWhileALinkEditRunsLetsTheEditFinish)
{
    signIn();
    stageAndWaitForLink(audioFile("first.wav"));
    standIn->answer("links", tavlotest::StandIn::Answer::slow(800));
    panel->goTap();
    ASSERT_EQ(client->state.load(), State::saving);

    panel->stageNow(audioFile("second.wav"));
    EXPECT_FALSE(client->cancelRequested.load());
    EXPECT_TRUE(panel->uploadPending);
    EXPECT_TRUE(client->linkUrl.isEmpty()) << "the first file's link is not shown for the second";
    EXPECT_FALSE(panel->canGo());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(client->statusText, "") << "the link edit went through";
    EXPECT_EQ(standIn->requestsOn("links").size(), 1);
    tick();
    EXPECT_EQ(client->state.load(), State::saving) << "the second upload starts on the first idle tick";
    EXPECT_TRUE(waitIdle());
}

// A cancel sets a flag in the panel, and the tick after the upload then goes back to the idle
// face. A file staged before that tick must not be swept away with the cancelled one.
TEST_F(PanelTest, FileStagedWhileACancelledUploadWindsDownGetsItsLink)
{
    signIn();
    standIn->answer("upload", tavlotest::StandIn::Answer::slow(4000));
    panel->stageNow(audioFile("cancelled.wav", 2.0));
    ASSERT_TRUE(standIn->waitForRequests("upload", 1));
    panel->cancelRequested = true; // the cancel key
    client->cancelSave();

    standIn->reset();
    const auto second = audioFile("second.wav");
    panel->stageNow(second);
    ASSERT_EQ(client->state.load(), State::saving) << "the cancelled upload has not returned yet";
    ASSERT_TRUE(waitIdle());
    // This tick meets the end of the cancelled upload and starts the second one; the tick after
    // the next wait meets the end of the second.
    tick();
    ASSERT_TRUE(waitIdle());
    tick();

    EXPECT_EQ(panel->staged, second);
    EXPECT_EQ(panel->currentFace(), Face::Full);
    ASSERT_TRUE(client->linkUrl.isNotEmpty()) << client->statusText;
    EXPECT_EQ(uploadField(standIn->requestsOn("upload")[0], "title"), "second");
    ASSERT_TRUE(panel->canGo());
    panel->goTap();
    ASSERT_TRUE(waitIdle());
    tick();
    EXPECT_TRUE(panel->sent);
}

TEST_F(PanelTest, UploadWaitsForSignInThenStartsOnTheNextTick)
{
    const auto file = audioFile("later.wav");
    panel->stageNow(file);
    EXPECT_TRUE(panel->uploadPending);
    EXPECT_EQ(panel->currentFace(), Face::SignedOut);
    tick();
    EXPECT_EQ(client->state.load(), State::idle);
    EXPECT_TRUE(panel->uploadPending);

    signIn();
    EXPECT_EQ(panel->currentFace(), Face::Full);
    tick();
    EXPECT_FALSE(panel->uploadPending);
    EXPECT_EQ(client->state.load(), State::saving);
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(client->linkUrl.isNotEmpty()) << client->statusText;
}

TEST_F(PanelTest, CancelledUploadReturnsToIdleWithinOneTick)
{
    signIn();
    standIn->answer("upload", tavlotest::StandIn::Answer::slow(4000));
    panel->stageNow(audioFile("cancel.wav"));
    panel->messageEditor->setText("for the band");
    ASSERT_TRUE(standIn->waitForRequests("upload", 1));

    // Both steps are needed: cancelSave stops the client's upload, while the panel's own flag
    // tells the next tick to treat its end as a cancel.
    panel->cancelRequested = true;
    client->cancelSave();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(client->statusText, "save cancelled.");
    tick();
    EXPECT_EQ(panel->currentFace(), Face::Idle);
    EXPECT_FALSE(panel->cancelRequested);
    EXPECT_EQ(client->statusText, "");
    EXPECT_EQ(panel->messageEditor->getText(), "for the band") << "editors keep their text until the next file";
}

TEST_F(PanelTest, GetYourLinkSendsTheEditsLocksTheFieldsAndCopiesTheLink)
{
    signIn();
    stageAndWaitForLink(audioFile("Night Drive.wav"));
    // The test's own tick delivers the link: the panel's timer must not deliver it first and age the flash.
    panel->stopTimer();
    const auto link = client->linkUrl;
    ASSERT_TRUE(panel->canGo());
    // Each field is tidied before it is sent: a blank name falls back to the file name without its
    // extension, an empty pin is left out, and the message loses its outer spaces.
    panel->nameEditor->setText("  ");
    panel->pinEditor->setText("");
    panel->messageEditor->setText(" see you at the show ");
    panel->expiryIdx = 3;
    panel->goTap();
    EXPECT_FALSE(panel->canGo());
    ASSERT_TRUE(waitIdle());
    tick();

    EXPECT_TRUE(panel->sent);
    for (auto* editor : {panel->nameEditor.get(), panel->messageEditor.get(), panel->pinEditor.get()})
        EXPECT_FALSE(editor->isEnabled());
    EXPECT_EQ(panel->copiedFlash, HelperPanel::copiedFlashTicks);
    EXPECT_TRUE(panel->events.contains("copied"));
    paneltest::pumpFor(100); // lets the loop flush the selection ownership to the X server
    // xclip is another process and asks the owner of the selection, which is this one, for the
    // text. The message loop has to run while xclip waits, or nobody would answer it.
    EXPECT_EQ(paneltest::runPumping({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}), link);

    const auto edits = standIn->requestsOn("links");
    ASSERT_EQ(edits.size(), 1);
    const auto body = juce::JSON::parse(edits[0]["body"].toString());
    EXPECT_EQ(body["title"].toString(), "Night Drive") << edits[0]["body"].toString();
    EXPECT_EQ(body["message"].toString(), "see you at the show");
    EXPECT_FALSE(body.hasProperty("pin")) << "an empty pin leaves the link's pin as it is";

    const auto snapshot = juce::File(TAVLO_BINARY_DIR).getChildFile("tests/snapshots/panel-sent.png");
    snapshot.getParentDirectory().createDirectory();
    // A FileOutputStream appends to a file that exists, so an image from an earlier run has to go
    // first.
    snapshot.deleteFile();
    juce::FileOutputStream out(snapshot);
    panel->setSize(HelperPanel::windowWidth, HelperPanel::windowHeightOf(panel->currentFace()));
    EXPECT_TRUE(
        juce::PNGImageFormat().writeImageToStream(panel->createComponentSnapshot(panel->getLocalBounds()), out));
}

TEST_F(PanelTest, FailedLinkEditKeepsTheFieldsEditableAndASuccessfulRetryDeliversTheLink)
{
    signIn();
    stageAndWaitForLink(audioFile("take.wav"));
    auto failing = tavlotest::StandIn::Answer::withStatus(500, R"({"message":"nope"})");
    failing.times = 1;
    standIn->answer("links", failing);
    panel->goTap();
    ASSERT_TRUE(waitIdle());
    tick();
    EXPECT_FALSE(panel->sent);
    EXPECT_FALSE(panel->linkRequested);
    EXPECT_TRUE(panel->nameEditor->isEnabled());
    EXPECT_TRUE(client->statusText.isNotEmpty());
    EXPECT_TRUE(panel->canGo()) << "get your link can be tried again";
    EXPECT_FALSE(panel->events.contains("copied"));

    tavlotest::ScopedEnvironment noClipboard("QV_HELPER_NO_CLIPBOARD", juce::String("1"));
    panel->goTap();
    ASSERT_TRUE(waitIdle());
    tick();
    EXPECT_TRUE(client->statusText.isEmpty()) << client->statusText;
    EXPECT_TRUE(panel->sent);
    EXPECT_TRUE(panel->events.contains("copied"));
    EXPECT_EQ(standIn->requestsOn("links").size(), 2);
}

TEST_F(PanelTest, UploadCarriesTheFieldsAndAfterOnePlayIsOneDayWithBurn)
{
    signIn();
    // Has to be set before staging, because the upload takes the expiry with it. Index 3 goes out
    // as two fields, expiry 1 and burn 1.
    panel->expiryIdx = 3;
    stageAndWaitForLink(audioFile("burn.wav"));
    const auto uploads = standIn->requestsOn("upload");
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(uploadField(uploads[0], "title"), "burn");
    EXPECT_EQ(uploadField(uploads[0], "expiry"), "1");
    EXPECT_EQ(uploadField(uploads[0], "burn"), "1");

    panel->goTap();
    ASSERT_TRUE(waitIdle());
    // The edit words the same choice differently: burn is true and expiryDays is left out, where
    // the upload sent both.
    const auto body = juce::JSON::parse(standIn->requestsOn("links")[0]["body"].toString());
    EXPECT_FALSE(body.hasProperty("expiryDays"))
        << "no days with burn: " << standIn->requestsOn("links")[0]["body"].toString();
    EXPECT_TRUE(static_cast<bool>(body["burn"]));
}

TEST_F(PanelTest, ResetAllEmptiesThePanelButLeavesTheRest)
{
    signIn();
    stageAndWaitForLink(audioFile("reset.wav"));
    panel->expiryIdx = 0;
    panel->allowDownload = true;
    panel->goTap();
    ASSERT_TRUE(waitIdle());
    tick();
    ASSERT_TRUE(panel->sent);
    // The reader is loaded in the background. If it were still missing here, finding readerSource
    // null after the reset would prove nothing.
    pumpUntil([this] { return panel->readerSource != nullptr; });
    panel->cancelRequested = true;

    panel->resetAll();
    EXPECT_EQ(panel->currentFace(), Face::Idle);
    EXPECT_EQ(panel->expiryIdx, 2);
    EXPECT_FALSE(panel->allowDownload);
    EXPECT_FALSE(panel->sent);
    EXPECT_EQ(panel->readerSource, nullptr);
    EXPECT_TRUE(client->linkUrl.isEmpty());
    for (auto* editor : {panel->nameEditor.get(), panel->messageEditor.get(), panel->pinEditor.get()})
    {
        EXPECT_TRUE(editor->isEnabled());
        EXPECT_TRUE(editor->isEmpty());
    }
    EXPECT_TRUE(panel->cancelRequested) << "only the cancel completion clears it";
    EXPECT_GT(panel->copiedFlash, 0);
    EXPECT_GT(panel->sampleRate, 0.0);
}

TEST_F(PanelTest, ExpiryCarriesOverToTheNextFile)
{
    signIn();
    // Index 1 goes out as expiry 3. It is set once, before the first file, and read from the
    // second upload, so staging must not put it back to the default.
    panel->expiryIdx = 1;
    stageAndWaitForLink(audioFile("one.wav"));
    stageAndWaitForLink(audioFile("two.wav"));
    EXPECT_EQ(uploadField(standIn->requestsOn("upload")[1], "expiry"), "3");
}

TEST_F(PanelTest, ShareCopiesTheLinkAndSaysWhenThereIsNoShareMenu)
{
    struct Case
    {
        const char* name;
        std::optional<juce::String> snapshot;
        const char* notice;
    };
    const Case cases[] = {
        {"no share service on this machine", std::nullopt, HelperPanel::sharingUnavailableNotice},
        {"snapshot mode opens no sheet", juce::String("1"), ""},
    };
    tavlotest::ScopedEnvironment noClipboard("QV_HELPER_NO_CLIPBOARD", juce::String("1"));
    panel->demoStaged = true;
    panel->sent = true;
    for (const auto& c : cases)
    {
        tavlotest::ScopedEnvironment snapshot("QUORVEL_HELPER_SNAPSHOT", c.snapshot);
        panel->events.clear();
        panel->notice = {};
        panel->shareLink();
        EXPECT_EQ(panel->events, (juce::StringArray{"copied", "share menu"})) << c.name;
        EXPECT_EQ(panel->notice, c.notice) << c.name;
        EXPECT_TRUE(panel->linkShown().startsWith(QUORVEL_WEB_BASE)) << c.name;
        if (panel->notice.isNotEmpty())
        {
            EXPECT_TRUE(drawnTexts(*panel).contains(panel->notice)) << c.name << ": the user sees it";
        }
    }
}

TEST_F(PanelTest, UploadPercentRoundsHalvesAwayFromZero)
{
    signIn();
    panel->staged = audioFile("percent.wav");
    client->state = State::saving; // as while an upload runs
    struct Case
    {
        float progress;
        const char* shown;
    };
    // 0.125 and 0.625 are exact in binary, so 12.5 and 62.5 are true ties; rounding halves to even
    // would give 12 and 62. 0.994 is 99.4 and stays 99, and a full 1.0 shows the next stage
    // instead of 100%.
    const Case cases[] = {
        {0.0f, "0%"},    {0.004f, "0%"},  {0.125f, "13%"},    {0.5f, "50%"},
        {0.625f, "63%"}, {0.994f, "99%"}, {1.0f, "encoding"},
    };
    for (const auto& c : cases)
    {
        client->uploadProgress->store(c.progress);
        EXPECT_TRUE(drawnTexts(*panel).contains(c.shown))
            << c.progress << ": " << drawnTexts(*panel).joinIntoString("|");
    }
    // No upload is running that would end the faked save, so the state is put back by hand.
    client->state = State::idle;
}

TEST_F(PanelTest, TraceNamesTheSpansOfStaging)
{
    juce::TemporaryFile trace("trace.txt");
    qvtrace::open(trace.getFile());
    signIn();
    const auto file = audioFile("traced.wav", 1.0);
    panel->stageNow(file);
    ASSERT_TRUE(pumpUntil([this] { return panel->readerSource != nullptr; }));
    waitIdle();
    qvtrace::on = false;

    const auto text = trace.getFile().loadFileAsString();
    const auto kb = juce::String(file.getSize() / 1024);
    struct Expected
    {
        juce::String name;
        const char* thread;
    };
    // The thread names fill four characters. The reader is made on the background thread but
    // handed to the transport on the message thread, and the column has to show that.
    const Expected spans[] = {
        {"stageNow(traced.wav " + kb + "kb)", "MSG "},
        {"stopAudition", "MSG "},
        {"loadAudition", "MSG "},
        {"thumb->setSource", "MSG "},
        {"startUpload", "MSG "},
        {"createReaderFor (bg)", "bg  "},
        {"wire reader -> transport", "MSG "},
    };
    for (const auto& span : spans)
    {
        // An opening line ends right after its brace, while a closing one has more text behind it.
        // Looking for both shows that the span was entered and left.
        EXPECT_TRUE(text.contains(juce::String(span.thread) + "    " + span.name + " {\r\n")) << span.name << "\n"
                                                                                              << text;
        EXPECT_TRUE(text.contains(juce::String(span.thread) + "    " + span.name + " } ")) << span.name;
    }
    EXPECT_TRUE(text.startsWith("ms      thread   event\r\n"));
}
