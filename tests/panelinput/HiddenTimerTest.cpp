#include "ShownPanel.h"

#include <HelperWindow.h>

namespace
{
// The application's own window around a panel of its own; the harness supplies the signed-out client.
class PanelTimerTest : public paneltest::PanelHarness
{
protected:
    void SetUp() override
    {
        PanelHarness::SetUp();
        inputtest::letXErrorsPass();
        window = std::make_unique<HelperWindow>(*client);
        windowPanel = dynamic_cast<HelperPanel*>(window->getContentComponent());
        ASSERT_NE(windowPanel, nullptr);
    }

    void TearDown() override
    {
        window.reset();
        PanelHarness::TearDown();
    }

    void tickWindowPanel() { static_cast<juce::Timer&>(*windowPanel).timerCallback(); }

    std::unique_ptr<HelperWindow> window;
    HelperPanel* windowPanel = nullptr;
};

// The tick animates what the user sees, so it runs while something moves on a shown panel; and, shown or not,
// while a request the user made waits for the client. Anything else that changes the panel comes with an event.
TEST_F(PanelTimerTest, TicksOnlyWhileSomethingMovesOrFinishingWhatTheUserStarted)
{
    EXPECT_FALSE(windowPanel->isTimerRunning()) << "never shown";

    struct Step
    {
        const char* what;
        bool shown;
        bool uploadPending;
        int clientState;
        int copiedFlash;
        bool ticksAfterward;
    };
    using Client = quorvel::ListenLaterClient;
    const Step steps[] = {
        {"shown, still", true, false, Client::idle, 0, false},
        {"the client saving", true, false, Client::saving, 0, true},
        {"the client idle again", true, false, Client::idle, 0, false},
        {"the copied flash", true, false, Client::idle, 3, true},
        {"the flash over", true, false, Client::idle, 1, false},
        {"hidden while the client is saving", false, false, Client::saving, 0, false},
        {"shown while the client is saving", true, false, Client::saving, 0, true},
        {"hidden while an upload waits for sign-in", false, true, Client::signingIn, 0, true},
        {"the waiting upload dropped while hidden", false, false, Client::idle, 0, false},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        windowPanel->uploadPending = step.uploadPending;
        windowPanel->copiedFlash = step.copiedFlash;
        client->state = step.clientState;
        if (window->isVisible() != step.shown)
            window->setVisible(step.shown);
        else
            tickWindowPanel();
        EXPECT_EQ(windowPanel->isTimerRunning(), step.ticksAfterward);
    }
}
// Every text field keeps JUCE asking the server where the pointer is for as long as it lives, so the panel has
// them only while a shown window's face has fields (a staged file's details, the settings' pin); what was typed,
// and whether the fields take typing, stay through every change of face and window.
TEST_F(PanelTimerTest, TextFieldsLiveOnlyWhileOnViewAndKeepTheirWords)
{
    EXPECT_EQ(windowPanel->nameEditor, nullptr) << "never shown";
    windowPanel->setTyped(&HelperPanel::settingsPinEditor, "1234"); // the stored bounce pin, set at start
    windowPanel->setTyped(&HelperPanel::nameEditor, "night drive");
    windowPanel->setFieldsEnabled(false);
    windowPanel->bounceFolderPath = "/home/producer/Music/bounces";

    struct Step
    {
        const char* what;
        bool shown, signedIn, staged, settings;
        bool fields;
        const char* typeThen = nullptr; // typed into the name field once it is there
    };
    const Step steps[] = {
        {"shown signed out", true, false, false, false, false},
        {"signed in, nothing staged", true, true, false, false, false},
        {"a file staged", true, true, true, false, true, "night drive 2"},
        {"hidden with the file staged", false, true, true, false, false},
        {"shown again", true, true, true, false, true},
        {"the settings", true, true, false, true, true},
        {"back to the idle face", true, true, false, false, false},
        {"signed out", true, false, false, false, false},
    };
    juce::String name = "night drive";
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        windowPanel->demoSignedIn = step.signedIn;
        windowPanel->demoStaged = step.staged;
        windowPanel->settingsOpen = step.settings;
        if (window->isVisible() != step.shown)
            window->setVisible(step.shown);
        windowPanel->shownChanged();

        EXPECT_EQ(windowPanel->nameEditor != nullptr, step.fields);
        EXPECT_EQ(windowPanel->settingsPinEditor != nullptr, step.fields);
        if (windowPanel->nameEditor != nullptr)
        {
            EXPECT_EQ(windowPanel->nameEditor->getText(), name);
            EXPECT_EQ(windowPanel->settingsPinEditor->getText(), "1234");
            EXPECT_FALSE(windowPanel->nameEditor->isEnabled());
            if (step.typeThen != nullptr)
                windowPanel->nameEditor->setText(name = step.typeThen, juce::dontSendNotification);
        }
        EXPECT_EQ(windowPanel->typed(&HelperPanel::nameEditor), name);
        EXPECT_EQ(windowPanel->typed(&HelperPanel::settingsPinEditor), "1234");
    }
}

// Counts its paints. Laid over a part of the panel, it is painted whenever that part of the panel is.
class PaintCounter : public juce::Component
{
public:
    PaintCounter() { setInterceptsMouseClicks(false, false); }
    void paint(juce::Graphics&) override { ++paints; }
    int paints = 0;
};

// The panel's tick runs 15 times a second while something moves on the shown panel, and the client tells it of
// its changes; a still panel must not be painted again at every tick, and a change the client tells of must be
// painted without one. One counter covers the panel but its top-left pixel, a second covers that pixel alone: a repaint
// asked of the second is painted in the same pass as any repaint of the panel the ticks asked for, so once the
// second has painted, the first has painted exactly when the panel was repainted.
TEST_F(PanelTimerTest, AShownPanelIsRepaintedOnlyWhenWhatItShowsChanged)
{
    PaintCounter panelArea, sentinel;
    window->setBounds(100, 100, HelperWindow::width, HelperPanel::windowHeightOf(windowPanel->currentFace()));
    window->setVisible(true);
    for (auto* counter : {&panelArea, &sentinel})
        windowPanel->addAndMakeVisible(counter);
    panelArea.setBounds(windowPanel->getLocalBounds().withTrimmedLeft(1).withTrimmedTop(1));
    sentinel.setBounds(0, 0, 1, 1);
    ASSERT_TRUE(paneltest::pumpUntil([&] { return panelArea.paints > 0; })) << "the shown panel never painted";
    // The exposures of the window's mapping are handled before any paint is counted. Left queued by a round trip,
    // one was read at some later step and counted there.
    ASSERT_TRUE(inputtest::handleEveryPendingDisplayEvent()) << "the window's events stayed queued";

    struct Step
    {
        const char* what;
        std::function<void()> change;
        bool repaints;
        bool ticks = true; // else only the client's own call follows the change
    };
    const Step steps[] = {
        {"nothing changed", [] {}, false},
        {"the upload's progress", [this] { client->uploadProgress->store(0.5f); }, true},
        {"nothing changed since", [] {}, false},
        {"the client's status words", [this] { client->statusText = "the service did not answer"; }, true},
        {"the copied flash shown", [this] { windowPanel->copiedFlash = 2; }, true},
        {"the flash counting down", [] {}, false},
        {"the client's words emptied by a sign-out", [this] { client->signOut(); }, true, false},
        {"the client told of no visible change", [this] { client->signOut(); }, false, false},
    };
    const auto paintPending = [&]
    {
        sentinel.paints = 0;
        sentinel.repaint();
        return paneltest::pumpUntil([&] { return sentinel.paints > 0; });
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        tickWindowPanel();
        ASSERT_TRUE(paintPending());
        panelArea.paints = 0;
        step.change();
        // The tick that sees the change, and more after it that see none.
        for (int i = 0; step.ticks && i < 3; ++i)
            tickWindowPanel();
        ASSERT_TRUE(paintPending());
        EXPECT_EQ(panelArea.paints > 0, step.repaints);
    }
}
} // namespace
