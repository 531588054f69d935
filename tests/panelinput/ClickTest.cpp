/*
 * Sends presses, drags and clicks to the panel in a shown window and checks which hook, face or
 * browser page follows. The panel keeps the areas of its keys and menu rows in members, and layOut
 * brings these up to date, so tests call it again after a change and before they click. The first
 * test never calls it, since there the areas must hold before any paint. Hooks stands in for the
 * application and records the order of its callbacks.
 */
#include "ShownPanel.h"

#include <PanelLayout.h>

#include <helpers/BrowserCatcher.h>
#include <helpers/ScopedEnvironment.h>

using inputtest::ShownPanel;
using paneltest::pumpUntil;
using Face = HelperPanel::Face;
using Area = juce::Rectangle<float> HelperPanel::*;

namespace
{
// Records which of the application's hooks a click called, in order.
struct Hooks
{
    juce::StringArray called;
    // One entry for each onBounceDefaults call, its four values joined by spaces: expiry, pin,
    // download or listen, copy or notify.
    std::vector<juce::var> bounceDefaults;
    // Null until attach runs, and then the one panel whose hooks capture this object. Attaching to
    // another panel as well would leave the first with hooks that outlive this object.
    HelperPanel* attached = nullptr;

    // The panel outlives the test body (its editors' focus may still call back): let go of it at the end.
    ~Hooks()
    {
        if (attached == nullptr)
            return;
        attached->onClose = attached->onMoved = attached->onSetUpBounceFolder = attached->onChooseBounceFolder =
            attached->onStopWatching = attached->onIntroSeen = attached->onIntroDone = nullptr;
        attached->onBounceDefaults = nullptr;
    }

    void attach(HelperPanel& panel)
    {
        attached = &panel;
        panel.onClose = [this] { called.add("close"); };
        panel.onMoved = [this] { called.add("moved"); };
        panel.onSetUpBounceFolder = [this] { called.add("setUp"); };
        panel.onChooseBounceFolder = [this] { called.add("choose"); };
        panel.onStopWatching = [this] { called.add("stop"); };
        panel.onIntroSeen = [this] { called.add("introSeen"); };
        panel.onIntroDone = [this] { called.add("introDone"); };
        panel.onBounceDefaults = [this](int expiry, juce::String pin, bool download, bool copy)
        {
            called.add("defaults");
            bounceDefaults.push_back(
                juce::StringArray{juce::String(expiry), pin, download ? "download" : "listen", copy ? "copy" : "notify"}
                    .joinIntoString(" "));
        };
    }
};
} // namespace

// A window just mapped meets a quick user: a drag by the header, a click on a key, on a menu row and on a field
// come before the panel has ever painted, and each is taken as it is once painted.
TEST_F(ShownPanel, APanelThatNeverPaintedTakesTheHeaderDragItsKeysAndItsFields)
{
    Hooks hooks;
    hooks.attach(*panel);
    signIn();
    panel->bounceFolderPath = folder.getFile().getFullPathName();
    tick(); // the face follows the token, as at the panel's next tick
    // Painting fills these two lists. The check runs at the start and again at the end, so a paint
    // anywhere between would fail the test.
    const auto neverPainted = [this] { return panel->drawnWords.empty() && panel->menuLines.isEmpty(); };
    ASSERT_TRUE(neverPainted());

    // The window drag follows the display's real pointer, so the pointer is put where each event happens.
    const auto windowAt = window->getPosition();
    const auto grip = screenPointOf({100.0f, 30.0f}); // a bare part of the header strip
    // Moves the pointer first and then turns the screen point into the panel's own coordinates at
    // that moment. As the window follows the drag, one screen point gives different results: the
    // drag's end is near (120, 40) in the panel before the window moves and near (100, 30) again
    // at the release.
    const auto pointerAt = [this](juce::Point<int> screen)
    {
        juce::Desktop::setMousePosition(screen);
        return panel->getLocalPoint(nullptr, screen.toFloat());
    };
    press(pointerAt(grip));
    EXPECT_TRUE(panel->dragArmed) << "a press on the header takes the window";
    dragTo(pointerAt(grip + juce::Point<int>(20, 10)));
    release(pointerAt(grip + juce::Point<int>(20, 10)));
    EXPECT_EQ(window->getPosition(), windowAt + juce::Point<int>(20, 10)) << "the header drag moves the window";
    EXPECT_EQ(hooks.called, juce::StringArray{"moved"});

    click(panel->closeHit);
    EXPECT_EQ(hooks.called, (juce::StringArray{"moved", "close"}));

    click(panel->menuKeyHit);
    ASSERT_TRUE(panel->menuOpen);
    click(panel->menuSettingsHit);
    EXPECT_TRUE(panel->settingsOpen) << "the menu row answers before the open menu was ever drawn";
    tick();
    ASSERT_EQ(panel->currentFace(), Face::Settings);
    // The layout gives the field in plate coordinates, so it has to be converted before the
    // lookup. getComponentAt skips hidden components, so this also shows that the editor is
    // visible.
    const auto pinField = uploader::plateToPanel(uploader::r_settings_pin.toRect()).getCentre();
    EXPECT_EQ(panel->getComponentAt(pinField.roundToInt()), panel->settingsPinEditor.get())
        << "a click on the pin field reaches its editor";
    EXPECT_TRUE(neverPainted());
}

TEST_F(ShownPanel, AccountMenuOpensFromItsKeyAndAnyClickClosesIt)
{
    signIn();
    layOut();
    click(panel->menuKeyHit);
    EXPECT_TRUE(panel->menuOpen);
    EXPECT_FALSE(panel->menuKeyPressed) << "the key springs back on release";

    layOut();
    const auto lines = panel->menuLines;
    EXPECT_TRUE(lines.contains("settings")) << lines.joinIntoString("|");
    EXPECT_TRUE(lines.contains("sign out")) << lines.joinIntoString("|");
    // Press and release must not each toggle the menu, or it would close and open again in one
    // click.
    click(panel->menuKeyHit);
    EXPECT_FALSE(panel->menuOpen) << "a click on the key only closes the menu";

    layOut();
    click(panel->menuKeyHit);
    layOut();
    click(panel->menuSettingsHit);
    EXPECT_FALSE(panel->menuOpen);
    EXPECT_TRUE(panel->settingsOpen);
    EXPECT_EQ(panel->currentFace(), Face::SettingsEmpty);
}

TEST_F(ShownPanel, SignOutFromTheAccountMenuClearsTheAccountAndThePanel)
{
    signIn();
    client->email = "someone@example.test";
    client->name = "Some One";
    panel->staged = audioFile("staged.wav");
    panel->expiryIdx = 0;
    layOut();
    click(panel->menuKeyHit);
    layOut();
    click(panel->menuSignOutHit);

    EXPECT_FALSE(panel->menuOpen);
    // Read back from the file, so a token dropped only from memory would not pass.
    EXPECT_EQ(home->readFile()["listenLaterToken"], "") << "the token leaves the settings file";
    EXPECT_TRUE(client->email.isEmpty());
    EXPECT_TRUE(client->name.isEmpty());
    EXPECT_EQ(panel->staged, juce::File());
    EXPECT_EQ(panel->expiryIdx, 2);
    EXPECT_EQ(panel->currentFace(), Face::SignedOut);

    layOut();
    click(panel->menuKeyHit);
    layOut();
    EXPECT_TRUE(panel->menuLines.contains("sign in")) << panel->menuLines.joinIntoString("|");
    // An empty area cannot be hit. If the rectangles of the signed-in menu stayed behind, a click
    // there could still reach a row that is no longer shown.
    EXPECT_TRUE(panel->menuSignOutHit.isEmpty()) << "signed out, the menu has no sign-out row";
    EXPECT_TRUE(panel->menuSettingsHit.isEmpty());
}

TEST_F(ShownPanel, MenuRowsOpenTheStudioOrTheSignIn)
{
    tavlotest::BrowserCatcher browser;
    struct Case
    {
        const char* name;
        bool token;
        // A pointer to member, not a rectangle, because the area is known only after the layOut in
        // the loop.
        Area row;
        const char* opens;
    };
    const Case cases[] = {
        {"account row, signed in", true, &HelperPanel::menuAccountHit, "/studio#t=tok-panel"},
        {"studio row", true, &HelperPanel::menuStudioHit, "/studio#t=tok-panel"},
        {"account row, signed out: sign in", false, &HelperPanel::menuAccountHit, "/apps/quorvel/auth?cb="},
    };
    int opened = 0;
    for (const auto& c : cases)
    {
        if (c.token)
            signIn();
        else
            client->signOut();
        layOut();
        click(panel->menuKeyHit);
        layOut();
        click((*panel).*c.row);
        EXPECT_FALSE(panel->menuOpen) << c.name;
        ASSERT_TRUE(browser.waitForOpened(++opened)) << c.name;
        EXPECT_TRUE(browser.opened()[opened - 1].contains(c.opens)) << c.name << ": " << browser.opened()[opened - 1];
    }
    EXPECT_EQ(client->state.load(), quorvel::ListenLaterClient::signingIn);
}

TEST_F(ShownPanel, CloseKeyEndsTheIntroWithoutSettingItUp)
{
    Hooks hooks;
    hooks.attach(*panel);
    signIn();
    panel->introBeat = 1;
    layOut();
    click(panel->closeHit);
    EXPECT_EQ(panel->introBeat, 0);
    // Closing counts the intro as seen but does not report introDone, and the intro is reported
    // before the window is asked to close.
    EXPECT_EQ(hooks.called, (juce::StringArray{"introSeen", "close"}));
}

TEST_F(ShownPanel, IntroKeysStepEndAndSetUp)
{
    struct Case
    {
        const char* name;
        int beat;
        Area key;
        int beatAfter;
        juce::StringArray hooks;
    };
    // introSeen comes with all three keys, introDone only with the set-up key. That key also has a
    // fixed order: the intro is over before the folder setup begins.
    const Case cases[] = {
        {"next", 1, &HelperPanel::introNextHit, 2, {"introSeen"}},
        {"set up bounce folder", 2, &HelperPanel::introSetUpHit, 0, {"introSeen", "introDone", "setUp"}},
        {"maybe later", 2, &HelperPanel::introLaterHit, 0, {"introSeen"}},
    };
    signIn();
    Hooks hooks;
    hooks.attach(*panel);
    for (const auto& c : cases)
    {
        hooks.called.clear();
        panel->introBeat = c.beat;
        layOut();
        click((*panel).*c.key);
        EXPECT_EQ(panel->introBeat, c.beatAfter) << c.name;
        EXPECT_EQ(hooks.called, c.hooks) << c.name;
    }
}

TEST_F(ShownPanel, SignedOutFaceWinsOverIntroAndItsKeySignsIn)
{
    tavlotest::BrowserCatcher browser;
    // Either of these would pick another face for a signed-in user; without a token neither
    // counts.
    panel->introBeat = 1;
    panel->settingsOpen = true;
    ASSERT_EQ(panel->currentFace(), Face::SignedOut);
    layOut();
    click(panel->signInHit);
    EXPECT_EQ(client->state.load(), quorvel::ListenLaterClient::signingIn);
    ASSERT_TRUE(browser.waitForOpened(1));
    EXPECT_TRUE(browser.opened()[0].contains("/apps/quorvel/auth?cb="));

    // While the client signs in, the key does nothing more.
    layOut();
    click(panel->signInHit);
    // Nothing signals that a page did not open, so the loop runs for a while to give a second one
    // time to appear.
    paneltest::pumpFor(200);
    EXPECT_EQ(browser.opened().size(), 1);
}

TEST_F(ShownPanel, SettingsKeysCallTheirHooksAndBackPushesTheDefaults)
{
    signIn();
    panel->settingsOpen = true;
    panel->bounceFolderPath = folder.getFile().getFullPathName();
    panel->watching = true;
    panel->setTyped(&HelperPanel::settingsPinEditor, "1234");

    struct Case
    {
        const char* name;
        Area key;
        juce::StringArray hooks;
    };
    // Back has to be last, since it closes the settings that the other two keys belong to. It is
    // also the one key of the three that hands over the defaults.
    const Case cases[] = {
        {"change", &HelperPanel::changeFolderHit, {"choose"}},
        {"stop watching", &HelperPanel::stopWatchingHit, {"stop"}},
        {"back", &HelperPanel::backHit, {"defaults"}},
    };
    Hooks hooks;
    hooks.attach(*panel);
    for (const auto& c : cases)
    {
        hooks.called.clear();
        layOut();
        click((*panel).*c.key);
        EXPECT_EQ(hooks.called, c.hooks) << c.name;
        if (c.hooks[0] == "defaults")
        {
            ASSERT_EQ(hooks.bounceDefaults.size(), 1u);
            EXPECT_EQ(hooks.bounceDefaults.front().toString(), "2 1234 listen notify");
        }
    }
    EXPECT_FALSE(panel->settingsOpen);
    EXPECT_TRUE(panel->settingsPinEditor == nullptr || !panel->settingsPinEditor->isVisible());

    hooks.called.clear();
    panel->settingsOpen = true;
    panel->bounceFolderPath = {};
    layOut();
    click(panel->setUpFolderHit);
    EXPECT_EQ(hooks.called, juce::StringArray{"setUp"});
}

TEST_F(ShownPanel, SentLinkKeysCopyShareAndStartAgain)
{
    const tavlotest::ScopedEnvironment noClipboard("QV_HELPER_NO_CLIPBOARD", juce::String("1"));
    const tavlotest::ScopedEnvironment snapshot("QUORVEL_HELPER_SNAPSHOT", juce::String("/nonexistent/none.png"));
    panel->applyDemoState("staging");
    layOut();
    // Copies of the areas, taken while the rows still react. Clicking these places after the link
    // is sent tests the old spots even if the sent layout moved or emptied the members.
    const auto rows = {panel->expiryHit, panel->downloadsHit};

    panel->applyDemoState("ready");
    ASSERT_TRUE(panel->sent);
    for (const auto& row : rows)
    {
        layOut();
        click(row);
    }
    EXPECT_TRUE(openMenu().empty()) << "once sent, the link's rows do not react";
    EXPECT_FALSE(panel->linkRequested);

    layOut();
    click(panel->copyHit);
    layOut();
    click(panel->shareHit);
    // The copy key gives the first entry and the share key the other two, as sharing copies the
    // link before it asks for the menu.
    EXPECT_EQ(panel->events, (juce::StringArray{"copied", "copied", "share menu"}));

    layOut();
    click(panel->sendAnotherHit);
    EXPECT_FALSE(panel->sent);
    EXPECT_EQ(panel->expiryIdx, 2);
    EXPECT_TRUE(panel->fieldsEnabled());
}

TEST_F(ShownPanel, GetYourLinkAsksForTheLinkOnlyWhenItCan)
{
    // A staged file whose upload waits for the sign-in has no link yet: the key does nothing.
    panel->demoSignedIn = true;
    panel->stageNow(audioFile("waiting.wav"));
    layOut();
    click(panel->goHit);
    EXPECT_FALSE(panel->linkRequested);

    // The same key now answers, so it was the missing link and not a wrong click position that
    // stopped it above.
    panel->applyDemoState("staging");
    layOut();
    click(panel->goHit);
    EXPECT_TRUE(panel->linkRequested);
}

TEST_F(ShownPanel, WaveformSeeksOnlyWhileTheAuditionHasASource)
{
    // Signed in only for the face: the real token is absent, so staging starts no upload.
    panel->demoSignedIn = true;
    const auto file = audioFile("seek.wav", 2.0);
    panel->stageNow(file);
    ASSERT_EQ(panel->currentFace(), Face::Full);
    // The transport takes its length from the reader and the wave is drawn from the thumbnail, so
    // both must be ready before the area and the length are read.
    ASSERT_TRUE(pumpUntil([this] { return panel->readerSource != nullptr && panel->thumbnail->isFullyLoaded(); }));
    layOut();
    const auto wave = panel->waveHit;
    ASSERT_FALSE(wave.isEmpty());
    const auto length = panel->transport.getLengthInSeconds();

    struct Case
    {
        float x;
        double fraction;
    };
    // The right edge itself lies outside a rectangle, hence the 0.01 step inwards. With a length
    // of 2 seconds, the click at a quarter must land within 0.04 of 0.5.
    const Case cases[] = {{wave.getX() + wave.getWidth() * 0.25f, 0.25},
                          {wave.getX(), 0.0},
                          {wave.getRight() - 0.01f, 1.0},
                          {wave.getX() + wave.getWidth() * 0.5f, 0.5}};
    for (const auto& c : cases)
    {
        press({c.x, wave.getCentreY()});
        release({c.x, wave.getCentreY()});
        EXPECT_NEAR(panel->transport.getCurrentPosition(), c.fraction * length, 0.02 * length) << c.fraction;
    }

    // A click in the centre would give half the length if it still sought, so a position of 0
    // shows that it was ignored.
    panel->stopAudition();
    press(wave.getCentre());
    release(wave.getCentre());
    EXPECT_EQ(panel->transport.getCurrentPosition(), 0.0) << "without a source nothing seeks";
}
