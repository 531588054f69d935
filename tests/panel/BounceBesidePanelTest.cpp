#include "PanelFixture.h"

#include <BounceWatcher.h>
#include <helpers/BounceWatcherTestSeam.h>

using paneltest::PanelTest;
using paneltest::pumpUntil;
using State = quorvel::ListenLaterClient::State;
using tavlotest::StandIn;

namespace
{
/** The bounce watcher beside the panel, sharing its client, gated by the panel as the application gates it. */
class BounceBesidePanel : public PanelTest
{
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        signIn();
        root = folder.getFile().getChildFile("tavlo");
        root.createDirectory();
        watcher = std::make_unique<BounceWatcher>(*client, *properties.getUserSettings());
        watcher->canUpload = [this] { return !panel->holdsBounces(); };
        watcher->onUploaded = [this](const juce::String& name, const juce::String& link, const juce::String&,
                                     const juce::String&) { announced.add(name + " " + link); };
        watcher->setFolder(root);
        BounceWatcherTestSeam::takeOverTicks(*watcher);
    }

    void TearDown() override
    {
        watcher.reset();
        PanelTest::TearDown();
    }

    void tickBoth()
    {
        tick();
        BounceWatcherTestSeam::tick(*watcher);
    }

    juce::File root;
    std::unique_ptr<BounceWatcher> watcher;
    juce::StringArray announced;
};
} // namespace

TEST_F(BounceBesidePanel, FileDroppedDuringABounceKeepsEachUploadsResultWithItsOwner)
{
    // The bounce is read slowly enough that the drop always comes while it is being sent.
    auto slow = StandIn::Answer::slowReading(64 * 1024);
    slow.times = 1;
    standIn->answer("upload", slow);
    const auto bounce = paneltest::writeSineWav(root.getChildFile("Bounced/take.wav"), 44100.0, 16, 220.0, 20.0);
    const auto key = BounceWatcherTestSeam::keyOf(bounce);
    BounceWatcherTestSeam::scan(*watcher);
    ASSERT_TRUE(pumpUntil(
        [this]
        {
            BounceWatcherTestSeam::tick(*watcher);
            return client->state.load() == State::saving;
        },
        20000));
    ASSERT_TRUE(standIn->waitForRequests("upload", 1, 20000));

    // The drop cancels the bounce's upload; the panel's own upload follows once the client is idle.
    panel->stageNow(audioFile("mine.wav"));
    ASSERT_TRUE(pumpUntil(
        [this]
        {
            tickBoth();
            return standIn->requestsOn("upload").size() == 2 && client->state.load() == State::idle &&
                   client->linkUrl.isNotEmpty();
        },
        20000));
    const auto panelLink = client->linkUrl;

    for (int i = 0; i < 3; ++i)
        tickBoth();

    // The watcher neither took the panel's link for the bounce nor cleared it; the bounce waits, no attempt counted.
    EXPECT_TRUE(announced.isEmpty()) << announced.joinIntoString("; ");
    EXPECT_EQ(watcher->sentCount(), 0);
    EXPECT_TRUE(bounce.existsAsFile());
    EXPECT_EQ(client->linkUrl, panelLink);
    EXPECT_TRUE(panel->canGo());
    ASSERT_TRUE(BounceWatcherTestSeam::waiting(*watcher, key));
    EXPECT_EQ(BounceWatcherTestSeam::retryAtMs(*watcher, key), 0);

    // Once the panel is done, the bounce is sent again and announced with its own link.
    panel->resetAll();
    ASSERT_TRUE(pumpUntil(
        [this]
        {
            BounceWatcherTestSeam::tick(*watcher);
            return announced.size() == 1;
        },
        30000));
    EXPECT_FALSE(announced[0].contains(panelLink)) << announced[0];
    EXPECT_TRUE(root.getChildFile("Uploaded/take.wav").existsAsFile());
    EXPECT_EQ(watcher->sentCount(), 1);

    const auto uploads = standIn->requestsOn("upload");
    ASSERT_EQ(uploads.size(), 3);
    EXPECT_EQ(StandIn::field(uploads[1], "file")["filename"].toString(), "mine.wav");
    EXPECT_EQ(StandIn::field(uploads[2], "file")["filename"].toString(), "take.wav");
    EXPECT_EQ((int)uploads[2]["answered"], 200);
}

// The panel holds bounces only while its own work runs. Once its link was delivered, or its upload failed and
// the failure is shown, a new bounce is sent at once, with the panel left as it is (it retries nothing).
TEST_F(BounceBesidePanel, BouncesWaitOnlyWhileThePanelsOwnUploadOrLinkEditRuns)
{
    struct Case
    {
        const char* what;
        bool panelUploadFails;
    };
    for (const auto& c : {Case{"link delivered", false}, Case{"upload failed", true}})
    {
        SCOPED_TRACE(c.what);
        standIn->reset();
        announced.clear();
        if (c.panelUploadFails)
        {
            auto failing = StandIn::Answer::withStatus(500, R"({"message":"down"})");
            failing.times = 1;
            standIn->answer("upload", failing);
        }
        panel->resetAll();
        panel->stageNow(audioFile(juce::String("mine ") + (c.panelUploadFails ? "failed" : "sent") + ".wav"));
        EXPECT_TRUE(panel->holdsBounces()) << "the panel's own upload runs";
        ASSERT_TRUE(waitIdle());
        tick();

        if (!c.panelUploadFails)
        {
            ASSERT_TRUE(panel->canGo()) << client->statusText;
            EXPECT_TRUE(panel->holdsBounces()) << "the link waits for \"get your link\"";
            panel->goTap();
            EXPECT_TRUE(panel->holdsBounces()) << "the link edit runs";
            ASSERT_TRUE(pumpUntil(
                [this]
                {
                    tick();
                    return panel->sent;
                },
                10000));
        }
        const auto panelLink = panel->linkShown();
        EXPECT_FALSE(panel->holdsBounces());

        const auto name = juce::String("after ") + c.what;
        paneltest::writeSineWav(root.getChildFile("Bounced/" + name + ".wav"), 44100.0, 16, 220.0, 0.5);
        BounceWatcherTestSeam::scan(*watcher);
        ASSERT_TRUE(pumpUntil(
            [this]
            {
                tickBoth();
                return announced.size() == 1;
            },
            20000));
        EXPECT_TRUE(announced[0].startsWith(name)) << announced[0];
        EXPECT_TRUE(root.getChildFile("Uploaded/" + name + ".wav").existsAsFile());
        EXPECT_EQ(panel->linkShown(), panelLink) << "the panel still shows what it showed";
        EXPECT_FALSE(panel->uploadingShown());
    }
}
