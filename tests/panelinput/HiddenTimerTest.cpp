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

TEST_F(PanelTimerTest, TicksOnlyWhileShownOrFinishingWhatTheUserStarted)
{
    EXPECT_FALSE(windowPanel->isTimerRunning()) << "never shown";

    struct Step
    {
        const char* what;
        bool shown;
        bool uploadPending;
        bool ticksAfterward;
    };
    const Step steps[] = {
        {"shown", true, false, true},
        {"hidden", false, false, false},
        {"shown again", true, false, true},
        {"hidden while an upload waits for sign-in", false, true, true},
        {"the waiting upload dropped while hidden", false, false, false},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        windowPanel->uploadPending = step.uploadPending;
        if (window->isVisible() != step.shown)
            window->setVisible(step.shown);
        else
            tickWindowPanel();
        EXPECT_EQ(windowPanel->isTimerRunning(), step.ticksAfterward);
    }
}
} // namespace
