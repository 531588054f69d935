/*
 * Drives the shown panel with a pressed, moved and released pointer and checks what follows:
 * whether the window moves, whether the move is reported, and which cursor shows. The tests write
 * panel fields, call layOut so that the hit areas match them, and only then take points from those
 * areas. A hit area read before that layout would describe the earlier state.
 */
#include "ShownPanel.h"

using inputtest::ShownPanel;
using Area = juce::Rectangle<float> HelperPanel::*;

namespace
{
// A point on the header strip away from its keys: the part of the strip that drags the window.
juce::Point<float> bareHeaderPoint(const HelperPanel& panel)
{
    const auto header = panel.headerHit;
    // Samples the middle line of the strip every 4 pixels, starting 2 pixels in. When keys cover
    // every sample the result is the origin, which the drag test rejects before using it.
    for (float x = header.getX() + 2.0f; x < header.getRight(); x += 4.0f)
    {
        const juce::Point<float> point{x, header.getCentreY()};
        if (!panel.closeHit.contains(point) && !panel.menuKeyHit.contains(point) && !panel.backHit.contains(point))
            return point;
    }
    return {};
}

} // namespace

// The window drag follows the display's real pointer (JUCE reads it while dragging a window), so each
// event of this test first puts the pointer where the event happens.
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
        int dx, dy;
        bool movedReported;
    };
    const Case cases[] = {
        {"three pixels: a click", 3, 0, false}, {"four pixels: a move", 4, 0, true}, {"a long drag", 60, 30, true}};
    for (const auto& c : cases)
    {
        const auto before = window->getPosition();
        const auto movedBefore = moved;
        const auto start = screenPointOf(grip);
        // The pointer is placed first, then converted with the window where it is now, so the
        // panel point has to be worked out anew for each step. The integer division spreads dy
        // over the steps: in the long drag step 1 gives 30 / 60 = 0 and step 60 gives 30. A case
        // therefore needs a dx above zero.
        const auto at = [this, start, &c](int step)
        {
            const auto screen = start + juce::Point<int>(step, step * c.dy / c.dx);
            juce::Desktop::setMousePosition(screen);
            return panel->getLocalPoint(nullptr, screen.toFloat());
        };
        press(at(0));
        ASSERT_TRUE(panel->dragArmed) << c.name;
        // One pixel per event, so the travel passes through each distance up to dx and the
        // four-pixel limit is met exactly.
        for (int step = 1; step <= c.dx; ++step)
            dragTo(at(step));
        EXPECT_EQ(window->getPosition(), before + juce::Point<int>(c.dx, c.dy))
            << c.name << ": the window follows the pointer";
        release(at(c.dx));
        EXPECT_FALSE(panel->dragArmed) << c.name;
        // A three-pixel drag still shifts the window by three pixels; only the report through
        // onMoved is held back. The count is taken relative to the case's start because moved runs
        // on across the cases.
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
    // Looked up again after the layout with the menu open, since the hit areas may differ from
    // those of the first half.
    const auto grip = bareHeaderPoint(*panel);
    press(grip);
    dragTo(grip + juce::Point<float>(20.0f, 0.0f));
    release(grip + juce::Point<float>(20.0f, 0.0f));
    EXPECT_EQ(window->getPosition(), before) << "with the menu open the header does not drag";
    EXPECT_FALSE(panel->menuOpen) << "the release closed the menu";
    // Covers both gestures, the one from the menu key and the one under the open menu.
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
        // The window goes before the panel it refers to, because its destructor still takes the
        // panel out of its children. A new pair for each case keeps the cursor and the fields of
        // one demo state out of the next.
        window = nullptr;
        panel = nullptr;
        panel = std::make_unique<HelperPanel>(*client);
        window = std::make_unique<inputtest::PanelWindow>(*panel);
        panel->applyDemoState(c.demoState);
        layOut();
        auto area = panel.get()->*c.area;
        // The centre of the whole strip could lie on a key, so a bare point stands for it. Two
        // equal corners give an empty rectangle; expanding by 1 makes it 2 by 2 around the same
        // centre, which passes the check for an empty area.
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
        // Leaving for the corner must take the hand away again, so a cursor that merely stuck
        // would fail here.
        moveTo({1.0f, 1.0f});
        EXPECT_FALSE(panel->getMouseCursor() == juce::MouseCursor(juce::MouseCursor::PointingHandCursor)) << c.name;
    }
}
