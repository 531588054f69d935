#include "ShownPanel.h"

using inputtest::ShownPanel;
using Area = juce::Rectangle<float> HelperPanel::*;

namespace
{
// A point on the header strip away from its keys: the part of the strip that drags the window.
juce::Point<float> bareHeaderPoint(const HelperPanel& panel)
{
    const auto header = panel.headerHit;
    for (float x = header.getX() + 2.0f; x < header.getRight(); x += 4.0f)
    {
        const juce::Point<float> point{x, header.getCentreY()};
        if (!panel.closeHit.contains(point) && !panel.menuKeyHit.contains(point) && !panel.backHit.contains(point))
            return point;
    }
    return {};
}

// Moves or presses the display's real pointer.
void pointer(const juce::StringArray& arguments)
{
    juce::StringArray command{"xdotool"};
    command.addArray(arguments);
    paneltest::runPumping(command);
}
} // namespace

// The window drag follows the real pointer, so this test moves it on the display with xdotool.
TEST_F(ShownPanel, HeaderDragMovesTheWindowAndReportsOnlyATravelOfFourPixels)
{
    int moved = 0;
    panel->onMoved = [&] { ++moved; };
    signIn();
    layOut();
    const auto grip = bareHeaderPoint(*panel);
    ASSERT_FALSE(grip.isOrigin());

    struct Case
    {
        const char* name;
        int travel;
        bool movedReported;
    };
    const Case cases[] = {
        {"three pixels: a click", 3, false}, {"four pixels: a move", 4, true}, {"a long drag", 60, true}};
    for (const auto& c : cases)
    {
        const auto before = window->getPosition();
        const auto movedBefore = moved;
        const auto start = screenPointOf(grip);
        // Each case comes in from outside the window, so the panel sees the pointer enter before the press.
        pointer({"mousemove", "0", "0"});
        ASSERT_TRUE(paneltest::pumpUntil([this] { return !panel->isMouseOver(); })) << c.name;
        pointer({"mousemove", juce::String(start.x), juce::String(start.y)});
        ASSERT_TRUE(paneltest::pumpUntil([this] { return panel->isMouseOver(); })) << c.name;
        pointer({"mousedown", "1"});
        ASSERT_TRUE(paneltest::pumpUntil([this] { return panel->dragArmed; }, 10000)) << c.name;
        const juce::Point<int> offset(c.travel, c.travel / 2);
        for (int step = 1; step <= c.travel; ++step)
            pointer({"mousemove", juce::String(start.x + step), juce::String(start.y + step / 2)});
        EXPECT_TRUE(paneltest::pumpUntil([&] { return window->getPosition() == before + offset; }))
            << c.name << ": the window follows the pointer to " << (before + offset).toString() << ", not "
            << window->getPosition().toString();
        pointer({"mouseup", "1"});
        ASSERT_TRUE(paneltest::pumpUntil([this] { return !panel->dragArmed; })) << c.name;
        EXPECT_EQ(moved - movedBefore, c.movedReported ? 1 : 0) << c.name;
        EXPECT_FALSE(panel->menuOpen) << c.name;
    }
}

TEST_F(ShownPanel, PressesOnTheHeaderKeysOrUnderAnOverlayDoNotDrag)
{
    int moved = 0;
    panel->onMoved = [&] { ++moved; };
    signIn();
    layOut();
    const auto before = window->getPosition();
    const auto key = panel->menuKeyHit.getCentre();
    press(key);
    EXPECT_TRUE(panel->menuKeyPressed);
    dragTo(key + juce::Point<float>(20.0f, 0.0f));
    release(key + juce::Point<float>(20.0f, 0.0f));
    EXPECT_EQ(window->getPosition(), before);
    EXPECT_FALSE(panel->menuKeyPressed);

    panel->menuOpen = true;
    layOut();
    const auto grip = bareHeaderPoint(*panel);
    press(grip);
    dragTo(grip + juce::Point<float>(20.0f, 0.0f));
    release(grip + juce::Point<float>(20.0f, 0.0f));
    EXPECT_EQ(window->getPosition(), before) << "with the menu open the header does not drag";
    EXPECT_FALSE(panel->menuOpen) << "the release closed the menu";
    EXPECT_EQ(moved, 0);
}

TEST_F(ShownPanel, PointerIsAHandOverLiveAreasOnly)
{
    struct Case
    {
        const char* name;
        const char* demoState;
        Area area;
        bool hand;
    };
    const Case cases[] = {
        {"menu key", "idle", &HelperPanel::menuKeyHit, true},
        {"drop zone", "idle", &HelperPanel::dropHit, true},
        {"header strip", "idle", &HelperPanel::headerHit, false},
        {"unavailable get your link", "uploading", &HelperPanel::goHit, true},
        {"transport key", "uploading", &HelperPanel::cancelHit, true},
        {"confirm key", "confirm", &HelperPanel::confirmYesHit, true},
        {"row under the confirm card", "confirm", &HelperPanel::expiryHit, false},
        {"menu row", "acctpop", &HelperPanel::menuStudioHit, true},
    };
    for (const auto& c : cases)
    {
        window = nullptr;
        panel = nullptr;
        panel = std::make_unique<HelperPanel>(*client);
        window = std::make_unique<inputtest::PanelWindow>(*panel);
        panel->applyDemoState(c.demoState);
        layOut();
        auto area = panel.get()->*c.area;
        if (juce::String(c.name) == "header strip")
            area = juce::Rectangle<float>(bareHeaderPoint(*panel), bareHeaderPoint(*panel)).expanded(1.0f);
        if (juce::String(c.name) == "row under the confirm card")
        {
            // The card empties the rows' areas only while it is open: find the row with the card shut.
            panel->dlConfirmOpen = false;
            layOut();
            area = panel->expiryHit;
            panel->dlConfirmOpen = true;
            layOut();
        }
        ASSERT_FALSE(area.isEmpty()) << c.name;
        moveTo(area.getCentre());
        const bool hand = panel->getMouseCursor() == juce::MouseCursor(juce::MouseCursor::PointingHandCursor);
        EXPECT_EQ(hand, c.hand) << c.name;
        moveTo({1.0f, 1.0f});
        EXPECT_FALSE(panel->getMouseCursor() == juce::MouseCursor(juce::MouseCursor::PointingHandCursor)) << c.name;
    }
}
